// The UU, XX and Base64 reader over arbitrary text: the first byte picks the coding the reader is
// made with (0 to 3), the rest is the archive (single_file_fuzz.h says how it is read).
#include "formats/uu/uu_decode_archive.h"
#include "single_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto encoding = static_cast<ZT_ENCODE_TYPE>(data[0] & 3);
    fuzzSingleFileReader(
        data + 1, size - 1,
        [encoding] { return ZtPtr<ExtractArchive>(UUDecodeArchive::create(encoding)); },
        [](ExtractArchive* reader, ZtArchiveContext* context) {
            return static_cast<UUDecodeArchive*>(reader)->loadDirectoryEx(context);
        });
    return 0;
}
