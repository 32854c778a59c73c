// libFuzzer target: any document as the `common` element of an option file (its first `common`
// element, else its first element), loaded into a common option set whose option type and product
// the bits of the input's last byte choose. Checks: loading fails only with an exception and
// leaves the built-in filters and compression profiles present; every getter answers; the set
// applies itself to archive and item options; it saves back into the loaded document and into a
// fresh one, which holds no passphrase attribute; and what it saved, loaded and saved again, is a
// fixed point. The key store is an empty temporary folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/zt_archive_options.h"
#include "api/zt_item_options.h"
#include "api/zt_session.h"
#include "core/xml_document.h"
#include "core/zt_exception.h"
#include "option_set_fuzz.h"
#include "options/common_option_data.h"
#include "options/option_helpers.h"

namespace {

ZtSession* g_session = nullptr;

ZtPtr<ZtXMLElement> findCommon(ZtXMLElement* element, int depth) {
    if (depth > 64) return nullptr;
    const u32 count = element->getElementCount();
    for (u32 i = 0; i < count; ++i) {
        ZtPtr<ZtXMLElement> child = element->getElement(i);
        if (!child) continue;
        const char* name = child->getName();
        if (name && std::string(name) == "common") return child;
        if (ZtPtr<ZtXMLElement> found = findCommon(child.get(), depth + 1)) return found;
    }
    return nullptr;
}

bool holdsPassphrase(ZtXMLElement* element, int depth) {
    for (const char* name : {"passphrase", "key_passphrase"})
        if (element->findAttribute(name)) return true;
    if (depth > 64) return false;
    const u32 count = element->getElementCount();
    for (u32 i = 0; i < count; ++i) {
        ZtPtr<ZtXMLElement> child = element->getElement(i);
        if (child && holdsPassphrase(child.get(), depth + 1)) return true;
    }
    return false;
}

std::string text(ZtXMLElement* element) {
    const u32 size = element->save(nullptr, 0, 1);
    std::string out(size, '\0');
    if (size) element->save(out.data(), size, 1);
    return out;
}

void requireBuiltIns(CommonOptionData* set) {
    if (!set->findFilter(L"{1504-standard}", 2) || !set->findFilter(L"{1506-advanced}", 4) ||
        !set->findFilter(L"{1508-ascii}", 0x10) || !set->findFilter(L"{1510-binary}", 0x20) ||
        !set->findFilter(L"{1500-store}", 1) || !set->findCompressProfile(L"{1520-normal}") ||
        !set->findCompressProfile(L"{1528-custom}") || !set->getDefaultCompressProfile())
        std::abort();
}

// The `common` text a set saves into a fresh document.
std::string saveFresh(CommonOptionData* set) {
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> common = document->addElement("common", false);
    set->saveXML(common.get(), 1, nullptr);
    if (holdsPassphrase(document.get(), 0)) std::abort();
    return text(document.get());
}

ZtPtr<CommonOptionData> makeSet(u8 choice) {
    const ZT_OPTION_TYPE type = (choice & 1) ? ZT_OPTION_TYPE_GUI : ZT_OPTION_TYPE_CLI;
    const u32 productId = (choice & 2) ? 0x02000000 : 0;
    const u64 productFlags = (choice & 4) ? 0x866 : ((choice & 8) ? 0x40 : 0);
    return CommonOptionData::create(type, g_session, nullptr, productId, productFlags);
}

// Loads `saved` into a new set and answers what that set saves.
std::string roundTrip(const std::string& saved, u8 choice) {
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(saved.c_str());
    if (!document) std::abort();
    ZtPtr<ZtXMLElement> common = findCommon(document.get(), 0);
    if (!common) std::abort();
    ZtPtr<CommonOptionData> set = makeSet(choice);
    set->loadXML(common.get(), 0, document.get());
    requireBuiltIns(set.get());
    return saveFresh(set.get());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cvfuzz::startOptionFuzzSession();
    g_session = cvfuzz::optionFuzzSession();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const u8 choice = data[size - 1];
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(input.c_str());
    if (!document) return 0;
    ZtPtr<ZtXMLElement> common = findCommon(document.get(), 0);
    if (!common && document->getElementCount()) common = document->getElement(0);
    if (!common) return 0;

    ZtPtr<CommonOptionData> set = makeSet(choice);
    try {
        set->loadXML(common.get(), (choice & 0x10) ? ZT_SCRAMBLE_UTF16 : 0, document.get());
    } catch (const ZtException&) {
        requireBuiltIns(set.get());
        return 0;
    }
    requireBuiltIns(set.get());

    for (u32 id = 0; id < 210; ++id) {
        u32 value;
        u64 wide;
        const wchar_t* string;
        void* object;
        set->getInt32(id, &value);
        set->getInt64(id, &wide);
        set->getString(id, &string);
        set->getObject(id, &object);
    }
    for (u32 what : {1u, 2u, 4u}) set->isCreateOptionEnabled(what);
    cvfuzz::applyToEngineOptions(set.get(), {0x01u, 0x02u, 0x103u, 0x303u, 0x400u, 0x402u});
    set->setSessionFlags();

    set->saveXML(common.get(), 0, document.get());
    const std::string first = saveFresh(set.get());
    const std::string second = roundTrip(first, choice);
    if (roundTrip(second, choice) != second) std::abort();
    return 0;
}
