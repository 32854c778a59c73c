// Compression profiles choose the compression method item by item. A compress filter pairs an
// item filter (which items) with a method (how); a profile holds a name, a description, a default
// method and an ordered list of compress filters, and answers for an item's status record the
// method of the first filter whose item filter matches, else the default. Item options carry a
// profile and the ZIP writers ask it for each item they add. Both store themselves as binary
// records (ZtPersistMemory); their XML form belongs to the option layer.
#pragma once

#include "api/zt_item_filter.h"
#include "core/compress_method.h"
#include "core/zt_obj_base.h"
#include "core/zt_persist.h"
#include "core/zt_stat.h"

// Interface id 38. getInterface(39) answers the held item filter.
class ZtCompressFilter : public ZtPersistMemory, public ZtObject {
public:
    virtual const ZtCompressMethod& getCompressMethod() const = 0;
    // Copies method id, level code and options.
    virtual void setCompressMethod(const ZtCompressMethod& method) = 0;
    // ZtCompressMethod::setMethod on the held method.
    virtual void setCompressMethod(ZT_COMPRESS_METHOD id, u16 level, u16 options) = 0;
    // Never null; no reference added.
    virtual ZtItemFilter* getItemFilter() const = 0;
    // Null holds a new empty item filter instead.
    virtual void setItemFilter(ZtItemFilter* filter) = 0;
};

using ZtCompressFilterIterator = ZtObjectIterator<ZtPtr<ZtCompressFilter>>;

// Interface id 40.
class ZtCompressProfile : public ZtPersistMemory, public ZtObject {
public:
    virtual const wchar_t* getName() const = 0;
    virtual void setName(const wchar_t* name) = 0;
    virtual const wchar_t* getDescription() const = 0;
    virtual void setDescription(const wchar_t* description) = 0;
    // The default method.
    virtual const ZtCompressMethod& getCompressMethod() const = 0;
    virtual void setCompressMethod(const ZtCompressMethod& method) = 0;
    // Appends `filter` (the same filter may be added more than once); null throws 104.
    virtual void addFilter(ZtCompressFilter* filter) = 0;
    // An iterator over a snapshot of the list taken now; later changes do not reach it.
    virtual ZtPtr<ZtCompressFilterIterator> getFilterIterator() = 0;
    virtual void clearFilterList() = 0;
    // The method of the first filter whose item filter matches `stat`, else the default. The
    // reference stays valid while the profile holds that filter.
    virtual const ZtCompressMethod& getCompressMethod(const ZtStat& stat) = 0;
};

// A filter holding `filter` (a new empty item filter for null); 101 when out of memory.
ZtPtr<ZtCompressFilter> ztCreateCompressFilter(ZtItemFilter* filter);
// An unnamed profile with Deflate level 5 as default method and no filters.
ZtPtr<ZtCompressProfile> ztCreateCompressProfile();
