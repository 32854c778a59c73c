// Helpers of the Deflate codec tests: zlib as the reference coder (raw streams), and drivers
// of our codec's callback and stream-record forms over byte vectors.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compression/codec/codec_library.h"
#include "tests/support/test_support.h"

#pragma GCC diagnostic ignored "-Wunused-function"

namespace {

using Bytes = std::vector<u8>;

// Makes a raw Deflate stream, without zlib header or checksum, which is what the negative window
// bits ask for. Each piece gets one deflate call and the output window is not renewed, so out
// needs room for the complete stream from the start, with 16 bytes more per flush: 70000 bytes
// flushed every 3000 add 23 * 16 = 368.
Bytes zlibDeflate(const Bytes& in, int level, int strategy = Z_DEFAULT_STRATEGY,
                  size_t fullFlushEvery = 0) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    Bytes out(in.size() + in.size() / 100 + 1024 +
              (fullFlushEvery ? in.size() / fullFlushEvery * 16 : 0));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    size_t pos = 0;
    // The body runs once even for empty input, so that Z_FINISH still writes a complete stream of
    // no data.
    do {
        size_t n = fullFlushEvery ? std::min(fullFlushEvery, in.size() - pos) : in.size() - pos;
        z.next_in = const_cast<Bytef*>(in.data() + pos);
        z.avail_in = static_cast<uInt>(n);
        pos += n;
        deflate(&z, pos == in.size() ? Z_FINISH : Z_FULL_FLUSH);
    } while (pos < in.size());
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// -1 when zlib refuses the data.
bool zlibInflate(const Bytes& in, Bytes* out) {
    z_stream z{};
    inflateInit2(&z, -15);
    out->assign(1 << 16, 0);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int rc;
    do {
        if (z.total_out == out->size()) out->resize(out->size() * 2);
        z.next_out = out->data() + z.total_out;
        z.avail_out = static_cast<uInt>(out->size() - z.total_out);
        rc = inflate(&z, Z_NO_FLUSH);
    } while (rc == Z_OK || (rc == Z_BUF_ERROR && z.avail_out == 0));
    out->resize(z.total_out);
    inflateEnd(&z);
    // Input cut short ends the loop with Z_BUF_ERROR while there is still output room, and so
    // answers false; out then holds what was decoded up to the cut.
    return rc == Z_STREAM_END;
}

// State behind the single user pointer that the decoder hands to both callbacks: readSource takes
// input from it and moves pos, and writeSourceSink reaches the output through out. It owns neither
// vector. chunk caps a single read, so a test can feed the decoder in small pieces.
struct Source {
    const Bytes* data;
    size_t pos = 0;
    u32 chunk = ZT_ALL;
    Bytes* out = nullptr;
};
u32 readSource(void* buffer, u32 size, void* user) {
    auto* s = static_cast<Source*>(user);
    size_t n = std::min<size_t>({size, s->chunk, s->data->size() - s->pos});
    if (n) std::memcpy(buffer, s->data->data() + s->pos, n);
    s->pos += n;
    return static_cast<u32>(n);
}
void writeSink(const void* data, u32 size, void* user) {
    auto* out = static_cast<Bytes*>(user);
    out->insert(out->end(), static_cast<const u8*>(data), static_cast<const u8*>(data) + size);
}
void writeSourceSink(const void* data, u32 size, void* user) {
    writeSink(data, size, static_cast<Source*>(user)->out);
}

// Push-form compression in pieces of `piece` bytes.
Bytes ourDeflate(const Bytes& in, u32 level, bool deflate64 = false, size_t piece = 0) {
    std::vector<u8> work(ztGetDeflateBufferSize());
    Bytes out;
    ztdeflate_reset(writeSink, work.data(), &out, level, deflate64 ? 0 : 1);
    size_t step = piece ? piece : std::max<size_t>(in.size(), 1);
    for (size_t pos = 0; pos < in.size(); pos += step) {
        ztdeflate_write(work.data(), in.data() + pos,
                        static_cast<u32>(std::min(step, in.size() - pos)));
    }
    // Only after the flush is the stream complete. For empty input the loop above makes no write,
    // and this call comes straight after the reset.
    ztdeflate_flush(work.data());
    return out;
}

// Push-form decompression; answers the status.
i32 ourInflate(const Bytes& in, Bytes* out, bool deflate64 = false, u32 chunk = ZT_ALL) {
    std::vector<u8> work(ztGetInflateBufferSize());
    Source src{&in, 0, chunk, out};
    out->clear();
    return ztinflate(readSource, writeSourceSink, work.data(), &src, deflate64 ? 0 : 1);
}

// Pull-form decompression with reads of `pull` bytes; answers the status.
i32 ourInflatePull(const Bytes& in, Bytes* out, u32 pull, bool deflate64 = false,
                   u32* unused = nullptr, u32 chunk = ZT_ALL) {
    std::vector<u8> work(ztGetInflateBufferSize());
    Source src{&in, 0, chunk};
    ztinflate_reset(readSource, work.data(), &src, deflate64 ? 0 : 1);
    out->clear();
    std::vector<u8> buf(pull);
    for (;;) {
        u32 n = ztinflate_read(work.data(), buf.data(), pull);
        // A read of 0 means the end of the data or a failure, so the status is asked for after the
        // loop.
        if (n == 0) break;
        out->insert(out->end(), buf.begin(), buf.begin() + n);
    }
    if (unused) *unused = ztinflate_unused(work.data(), nullptr);
    return ztinflate_error(work.data());
}

// Stream-record decompression with input and output windows of the given sizes.
i32 ourInflateRecord(const Bytes& in, Bytes* out, u32 inStep, u32 outStep, bool deflate64 = false,
                     u32* leftOver = nullptr) {
    ZtCodecStreamRecord r{};
    r.zalloc = _ZtKestrum_zalloc;
    r.zfree = _ZtKestrum_zfree;
    if (ztInflateStreamInit(&r, deflate64 ? 0 : 1) != 0) return -100;
    out->clear();
    std::vector<u8> buf(outStep);
    size_t pos = 0;
    i32 rc = 0;
    static const u8 kNothing = 0;
    for (int guard = 0; guard < 100000000; ++guard) {
        if (r.avail_in == 0) {
            size_t n = std::min<size_t>(inStep, in.size() - pos);
            r.next_in = n ? in.data() + pos : &kNothing;
            r.avail_in = static_cast<u32>(n);
            pos += n;
        }
        r.next_out = buf.data();
        r.avail_out = outStep;
        rc = ztInflateStream(&r, pos == in.size() ? ZT_CODEC_FINISH : ZT_CODEC_RUN);
        out->insert(out->end(), buf.begin(), buf.begin() + (outStep - r.avail_out));
        if (rc != 0) break;
        if (pos == in.size() && r.avail_in == 0 && r.avail_out == outStep) {
            // Finishing gave nothing more and did not end.
            rc = ztInflateStream(&r, ZT_CODEC_FINISH);
            // Like the -100 above, -99 comes from this helper and not from the codec; it turns a
            // codec that stops making progress into a plain failure.
            if (rc == 0) rc = -99;
            break;
        }
    }
    // Counts only what remains of the current window, not input that was never offered, so it
    // covers all trailing bytes only when inStep spans the whole input.
    if (leftOver) *leftOver = r.avail_in;
    ztInflateStreamEnd(&r);
    return rc;
}

// The seed is fixed, so each call gives the same text and a shorter corpus is a prefix of a longer
// one. The last word may be cut to reach exactly n bytes.
Bytes textCorpus(size_t n) {
    static const char* words[] = {"the ",    "archive ", "engine ", "writes ", "deflate ",
                                  "blocks ", "and ",     "reads ",  "them ",   "back, ",
                                  "line\n",  "zip ",     "item "};
    Bytes out;
    u32 x = 12345;
    while (out.size() < n) {
        x = x * 1103515245 + 12345;
        // The high half of x picks the word because the low bits of such a generator repeat after
        // few steps. 13 is the number of words and has to change with the table.
        const char* w = words[(x >> 16) % 13];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

Bytes toBytes(const std::vector<uint8_t>& v) { return Bytes(v.begin(), v.end()); }

}  // namespace

namespace {

// Stream-record compression with input and output windows of the given sizes.
Bytes ourDeflateRecord(const Bytes& in, u32 level, bool deflate64, u32 inStep, u32 outStep) {
    ZtCodecStreamRecord r{};
    r.zalloc = _ZtKestrum_zalloc;
    r.zfree = _ZtKestrum_zfree;
    Bytes out;
    if (ztDeflateStreamInit(&r, level, deflate64 ? 0 : 1) != 0) return out;
    std::vector<u8> buf(outStep);
    static const u8 kNothing = 0;
    size_t pos = 0;
    for (;;) {
        if (r.avail_in == 0) {
            size_t n = std::min<size_t>(inStep, in.size() - pos);
            r.next_in = n ? in.data() + pos : &kNothing;
            r.avail_in = static_cast<u32>(n);
            pos += n;
        }
        r.next_out = buf.data();
        r.avail_out = outStep;
        // Unlike ourInflateRecord, this asks for the finish only once all input is consumed: ten
        // bytes with inStep 4 go in as windows of 4, 4 and 2 under ZT_CODEC_RUN, then an empty
        // window carries ZT_CODEC_FINISH.
        i32 rc = ztDeflateStream(
            &r, pos == in.size() && r.avail_in == 0 ? ZT_CODEC_FINISH : ZT_CODEC_RUN);
        out.insert(out.end(), buf.begin(), buf.begin() + (outStep - r.avail_out));
        // A nonzero status ends the loop whether it means the end or an error, and the caller gets
        // the bytes so far without the status.
        if (rc != 0) break;
    }
    ztDeflateStreamEnd(&r);
    return out;
}

}  // namespace
