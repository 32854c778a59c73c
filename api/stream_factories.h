// Plain factory functions of the basic streams; each returns a stream holding one reference.
#pragma once

#include "api/zt_stream.h"

enum ZT_ENCODE_TYPE : u32;
enum ZT_EOL : u32 {
    ZT_EOL_NONE = 0,
    ZT_EOL_CRLF = 1,
    ZT_EOL_CR = 2,
    ZT_EOL_LF = 3,
    ZT_EOL_LF_ALT = 4,  // taken as LF
    ZT_EOL_REMOVE = 10,
};

// Writes the line end of `style` at `out` (room for 2 bytes): CR LF, CR or LF, nothing for the
// other styles. Returns the bytes written.
inline u32 ztPutLineEnd(ZT_EOL style, u8* out) noexcept {
    switch (style) {
        case ZT_EOL_CRLF:
            out[0] = '\r';
            out[1] = '\n';
            return 2;
        case ZT_EOL_CR: out[0] = '\r'; return 1;
        case ZT_EOL_LF: out[0] = '\n'; return 1;
        default: return 0;
    }
}

// Null inner or size 0: 104.
ZtPtr<ZtStream> ztCreateBufferedStream(ZtStream* inner, u32 bufferSize);
// Null inner: 104.
ZtPtr<ZtStream> ztCreateDecodeStream(ZtStream* inner, ZT_ENCODE_TYPE type, u32 bufferSize);
ZtPtr<ZtStream> ztCreateEncodeStream(ZtStream* inner, ZT_ENCODE_TYPE type, ZT_EOL lineEnd,
                                     u32 bufferSize);
// Size 0: 104. A null block makes the stream allocate `size` bytes itself.
ZtPtr<ZtStream> ztCreateMemoryStream(u8* block, u32 size);
// A window of `length` bytes starting at the inner stream's position. Null inner: 104.
ZtPtr<ZtStream> ztCreateSubStream(ZtStream* inner, u64 length);
