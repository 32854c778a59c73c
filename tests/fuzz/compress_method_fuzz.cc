// Loads arbitrary bytes as a compression method record; a loaded record must save and load back
// to an equal record.
#include <cstdlib>

#include "core/compress_method.h"
#include "core/zt_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZtCompressMethod m;
    try {
        m.load(data, static_cast<u32>(size > 64 ? 64 : size), 0);
    } catch (const ZtException&) {
        return 0;
    }
    u8 record[6];
    m.save(record, sizeof(record), 0);
    ZtCompressMethod back(ZT_COMPRESS_STORE);
    back.load(record, sizeof(record), 0);
    if (back != m) std::abort();
    return 0;
}
