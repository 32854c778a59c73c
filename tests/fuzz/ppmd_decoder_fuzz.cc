// libFuzzer target: the PPMd extract stream (2-byte header, then the variant I decoder) over
// arbitrary bytes. The header's memory field is clamped to 1 MiB to keep runs fast.
#include <cstddef>
#include <cstdint>

#include "compression/ppmd_extract_stream.h"
#include "tests/compression/test_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<u8> bytes(data, data + size);
    if (bytes.size() >= 2) bytes[0] &= 0x0F, bytes[1] &= 0xF0;  // memory 1 MiB, any restoration
    ZtPtr<VecStream> in = VecStream::make(bytes);
    ZtPtr<VecStream> out = VecStream::make();
    try {
        u64 limit = (size & 1) ? ~u64(0) : 1u << 20;
        ZtPtr<PPMdExtractStream> s = PPMdExtractStream::create(in.get(), limit);
        s->copyTo(out.get(), ~u64(0), nullptr, nullptr);
    } catch (const ZtException&) {
    }
    return 0;
}
