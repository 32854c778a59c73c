// CompressFilter: one entry of a compression profile, an item filter with the method for the items
// it matches (see zt_compress_profile.h).
//
// The record (little-endian): form number u16 = 1, the 6-byte method record, then the item filter's
// own record. Loading first sets Deflate level 5 and a new empty item filter; a form other than 1
// ends the load after the form number.
#pragma once

#include "api/zt_compress_profile.h"

class CompressFilter : public ZtObjectImpl<ZtCompressFilter> {
public:
    // Holds `filter`, or a new empty item filter for null.
    static ZtPtr<CompressFilter> create(ZtItemFilter* filter);

    explicit CompressFilter(ZtItemFilter* filter) : filter_(filter) {}

    ZtObject* getInterface(u32 id) override;

    u32 sizeMax(u32 form) const override;
    u32 load(const void* record, u32 size, u32 form) override;
    u32 save(void* out, u32 size, u32 form) const override;

    const ZtCompressMethod& getCompressMethod() const override { return method_; }
    void setCompressMethod(const ZtCompressMethod& method) override { method_ = method; }
    void setCompressMethod(ZT_COMPRESS_METHOD id, u16 level, u16 options) override {
        method_.setMethod(id, level, options);
    }
    ZtItemFilter* getItemFilter() const override { return filter_.get(); }
    void setItemFilter(ZtItemFilter* filter) override;

private:
    ZtCompressMethod method_;  // Deflate, level 5
    ZtPtr<ZtItemFilter> filter_;
};
