// ZtItemFilter: decides whether a file on disk or an archive item takes part in an operation, from
// its status record (ZtStat): by kind, hidden attribute, size, each of its three dates against
// fixed limits or spans counted back from a reference date, and by name against include and
// exclude wildcard patterns. Adding files, folder searches and extraction of a set skip what does
// not match; compression profiles keep one per method choice; the option layer keeps named ones.
// A filter can absorb parts of another (merge) and stores itself as a byte record.
//
// Interface id 39. Its record face ZtPersistMemory (id 35) is reached by asking for 35 and
// dynamic_cast'ing the answer, or directly through this interface.
#pragma once

#include "core/zt_date.h"
#include "core/zt_obj_base.h"
#include "core/zt_persist.h"
#include "core/zt_stat.h"
#include "core/zt_types.h"

// Bits of the usage mask: which tests are active. The date bits are the date type (1 access,
// 2 modification, 4 creation) shifted by 8 (minimum), 12 (maximum), 16 (older than a span) and
// 20 (newer than a span).
inline constexpr u32 ZT_FILTER_USE_INCLUDE_PATTERNS = 0x000001;
inline constexpr u32 ZT_FILTER_USE_EXCLUDE_PATTERNS = 0x000002;
inline constexpr u32 ZT_FILTER_USE_INCLUDE_TYPES = 0x000004;
inline constexpr u32 ZT_FILTER_USE_EXCLUDE_TYPES = 0x000008;
inline constexpr u32 ZT_FILTER_USE_MIN_SIZE = 0x000010;
inline constexpr u32 ZT_FILTER_USE_MAX_SIZE = 0x000020;
inline constexpr u32 ZT_FILTER_USE_MIN_DATE = 0x000100;  // each date bit: times the date type
inline constexpr u32 ZT_FILTER_USE_MAX_DATE = 0x001000;
inline constexpr u32 ZT_FILTER_USE_OLDER = 0x010000;
inline constexpr u32 ZT_FILTER_USE_NEWER = 0x100000;

// Filter flags.
inline constexpr u32 ZT_FILTER_CASE_SENSITIVE =
    0x01;  // when clear, patterns and tested names are lower-cased
inline constexpr u32 ZT_FILTER_NEWER_FROM_DAY_START = 0x02;
inline constexpr u32 ZT_FILTER_OLDER_FROM_DAY_END = 0x04;

// Kind bits of the include and exclude type sets.
inline constexpr u32 ZT_KIND_HIDDEN = 0x0002;
inline constexpr u32 ZT_KIND_FOLDER = 0x0010;
inline constexpr u32 ZT_KIND_FILE = 0x0080;
inline constexpr u32 ZT_KIND_BLOCK_DEVICE = 0x0100;
inline constexpr u32 ZT_KIND_CHAR_DEVICE = 0x0200;
inline constexpr u32 ZT_KIND_LINK = 0x0400;
inline constexpr u32 ZT_KIND_FIFO = 0x1000;
inline constexpr u32 ZT_KIND_SOCKET = 0x2000;

class ZtItemFilter : public ZtPersistMemory, public ZtObject {
public:
    virtual u32 getUsageMask() const = 0;
    virtual void setUsageMask(u32 value) = 0;
    // new = value | (old & ~mask)
    virtual void setUsageMask(u32 value, u32 mask) = 0;
    virtual u32 getFilterFlags() const = 0;
    virtual void setFilterFlags(u32 value) = 0;
    virtual void setFilterFlags(u32 value, u32 mask) = 0;
    virtual const wchar_t* getName() const = 0;
    virtual void setName(const wchar_t* name) = 0;  // null stores the empty text
    virtual const wchar_t* getDescription() const = 0;
    virtual void setDescription(const wchar_t* description) = 0;

    // The patterns as one block of NUL-terminated strings ended by an empty string, rebuilt in the
    // filter's own buffer on each call and valid until the next; null when the list is empty.
    virtual const wchar_t* getIncludePattern() = 0;
    // Lower-cased unless the filter is case-sensitive, trailing '/' removed; false for a pattern
    // that is empty then or already in the list. Null throws 104.
    virtual bool addIncludePattern(const wchar_t* pattern) = 0;
    virtual bool removeIncludePattern(const wchar_t* pattern) = 0;
    // Replaces the list with the strings of a block like getIncludePattern's (null: empties it).
    virtual void setIncludePattern(const wchar_t* patterns) = 0;
    virtual const wchar_t* getExcludePattern() = 0;
    virtual bool addExcludePattern(const wchar_t* pattern) = 0;
    virtual bool removeExcludePattern(const wchar_t* pattern) = 0;
    virtual void setExcludePattern(const wchar_t* patterns) = 0;

    virtual u32 getIncludeFileTypes() const = 0;
    virtual void setIncludeFileTypes(u32 types) = 0;
    virtual u32 getExcludeFileTypes() const = 0;
    virtual void setExcludeFileTypes(u32 types) = 0;
    virtual u64 getMinSize() const = 0;
    virtual void setMinSize(u64 size) = 0;  // 0 switches the test off
    virtual u64 getMaxSize() const = 0;
    virtual void setMaxSize(u64 size) = 0;  // ~0 switches the test off

    // The getters map type 1 to access, 4 to creation and anything else to modification; the
    // setters ignore types other than 1, 2 and 4. An empty date (0) switches a limit off.
    virtual const ZtDate& getMinDate(ZT_DATE_TYPE type) const = 0;
    virtual void setMinDate(const ZtDate& date, ZT_DATE_TYPE type) = 0;
    virtual const ZtDate& getMaxDate(ZT_DATE_TYPE type) const = 0;
    virtual void setMaxDate(const ZtDate& date, ZT_DATE_TYPE type) = 0;
    virtual const ZtDateSpan& getNewerDate(ZT_DATE_TYPE type) const = 0;
    virtual void setNewerDate(const ZtDateSpan& span, ZT_DATE_TYPE type) = 0;
    virtual const ZtDateSpan& getOlderDate(ZT_DATE_TYPE type) const = 0;
    virtual void setOlderDate(const ZtDateSpan& span, ZT_DATE_TYPE type) = 0;
    // The date the spans count back from (the current time after reset; not part of the record).
    virtual const ZtDate& getRelativeDate() const = 0;
    virtual void setRelativeDate(const ZtDate& date) = 0;

    // Both change nothing, so several threads may test with one filter nobody changes.
    virtual bool isMatch(const ZtStat& stat) = 0;
    virtual bool isNameMatch(const wchar_t* name) = 0;
    // Back to the defaults (name and description stay).
    virtual void reset() = 0;
    // Takes over the other filter's settings whose usage bits are in `mask` (and its flags).
    virtual void merge(ZtItemFilter* other, u32 mask) = 0;
};

// A new filter in its reset state (101 when out of memory).
ZtPtr<ZtItemFilter> ztCreateItemFilter();
