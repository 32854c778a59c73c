// Unix compress decoding of arbitrary bytes (the header is forced valid half of the time).
#include <vector>

#include "compression/codec/unix_compress_decoder.h"
#include "fuzz_codec_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<u8> in(data, data + size);
    if (size >= 3 && (in[2] & 0x40)) {
        in[0] = 0x1F;
        in[1] = 0x9D;
    }
    FuzzSource src{in.data(), in.size()};
    zextract(FuzzSource::read, FuzzSource::write, &src, 0);
    return 0;
}
