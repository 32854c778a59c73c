// CompressProfile: a named list of compress filters with a default method (see
// zt_compress_profile.h).
//
// The record (little-endian): form number u16 = 1, name and description each as a u16 byte length
// and UTF-16 code units, the 6-byte default method record, the filter count u16, then each filter's
// record in list order. A form other than 1 ends the load after the form number (name,
// description and list emptied, the default method left as it was). A load that fails part way
// keeps what it read up to there.
#pragma once

#include <vector>

#include "api/zt_compress_profile.h"
#include "core/zt_string.h"

class CompressProfile : public ZtObjectImpl<ZtCompressProfile> {
public:
    static ZtPtr<CompressProfile> create();

    ZtObject* getInterface(u32 id) override;

    u32 sizeMax(u32 form) const override;
    u32 load(const void* record, u32 size, u32 form) override;
    u32 save(void* out, u32 size, u32 form) const override;

    const wchar_t* getName() const override { return name_.c_str(); }
    void setName(const wchar_t* name) override { name_ = ZtString(name ? name : L""); }
    const wchar_t* getDescription() const override { return description_.c_str(); }
    void setDescription(const wchar_t* description) override {
        description_ = ZtString(description ? description : L"");
    }
    const ZtCompressMethod& getCompressMethod() const override { return method_; }
    void setCompressMethod(const ZtCompressMethod& method) override { method_ = method; }
    void addFilter(ZtCompressFilter* filter) override;
    ZtPtr<ZtCompressFilterIterator> getFilterIterator() override;
    void clearFilterList() override { filters_.clear(); }
    const ZtCompressMethod& getCompressMethod(const ZtStat& stat) override;

private:
    ZtString name_;
    ZtString description_;
    ZtCompressMethod method_;  // Deflate, level 5
    std::vector<ZtPtr<ZtCompressFilter>> filters_;
};
