// Feeds arbitrary bytes to the Deflate decoder's push, pull and whole-buffer forms as Deflate and
// Deflate64: the pull form with reads of mixed sizes and the whole-buffer form must give the push
// form's output and status; the whole-buffer form needs exactly the room of the output, and its
// count of input the data took agrees with the input the pull form read and left unused. The
// output decoded per input is capped: once the push form has kMaxOutput bytes its input ends (and
// the forms are not compared). Every output byte costs instrumented copying, so without the cap a
// seed that a mutation turns into long matches made the seeded runs several times slower than
// unseeded ones, and they reached less.
#include <cstring>
#include <vector>

#include "compression/codec/codec_library.h"

namespace {

// The largest window (Deflate64's 64 KiB) still fits under the cap.
constexpr size_t kMaxOutput = 1u << 16;
// What the push form reads at a time, so that the cap is looked at often: a read this small
// expands to a few KiB at most.
constexpr u32 kPushChunk = 64;

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos;
    u32 chunk;
};

u32 readInput(void* buffer, u32 size, void* user) {
    auto* in = static_cast<Input*>(user);
    size_t n = in->size - in->pos;
    if (n > size) n = size;
    if (n > in->chunk) n = in->chunk;
    std::memcpy(buffer, in->data + in->pos, n);
    in->pos += n;
    return static_cast<u32>(n);
}

struct Output {
    Input in;
    std::vector<u8> out;
};

void writeOutput(const void* data, u32 size, void* user) {
    auto* o = static_cast<Output*>(user);
    if (o->out.size() < kMaxOutput)
        o->out.insert(o->out.end(), static_cast<const u8*>(data),
                      static_cast<const u8*>(data) + size);
}

// The push form's input, which ends once the output reached the cap.
u32 readOutput(void* buffer, u32 size, void* user) {
    auto* o = static_cast<Output*>(user);
    if (o->out.size() >= kMaxOutput) return 0;
    return readInput(buffer, size, &o->in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<u8> work(ztGetInflateBufferSize());
    for (u32 flag = 0; flag < 2; ++flag) {
        Output push{{data, size, 0, kPushChunk}, {}};
        i32 status = ztinflate(readOutput, writeOutput, work.data(), &push, flag);
        if (push.out.size() >= kMaxOutput) continue;

        Input in{data, size, 0, 7};
        ztinflate_reset(readInput, work.data(), &in, flag);
        std::vector<u8> pulled;
        // Small pulls go through the decoder's own output block, large ones straight into the
        // caller's buffer.
        static const u32 kPulls[] = {333, 65536, 7, 40000, 1};
        static std::vector<u8> buf(65536);
        for (size_t i = 0;; ++i) {
            u32 n = ztinflate_read(work.data(), buf.data(), kPulls[i % 5]);
            if (n == 0) break;
            pulled.insert(pulled.end(), buf.begin(), buf.begin() + n);
            // The push form holds back its last output block when it meets an error; beyond
            // that the pull form must not give more.
            if (pulled.size() > push.out.size() + (1u << 18)) __builtin_trap();
        }
        i32 pullStatus = ztinflate_error(work.data());
        if (pullStatus != status) __builtin_trap();
        if (status == 0 && pulled != push.out) __builtin_trap();
        const u32 unused = ztinflate_unused(work.data(), nullptr);

        // Room for all the push form decoded before a failure, whose last block it holds back.
        static std::vector<u8> whole(kMaxOutput + (1u << 18));
        const size_t room = status == 0 ? push.out.size() : whole.size();
        size_t used = 0, produced = 0;
        const i32 wholeStatus =
            ztinflate_buffer(data, size, whole.data(), room, flag, &used, &produced);
        if (size == 0) {
            // No data at all for the push form, input that ended at once for this one.
            if (wholeStatus != 7) __builtin_trap();
            continue;
        }
        if (wholeStatus != status) __builtin_trap();
        if (status != 0) continue;
        if (produced != push.out.size() ||
            (produced && std::memcmp(whole.data(), push.out.data(), produced) != 0))
            __builtin_trap();
        if (used > size || used != in.pos - unused) __builtin_trap();
        if (produced > 0 && ztinflate_buffer(data, size, whole.data(), produced - 1, flag, nullptr,
                                             nullptr) != ZT_INFLATE_OUTPUT_FULL)
            __builtin_trap();
    }
    return 0;
}
