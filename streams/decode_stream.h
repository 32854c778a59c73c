// DecodeStream: a read-only filter that turns 7-bit text back into binary data: UU, XX, the
// "begin-base64" body, Base64, the six-bit layer of BinHex 4.0, quoted-printable, plain text lines
// and Base64 with the CRC-24 line of OpenPGP armour. The UU, XX and BinHex readers, the armour
// reader and the Base64 helpers read through it.
//
// The text comes from outside, so every line and group is checked before use: input that ends
// before the coding's end mark is 405, a UU line that cannot be data is 404. Base64 ends at the
// first character outside its alphabet (padding, the armour checksum line, a delimiter around
// embedded text), which is not an error.
#pragma once

#include "api/stream_factories.h"
#include "api/zt_hash.h"
#include "core/zt_buffer.h"
#include "streams/filtered_stream.h"
#include "streams/text_coding.h"

class DecodeStream : public FilteredStream {
public:
    // Null inner, a type above 9 or a buffer size of 0: 104. Base64 and the armour read the inner
    // stream directly through an input buffer of `bufferSize` bytes; the other codings read lines,
    // through the inner stream itself when it is a line stream, else through a line stream of
    // that buffer size made here (empty lines skipped, except for the text codings).
    static ZtPtr<ZtStream> create(ZtStream* inner, ZT_ENCODE_TYPE type, u32 bufferSize);

    DecodeStream(ZtStream* inner, ZT_ENCODE_TYPE type);

    u32 read(void* buffer, u32 length) override;
    u32 write(const void* data, u32 length) override;
    // seek(0, 1) is the count of bytes decoded; anything else 206.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    // Armour: when the data was read to its end, reads the checksum line and throws 1002 unless it
    // equals the CRC-24 of the data. Always releases the inner stream. (The destructor checks
    // nothing.)
    void close() override;
    // The inner stream's word without write, segments and sharing, and, forward-only (the
    // decoder's state goes on from where it stands), without rewinding or random access.
    u32 getStat(ZtStat* stat) override;
    ZtPtr<ZtStream> clone() override { return nullptr; }

    // The longest line the UU and quoted-printable decoders take in one piece.
    static constexpr u32 kMaxLine = 4096;

private:
    ZtStream* source();
    u32 takePending(u8* out, u32 length);
    [[noreturn]] void fail(u32 code);
    // Next input character of the continuous codings; -1 at the end of the input.
    int nextChar(ZtStream* in);
    u32 readContinuous(u8* out, u32 length);
    u32 readUu(u8* out, u32 length);
    u32 readQuotedPrintable(u8* out, u32 length);
    // The next UU line decoded into the pending bytes; false at the end mark.
    bool loadUuLine(ZtStream* in);
    void decodeUuLine(const u8* line, u32 size);
    void decodeBase64Line(const u8* line, u32 size);
    void qpChar(u8 c);
    bool innerAtEnd(ZtStream* in);

    ZT_ENCODE_TYPE type_;
    u8 table_[256];
    ZtBuffer input_;
    u32 inPos_ = 0;
    u32 inFill_ = 0;
    bool lineSource_ = false;  // the inner stream hands out lines
    u8 values_[4] = {0, 0, 0, 0};
    u32 valueCount_ = 0;
    ZtBuffer pendingBuffer_;  // decoded bytes not handed out yet
    u8* pending_ = nullptr;
    u32 pendingPos_ = 0;
    u32 pendingCount_ = 0;
    ZtBuffer lineBuffer_;
    bool end_ = false;
    bool rawEnd_ = false;    // the input itself ended (no end character)
    bool checking_ = false;  // reading the armour checksum line
    u32 failure_ = 0;        // once a read failed, every later read fails the same way
    u8 qpState_ = 0;         // 0 plain, 1 after '=', 2 after '=' and one character
    u8 qpFirst_ = 0;
    u64 count_ = 0;
    ZtPtr<ZtHash> crc_;
};
