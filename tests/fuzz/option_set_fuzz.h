// What the option-set fuzz targets share: a session over an empty key store in a temporary
// folder, applying a set to fresh archive and item options, and, for the desktop and command-line
// sets, the whole check of their memory form (fuzzMemoryForm): loading fails only with an engine
// exception, and text that does not parse leaves the set as it was; every getter answers; the set
// applies itself to archive and item options; what it saves into a fresh document holds no
// password, loads again in full, and saved once more is a fixed point.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "api/zt_archive_options.h"
#include "api/zt_item_options.h"
#include "api/zt_session.h"
#include "core/xml_document.h"
#include "core/zt_exception.h"
#include "core/zt_persist.h"

namespace cvfuzz {

inline ZtSession*& optionFuzzSession() {
    static ZtSession* session = nullptr;
    return session;
}

// The body of LLVMFuzzerInitialize. The key store is under TMPDIR, which scripts/fuzz points at a
// folder it removes afterwards (libFuzzer ends without exit handlers).
inline void startOptionFuzzSession() {
    const char* tmp = std::getenv("TMPDIR");
    static std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvfuzz-keystore-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    static ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    optionFuzzSession() = session.get();
}

// Applies `set` to fresh archive and item options with each of `flags`; only a value the engine
// options refuse (a wiping mode or algorithm they do not know) may throw.
template <class Set>
void applyToEngineOptions(Set* set, std::initializer_list<u32> flags) {
    for (u32 f : flags) {
        ZtPtr<ZtArchiveOptions3> archive = ztCreateArchiveOptions(ZT_ARCHIVE_TYPE(0));
        ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
        try {
            set->initOptions(archive.get(), item.get(), f);
        } catch (const ZtException& e) {
            if (e.code != ZT_E_BAD_ARGUMENT) std::abort();
        }
    }
}

inline bool holdsSecret(ZtXMLElement* element, int depth) {
    if (element->findAttribute("password") || element->findAttribute("auth")) return true;
    if (depth > 64) return false;
    const u32 count = element->getElementCount();
    for (u32 i = 0; i < count; ++i) {
        ZtPtr<ZtXMLElement> child = element->getElement(i);
        if (child && holdsSecret(child.get(), depth + 1)) return true;
    }
    return false;
}

// The memory form `set` saves with `flags`.
template <class Set>
std::string savedMemory(Set* set, u32 flags) {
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

// The whole check of a desktop or command-line set's memory form. `makeSet(choice)` makes a set
// for the input's last byte; `probeId` is one of the set's own numbers, which a load of text that
// does not parse must leave as it was; `askOwn(set)` asks the set's own getters beyond the ids;
// `initFlags` are the caller flags of initOptions to try.
template <class Make, class AskOwn>
int fuzzMemoryForm(const uint8_t* data, size_t size, Make makeSet, u32 probeId, AskOwn askOwn,
                   std::initializer_list<u32> initFlags) {
    if (size == 0 || size > 65536) return 0;
    const u8 choice = data[size - 1];
    auto set = makeSet(choice);
    set->setInt32(probeId, 7);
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
        set->getInt32(probeId, &value);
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
    askOwn(set.get());
    applyToEngineOptions(set.get(), initFlags);

    // Into the loaded document (what the set does not know stays), then a fresh one; loaded into
    // a new set and saved again, that is a fixed point.
    auto roundTrip = [&](const std::string& text) {
        auto again = makeSet(choice);
        ZtPersistMemory& face = *again;
        if (face.load(text.data(), static_cast<u32>(text.size()), 0) != text.size()) std::abort();
        return savedMemory(again.get(), 0x01);
    };
    savedMemory(set.get(), 0);
    const std::string first = savedMemory(set.get(), 0x01);
    const std::string second = roundTrip(first);
    if (roundTrip(second) != second) std::abort();
    return 0;
}

}  // namespace cvfuzz
