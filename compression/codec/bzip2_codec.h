// The callback form of the BZip2 wrapper in the codec library: the same libbz2 calls as the BZip2
// streams, driven through read and write callbacks with all state in the caller's work area of
// ztGetBzip2BufferSize() / ztGetBunzip2BufferSize() bytes. libbz2's memory comes from the
// caller's allocation callbacks (or malloc and free when they are null).
#pragma once

#include "compression/codec/codec_library.h"

using ZtBzip2Alloc = void* (*)(u32 size, void* allocUser);
using ZtBzip2Free = void (*)(void* block, void* allocUser);

// Results of ztBunzip2 besides libbz2's negative initialisation results.
enum ZT_BUNZIP2_RESULT : i32 {
    ZT_BUNZIP2_OK = 0,
    ZT_BUNZIP2_FAILED = 3,     // libbz2 reported an error in the data
    ZT_BUNZIP2_TRUNCATED = 4,  // the input ended before the end-of-stream mark
};

// One-shot compression of everything `read` yields; the result of ztBzip2_flush, or the negative
// result of the initialisation.
i32 ztBzip2(ZtCodecRead read, ZtCodecWrite write, void* work, void* user, i32 level,
            ZtBzip2Alloc alloc, ZtBzip2Free free, void* allocUser);
// Starts a push compression; libbz2's result (0 = ready).
i32 ztBzip2_reset(ZtCodecWrite write, void* work, void* user, i32 level, ZtBzip2Alloc alloc,
                  ZtBzip2Free free, void* allocUser);
// Compresses `length` bytes; 0 for length 0, else the last libbz2 result (negative = error).
i32 ztBzip2_write(void* work, const void* data, u32 length);
// Finishes the stream, writes all output and ends the compressor; 0 or a negative libbz2 result.
i32 ztBzip2_flush(void* work);
// One-shot decompression until the end-of-stream mark.
i32 ztBunzip2(ZtCodecRead read, ZtCodecWrite write, void* work, void* user, ZtBzip2Alloc alloc,
              ZtBzip2Free free, void* allocUser);
