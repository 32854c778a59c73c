// BinHexDecodeStream (class id 178): the read-only filter that turns BinHex 4.0 text, from just
// after its opening ':', back into the bytes of the file record: it undoes the six-bit coding
// (DecodeStream with the BinHex alphabet) and then the run-length coding, and keeps the CRC-16 of
// the bytes it hands out, which the BinHex reader checks against the header and data fork CRCs.
//
// Run-length coding: 0x90 followed by a count n; n = 0 stands for one byte 0x90, n >= 1 makes the
// byte before the 0x90 stand n times in all.
#pragma once

#include "core/zt_buffer.h"
#include "streams/filtered_stream.h"

class BinHexDecodeStream : public FilteredStream {
public:
    // The coding's run-length marker.
    static constexpr u8 kRunMarker = 0x90;

    // Over the text `stream` (null: 104). Out of memory: 101.
    static ZtPtr<BinHexDecodeStream> create(ZtStream* stream);

    explicit BinHexDecodeStream(ZtStream* decoded)
        : FilteredStream(decoded, Travel::kForwardOnly) {}

    // 178 with itself, then as the base.
    ZtObject* getInterface(u32 id) override;
    // Up to `length` expanded bytes, fewer only at the end of the data. Null buffer: 104; no inner
    // stream: 201. Text that ends before the closing ':' is 405.
    u32 read(void* buffer, u32 length) override;
    // Read-only: 207.
    u32 write(const void* data, u32 length) override;
    ZtPtr<ZtStream> clone() override { return nullptr; }
    // The inner stream's word without write, segments and sharing, and (forward-only: the run
    // length and CRC go on from where they stand) without rewinding or random access.
    u32 getStat(ZtStat* stat) override;

    // CRC-16/XMODEM (polynomial 0x1021, start 0, most significant bit first, no final inversion),
    // continued from `crc` over `length` bytes.
    static u16 computeCrc16(const u8* data, u32 length, u16 crc) noexcept;
    // The CRC of the bytes handed out since the stream was made or resetCheckSum.
    u16 getCheckSum() const noexcept { return crc_; }
    void resetCheckSum() noexcept { crc_ = 0; }

private:
    // The next decoded byte before run-length expansion; false at the end of the data.
    bool nextRaw(u8& byte);

    u16 crc_ = 0;
    u8 last_ = 0;
    u8 repeat_ = 0;
    ZtBuffer buffer_;
    u32 position_ = 0;
    u32 fill_ = 0;
};
