// Loads arbitrary bytes as a compression-profile record (which holds compress-filter and
// item-filter records), asks it for a method, and checks that what it saves loads back to the same
// bytes.
#include <cstdlib>
#include <vector>

#include "compression/compress_profile.h"
#include "core/zt_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 200000) return 0;
    ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
    try {
        profile->load(data, static_cast<u32>(size), 0);
    } catch (const ZtException&) {
        return 0;
    }
    ZtStat stat(L"file.txt", 0xFFFF);
    (void)profile->getCompressMethod(stat);

    std::vector<u8> first(profile->sizeMax(0));
    u32 n = 0;
    try {
        n = profile->save(first.data(), static_cast<u32>(first.size()), 0);
    } catch (const ZtException& e) {
        if (e.getCode() != ZT_E_BAD_ARGUMENT) std::abort();  // an oversized list or text
        return 0;
    }
    ZtPtr<ZtCompressProfile> back = ztCreateCompressProfile();
    if (back->load(first.data(), n, 0) != n) std::abort();
    std::vector<u8> second(back->sizeMax(0));
    if (back->save(second.data(), static_cast<u32>(second.size()), 0) != n) std::abort();
    second.resize(n);
    first.resize(n);
    if (second != first) std::abort();
    return 0;
}
