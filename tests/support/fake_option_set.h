// A stand-in common option set for tests of the option records (profiles, filters, compression
// profiles): it keeps filters by usage tag and compression profiles in lists, a default profile,
// and a product id and flags; the numbered options answer "not handled".
#pragma once

#include <utility>
#include <vector>

#include "api/zt_option_data.h"
#include "core/zt_string.h"

namespace cvtest {

// Holds filters and compression profiles in insertion-ordered vectors that lookups scan from the
// front, so the earliest match wins and an index counts in the order of adding. The interface's
// add, find and remove calls work on the same public fields a test can read or fill directly. The
// helpers at the end build a named object, pass it through those calls and return it, so the test
// and the set share one object.
class FakeOptionSet : public ZtObjectImpl<ZtCommonOptionData> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_COMMON_OPTION_DATA ? static_cast<ZtCommonOptionData*>(this) : nullptr;
    }
    // None of these writes its output argument, so a caller must look at the returned code before
    // it uses the value.
    u32 getInt32(u32, u32*) override { return ZT_OPTION_NOT_HANDLED; }
    u32 setInt32(u32, u32) override { return ZT_OPTION_NOT_HANDLED; }
    u32 getInt64(u32, u64*) override { return ZT_OPTION_NOT_HANDLED; }
    u32 setInt64(u32, u64) override { return ZT_OPTION_NOT_HANDLED; }
    u32 getString(u32, const wchar_t**) override { return ZT_OPTION_NOT_HANDLED; }
    u32 setString(u32, const wchar_t*) override { return ZT_OPTION_NOT_HANDLED; }
    u32 getObject(u32, void**) override { return ZT_OPTION_NOT_HANDLED; }
    u32 setObject(u32, void*) override { return ZT_OPTION_NOT_HANDLED; }
    u32 setStatus(u32, u32, u32) override { return ZT_OPTION_NOT_HANDLED; }

    void addFilter(ZtItemFilter* filter, u32 usage) override {
        filters.emplace_back(ZtPtr<ZtItemFilter>(filter), usage);
    }
    // A null name is looked up as the empty string. Names are read from the filters at each call,
    // so renaming a filter after it was added changes what finds it.
    ZtPtr<ZtItemFilter> findFilter(const wchar_t* name, u32 usage) override {
        for (auto& [filter, tag] : filters) {
            if (tag == usage && ZtString::compare(filter->getName(), name ? name : L"") == 0)
                return filter;
        }
        return nullptr;
    }
    u32 getFilterCount(u32 usage) override {
        u32 n = 0;
        for (auto& entry : filters) n += entry.second == usage;
        return n;
    }
    ZtPtr<ZtItemFilter> getFilter(u32 index, u32 usage) override {
        for (auto& [filter, tag] : filters) {
            // The index goes down only on entries of the wanted usage, because && skips the
            // decrement for the others. With tags 1, 2, 1, index 1 and usage 1, the first entry
            // lowers it to 0, the second is passed over and the third is returned.
            if (tag == usage && index-- == 0) return filter;
        }
        return nullptr;
    }
    // Matches by object identity and usage together: the same filter under another usage stays,
    // while duplicates of the pair all go.
    void removeFilter(ZtItemFilter* filter, u32 usage) override {
        std::erase_if(filters,
                      [&](auto& e) { return e.first.get() == filter && e.second == usage; });
    }
    void addCompressProfile(ZtCompressProfile* profile) override { profiles.emplace_back(profile); }
    ZtPtr<ZtCompressProfile> findCompressProfile(const wchar_t* name) override {
        for (auto& profile : profiles) {
            if (ZtString::compare(profile->getName(), name ? name : L"") == 0) return profile;
        }
        return nullptr;
    }
    u32 getCompressProfileCount() override { return static_cast<u32>(profiles.size()); }
    ZtPtr<ZtCompressProfile> getCompressProfile(u32 index) override {
        // An index at or past the end gives null, as getFilter does.
        return index < profiles.size() ? profiles[index] : nullptr;
    }
    void removeCompressProfile(ZtCompressProfile* profile) override {
        std::erase_if(profiles, [&](auto& p) { return p.get() == profile; });
    }
    ZtPtr<ZtCompressProfile> getDefaultCompressProfile() override { return defaultProfile; }
    // The default is held apart from the list: setting it adds nothing to `profiles`, and
    // removeCompressProfile leaves it set.
    void setDefaultCompressProfile(ZtCompressProfile* profile) override {
        defaultProfile = profile;
    }
    // Keeps everything, so filters and profiles added before a reset are still found after it.
    void reset() override {}
    u32 getProductID() override { return productId; }
    u64 getProductFlags() override { return productFlags; }
    bool isCreateOptionEnabled(u32) override { return true; }
    void verifyCertificates() override {}

    // A new filter named `name` added under `usage`.
    ZtPtr<ZtItemFilter> add(const wchar_t* name, u32 usage) {
        ZtPtr<ZtItemFilter> filter = ztCreateItemFilter();
        filter->setName(name);
        addFilter(filter.get(), usage);
        return filter;
    }
    // A new profile named `name` with `method`.
    ZtPtr<ZtCompressProfile> addProfile(const wchar_t* name, const ZtCompressMethod& method) {
        ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
        profile->setName(name);
        profile->setCompressMethod(method);
        addCompressProfile(profile.get());
        return profile;
    }

    std::vector<std::pair<ZtPtr<ZtItemFilter>, u32>> filters;
    std::vector<ZtPtr<ZtCompressProfile>> profiles;
    ZtPtr<ZtCompressProfile> defaultProfile;
    u32 productId = 0;
    u64 productFlags = 0;
};

inline ZtPtr<FakeOptionSet> fakeOptionSet() { return ZtPtr<FakeOptionSet>(ztNew<FakeOptionSet>()); }

}  // namespace cvtest
