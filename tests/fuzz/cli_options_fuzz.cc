// libFuzzer target: any text as the memory form of a command-line option set, whose product flags
// the bits of the input's last byte choose. Checks: loading fails only with an engine exception,
// and text that does not parse leaves the set as it was; every getter answers; the set applies
// itself to archive and item options; what it saves into a fresh document holds no password, loads
// again in full, and saved once more is a fixed point. The key store is an empty temporary folder.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/zt_archive_options.h"
#include "api/zt_item_options.h"
#include "api/zt_session.h"
#include "core/xml_document.h"
#include "core/zt_exception.h"
#include "options/cli_option_data.h"

namespace {

ZtSession* g_session = nullptr;

ZtPtr<CLIOptionData> makeSet(u8 choice) {
    const u64 productFlags = (choice & 2) ? 0x866 : 0;
    return CLIOptionData::create(g_session, 0, productFlags);
}

bool holdsSecret(ZtXMLElement* element, int depth) {
    if (element->findAttribute("password") || element->findAttribute("auth")) return true;
    if (depth > 64) return false;
    const u32 count = element->getElementCount();
    for (u32 i = 0; i < count; ++i) {
        ZtPtr<ZtXMLElement> child = element->getElement(i);
        if (child && holdsSecret(child.get(), depth + 1)) return true;
    }
    return false;
}

std::string saved(CLIOptionData* set, u32 flags) {
    ZtPersistMemory& memory = *set;
    const u32 size = memory.sizeMax(flags);
    if (size == 0) std::abort();
    std::string text(size, '\0');
    if (memory.save(text.data(), size, flags) != size) std::abort();
    text.pop_back();
    // A fresh document holds only what the set writes, and it writes no secret. (Into the loaded
    // document, attributes the set does not know stay, whatever their names.)
    if (flags & 0x01) {
        ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(text.c_str());
        if (!document || holdsSecret(document.get(), 0)) std::abort();
    }
    return text;
}

// Loads `text` into a new set and answers what that set saves into a fresh document.
std::string roundTrip(const std::string& text, u8 choice) {
    ZtPtr<CLIOptionData> set = makeSet(choice);
    ZtPersistMemory& memory = *set;
    if (memory.load(text.data(), static_cast<u32>(text.size()), 0) != text.size()) std::abort();
    return saved(set.get(), 0x01);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    static std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvfuzz-keystore-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    static ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    g_session = session.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    const u8 choice = data[size - 1];
    ZtPtr<CLIOptionData> set = makeSet(choice);
    set->setInt32(82, 7);
    ZtXMLElement* before = set->getDocument();
    ZtPersistMemory& memory = *set;
    u32 answer = 0;
    try {
        answer = memory.load(data, static_cast<u32>(size), 0);
    } catch (const ZtException&) {
        return 0;
    }
    if (set->getDocument() == before) {
        // Text that does not parse changes nothing.
        u32 value = 0;
        set->getInt32(82, &value);
        if (answer != 0 || value != 7) std::abort();
        return 0;
    }

    for (u32 id = 0; id < 260; ++id) {
        u32 value;
        u64 wide;
        const wchar_t* string;
        set->getInt32(id, &value);
        set->getInt64(id, &wide);
        set->getString(id, &string);
    }
    for (u32 list : {83u, 100u, 101u, 102u, 117u, 118u, 119u, 188u, 191u}) {
        u32 count = 0;
        set->getStringCount(list, &count);
        for (u32 i = 0; i <= count; ++i) {
            const wchar_t* item = nullptr;
            set->getStringItem(list, i, &item);
        }
    }
    for (u8 warnings = 0; warnings < 2; ++warnings) {
        ZtString text;
        set->getWarningText(warnings, text);
    }
    for (u32 flags : {0x01u, 0x02u, 0x103u}) {
        ZtPtr<ZtArchiveOptions3> archive = ztCreateArchiveOptions(ZT_ARCHIVE_TYPE(0));
        ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
        try {
            set->initOptions(archive.get(), item.get(), flags);
        } catch (const ZtException& e) {
            // A value the engine options refuse (a wiping mode or algorithm they do not know).
            if (e.code != ZT_E_BAD_ARGUMENT) std::abort();
        }
    }

    // Into the loaded document (what the set does not know stays), then a fresh one.
    saved(set.get(), 0);
    const std::string first = saved(set.get(), 0x01);
    const std::string second = roundTrip(first, choice);
    if (roundTrip(second, choice) != second) std::abort();
    return 0;
}
