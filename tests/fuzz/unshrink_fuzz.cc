// Shrink decoding of arbitrary bytes.
#include <vector>

#include "compression/codec/codec_library.h"
#include "fuzz_codec_source.h"

// Decodes the input through FuzzSource callbacks, with a work buffer of the size the codec library
// reports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<u8> work(ztGetShrunkBufferSize());
    FuzzSource src{data, size};
    ztunshrink(FuzzSource::read, FuzzSource::write, work.data(), &src);
    return 0;
}
