// Old Implode decoding of arbitrary bytes: the first byte picks the flags and a size limit.
#include <vector>

#include "compression/codec/codec_library.h"
#include "fuzz_codec_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<u8> work(ztGetExplBufferSize());
    FuzzSource src{data + 1, size - 1};
    u32 flags = data[0] & 6;
    u64 limit = (data[0] & 0x80) ? (data[0] & 0x78) * 64u : ~u64(0);
    ztexpl_sized(FuzzSource::read, FuzzSource::write, work.data(), &src, flags, limit);
    return 0;
}
