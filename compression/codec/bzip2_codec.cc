/*
 * Drives libbz2 with a state record at the start of the caller's work area and two staging buffers
 * behind it, one for input and one for output. A push compression is a reset, a series of writes
 * and one flush; the one-shot compressor wraps the same steps in a read loop. Output reaches the
 * write callback when its buffer is full and once more at the end.
 */
#include "compression/codec/bzip2_codec.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "compression/compression_libraries.h"

namespace {

constexpr u32 kStage = 8192;

// The layout of the work area; the two staging buffers follow it.
struct Work {
    bz_stream bz;
    ZtCodecRead read;
    ZtCodecWrite write;
    void* user;
    ZtBzip2Alloc alloc;
    ZtBzip2Free free;
    void* allocUser;
    u8* in;
    u8* out;
};
constexpr u32 kWorkHeader = 152;
// A record that outgrew the header would overlap the input buffer, which starts at this fixed
// offset.
static_assert(sizeof(Work) <= kWorkHeader, "work area header");
// 152 + 2 * 8192 is the size ztGetBzip2BufferSize and ztGetBunzip2BufferSize answer, so all three
// must change together.
static_assert(kWorkHeader + 2 * kStage == 16536, "work area size");

void* bzip2_alloc(void* opaque, int items, int size) {
    Work* w = static_cast<Work*>(opaque);
    size_t bytes = static_cast<size_t>(items) * static_cast<size_t>(size);
    // The caller's callback takes a 32-bit size, so a larger product is refused instead of cut
    // short.
    if (bytes > 0xFFFFFFFFu) return nullptr;
    return w->alloc ? w->alloc(static_cast<u32>(bytes), w->allocUser) : std::malloc(bytes);
}

// The two callbacks are tested separately: give both or neither, or a block goes back to the wrong
// allocator.
void bzip2_free(void* opaque, void* block) {
    Work* w = static_cast<Work*>(opaque);
    if (w->free)
        w->free(block, w->allocUser);
    else
        std::free(block);
}

Work* setUp(void* work, ZtCodecRead read, ZtCodecWrite write, void* user, ZtBzip2Alloc alloc,
            ZtBzip2Free free, void* allocUser) {
    // Clearing the record leaves avail_in at 0, which makes ztBunzip2 read before its first
    // decode.
    Work* w = new (work) Work{};
    w->read = read;
    w->write = write;
    w->user = user;
    w->alloc = alloc;
    w->free = free;
    w->allocUser = allocUser;
    w->in = static_cast<u8*>(work) + kWorkHeader;
    w->out = w->in + kStage;
    w->bz.bzalloc = bzip2_alloc;
    w->bz.bzfree = bzip2_free;
    // libbz2 hands this pointer back to the allocation functions, so the work area must not move
    // while the stream is open.
    w->bz.opaque = w;
    w->bz.next_out = reinterpret_cast<char*>(w->out);
    w->bz.avail_out = kStage;
    return w;
}

// Hands pending output to the write callback and resets the output window.
void bzip2_flush(Work* w) {
    // With avail_out at 8000, 192 bytes are pending; an untouched buffer causes no write call.
    u32 pending = kStage - w->bz.avail_out;
    if (pending) w->write(w->out, pending, w->user);
    w->bz.next_out = reinterpret_cast<char*>(w->out);
    w->bz.avail_out = kStage;
}

i32 compressRun(Work* w, const void* data, u32 length) {
    w->bz.next_in = const_cast<char*>(static_cast<const char*>(data));
    w->bz.avail_in = length;
    int r = BZ_RUN_OK;
    while (w->bz.avail_in != 0) {
        r = ztBz2().BZ2_bzCompress(&w->bz, BZ_RUN);
        if (r < 0) break;
        if (w->bz.avail_out == 0) bzip2_flush(w);
    }
    // Success is BZ_RUN_OK, which is positive, so callers test for a negative result. A partly
    // filled output buffer stays for the next call.
    return r;
}

}  // namespace

i32 ztBzip2_reset(ZtCodecWrite write, void* work, void* user, i32 level, ZtBzip2Alloc alloc,
                  ZtBzip2Free free, void* allocUser) {
    Work* w = setUp(work, nullptr, write, user, alloc, free, allocUser);
    return ztBz2().BZ2_bzCompressInit(&w->bz, level, 0, 30);
}

i32 ztBzip2_write(void* work, const void* data, u32 length) {
    if (length == 0) return 0;
    return compressRun(static_cast<Work*>(work), data, length);
}

i32 ztBzip2_flush(void* work) {
    Work* w = static_cast<Work*>(work);
    w->bz.next_in = nullptr;
    w->bz.avail_in = 0;
    // BZ_FINISH is repeated because libbz2 may hold more output than one buffer takes; both ways
    // out end the compressor.
    for (;;) {
        int r = ztBz2().BZ2_bzCompress(&w->bz, BZ_FINISH);
        if (r < 0) {
            ztBz2().BZ2_bzCompressEnd(&w->bz);
            return r;
        }
        if (w->bz.avail_out == 0 || r == BZ_STREAM_END) bzip2_flush(w);
        if (r == BZ_STREAM_END) break;
    }
    return ztBz2().BZ2_bzCompressEnd(&w->bz);
}

i32 ztBzip2(ZtCodecRead read, ZtCodecWrite write, void* work, void* user, i32 level,
            ZtBzip2Alloc alloc, ZtBzip2Free free, void* allocUser) {
    Work* w = setUp(work, read, write, user, alloc, free, allocUser);
    int r = ztBz2().BZ2_bzCompressInit(&w->bz, level, 0, 30);
    if (r != BZ_OK) {
        ztBz2().BZ2_bzCompressEnd(&w->bz);
        return r;
    }
    for (;;) {
        u32 n = read(w->in, kStage, user);
        if (n == 0) break;
        // An error also leaves through ztBzip2_flush, which releases libbz2's memory.
        if (compressRun(w, w->in, n) < 0) break;
    }
    return ztBzip2_flush(work);
}

i32 ztBunzip2(ZtCodecRead read, ZtCodecWrite write, void* work, void* user, ZtBzip2Alloc alloc,
              ZtBzip2Free free, void* allocUser) {
    Work* w = setUp(work, read, write, user, alloc, free, allocUser);
    int r = ztBz2().BZ2_bzDecompressInit(&w->bz, 0, 0);
    if (r != BZ_OK) return r;
    i32 result = ZT_BUNZIP2_OK;
    for (;;) {
        if (w->bz.avail_in == 0) {
            u32 n = read(w->in, kStage, user);
            if (n == 0) {
                // Input that stops before the end-of-stream mark is never a success.
                result = ZT_BUNZIP2_TRUNCATED;
                break;
            }
            w->bz.next_in = reinterpret_cast<char*>(w->in);
            w->bz.avail_in = n;
        }
        r = ztBz2().BZ2_bzDecompress(&w->bz);
        if (r < 0) {
            result = ZT_BUNZIP2_FAILED;
            break;
        }
        if (w->bz.avail_out == 0 || r == BZ_STREAM_END) bzip2_flush(w);
        if (r == BZ_STREAM_END) break;
    }
    // Delivers what was decoded before an error or truncation; after a normal end the buffer is
    // already empty.
    bzip2_flush(w);
    ztBz2().BZ2_bzDecompressEnd(&w->bz);
    return result;
}
