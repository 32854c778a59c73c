// EncodeStream: a write-only filter that turns binary data into 7-bit text: UU, XX, Base64 (plain,
// in "begin-base64" lines, or with the CRC-24 line of OpenPGP armour), quoted-printable and plain
// text wrapped at 76. The UU and XX writers, the armour writer and the Base64 helpers write through
// it. Framing lines around the body ("begin", "end", armour headers) are the caller's.
#pragma once

#include "api/stream_factories.h"
#include "api/zt_hash.h"
#include "streams/filtered_stream.h"
#include "streams/text_coding.h"

class EncodeStream : public FilteredStream {
public:
    // Null inner, a type above 9 or type 5 (BinHex has no encoder here): 104. With a buffer size
    // other than 0 the text goes through a buffered stream of that size.
    static ZtPtr<ZtStream> create(ZtStream* inner, ZT_ENCODE_TYPE type, ZT_EOL lineEnd,
                                  u32 bufferSize);

    EncodeStream(ZtStream* inner, ZT_ENCODE_TYPE type, ZT_EOL lineEnd);
    ~EncodeStream() override;
    EncodeStream(const EncodeStream&) = delete;
    EncodeStream& operator=(const EncodeStream&) = delete;

    u32 read(void* buffer, u32 length) override;
    u32 write(const void* data, u32 length) override;
    // seek(0, 1) is the count of bytes written; seek(0, 0) starts over (inner stream, count, line
    // and the armour checksum). Anything else 206.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    // Finishes the text (last group, last line, UU zero line, armour checksum line) and releases
    // the inner stream; a second close does nothing.
    void close() override;
    u32 getStat(ZtStat* stat) override;
    ZtPtr<ZtStream> clone() override { return nullptr; }

private:
    void encodeGroups(const u8* data, u32 length);
    void encodeText(const u8* data, u32 length);
    void putGroup(u8 b0, u8 b1, u8 b2);
    void store(char c) { line_[lineLength_++] = c; }
    void storeEscaped(u8 byte);
    void softBreak();
    // A blank or tab that ends a line is written =20 or =09, so that no encoded line ends in
    // white space that transports strip.
    void escapeTrailingBlank();
    void writeLine(bool withLineEnd = true);
    void finish();

    static constexpr u32 kLineRoom = 96;

    ZT_ENCODE_TYPE type_;
    ZT_EOL lineEnd_;
    const char* alphabet_;
    u32 maxLine_;
    char line_[kLineRoom];
    u32 lineLength_ = 0;
    u32 lineBytes_ = 0;  // bytes encoded in the current line (the UU length character)
    u8 waiting_[3] = {0, 0, 0};
    u32 waitingCount_ = 0;
    bool trailingBlank_ = false;
    bool afterCR_ = false;  // the last byte was a CR: an LF right after it is the same line break
    u64 count_ = 0;
    ZtPtr<ZtHash> crc_;
    bool ownsBuffer_ = false;  // the inner stream is a buffered stream made by create
};
