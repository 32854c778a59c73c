// The ARJ reader on arbitrary bytes in memory (volume_reader_fuzz.h says how it is read).
#include "formats/arj/arj_extract_archive.h"
#include "volume_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzVolumeReader<ArjExtractArchive>(data, size);
}
