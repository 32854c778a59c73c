// Feeds arbitrary bytes to the stream-record Deflate decoder in small input and output windows
// and checks it against the push form.
#include <cstring>
#include <vector>

#include "compression/codec/codec_library.h"

namespace {

// Serves as the user pointer of both callbacks: readInput advances pos, writeOutput fills out.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos;
    std::vector<u8> out;
};

// Returns 0 once pos reaches size, which tells the push decoder that its input has ended.
u32 readInput(void* buffer, u32 size, void* user) {
    auto* in = static_cast<Input*>(user);
    size_t n = in->size - in->pos;
    if (n > size) n = size;
    std::memcpy(buffer, in->data + in->pos, n);
    in->pos += n;
    return static_cast<u32>(n);
}

// The limit is tested before the append, so out can end somewhat above 4 MiB; later blocks are
// dropped while decoding goes on.
void writeOutput(const void* data, u32 size, void* user) {
    auto* o = static_cast<Input*>(user);
    if (o->out.size() < (1u << 22))
        o->out.insert(o->out.end(), static_cast<const u8*>(data),
                      static_cast<const u8*>(data) + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const u32 flag = data[0] & 1;
    // Bits 1 to 3 give 1 to 36 input bytes, bits 4 to 7 give 1 to 556 output bytes: 0x35 gives
    // flag 1, inStep 11, outStep 112.
    const u32 inStep = 1 + (data[0] >> 1 & 7) * 5;
    const u32 outStep = 1 + (data[0] >> 4) * 37;
    data += 1;
    size -= 1;
    static std::vector<u8> work(ztGetInflateBufferSize());
    Input push{data, size, 0, {}};
    i32 status = ztinflate(readInput, writeOutput, work.data(), &push, flag);
    // Output may have been dropped at the limit, so there is nothing complete to compare with.
    if (push.out.size() >= (1u << 22)) return 0;

    ZtCodecStreamRecord r{};
    r.zalloc = _ZtKestrum_zalloc;
    r.zfree = _ZtKestrum_zfree;
    if (ztInflateStreamInit(&r, flag) != 0) __builtin_trap();
    std::vector<u8> out;
    std::vector<u8> buf(outStep);
    static const u8 kNothing = 0;
    size_t pos = 0;
    i32 rc = 0;
    for (int guard = 0; guard < (1 << 24); ++guard) {
        // Refilled only when drained, since a full output window can leave input unread.
        if (r.avail_in == 0) {
            size_t n = size - pos < inStep ? size - pos : inStep;
            r.next_in = n ? data + pos : &kNothing;
            r.avail_in = static_cast<u32>(n);
            pos += n;
        }
        r.next_out = buf.data();
        r.avail_out = outStep;
        // True from the call that gets the last bytes, not only after they are consumed.
        bool finishing = pos == size;
        rc = ztInflateStream(&r, finishing ? ZT_CODEC_FINISH : ZT_CODEC_RUN);
        out.insert(out.end(), buf.begin(), buf.begin() + (outStep - r.avail_out));
        if (rc != 0) break;
        if (finishing && r.avail_in == 0 && r.avail_out == outStep)
            __builtin_trap();  // no progress
    }
    ztInflateStreamEnd(&r);
    // An empty input is no data at all for the push form, a truncation for the record form.
    if (size > 0) {
        // Here 1 marks the end of the stream; running out of guard rounds leaves rc at 0, which
        // counts as failure.
        if ((status == 0) != (rc == 1)) __builtin_trap();
        if (status == 0 && out != push.out) __builtin_trap();
    }
    return 0;
}
