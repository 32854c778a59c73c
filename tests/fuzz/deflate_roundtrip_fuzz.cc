// Compresses arbitrary input with the encoder (level and method from the first byte, pieces of
// varying size) through the push and stream-record forms and checks that both give the same
// bytes and that the decoder's push and whole-buffer forms give the input back. The push form's
// work area holds a fresh byte pattern each time, as a reused buffer would: the encoder must
// never read what it did not write.
#include <cstring>
#include <vector>

#include "compression/codec/codec_library.h"

namespace {

void append(const void* data, u32 size, void* user) {
    auto* out = static_cast<std::vector<u8>*>(user);
    out->insert(out->end(), static_cast<const u8*>(data), static_cast<const u8*>(data) + size);
}

struct Source {
    const std::vector<u8>* data;
    size_t pos;
    std::vector<u8> out;
};
u32 readSource(void* buffer, u32 size, void* user) {
    auto* s = static_cast<Source*>(user);
    size_t n = s->data->size() - s->pos;
    if (n > size) n = size;
    std::memcpy(buffer, s->data->data() + s->pos, n);
    s->pos += n;
    return static_cast<u32>(n);
}
void writeSource(const void* data, u32 size, void* user) {
    append(data, size, &static_cast<Source*>(user)->out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const u32 level = 1 + data[0] % 9;
    const u32 flag = (data[0] / 9) & 1;
    const u32 piece = 1 + (data[0] >> 5) * 997;
    // Repeat the input so that matches, slides and several blocks occur.
    std::vector<u8> input;
    for (int r = 0; r < 1 + (data[0] & 7) * 20 && input.size() < 400000; ++r)
        input.insert(input.end(), data + 1, data + size);

    static std::vector<u8> work(ztGetDeflateBufferSize());
    std::memset(work.data(), 0x80 | data[size - 1], work.size());
    std::vector<u8> packed;
    ztdeflate_reset(append, work.data(), &packed, level, flag);
    for (size_t pos = 0; pos < input.size(); pos += piece) {
        size_t n = input.size() - pos < piece ? input.size() - pos : piece;
        ztdeflate_write(work.data(), input.data() + pos, static_cast<u32>(n));
    }
    ztdeflate_flush(work.data());

    ZtCodecStreamRecord r{};
    r.zalloc = _ZtKestrum_zalloc;
    r.zfree = _ZtKestrum_zfree;
    if (ztDeflateStreamInit(&r, level, flag) != 0) __builtin_trap();
    std::vector<u8> recorded;
    std::vector<u8> buf(777);
    static const u8 kNothing = 0;
    r.next_in = input.empty() ? &kNothing : input.data();
    r.avail_in = static_cast<u32>(input.size());
    for (;;) {
        r.next_out = buf.data();
        r.avail_out = static_cast<u32>(buf.size());
        i32 rc = ztDeflateStream(&r, ZT_CODEC_FINISH);
        recorded.insert(recorded.end(), buf.begin(), buf.begin() + (buf.size() - r.avail_out));
        if (rc != 0) break;
    }
    ztDeflateStreamEnd(&r);
    if (recorded != packed) __builtin_trap();

    static std::vector<u8> inflateWork(ztGetInflateBufferSize());
    Source src{&packed, 0, {}};
    if (ztinflate(readSource, writeSource, inflateWork.data(), &src, flag) != 0) __builtin_trap();
    if (src.out != input) __builtin_trap();

    std::vector<u8> whole(input.size());
    size_t used = 0, produced = 0;
    if (ztinflate_buffer(packed.data(), packed.size(), whole.data(), whole.size(), flag, &used,
                         &produced) != 0 ||
        used != packed.size() || produced != input.size() || whole != input)
        __builtin_trap();
    return 0;
}
