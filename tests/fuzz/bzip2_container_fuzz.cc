// The BZip2 container over arbitrary bytes (single_file_fuzz.h says how it is read); inputs of odd
// size begin with a forced "BZh9", so that the streams behind the signature are reached.
#include <vector>

#include "formats/bzip2/bzip2_extract_archive.h"
#include "single_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<u8> in(data, data + size);
    if (size >= 4 && (size & 1)) {
        in[0] = 'B';
        in[1] = 'Z';
        in[2] = 'h';
        in[3] = '9';
    }
    fuzzSingleFileReader(
        in.data(), in.size(), [] { return ZtPtr<ExtractArchive>(BZip2ExtractArchive::create()); },
        [](ExtractArchive* reader, ZtArchiveContext* context) {
            return static_cast<BZip2ExtractArchive*>(reader)->loadDirectoryEx(context);
        });
    return 0;
}
