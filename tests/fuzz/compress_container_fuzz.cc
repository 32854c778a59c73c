// The Unix compress container over arbitrary bytes (single_file_fuzz.h says how it is read); the
// header is forced valid half of the time, so that the codes behind it are reached.
#include <vector>

#include "formats/compress/compress_lzw_extract_archive.h"
#include "single_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<u8> in(data, data + size);
    if (size >= 3 && (in[2] & 0x40)) {
        in[0] = 0x1F;
        in[1] = 0x9D;
    }
    fuzzSingleFileReader(
        in.data(), in.size(),
        [] { return ZtPtr<ExtractArchive>(CompressLZWExtractArchive::create()); },
        [](ExtractArchive* reader, ZtArchiveContext* context) {
            reader->loadDirectory(context);
            return true;
        });
    return 0;
}
