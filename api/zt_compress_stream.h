// ZtCompressStream: the interface of every compressing and extracting stream. A compressing stream
// takes plain bytes by write and writes compressed bytes to the stream it wraps; an extracting
// stream reads compressed bytes from the wrapped stream and hands out plain bytes by read or
// copyTo.
#pragma once

#include "api/zt_stream.h"

class ZtCompressStream : public ZtStream {
public:
    // Restarts the codec on `stream` (possibly the same one), zeroing both counters.
    virtual void reset(ZtStream* stream, u16 level, u16 options) = 0;
    virtual bool isCompressing() = 0;
    // Bytes written to or read from the wrapped stream.
    virtual u64 getCompressBytes() = 0;
    // The ZIP method id the stream codes (0 for stored).
    virtual u32 getCompressMethodID() = 0;
    // (normal - compressed) / normal x 100.
    virtual float getCompressRatio() = 0;
    // Plain bytes taken by write or handed out by read.
    virtual u64 getNormalBytes() = 0;
};
