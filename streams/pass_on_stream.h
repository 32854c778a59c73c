// PassOnStream: reads its inner stream forward and writes every byte read to a copy on the way.
// The writers that copy an item's stored bytes as they stand (a GZip member, a BZip2 file, a ZIP
// entry's Deflate or BZip2 data) read them through one with the decoder that checks them on top:
// the bytes reach the output as the decoder reads them, each once and in order, and a decoder that
// refuses them (data cut short, a damaged block, a failed stream check) fails the copy with the
// code its extraction gives. It cannot seek, so a decoder steps back only within a window of its
// own. ztCopyStoredChecked is that copy.
#pragma once

#include <functional>

#include "streams/filtered_stream.h"

class PassOnStream final : public FilteredStream {
public:
    // Null inner stream or copy: 104.
    static ZtPtr<PassOnStream> create(ZtStream* inner, ZtStream* copy);

    PassOnStream(ZtStream* inner, ZtStream* copy) : FilteredStream(inner), copy_(copy) {}

    // Every byte read is written to the copy first (202 when it takes fewer).
    u32 read(void* buffer, u32 length) override;
    u32 write(const void*, u32) override { throw ZtException(ZT_E_NOT_WRITABLE); }
    // Where it stands only: 206 for any other seek.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    // ZT_CAP_READ alone; `stat` is left empty.
    u32 getStat(ZtStat* stat) override;
    bool setSize(u64) override { return false; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

    // The bytes passed on so far.
    u64 passed() const noexcept { return passed_; }

private:
    ZtPtr<ZtStream> copy_;
    u64 passed_ = 0;
};

// What ztCopyStoredChecked passed on and decoded.
struct ZtStoredCopy {
    u64 passed = 0;   // stored bytes written to the copy
    u64 decoded = 0;  // bytes the decoder gave
    u32 crc32 = 0;    // the CRC-32 of the decoded bytes
};

// Copies `stored` to `copy` as it stands while the decoder `decode` makes over the bytes on their
// way reads them to the end of its data; the bytes after that (which the decoder did not take) are
// copied as they stand too. What the decoder throws fails the copy once what was read of it is
// written. Null stored or copy: 104.
ZtStoredCopy ztCopyStoredChecked(ZtStream* stored, ZtStream* copy,
                                 const std::function<ZtPtr<ZtStream>(ZtStream*)>& decode);
