// ZipCreateArchiveMT: the ZIP writer for several adding threads (create flag 0x100). Each thread
// that adds an entry compresses (and encrypts) it on its own thread into a pooled temporary
// buffer; one output thread of the writer writes the finished entries one after another, each
// local header with its final sizes just before its data. The archive factory makes it for ZIP
// when the create flags hold 0x100; the update archive's threaded save then calls it without a
// lock (isConcurrent).
//
// Entries reach the output in the order their compression finished; the central directory lists
// them in the tree's order. Encryption happens in the adding thread's chain before the buffer, so
// a buffer that spills to its file never holds plaintext of an encrypted entry.
//
// Failures: an entry that fails on its adding thread returns its buffer and is undone (or, for
// the stopping codes, abandons the archive); the shared output is never touched by an adding
// thread. A failure while writing the output ends the output thread: codes 6 and 7 become 1014
// and 1015, both queues are aborted, and save removes the partial output and throws the code.
//
// Copies of entries of other archives and alternate streams are written by the output thread in
// their turn while the adding thread waits for them. Entries written through a caller-held stream
// are not taken (addItemBeginEx answers null).
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "compression/block_workers.h"
#include "compression/part_buffers.h"
#include "engine/zt_event_queue.h"
#include "zip/zip_create_archive.h"

class ZipCreateArchiveMT : public ZipCreateArchive {
public:
    // Test seams: called with the entry on the adding thread after its data went through the
    // compressor, and on the output thread before an entry is written. Either may throw.
    using TestHook = void (*)(ZipArchiveItem* item);
    static void setTestHooks(TestHook compressHook, TestHook outputHook) noexcept;

    // A new writer with one reference; out of memory 101.
    static ZtPtr<ZipCreateArchive> create();

    ZipCreateArchiveMT();
    ~ZipCreateArchiveMT() override;

    bool isConcurrent() const override { return true; }

    void initialize(ZtSession* session, ZtArchiveContext* context, ZtStream* output,
                    ZtArchiveOptions* options, u32 createFlags) override;
    ZtArchiveItem* addItemEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             const wchar_t* sourcePath, ZtStream* data, ZtItemOptions* options,
                             u32 addFlags) override;
    ZtArchiveItem* addItemBeginEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                                  ZtPtr<ZtStream>& dataStream, ZtItemOptions* options,
                                  u32 addFlags) override;
    void addItemEnd(ZtArchiveContext* context, bool keep) override;
    ZtArchiveItem* addFolder(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             ZtItemOptions* options) override;
    u32 addItemAltStream(ZtArchiveContext* context, ZtArchiveItem* item, const wchar_t* streamName,
                         u32 kind, ZtStream* data, ZtItemOptions* options, u32 flags) override;
    u32 addExistingItemAltStream(ZtArchiveContext* context, ZtExtractArchive* source,
                                 ZtArchiveItem* sourceStreamItem, ZtArchiveItem* item,
                                 const wchar_t* streamName, u32 kind, ZtItemOptions* options,
                                 u32 flags) override;
    // Safe from any thread, also while other threads add: waiting adders get no buffer, the
    // output thread ends, the output is removed.
    void abort(ZtArchiveContext* context) override;
    // Waits until every queued entry is written, then writes the directory; after an output
    // failure removes the output and throws its code.
    ZtPtr<ZtExtractArchive> save(ZtArchiveContext* context) override;

    ZtArchiveItem* insertItem(ZipArchiveItem* copyOf, ZtStat* stat, ZtArchiveFolder* folder,
                              ZtItemOptions* options, u32 insertFlags,
                              ZipCreateItemData* data) override;
    ZipArchiveItem* saveItem(ZtArchiveContext* context, const ZtCompressMethod& method,
                             ZtStream* input, ZtItemOptions* options,
                             ZipCreateItemData* data) override;
    // Queues the folder's (or empty entry's) header for the output thread. Null record 104.
    void writeFolder(ZipCreateItemData* data) override;

    // The pool's buffer count and in-memory size of each (for tests).
    u32 getPoolSize() const noexcept { return poolSize_; }
    u32 getBufferSize() const noexcept { return bufferSize_; }
    // The code that ended the output, 0 while all is well.
    u32 getOutputError() const noexcept { return outputError_.load(); }

protected:
    ZtArchiveItem* copyExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                    ZtArchiveItem* item, ZtArchiveFolder* folder, ZtStat* stat,
                                    ZtItemOptions* options) override;

    // Under the output mutex: the output thread undoes a failed copy while adders insert into the
    // same tree.
    bool rollbackItem(ZipCreateItemData* data) override;
    void setEncryptMethod(ZtArchiveContext* context, ZtItemOptions* options,
                          ZipCreateItemData* data) override;

private:
    // Inserts the entry (`placed` the tree's entry) and saves it; the item written.
    ZtArchiveItem* addEntry(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                            const wchar_t* sourcePath, ZtStream* data, ZtItemOptions* options,
                            u32 addFlags, ZtArchiveItem** placed);
    // Compresses `source` into a pooled buffer on the calling thread and queues the entry. False
    // when the data grew (and a second attempt stored may follow) or the pool was aborted.
    bool compressItem(ZtArchiveContext* context, ZtStream* source, ZtItemOptions* options,
                      const ZtCompressMethod& method, ZipCreateItemData* data);
    // The adding thread's compressor; a Deflate entry of more than kPartedEntryMin bytes (by its
    // status) is cut into parts that the writer's block workers compress at once.
    ZtPtr<ZtCompressStream> threadCompressor(ZtStream* target, const ZtCompressMethod& method,
                                             u64 size);
    void forgetThreadCompressor() noexcept;
    // A fresh buffer into the pool, in place of one let go after a failure.
    void refillPool() noexcept;
    // A written (or given up) entry's buffer, emptied, back into the pool.
    void recycleBuffer(ZtPtr<ZtStream> buffer) noexcept;
    void doOutputThread();
    void writeOne(ZipCreateItemData* data);
    void failOutput(u32 code) noexcept;
    void stopQueues() noexcept;
    void joinOutputThread() noexcept;
    // The single-threaded abort (removes the output) once, under the output mutex.
    void finishAbort(ZtArchiveContext* context) noexcept;
    [[noreturn]] void throwStopped();
    // Whether the caller is this writer's output thread (its tasks write as the single-threaded
    // writer does).
    bool onOutputThread() const noexcept;
    // Runs `task` on the output thread in its turn in the item queue and waits for it; its
    // exception reaches the caller. The output's error when the output ended first.
    void runOnOutput(std::function<void()> task);

    // Held for every edit of the tree (an insert by any thread, an undo on the output thread),
    // the encryption requests, the compressors and the abort.
    std::mutex outputMutex_;
    CZtEventQueue<ZtPtr<ZtStream>, false> bufferPool_;
    std::thread outputThread_;
    std::mutex joinMutex_;
    std::map<pthread_t, ZtPtr<ZtCompressStream>> compressors_;
    CZtEventQueue<ZtPtr<ZipCreateItemData>, true> itemQueue_;
    std::atomic<u32> outputError_{0};
    std::atomic<bool> started_{false};  // the output thread was started
    bool abandoned_ = false;            // under outputMutex_
    // Threads that compress the parts of large entries, the adding threads helping; made at the
    // first such entry, threadLimit_ - 1 of them.
    std::shared_ptr<BlockWorkers> blockWorkers_;  // under outputMutex_
    // The buffers those parts take and hand back, made with the workers.
    std::shared_ptr<PartBuffers> partBuffers_;  // under outputMutex_
    u32 threadLimit_ = 1;
    u32 poolSize_ = 0;
    u32 bufferSize_ = 0;
    ZtString tempPath_;
};
