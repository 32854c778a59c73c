// ItemFilter: the engine's item filter (see zt_item_filter.h for what it decides and who uses it).
//
// The record (little-endian, version 1): version u16, usage mask u32, filter flags u32, the include
// and the exclude list each as a u16 byte size P followed by P bytes (every pattern as 4-byte
// characters and a 4-byte 0, then a 4-byte 0 ending the list and 4 more zero bytes; P = 0 for an
// empty list), include and exclude types u32, minimum and maximum size u64, six dates as FILETIME
// u64 (minimum and maximum of modification, creation, access) and six spans as i64 seconds (newer
// and older of modification, creation, access). Name, description and reference date are not
// stored. A loaded record keeps its usage mask as stored.
#pragma once

#include <vector>

#include "api/zt_item_filter.h"
#include "core/zt_string.h"

class ItemFilter : public ZtObjectImpl<ZtItemFilter> {
public:
    static ZtPtr<ItemFilter> create();

    ItemFilter();

    ZtObject* getInterface(u32 id) override;

    u32 sizeMax(u32 form) const override;
    // Any version other than 1 ends the load after the version word (2 bytes, a reset filter).
    u32 load(const void* record, u32 size, u32 form) override;
    // A pattern list whose stored form would not fit its 16-bit size field throws 104.
    u32 save(void* out, u32 size, u32 form) const override;

    u32 getUsageMask() const override { return usage_; }
    void setUsageMask(u32 value) override { usage_ = value; }
    void setUsageMask(u32 value, u32 mask) override { usage_ = value | (usage_ & ~mask); }
    u32 getFilterFlags() const override { return flags_; }
    void setFilterFlags(u32 value) override { flags_ = value; }
    void setFilterFlags(u32 value, u32 mask) override { flags_ = value | (flags_ & ~mask); }
    const wchar_t* getName() const override { return name_.c_str(); }
    void setName(const wchar_t* name) override { name_ = ZtString(name ? name : L""); }
    const wchar_t* getDescription() const override { return description_.c_str(); }
    void setDescription(const wchar_t* description) override {
        description_ = ZtString(description ? description : L"");
    }

    const wchar_t* getIncludePattern() override { return include_.multiString(); }
    bool addIncludePattern(const wchar_t* pattern) override;
    bool removeIncludePattern(const wchar_t* pattern) override;
    void setIncludePattern(const wchar_t* patterns) override;
    const wchar_t* getExcludePattern() override { return exclude_.multiString(); }
    bool addExcludePattern(const wchar_t* pattern) override;
    bool removeExcludePattern(const wchar_t* pattern) override;
    void setExcludePattern(const wchar_t* patterns) override;

    u32 getIncludeFileTypes() const override { return includeTypes_; }
    void setIncludeFileTypes(u32 types) override;
    u32 getExcludeFileTypes() const override { return excludeTypes_; }
    void setExcludeFileTypes(u32 types) override;
    u64 getMinSize() const override { return minSize_; }
    void setMinSize(u64 size) override;
    u64 getMaxSize() const override { return maxSize_; }
    void setMaxSize(u64 size) override;

    const ZtDate& getMinDate(ZT_DATE_TYPE type) const override { return dates_[slotOf(type)].min; }
    void setMinDate(const ZtDate& date, ZT_DATE_TYPE type) override;
    const ZtDate& getMaxDate(ZT_DATE_TYPE type) const override { return dates_[slotOf(type)].max; }
    void setMaxDate(const ZtDate& date, ZT_DATE_TYPE type) override;
    const ZtDateSpan& getNewerDate(ZT_DATE_TYPE type) const override {
        return dates_[slotOf(type)].newer;
    }
    void setNewerDate(const ZtDateSpan& span, ZT_DATE_TYPE type) override;
    const ZtDateSpan& getOlderDate(ZT_DATE_TYPE type) const override {
        return dates_[slotOf(type)].older;
    }
    void setOlderDate(const ZtDateSpan& span, ZT_DATE_TYPE type) override;
    const ZtDate& getRelativeDate() const override { return reference_; }
    void setRelativeDate(const ZtDate& date) override;

    bool isMatch(const ZtStat& stat) override;
    bool isNameMatch(const wchar_t* name) override;
    void reset() override;
    void merge(ZtItemFilter* other, u32 mask) override;
    // The date part of merge for one date type.
    void mergeDate(ZtItemFilter* other, u32 mask, ZT_DATE_TYPE type);

    // The kind bit (ZT_KIND_*) of an attribute word.
    static u32 kindOf(u32 attributes) noexcept;

private:
    struct PatternList {
        std::vector<ZtString> patterns;
        std::vector<wchar_t> block;  // the multi-string form handed out by multiString

        const wchar_t* multiString();
        u32 recordSize() const noexcept;
    };
    struct DateLimits {
        ZtDate min;
        ZtDate max;
        ZtDateSpan newer;
        ZtDateSpan older;
    };

    // Slot of a date type in dates_ (access 0, modification 1, creation 2), as the getters map it.
    static u32 slotOf(ZT_DATE_TYPE type) noexcept {
        return type == ZT_DATE_ACCESS ? 0 : type == ZT_DATE_CREATE ? 2 : 1;
    }
    static bool isDateType(ZT_DATE_TYPE type) noexcept {
        return type == ZT_DATE_ACCESS || type == ZT_DATE_MODIFY || type == ZT_DATE_CREATE;
    }

    // The pattern as stored: lower-cased unless case-sensitive, trailing '/' removed.
    ZtString prepare(const wchar_t* pattern) const;
    bool addPattern(PatternList& list, u32 usageBit, const wchar_t* pattern);
    bool removePattern(PatternList& list, u32 usageBit, const wchar_t* pattern);
    void setPatterns(PatternList& list, u32 usageBit, const wchar_t* patterns);
    // Appends one prepared pattern (no duplicate check); false when it is empty.
    bool appendPrepared(PatternList& list, const wchar_t* pattern);
    // Reads a stored list from `bytes` bytes of record into `list`.
    void loadPatterns(PatternList& list, const u8* record, u32 bytes);
    static u8* savePatterns(const PatternList& list, u8* out, u32& left);
    bool dateAccepted(const ZtDate& date, ZT_DATE_TYPE type) const;

    ZtString name_;
    ZtString description_;
    u32 usage_ = 0;
    u32 flags_ = ZT_FILTER_CASE_SENSITIVE;
    PatternList include_;
    PatternList exclude_;
    u32 includeTypes_ = 0;
    u32 excludeTypes_ = 0;
    u64 minSize_ = 0;
    u64 maxSize_ = ~0ull;
    DateLimits dates_[3];
    ZtDate reference_;
    ZtDate dayStart_;
    ZtDate dayEnd_;
};
