// DelayArchiveSaver: writes an update archive's tree into a writer, for one save. Unchanged entries
// of the source are copied as stored; virtual folders and removed folders that still hold
// something kept become folders known only by their name; real folders are added by status; added
// and changed files are written from their data links, falling back on the source's original data
// when the link fails. What one entry's failure does: an entry the user brings in (an added file or
// folder with nothing of the source in it) is reported as that entry's phase-15 result and left
// out; the failure of anything the archive already held (an unchanged entry, a changed entry's
// original data, a folder with such entries in it) ends the save, as do the stopping codes and a
// writer that gave its archive up (isAbandoned). An update entry that was not written, or was
// written from its original data, keeps its source file (unless the save makes a copy, which leaves
// the update entries' flags and options alone).
//
// Three walks: tree order (folders first, each with its contents, then the files), the order of a
// sort, and the threaded walk of a ZIP writer with archive flag 0x100, where the saving thread adds
// every folder and copies every unchanged entry itself and pushes the added and changed files onto
// the save queue, from which a pool of workers writes them. After the workers have ended the
// saving thread settles the entries they wrote.
//
// Threads: workers block every asynchronous signal (SIGPIPE too: a write into a closed pipe is an
// error, never the end of the process). A worker never writes into a shared output on its own
// account: a writer that does not take items from several threads at once (any writer but the
// multi-threaded ZIP writer) is reached by one thread at a time through the save's writer lock. A
// worker that meets a stopping failure stops all: it aborts the queue (the other workers end after
// their current entry) and the writer, and the save fails with that failure's code once every
// worker has been joined.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "api/zt_archive_options.h"
#include "api/zt_create_archive.h"
#include "api/zt_extract_archive.h"
#include "archive/save_encryption.h"
#include "core/zt_string.h"
#include "engine/zt_event_queue.h"

class ArchiveContext;
class CreateArchive;
class DelayArchive;
class DelayArchiveItem;
class DelayItemMap;

class DelayArchiveSaver {
public:
    // A saver of `archive`'s tree reporting through `context`; `copy` leaves the update entries'
    // flags and options untouched (saveCopy, saveCopyStream): what the copy changed in their
    // options for its writer is set back when the saver ends.
    DelayArchiveSaver(DelayArchive& archive, ArchiveContext* context, bool copy) noexcept;
    ~DelayArchiveSaver();
    DelayArchiveSaver(const DelayArchiveSaver&) = delete;
    DelayArchiveSaver& operator=(const DelayArchiveSaver&) = delete;

    // The whole tree into `writer` (a CreateArchive, else 104): tree order, `sort` order, or the
    // threaded walk for a ZIP writer with archive flag 0x100 (its thread limit from `options`).
    // What a ZIP source carries into a ZIP writer goes first (see carryZipSettings), with the
    // entry encryption `options` and `itemOptions` (those given to the save, may be null) ask for.
    void write(ZtCreateArchive* writer, ZtArchiveOptions* options, ZtItemOptions* itemOptions,
               ZT_ITEM_SORT sort);

    // One folder of the tree (`from`, null the root) into a folder of the writer (`to`, null its
    // root), recursively. Null context or writer: 104.
    void writeTree(CreateArchive* writer, ZtArchiveFolder* from, ZtArchiveFolder* to);
    // Every entry in `sort` order, by full name at the writer's root.
    void writeSorted(CreateArchive* writer, ZT_ITEM_SORT sort);
    // The threaded walk with `threads` workers (0 counts as 1); `map` receives which written
    // entry belongs to which update entry. A worker that cannot start fails the save once the
    // started ones have ended.
    void writeThreaded(CreateArchive* writer, DelayItemMap* map, u32 threads);

    // Writes one update entry through its data link (falling back on the source's original data,
    // the stored entry as it was); 0, the failure's code, or 4 when a listener cancelled. Throws
    // the failure when the entry's original data could not be written either, or is the data
    // that failed, and when the writer gave its archive up; an entry whose own stored data was
    // asked for in another form (options that take the encryption or the compression) has no
    // fallback: its failure is thrown. An entry that failed otherwise than by
    // a cancel, or was written from its original data, keeps its source file.
    u32 writeUpdate(CreateArchive* writer, DelayArchiveItem* item, ZtArchiveFolder* folder,
                    ZtStat* status, ZtArchiveItem** written);
    // Settles an update entry after its entry was written (nothing when `written` is null): its
    // alternate streams, and (unless copying) the encryption, signing and source removal the
    // written entry shows.
    void settle(CreateArchive* writer, DelayArchiveItem* item, ZtArchiveItem* written);

private:
    struct Workers;

    // The ZIP writer's settings from the tree and its source: the encryption the options ask for
    // (an encrypted directory's, or the entry encryption of `itemOptions` or of the directory's
    // traditional method) taken over by every entry, copied ones too, the source directory's
    // recipients and archive extra data record, the comment as it was read.
    void carryZipSettings(CreateArchive* writer, ZtItemOptions* itemOptions);
    // The entry encryption a ZIP save's options ask for (ztEntryEncryptionAsked) goes to the
    // writer's own item options, with which the entries left as they were are written, and to
    // each changed file whose options name no encryption, so that no entry is written in the
    // clear.
    void takeEntryEncryption(CreateArchive* writer, const EntryEncryption& asked);
    // The options of an update entry, as they are, before the save changes them for its writer; a
    // copy sets them back when it ends.
    void keepOptions(ZtItemOptions* options);
    // The per-entry bracket of the single-threaded walks: phase 15 around `body` (which returns
    // the entry's result and names the update entry it writes, if any), the entry error rule, and
    // one more entry of phase 14. False when the entry failed and was left out.
    bool writeEntry(ZtArchiveItem* entry, const ZtString& fullName, u64 size,
                    const std::function<u32(DelayArchiveItem*&)>& body);
    // Copies the source entry behind `original` as it is stored, in `folder` under the name
    // `status` gives (its own status, not `status`'s, for every other field); 0 or the failure's
    // code, stopping codes thrown.
    u32 writeOriginal(CreateArchive* writer, ZtDataLink* original, ZtArchiveFolder* folder,
                      ZtStat& status, ZtItemOptions* options, ZtArchiveItem** written);
    // Whether `entry` holds something the archive already held: an entry of the source, an update
    // entry with the source's data behind it, or a folder with such an entry in it.
    bool holdsSourceData(ZtArchiveItem* entry);
    // Writes one folder entry of the tree-order walk; the folder of the writer its contents go
    // to, or null when the entry was skipped.
    ZtArchiveFolder* writeFolderEntry(CreateArchive* writer, ZtArchiveItem* entry,
                                      ZtArchiveFolder* to);
    // The update entry keeps its source file (nothing when copying).
    void keepSource(DelayArchiveItem* item) const;
    // A worker's loop and the end of every worker when one stops the save.
    void workerLoop(Workers& workers);
    void stopAll(Workers& workers, u32 code);
    static void* workerMain(void* workers);
    ZtArchiveRootFolder* self() const noexcept;

    // What keepOptions kept of one update entry's options.
    struct KeptOptions {
        ZtItemOptions* options = nullptr;  // the entry's (the tree keeps it alive)
        u16 optionFlags = 0;
        ZT_ENCRYPT_METHOD method = ZT_ENCRYPT_NONE;
        u32 bits = 0;
        u32 flags = 0;
        ZtPtr<ZtCertificateStore> recipients;
    };

    DelayArchive& archive_;
    ArchiveContext* context_;
    bool copy_;
    std::vector<KeptOptions> keptOptions_;
    // The writer gave its archive up while an entry was written (isAbandoned): that entry's
    // failure ends the save.
    std::atomic<bool> writerAbandoned_{false};
    // The threaded walk's queue (entry pointers; the tree keeps the entries alive).
    CZtEventQueue<ZtArchiveItem*, true> queue_;
};
