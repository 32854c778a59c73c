// Feeds arbitrary bytes (names from archives and from the disk) through every code page, and
// arbitrary wide text back out. Invariants: no crash, file-system names round-trip byte for byte,
// and the '?' repair never grows the text.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/text_convert.h"
#include "core/zt_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    u32 count = static_cast<u32>(size);
    ZtBuffer wide, back;
    for (u32 codePage : {ZT_CP_FILESYSTEM, ZT_CP_DOS, ZT_CP_UTF8}) {
        const wchar_t* w = ztCode2Unicode(wide, bytes, count, codePage);
        if (!w) continue;
        u32 n = 0;
        const char* b = ztUnicode2Code(back, w, ZT_ALL, &n, codePage);
        if (codePage == ZT_CP_FILESYSTEM) {
            size_t expected = strnlen(bytes, size);
            if (!b || n != expected || std::memcmp(b, bytes, n) != 0) std::abort();
        }
    }
    std::vector<unsigned char> copy(data, data + size);
    u64 replaced = ztValidateUTF8(copy.data(), copy.size());
    if (replaced > size) std::abort();
    if (ztValidateUTF8(copy.data(), copy.size()) != 0) std::abort();  // the repair is stable

    // The same bytes as wide characters, whatever their values.
    std::vector<wchar_t> text(size / sizeof(wchar_t));
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * sizeof(wchar_t));
    for (u32 codePage : {ZT_CP_FILESYSTEM, ZT_CP_DOS, ZT_CP_UTF8}) {
        try {
            u32 n = 0;
            ztUnicode2Code(back, text.data(), static_cast<u32>(text.size()), &n, codePage);
        } catch (const ZtException& e) {
            if (codePage != ZT_CP_FILESYSTEM || e.code != ZT_E_CONVERSION) std::abort();
        }
    }
    return 0;
}
