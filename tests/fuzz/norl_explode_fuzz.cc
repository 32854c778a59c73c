// Norl Implode decoding of arbitrary bytes in both forms: never outside a buffer, and the
// stream-record form agrees with the one-shot form on what data decodes completely.
#include <cstdlib>
#include <string>
#include <vector>

#include "compression/codec/codec_library.h"
#include "fuzz_codec_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<u8> work(ztGetExplodeBufferSize());
    FuzzSource src{data, size};
    i32 oneShot = ztexplode(FuzzSource::read, FuzzSource::write, work.data(), &src);

    ZtCodecStreamRecord r{};
    r.zalloc = _ZtKestrum_zalloc;
    r.zfree = _ZtKestrum_zfree;
    if (ztExplodeStreamInit(&r) != 0) std::abort();
    std::vector<u8> out(777);
    size_t at = 0;
    i32 rc = 0;
    u64 produced = 0;
    while (rc == 0) {
        size_t n = size - at < 5 ? size - at : 5;
        r.next_in = data + at;
        r.avail_in = static_cast<u32>(n);
        r.next_out = out.data();
        r.avail_out = static_cast<u32>(out.size());
        rc = ztExplodeStream(&r, n == 0 ? ZT_CODEC_FINISH : ZT_CODEC_RUN);
        at += n - r.avail_in;
        produced += out.size() - r.avail_out;
        if (produced > (size + 16) * 1100) std::abort();
    }
    ztExplodeStreamEnd(&r);
    if (rc == 1 && oneShot == 0 && produced != src.written) std::abort();
    return 0;
}
