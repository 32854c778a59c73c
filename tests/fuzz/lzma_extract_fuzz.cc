// libFuzzer target: the LZMA extract stream (ZIP header, properties, liblzma raw decoder) over
// arbitrary bytes, with and without a known size.
#include <cstddef>
#include <cstdint>

#include "compression/lzma_extract_stream.h"
#include "tests/compression/test_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZtPtr<VecStream> in = VecStream::make(std::vector<u8>(data, data + size));
    in->readChunk = 1 + (size % 7);  // the header must be read in pieces too
    try {
        u64 expected = (size & 1) ? ~u64(0) : (size * 37) % (1u << 20);
        ZtPtr<LZMAExtractStream> s = LZMAExtractStream::create(in.get(), expected);
        s->copyTo(nullptr, ~u64(0), nullptr, nullptr);
    } catch (const ZtException&) {
    }
    return 0;
}
