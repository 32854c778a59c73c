// The BinHex 4.0 reader over arbitrary text (single_file_fuzz.h says how it is read).
#include "formats/binhex/binhex_extract_archive.h"
#include "single_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzSingleFileReader(
        data, size, [] { return ZtPtr<ExtractArchive>(BinHexExtractArchive::create()); },
        [](ExtractArchive* reader, ZtArchiveContext* context) {
            return static_cast<BinHexExtractArchive*>(reader)->loadDirectoryEx(context);
        });
    return 0;
}
