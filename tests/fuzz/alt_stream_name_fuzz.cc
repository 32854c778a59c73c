// Item names read from archives are split into a file name and an alternate stream when they
// carry a stream marker. Checks that no name crashes the split, that its parts fit inside the name,
// and that a name made from the parts splits into the same parts again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/zt_alt_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A small alphabet of what matters (the '@' pairs and the marker letters), plus raw bytes.
    static const wchar_t kAlphabet[] = L"@@@@NTFSTREAMCLRSOUK-rsrcntfsmac.a/";
    std::wstring name;
    for (size_t i = 0; i < size; ++i) {
        name.push_back(data[i] < 0xC0
                           ? kAlphabet[data[i] % (sizeof kAlphabet / sizeof *kAlphabet - 1)]
                           : static_cast<wchar_t>(data[i]));
    }
    ZtString base;
    ZtString stream;
    u32 kind = 0;
    if (!ztAltStreamParseName(name.c_str(), base, kind, stream)) return 0;
    if (kind < 1 || kind > 3) std::abort();
    if (base.getLength() + 11 + stream.getLength() > name.size()) std::abort();
    if (base.isEmpty() || (kind == 1 && stream.isEmpty())) return 0;
    ZtString made;
    ztAltStreamMakeName(made, base.c_str(), kind, stream.c_str());
    ZtString base2;
    ZtString stream2;
    u32 kind2 = 0;
    if (!ztAltStreamParseName(made.c_str(), base2, kind2, stream2)) std::abort();
    // The made name leads the search along the same path to the same marker; kinds 2 and 3 keep
    // no stream name of their own.
    if (!(base2 == base) || kind2 != kind || (kind == 1 && !(stream2 == stream))) std::abort();
    return 0;
}
