// Item names from archives go through trimming, matching and unique-name making. Checks that none
// of them crashes on any name, and that a trimmed name with its leading '/' dropped never climbs
// out of the folder it is put under.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "core/zt_exception.h"
#include "fs/file_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // First byte: where the pattern ends; the rest: characters (a small alphabet of the ones
    // that matter, plus raw bytes).
    if (size < 1) return 0;
    static const wchar_t kAlphabet[] = L"/.*?\\ab:[];=,~()0129 ";
    size_t split = data[0] % (size);
    std::wstring pattern;
    std::wstring text;
    for (size_t i = 1; i < size; ++i) {
        wchar_t c = data[i] < 0xC0 ? kAlphabet[data[i] % (sizeof kAlphabet / sizeof *kAlphabet - 1)]
                                   : static_cast<wchar_t>(data[i]);
        (i <= split ? pattern : text).push_back(c);
    }
    try {
        ztFileMatchUnix(text.c_str(), pattern.c_str());
        ztFileMatchDos(text.c_str(), pattern.c_str());
        ZtString out;
        ztFileNameTrimName(out, text.c_str(), 0x7FF0, 0x25);
        std::wstring trimmed = out.c_str();
        if (!trimmed.empty() && trimmed[0] == L'/') std::abort();
        if (trimmed == L".." || trimmed.rfind(L"../", 0) == 0 ||
            trimmed.find(L"/../") != std::wstring::npos ||
            (trimmed.size() >= 3 && trimmed.compare(trimmed.size() - 3, 3, L"/..") == 0))
            std::abort();
        ztFileNameTrimName(out, text.c_str(), 15, 0x3D);
        ztFileNameMakeShortDOS(out, text.c_str());
        ztFileNameMakeShortOS2(out, text.c_str());
        ztFileNameTrimPath(out, 1, pattern.c_str(), text.c_str());
        if (!text.empty()) ztFileNameFindName(text.c_str(), ZT_ALL);
        std::wstring buffer = text;
        buffer.resize(text.size() + 32, L'\0');
        if (!text.empty()) {
            ztFileNameIncrementLongName(buffer.data(), static_cast<u32>(buffer.size()));
            std::wstring shortName = text.substr(0, 12);
            shortName.resize(shortName.size() + 8, L'\0');
            ztFileNameIncrementShortName(shortName.data(), ZT_NAME_DOS);
            ztFileNameIncrementShortName(shortName.data(), ZT_NAME_OS2);
        }
    } catch (const ZtException&) {
    }
    return 0;
}
