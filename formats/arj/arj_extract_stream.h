// ArjExtractStream (class id 209): one ARJ item's data, decoded. The data comes out whole through
// copyTo, which reads the item from its header on (and its parts in the following volumes) with a
// fresh ArjExtract; a plain read throws 207. The CRC-32 result is kept for extractVerify.
#pragma once

#include "api/zt_archive_item.h"
#include "compression/compress_stream.h"

class ArjExtractStream : public CompressStream {
public:
    // `archive` is the archive stream, `item` an ArjArchiveItem that the caller keeps alive.
    // Either null: 104.
    static ZtPtr<ArjExtractStream> create(ZtStream* archive, ZtArchiveItem* item);

    ArjExtractStream() noexcept : CompressStream(false) {}

    // 209 with itself, then the base's answers.
    ZtObject* getInterface(u32 id) override;
    u32 read(void* buffer, u32 length) override;
    // The archive stream's bits without the ones an extracting stream drops, with 0x200 set.
    u32 getStat(ZtStat* stat) override { return extractStat(stat); }
    // Decodes the whole item into `target` (null: only checks); `count` is not used. Decoding
    // failures throw (see ArjExtract::extract); a CRC-32 mismatch is kept as the result.
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;
    // 0 for stored data, else 255; 255 without an item.
    u32 getCompressMethodID() override;

    // 0, or 1002 when the last copy met a part whose CRC-32 differs.
    u32 getResult() const noexcept { return result_; }

private:
    ZtArchiveItem* item_ = nullptr;
    u32 result_ = 0;
};
