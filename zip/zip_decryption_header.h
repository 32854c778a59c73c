// ZipDecryptionHeader: the framing the ZIP code puts in front of strongly encrypted data (an
// item's, or the encrypted central directory's): u16 IV size, the IV, u32 record size and the
// strong-encryption method record (form 3, loaded by ZtCryptoMethod::load). The writer builds it
// with build; the reader reads it from the data stream with read.
//
// Nothing read is trusted: every length is checked against the bytes the stream still holds (when
// that is known) before anything is allocated, and buffers otherwise grow only as bytes arrive.
#pragma once

#include "api/zt_stream.h"
#include "core/zt_buffer.h"

class ZipDecryptionHeader {
public:
    // The IV a header of IV size 0 stands for: the item's CRC-32 and uncompressed size.
    static constexpr u32 kItemIVSize = 12;
    // The IV size the writer uses.
    static constexpr u32 kIVSize = 16;

    // Reads the header at the stream's position; `available` is the number of bytes the stream
    // holds from there (all ones when unknown). IV size 0 needs the item's values (`item` false:
    // 104). A length beyond the bytes available, a short read, or a record size of 0: 507.
    void read(ZtStream* stream, u64 available, bool item, u32 crc32, u64 size);

    // The whole framed header for `iv` and `record` (record size below 2^32).
    static void build(ZtBuffer& out, const u8* iv, u32 ivLength, const u8* record,
                      u32 recordLength);

    const ZtBuffer& iv() const noexcept { return iv_; }
    const ZtBuffer& record() const noexcept { return record_; }
    // The bytes the header took in the stream.
    u64 size() const noexcept { return size_; }

private:
    ZtBuffer iv_;
    ZtBuffer record_;
    u64 size_ = 0;
};
