// CheckedItemStream: an item's data as a writer copies it out of another archive, exactly as
// extraction writes it. The reader's own extractVerify copies the item's stream into this stream,
// so a copy gets what an extraction gets (every member of a GZip file, not only the first) and
// every check extraction makes at the item's end (its length, its CRC-32, a GZip member's trailer,
// an OpenPGP message's integrity packet, compression checksum and signatures): a check that fails
// fails the read that would hand on the item's last bytes, with the code the extraction gives, so
// that data extraction refuses is never passed on as good by a copy.
//
// extractVerify pushes its data; a writer pulls. The copy therefore runs on a thread of its own,
// and the two threads take turns: the reading side waits while the copying side fills the buffer,
// and the copying side waits while the reading side empties it. Exactly one of them runs at any
// time, so the reader, the context and the listeners it reports to are used as by one thread. The
// copying side hands over only when it has bytes the buffer has no room for, or when it has
// ended: the item's last bytes stay with it until its checks have run.
//
// A stream whose item stream can go back to its start can too (ZT_CAP_REWIND): seeking it to its
// start reads the item again from the reader, from its beginning. A stream given up before its end
// (closed or released) stops the copy at once; nothing of what it did not read is checked then.
//
// Used by CheckedCopySource (engine/checked_copy_source.h), which every writer copies through.
#pragma once

#include <memory>
#include <thread>

#include "api/zt_extract_archive.h"
#include "api/zt_stream.h"

class CheckedItemStream final : public ZtObjectImpl<ZtStream> {
public:
    // The data of `item` of `reader` read through `data`, an item stream `reader` handed out for
    // `extractFlags`; `context` (may be null) is the one the copy reports to. Null reader, item or
    // data: 104.
    static ZtPtr<CheckedItemStream> create(ZtArchiveContext* context, ZtExtractArchive* reader,
                                           ZtArchiveItem* item, u32 extractFlags, ZtStream* data);

    CheckedItemStream(ZtArchiveContext* context, ZtExtractArchive* reader, ZtArchiveItem* item,
                      u32 extractFlags, ZtStream* data);
    // Stops a copy that has not ended and waits for its thread; never throws.
    ~CheckedItemStream() override;

    ZtObject* getInterface(u32 id) override;

    // The next bytes the copy wrote; 0 once it ended well. What ended it otherwise is thrown, by
    // this read and every later one, even while bytes it wrote before are still held. A thread
    // that cannot start: 5.
    u32 read(void* buffer, u32 length) override;
    u32 write(const void* data, u32 length) override;
    void flush() override {}
    // Only to the start (ZT_SEEK_BEGIN 0, where the item stream can rewind) and where it stands.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    i64 tell() override { return static_cast<i64>(delivered_); }
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return static_cast<bool>(data_); }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    // Stops the copy (see the destructor) and drops the item stream; never throws.
    void close() override;
    bool setSize(u64) override { return false; }
    // ZT_CAP_READ, ZT_CAP_REWIND when the item stream has it, ZT_CAP_AT_END once everything was
    // read; `stat` is the item stream's.
    u32 getStat(ZtStat* stat) override;
    bool reserve(u32, u32) override { return false; }
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

private:
    struct Turns;
    class Sink;

    // Starts the copy's thread at the first read.
    void start();
    // Gives the copy the turn and waits until it hands it back.
    void runCopy();
    // Ends the copy (giving it up when it has not ended) and joins its thread; never throws.
    void stop() noexcept;
    static void copyMain(std::shared_ptr<Turns> turns, ZtPtr<ZtArchiveContext> context,
                         ZtPtr<ZtExtractArchive> reader, ZtPtr<ZtArchiveItem> item,
                         ZtPtr<ZtStream> data);

    ZtPtr<ZtArchiveContext> context_;
    ZtPtr<ZtExtractArchive> reader_;
    ZtPtr<ZtArchiveItem> item_;
    u32 extractFlags_;
    ZtPtr<ZtStream> data_;
    std::shared_ptr<Turns> turns_;
    std::thread copier_;
    u64 delivered_ = 0;
};
