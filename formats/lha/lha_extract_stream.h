// LhaExtractStream: one LHA entry's data, decoded. The wrapped stream holds exactly the entry's
// compressed bytes (a SubStream of the archive); the data comes out whole through copyTo, stored
// methods ("-lh0-", "-lz4-") copied and "-lh4-" to "-lh7-" decoded by the codec library, while the
// CRC-16 of what comes out is compared with the entry's. A plain read throws 207.
#pragma once

#include "api/zt_archive_item.h"
#include "compression/compress_stream.h"

class LhaExtractStream : public CompressStream {
public:
    // `item` is an LhaArchiveItem that the caller keeps alive. A null argument: 104; a method
    // other than "-lz4-", "-lh0-", "-lh4-" to "-lh7-" and "-lhd-" (an entry without data, such as
    // a link): 1277 with the method as the message.
    static ZtPtr<LhaExtractStream> create(ZtStream* data, ZtArchiveItem* item, const char* method);

    LhaExtractStream() noexcept : CompressStream(false) {}

    u32 read(void* buffer, u32 length) override;
    // The data stream's bits without the ones an extracting stream drops, with 0x200 set.
    u32 getStat(ZtStat* stat) override { return extractStat(stat); }
    // Produces the entry's data into `target` (null: only checks); `count` is not used. Broken
    // data throws 404, data that ends early 405; a CRC-16 or size mismatch is kept as the result.
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;
    u32 getCompressMethodID() override;

    // 0, or 1002 when what the last copy produced does not match the entry's CRC-16 and size.
    u32 getResult() const noexcept { return result_; }

private:
    ZtArchiveItem* item_ = nullptr;
    char method_[6] = {};
    u32 result_ = 0;
};
