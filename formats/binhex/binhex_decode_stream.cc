/*
 * Decodes BinHex text in two steps: an inner decode stream undoes the character coding, and read()
 * expands the runs it finds in those bytes. The last byte and the rest of a run are kept between
 * calls, so a caller may stop anywhere. The CRC grows with the expanded bytes handed out, so
 * callers choose the range it covers by how much they read and when they reset it.
 */
#include "formats/binhex/binhex_decode_stream.h"

#include <array>

#include "api/stream_factories.h"
#include "streams/text_coding.h"

namespace {

constexpr u32 kTextBuffer = 4096;
constexpr u32 kDecodedBuffer = 1024;

// Entry i is what eight shifts make of byte i in the top half: 0x01 starts as 0x0100, is 0x8000
// after seven shifts, and the eighth gives 0x1021.
constexpr std::array<u16, 256> makeCrcTable() {
    std::array<u16, 256> table{};
    for (u32 i = 0; i < 256; ++i) {
        u16 crc = static_cast<u16>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<u16>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<u16, 256> kCrcTable = makeCrcTable();

}  // namespace

ZtPtr<BinHexDecodeStream> BinHexDecodeStream::create(ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> decoded = ztCreateDecodeStream(stream, ZT_ENCODE_BINHEX, kTextBuffer);
    return ZtPtr<BinHexDecodeStream>(ztNew<BinHexDecodeStream>(decoded.get()));
}

ZtObject* BinHexDecodeStream::getInterface(u32 id) {
    if (id == ZT_CID_BIN_HEX_DECODE_STREAM) return static_cast<ZtStream*>(this);
    return FilteredStream::getInterface(id);
}

u16 BinHexDecodeStream::computeCrc16(const u8* data, u32 length, u16 crc) noexcept {
    for (u32 i = 0; i < length; ++i)
        crc = static_cast<u16>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

bool BinHexDecodeStream::nextRaw(u8& byte) {
    if (position_ == fill_) {
        if (!buffer_.getLength()) buffer_.allocate(kDecodedBuffer, false);
        position_ = 0;
        fill_ = inner()->read(buffer_.bytes(), kDecodedBuffer);
        if (fill_ == 0) return false;
    }
    byte = buffer_.bytes()[position_++];
    return true;
}

u32 BinHexDecodeStream::read(void* buffer, u32 length) {
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Called for its throw alone, so that a stream without an inner one fails even when a pending
    // run could fill the buffer.
    inner();
    u8* out = static_cast<u8*>(buffer);
    u32 done = 0;
    while (done < length) {
        if (repeat_ != 0) {
            --repeat_;
            out[done++] = last_;
            continue;
        }
        u8 byte = 0;
        if (!nextRaw(byte)) break;
        if (byte != kRunMarker) {
            last_ = byte;
            out[done++] = byte;
            continue;
        }
        u8 count = 0;
        if (!nextRaw(count)) break;
        // The literal 0x90 becomes the byte to repeat: 90 00 90 03 gives three bytes 0x90.
        if (count == 0) {
            last_ = kRunMarker;
            out[done++] = kRunMarker;
        } else if (count >= 2) {
            // With the copy before the marker the byte then stands `count` times.
            out[done++] = last_;
            // For 41 90 05 the first 41 is already out and the line above adds a second, so 3
            // remain. A count of 1 adds nothing.
            repeat_ = static_cast<u8>(count - 2);
        }
    }
    crc_ = computeCrc16(out, done, crc_);
    return done;
}

u32 BinHexDecodeStream::write(const void*, u32) { throw ZtException(ZT_E_NOT_READABLE); }

u32 BinHexDecodeStream::getStat(ZtStat* stat) {
    return FilteredStream::getStat(stat) &
           ~static_cast<u32>(ZT_CAP_WRITE | ZT_CAP_SEGMENTED | ZT_CAP_SHARED);
}
