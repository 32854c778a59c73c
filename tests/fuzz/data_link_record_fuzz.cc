// Loads arbitrary bytes as a data-link record (a file link or a named-archive link) through
// ztLoadDataLink and through each link's own loader. A load either gives a whole link or fails
// with 100 (unknown link type), 102 (empty) or 104 (cut short, lying lengths, the other kind's
// record) and leaves no link behind; a link that loaded saves a record that loads back to the same
// bytes.
#include <cstdlib>
#include <vector>

#include "api/zt_data_link.h"
#include "archive/data_link_file.h"
#include "archive/data_link_moniker.h"
#include "core/zt_exception.h"

namespace {

void expectCode(const ZtException& e) {
    const u32 code = e.getCode();
    if (code != ZT_E_NOT_SUPPORTED && code != ZT_E_NO_OBJECT && code != ZT_E_BAD_ARGUMENT)
        std::abort();
}

std::vector<u8> save(ZtDataLink* link) {
    std::vector<u8> bytes(ztSaveDataLink(link, nullptr, 0));
    if (bytes.empty()) std::abort();
    try {
        if (ztSaveDataLink(link, bytes.data(), static_cast<u32>(bytes.size())) != bytes.size())
            std::abort();
    } catch (const ZtException& e) {
        // Only a name too long for its 16-bit length field cannot be stored.
        if (e.getCode() != ZT_E_BAD_ARGUMENT) std::abort();
        bytes.clear();
    }
    return bytes;
}

// A link's own loader: all or nothing.
template <class Link>
void loadInto(Link* link, const uint8_t* data, u32 size) {
    const std::vector<u8> before = save(link);
    try {
        link->load(data, size, 0);
    } catch (const ZtException& e) {
        expectCode(e);
        if (save(link) != before) std::abort();  // a failed load changed the link
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 200000) return 0;
    const u32 n = static_cast<u32>(size);
    ZtPtr<ZtDataLink> link = ztCreateDataLinkFile(L"before");
    u32 used = 0;
    try {
        used = ztLoadDataLink(link, size ? data : nullptr, n);
    } catch (const ZtException& e) {
        expectCode(e);
        if (link) std::abort();  // never a partly filled link
    }
    if (link) {
        if (used == 0 || used > n) std::abort();
        std::vector<u8> first = save(link.get());
        if (!first.empty()) {
            ZtPtr<ZtDataLink> again;
            if (ztLoadDataLink(again, first.data(), static_cast<u32>(first.size())) != first.size())
                std::abort();
            if (save(again.get()) != first) std::abort();
        }
    }
    if (size == 0) return 0;
    ZtPtr<DataLinkFile> file = DataLinkFile::create(L"/kept/path", 7);
    loadInto(file.get(), data, n);
    ZtPtr<DataLinkMoniker> moniker = DataLinkMoniker::create(L"kept.zip", L"kept");
    loadInto(moniker.get(), data, n);
    return 0;
}
