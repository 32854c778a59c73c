// TextLineScan: the first lines of some data as the recognisers of text formats (UU, XX, BinHex)
// read them during type detection: from the start of the stream, empty lines skipped, in pieces
// of at most kLineSize bytes, at most kMaxLines pieces. The scan ends at the first byte below
// 0x09 or from 0x80 up, which marks binary data. Every text recogniser reads the same lines, so
// their bids (earlier lines bid higher) can be weighed against each other.
#pragma once

#include "api/zt_stream.h"

class TextLineScan {
public:
    static constexpr u32 kMaxLines = 50;
    static constexpr u32 kLineSize = 1024;

    // Reads `stream` from its start.
    explicit TextLineScan(ZtStream* stream);

    // Steps to the next line longer than 5 bytes; false at the end of the data, at binary data or
    // once kMaxLines pieces are read.
    bool next();
    const u8* line() const noexcept { return line_; }
    u32 length() const noexcept { return length_; }
    // The bid of a mark on the current line: the earlier the line, the higher (always below the
    // sure bid).
    u32 bid() const noexcept { return kMaxLines + 1 - (count_ - 1); }
    // The line stream, standing after the current line, for a recogniser that reads on.
    ZtStream* lines() const noexcept { return lines_.get(); }

private:
    ZtPtr<ZtStream> lines_;
    u8 line_[kLineSize];
    u32 length_ = 0;
    u32 count_ = 0;
    bool ended_ = false;
};
