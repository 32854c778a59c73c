// LineStream: a read-only filter whose read returns one text line per call. Text decoders read
// UU, XX and Base64 lines through it, type detection sniffs encoded text with it, and the armour,
// UU and BinHex readers walk header lines with it. LF, CR LF and a lone CR end a line, also when
// the CR and the LF arrive in different reads of the inner stream.
//
// An empty line and the end of the data both read as 0; the end bit (0x001) of getStat tells them
// apart.
#pragma once

#include "core/zt_buffer.h"
#include "streams/filtered_stream.h"

enum ZT_LINE_FLAGS : u32 {
    ZT_LINE_TRIM = 0x1,        // drop trailing tabs and blanks
    ZT_LINE_SKIP_EMPTY = 0x2,  // never return an empty line
    // The first line made only of Base64 characters ends the header section as an empty line
    // would: that read returns 0 and the line comes with the next read.
    ZT_LINE_HEADER = 0x4,
};

class LineStream : public FilteredStream {
public:
    // Null inner or buffer size 0: 104.
    static ZtPtr<ZtStream> create(ZtStream* inner, u32 flags, u32 bufferSize);

    LineStream(ZtStream* inner, u32 flags) : FilteredStream(inner), flags_(flags) {}

    ZtObject* getInterface(u32 id) override;
    // One line without its line end, NUL-terminated when there is room. A line longer than
    // `length` comes in pieces of `length` bytes (not NUL-terminated).
    u32 read(void* buffer, u32 length) override;
    u32 write(const void* data, u32 length) override;
    // Only tell (direction 1) and absolute moves (direction 0); positive offsets throw 104.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getStat(ZtStat* stat) override;
    ZtPtr<ZtStream> clone() override { return nullptr; }

private:
    // Next byte of the read buffer, refilling it when empty; -1 at the end of the data.
    int nextByte(ZtStream* source);
    static bool isBase64Line(const u8* line, u32 length) noexcept;

    u32 flags_;
    ZtBuffer buffer_;
    u8* data_ = nullptr;
    u32 size_ = 0;
    u32 offset_ = 0;  // unread bytes lie between offset_ and fill_
    u32 fill_ = 0;
    bool atEnd_ = false;
    bool inHeader_ = true;
    ZtBuffer heldLine_;
    u32 heldLength_ = 0;
};

// A line stream with a read buffer of 4096 bytes.
ZtPtr<ZtStream> ztCreateLineStream(ZtStream* inner, u32 flags);
