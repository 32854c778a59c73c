// The LHA reader on arbitrary bytes in memory (volume_reader_fuzz.h says how it is read).
#include "formats/lha/lha_extract_archive.h"
#include "volume_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzVolumeReader<LhaExtractArchive>(data, size);
}
