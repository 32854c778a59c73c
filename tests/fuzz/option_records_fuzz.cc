// libFuzzer target: the option records' XML loaders (item filter, compression profile,
// self-extractor settings, create and extract profiles, certificate-store configuration,
// certificate ids and scrambled values) over any document, and the configuration's stand-alone
// text loader over the raw input. Every element of the document is handed to the loader its name
// selects, and the first top-level element to every loader. Checks: nothing crashes or throws
// anything but an exception; what a record loaded saves into a fresh document, and that text loaded
// again saves to the same text; saving back into the loaded element works.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/xml_document.h"
#include "core/zt_exception.h"
#include "options/cert_config_data.h"
#include "options/compress_profile_data.h"
#include "options/create_profile_data.h"
#include "options/extract_profile_data.h"
#include "options/item_filter_data.h"
#include "options/option_helpers.h"
#include "options/sfx_option_data.h"
#include "tests/support/fake_option_set.h"

namespace {

using Loader = std::function<std::string(ZtXMLElement*)>;

// The set the records look names up in: the built-in names and one custom filter.
ZtPtr<cvtest::FakeOptionSet> makeSet() {
    ZtPtr<cvtest::FakeOptionSet> set = cvtest::fakeOptionSet();
    for (u32 usage : {1u, 2u, 4u, 0x10u, 0x20u}) {
        set->add(L"{1500-store}", usage);
        set->add(L"{1504-standard}", usage);
        set->add(L"{1506-advanced}", usage);
        set->add(L"{1508-ascii}", usage);
        set->add(L"{1510-binary}", usage);
        set->add(L"a", usage);
    }
    set->setDefaultCompressProfile(set->addProfile(L"{1520-normal}", ZtCompressMethod()).get());
    set->addProfile(L"a", ZtCompressMethod(ZT_COMPRESS_BZIP2));
    return set;
}

std::string text(ZtXMLElement* element) {
    u32 size = element->save(nullptr, 0, 1);
    std::string out(size, '\0');
    if (size) element->save(out.data(), size, 1);
    return out;
}

// Loads a fresh record of one kind from `element` and saves it into a fresh document; the text.
template <class Load, class Save>
std::string loadAndSave(ZtXMLElement* element, const char* name, Load load, Save save) {
    load(element);
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> fresh = document->addElement(name, false);
    save(fresh.get(), 0x1);
    std::string first = text(document.get());
    save(element, 0);  // back into the loaded element (remembered)
    return first;
}

// Hosts for the built-in directories (the build's own ship empty, which offers none).
DirectoryHosts hosts() {
    return {L"ldap.global.test", L"ldap.old.test", L"ldap.authority.test", L"o=Global"};
}

std::vector<std::pair<const char*, Loader>> loaders(cvtest::FakeOptionSet* set) {
    return {
        {"cert_config",
         [](ZtXMLElement* e) {
             ZtPtr<CertConfigData> r = CertConfigData::create(ZT_OPTION_TYPE_GUI, 0, 0x20, hosts());
             return loadAndSave(
                 e, "cert_config", [&](ZtXMLElement* x) { r->loadXML(x, 0); },
                 [&](ZtXMLElement* x, u32 f) { r->saveXML(x, f); });
         }},
        {"filter",
         [](ZtXMLElement* e) {
             ZtPtr<ItemFilterData> r = ItemFilterData::create(nullptr);
             return loadAndSave(
                 e, "filter", [&](ZtXMLElement* x) { r->loadXML(x, 0); },
                 [&](ZtXMLElement* x, u32 f) { r->saveXML(x, f); });
         }},
        {"compress_profile",
         [set](ZtXMLElement* e) {
             ZtPtr<CompressProfileData> r = CompressProfileData::create(nullptr);
             return loadAndSave(
                 e, "compress_profile", [&](ZtXMLElement* x) { r->loadXML(x, set, 0); },
                 [&](ZtXMLElement* x, u32 f) { r->saveXML(x, f); });
         }},
        {"sfx_option",
         [](ZtXMLElement* e) {
             ZtPtr<SfxOptionData> r = SfxOptionData::create(0x4000001, ZT_OPTION_TYPE_GUI);
             return loadAndSave(
                 e, "sfx_option", [&](ZtXMLElement* x) { r->loadXML(x, 0); },
                 [&](ZtXMLElement* x, u32 f) { r->saveXML(x, f); });
         }},
        {"create_profile",
         [set](ZtXMLElement* e) {
             CreateProfileData r(ZT_OPTION_TYPE_GUI);
             std::string saved = loadAndSave(
                 e, "create_profile", [&](ZtXMLElement* x) { r.loadXML(x, set, 0); },
                 [&](ZtXMLElement* x, u32 f) { r.saveXML(x, f); });
             r.getAddFileFilter();
             r.getAddFileFlags();
             return saved;
         }},
        {"extract_profile",
         [set](ZtXMLElement* e) {
             ExtractProfileData r(ZT_OPTION_TYPE_CLI);
             std::string saved = loadAndSave(
                 e, "extract_profile", [&](ZtXMLElement* x) { r.loadXML(x, set, 0); },
                 [&](ZtXMLElement* x, u32 f) { r.saveXML(x, f); });
             r.getExtractFileFilter();
             r.getExtractFileFlags();
             return saved;
         }},
    };
}

// The record saved from `saved` text, loaded and saved again, must give the same text.
void checkStable(const Loader& loader, const std::string& saved) {
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(saved.c_str());
    if (!document || document->getElementCount() != 1) std::abort();
    ZtPtr<ZtXMLElement> element = document->getElement(0);
    if (loader(element.get()) != saved) std::abort();
}

// Certificate ids and scrambled values read from any attribute.
void helpers(ZtXMLElement* element) {
    ZtBuffer issuer, serial;
    ztLoadCertificateID(element, issuer, serial);
    for (u32 i = 0; i < element->getAttributeCount() && i < 4; ++i) {
        const char* value = element->getAttribute(i)->getValue();
        ZtSimpleSecureString clear;
        ztDescrambleString(clear, value, 0);
        ztDescrambleString(clear, value, ZT_SCRAMBLE_UTF16);
    }
}

void visit(ZtXMLElement* element, const std::vector<std::pair<const char*, Loader>>& all, int depth,
           int& budget) {
    for (u32 i = 0; i < element->getElementCount() && budget > 0; ++i) {
        ZtPtr<ZtXMLElement> child = element->getElement(i);
        const char* name = child->getName();
        if (!name) continue;
        --budget;
        helpers(child.get());
        for (const auto& [kind, loader] : all) {
            if (std::strcmp(kind, name) == 0) checkStable(loader, loader(child.get()));
        }
        if (depth < 4) visit(child.get(), all, depth + 1, budget);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(input.c_str());
    if (!document) return 0;
    ZtPtr<cvtest::FakeOptionSet> set = makeSet();
    std::vector<std::pair<const char*, Loader>> all = loaders(set.get());
    try {
        // The stand-alone text of the configuration: what loads saves, and loads back the same.
        if (size > 0) {
            ZtPtr<CertConfigData> config =
                CertConfigData::create(ZT_OPTION_TYPE_CLI, 0, 0x20, hosts());
            if (config->load(data, static_cast<u32>(size), ZT_SCRAMBLE_UTF16) == size) {
                std::string saved(config->sizeMax(0), '\0');
                config->save(saved.data(), static_cast<u32>(saved.size()), 0);
                ZtPtr<CertConfigData> again =
                    CertConfigData::create(ZT_OPTION_TYPE_CLI, 0, 0x20, hosts());
                if (again->load(saved.data(), static_cast<u32>(saved.size()), 0) != saved.size())
                    std::abort();
                std::string twice(again->sizeMax(0), '\0');
                again->save(twice.data(), static_cast<u32>(twice.size()), 0);
                if (twice != saved) std::abort();
            }
        }
        int budget = 64;
        visit(document.get(), all, 0, budget);
        if (document->getElementCount() > 0) {
            ZtPtr<ZtXMLElement> first = document->getElement(0);
            // Every loader takes any element; names only decide what the option sets hand over.
            for (const auto& [kind, loader] : all) checkStable(loader, loader(first.get()));
        }
    } catch (const ZtException&) {
        // Whatever a document holds, loading repairs it: no record refuses to load or save it.
        std::abort();
    }
    return 0;
}
