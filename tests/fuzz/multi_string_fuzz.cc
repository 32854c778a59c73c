// Multi-string lines from option files: the counting call gives exactly the size the writing call
// fills, and lists whose items do not begin with the separator come back unchanged.
#include <cstdlib>
#include <string>

#include "core/multi_string.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    wchar_t separator = data[0] % 4 == 0 ? L';' : static_cast<wchar_t>(data[0]);
    std::wstring line;
    for (size_t i = 1; i < size; ++i) {
        if (data[i]) line += static_cast<wchar_t>(data[i]);
    }
    u32 n = ztMultiStringDecode(nullptr, line.c_str(), separator);
    std::wstring list(n, L'#');
    if (ztMultiStringDecode(list.data(), line.c_str(), separator) != n) std::abort();
    if (n < 2 || list[n - 1] != 0 || list[n - 2] != 0) std::abort();

    // The items up to the first empty one, none beginning with the separator.
    std::wstring clean;
    size_t start = 0;
    while (start < n && list[start] != 0) {
        size_t end = list.find(L'\0', start);
        if (list[start] != separator) clean.append(list, start, end - start + 1);
        start = end + 1;
    }
    clean += L'\0';
    u32 m = ztMultiStringEncode(nullptr, clean.c_str(), separator);
    std::wstring encoded(m, L'#');
    if (ztMultiStringEncode(encoded.data(), clean.c_str(), separator) != m) std::abort();
    if (encoded.back() != 0) std::abort();
    u32 k = ztMultiStringDecode(nullptr, encoded.c_str(), separator);
    std::wstring back(k, L'#');
    ztMultiStringDecode(back.data(), encoded.c_str(), separator);
    // A list made only of the terminator decodes to two zeros.
    if (clean.size() == 1 ? back != std::wstring(2, L'\0') : back != clean) std::abort();
    return 0;
}
