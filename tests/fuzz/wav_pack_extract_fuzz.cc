// libFuzzer target: the WavPack extract stream over arbitrary bytes, delivered in pieces of
// varying limits.
#include <cstddef>
#include <cstdint>

#include "compression/wav_pack_extract_stream.h"
#include "tests/compression/test_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZtPtr<VecStream> in = VecStream::make(std::vector<u8>(data, data + size));
    ZtPtr<VecStream> out = VecStream::make();
    try {
        ZtPtr<WavPackExtractStream> s = WavPackExtractStream::create(in.get(), size);
        s->copyTo(out.get(), 1000, nullptr, nullptr);
        s->copyTo(nullptr, ~u64(0), nullptr, nullptr);
    } catch (const ZtException&) {
    }
    return 0;
}
