#include "zip/zip_decryption_header.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/zt_persist.h"

namespace {

// Reads `count` bytes into `out`. When the stream's size is unknown (`checked` false), or the
// count is large, the bytes are gathered in pieces, so that a length the stream cannot back never
// makes a large allocation: memory grows with what actually arrives. (The size a stream reports
// for an entry's data is the entry's own compressed size, which a hostile header can inflate.)
// A short read: 507.
void readBounded(ZtStream* stream, u32 count, bool checked, ZtBuffer& out) {
    constexpr u32 kAllocateAtOnce = 1u << 20;
    out.release();
    if (count == 0) return;
    if (checked && count <= kAllocateAtOnce) {
        out.allocate(count, false);
        if (ztStreamReadFully(stream, out.bytes(), count) != count)
            throw ZtException(ZT_E_BAD_STRONG_RECORD);
        return;
    }
    std::vector<u8> gathered;
    u8 piece[4096];
    while (gathered.size() < count) {
        const u32 want = std::min<u32>(count - u32(gathered.size()), sizeof(piece));
        const u32 got = ztStreamReadFully(stream, piece, want);
        if (got != want) throw ZtException(ZT_E_BAD_STRONG_RECORD);
        gathered.insert(gathered.end(), piece, piece + got);
    }
    out.assign(gathered.data(), count);
}

}  // namespace

void ZipDecryptionHeader::read(ZtStream* stream, u64 available, bool item, u32 crc32, u64 size) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    iv_.release();
    record_.release();
    size_ = 0;
    auto take = [&](u64 count) {
        if (available != ~u64(0)) {
            if (count > available) throw ZtException(ZT_E_BAD_STRONG_RECORD);
            available -= count;
        }
        size_ += count;
    };
    u8 field[4];
    take(2);
    if (ztStreamReadFully(stream, field, 2) != 2) throw ZtException(ZT_E_BAD_STRONG_RECORD);
    const u16 ivSize = ztGetLE16(field);
    if (ivSize == 0) {
        if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
        u8 made[kItemIVSize];
        ztPutLE32(made, crc32);
        ztPutLE64(made + 4, size);
        iv_.assign(made, kItemIVSize);
    } else {
        take(ivSize);
        readBounded(stream, ivSize, available != ~u64(0), iv_);
    }
    take(4);
    if (ztStreamReadFully(stream, field, 4) != 4) throw ZtException(ZT_E_BAD_STRONG_RECORD);
    const u32 recordSize = ztGetLE32(field);
    if (recordSize == 0) throw ZtException(ZT_E_BAD_STRONG_RECORD);
    take(recordSize);
    readBounded(stream, recordSize, available != ~u64(0), record_);
}

void ZipDecryptionHeader::build(ZtBuffer& out, const u8* iv, u32 ivLength, const u8* record,
                                u32 recordLength) {
    if (!iv || ivLength == 0 || ivLength > 0xFFFF || !record || recordLength == 0)
        throw ZtException(ZT_E_BAD_ARGUMENT);
    const u64 total = 2 + u64(ivLength) + 4 + recordLength;
    if (total > 0xFFFFFFFFu) throw ZtException(ZT_E_BAD_ARGUMENT);
    out.allocate(static_cast<u32>(total), false);
    u8* p = out.bytes();
    ztPutLE16(p, static_cast<u16>(ivLength));
    std::memcpy(p + 2, iv, ivLength);
    ztPutLE32(p + 2 + ivLength, recordLength);
    std::memcpy(p + 6 + ivLength, record, recordLength);
}
