/*
 * Repeats a stream's read and write calls, each of which may move fewer bytes than asked, to carry
 * a whole count from the current position.
 */
#include "api/zt_stream.h"

#include <algorithm>

#include "core/zt_buffer.h"

void ztStreamCopyTo(ZtStream* source, ZtStream* target, u64 count, u64* bytesRead,
                    u64* bytesWritten) {
    if (!source) throw ZtException(ZT_E_BAD_ARGUMENT);
    u64 readTotal = 0;
    u64 writtenTotal = 0;
    if (count != 0) {
        u32 chunk = static_cast<u32>(std::min<u64>(count, 32768));
        ZtBuffer buffer;
        u8* data = static_cast<u8*>(buffer.allocate(chunk, false));
        while (readTotal < count) {
            // The minimum is taken in 64 bits, so a count above 4 GiB is not truncated; with full
            // reads, 70000 bytes go as 32768, 32768 and 4464.
            u32 want = static_cast<u32>(std::min<u64>(count - readTotal, chunk));
            u32 got = source->read(data, want);
            if (got == 0) break;
            if (target) writtenTotal += target->write(data, got);
            readTotal += got;
        }
    }
    // An exception from read or write skips these lines, leaving the caller's counters untouched.
    if (bytesRead) *bytesRead = readTotal;
    if (bytesWritten) *bytesWritten = writtenTotal;
}

u32 ztStreamReadFully(ZtStream* stream, void* buffer, u32 length) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8* out = static_cast<u8*>(buffer);
    u32 done = 0;
    while (done < length) {
        u32 got = stream->read(out + done, length - done);
        if (got == 0) break;
        done += got;
    }
    return done;
}

void ztStreamWriteAll(ZtStream* stream, const void* data, u32 length) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u8* in = static_cast<const u8*>(data);
    u32 done = 0;
    while (done < length) {
        u32 took = stream->write(in + done, length - done);
        // Without this throw, a stream that takes nothing would keep the loop running forever.
        if (took == 0) throw ZtException(ZT_E_SHORT_WRITE);
        done += took;
    }
}
