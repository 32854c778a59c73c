// HeldStream: an output that keeps what a writer writes into it until the writer has finished,
// and only then passes it on to the stream it stands for. A copy into a stream of a source that
// kept its names secret writes through one (DelayArchive::saveCopyStream), so that a copy that
// fails part way (an encryption refused or cancelled for a later entry) has put nothing of the
// source, not even a folder's name, into a stream that cannot take bytes back. What is held stays
// in memory up to a limit, then in an unnamed temporary file (TempBufferStream).
//
// To the writer it is a stream that only goes forward, as a pipe is: it writes each entry once
// the entry is complete. Closing it keeps what it holds; passOn passes that on.
#pragma once

#include "api/zt_stream.h"

class HeldStream final : public ZtObjectImpl<ZtStream> {
public:
    // Holds what is written for `target` (null: 104), spilling into `folder` (null or empty:
    // TMPDIR, else /tmp).
    static ZtPtr<HeldStream> create(ZtStream* target, const wchar_t* folder);

    // 32: the stream itself.
    ZtObject* getInterface(u32 id) override;
    // Write-only: nothing is read (104).
    u32 read(void* buffer, u32 length) override;
    // Takes every byte, or throws what the holding store threw (a closed stream: 201).
    u32 write(const void* data, u32 length) override;
    void flush() override {}
    // The count of bytes held, asked as a move of 0 from the current position; any other move
    // 206.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return open_; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    // Ends the writing; what is held stays for passOn.
    void close() override { open_ = false; }
    bool setSize(u64) override { return false; }
    // The write side alone (0x004), and the count held as the size.
    u32 getStat(ZtStat* stat) override;
    bool reserve(u32, u32) override { return false; }
    // Nothing is read from it (104).
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

    // Passes everything held on to the target, in order, and flushes it; a target that takes
    // fewer bytes than given: 202. Afterwards the stream holds nothing.
    void passOn();

    HeldStream(ZtStream* target, ZtPtr<ZtStream> held);

private:
    ZtPtr<ZtStream> target_;
    ZtPtr<ZtStream> held_;
    u64 size_ = 0;
    bool open_ = true;
};
