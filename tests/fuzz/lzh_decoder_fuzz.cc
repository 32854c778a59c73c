// ARJ and LHA decoding of arbitrary bytes. The first byte picks the method (ARJ 1-3, ARJ 4, LHA
// -lh4- to -lh7-) and whether the packed size stops short of the input; the next three give the
// size to produce (at most 4 MiB). Nothing may come out beyond that size.
#include <cstdlib>

#include "compression/codec/lzh_decoder.h"
#include "fuzz_codec_source.h"

namespace {

// The decoders hand one user pointer to both callbacks.
struct Io {
    FuzzSource source;
    u64 written = 0;
    u64 size = 0;
    static u32 read(void* buffer, u32 capacity, void* user) {
        return FuzzSource::read(buffer, capacity, &static_cast<Io*>(user)->source);
    }
    static bool write(const void*, u32 n, void* user) {
        auto* s = static_cast<Io*>(user);
        s->written += n;
        if (s->written > s->size) std::abort();
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    u32 method = data[0] % 6;
    u64 out = (static_cast<u64>(data[1]) | static_cast<u64>(data[2]) << 8 |
               static_cast<u64>(data[3] & 0x3F) << 16);
    Io io{{data + 4, size - 4}, 0, out};
    u64 packed = (data[0] & 0x80) ? (size - 4) / 2 : size - 4;
    i32 status;
    if (method == 0) {
        status = ztlzh_decode(Io::read, Io::write, &io, kZtArjLzhParameters, packed, out);
    } else if (method == 1) {
        status = ztarj_fast_decode(Io::read, Io::write, &io, packed, out);
    } else {
        ZtLzhParameters p{};
        if (!ztLhaLzhParameters(static_cast<char>('4' + method - 2), &p)) std::abort();
        status = ztlzh_decode(Io::read, Io::write, &io, p, packed, out);
    }
    // Success means every byte was produced, from no more than the packed size.
    if (status == ZT_LZH_OK && (io.written != out || io.source.at > packed)) std::abort();
    return 0;
}
