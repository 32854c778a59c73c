/*
 * Decides whether an item passes a set of tests on name, kind, size and dates, and can store those
 * tests in a binary record or merge them with another filter's. The usage mask is the shared
 * switchboard: the setters keep their bits in step with the values they store, and the matching
 * code, merge and the record all go by it. Patterns are normalised when they enter a list and
 * names when they are tested, both according to the filter flags, so the flags have to be in place
 * before patterns are added. Relative date tests count back from a reference moment that reset
 * sets to the current time.
 */
#include "fs/item_filter.h"

#include <limits>
#include <new>

#include "core/zt_exception.h"
#include "fs/file_name.h"

namespace {

constexpr u16 kRecordVersion = 1;
// Everything but the two pattern lists.
constexpr u32 kFixedRecordSize = 134;
// The last time of a day a DOS time word can hold: 23:59:58.
constexpr u16 kDosDayEnd = (23 << 11) | (59 << 5) | 29;
// Bits merge keeps: the defined tests.
constexpr u32 kDefinedUsage = 0x77773F;
// Characters a stored pattern may hold; anything beyond Unicode is replaced on load.
constexpr u32 kLastCodePoint = 0x10FFFF;
constexpr wchar_t kReplacement = 0xFFFD;

// The three date types in the order isMatch and merge take them.
constexpr ZT_DATE_TYPE kDateOrder[] = {ZT_DATE_ACCESS, ZT_DATE_CREATE, ZT_DATE_MODIFY};

// Called from the bad_alloc handlers of the pattern helpers, so that a list that cannot grow is
// reported as a ZtException like the other errors here.
[[noreturn]] void outOfMemory() { throw ZtException(ZT_E_OUT_OF_MEMORY); }

// `reference` moved back by `span`, held at the ends of the range rather than wrapping: spans come
// from stored records and may be anything.
ZtDate countBack(const ZtDate& reference, const ZtDateSpan& span) {
    // For example, reference 100 and span 30 give 70. When the subtraction overflows, a positive
    // span can only have run past the low end and a negative one past the high end, so the sign of
    // the span picks the limit.
    i64 result = 0;
    if (__builtin_sub_overflow(reference.getStdTime64(), span.getTotalSeconds(), &result)) {
        result = span.getTotalSeconds() > 0 ? std::numeric_limits<i64>::min()
                                            : std::numeric_limits<i64>::max();
    }
    return ZtDate::fromSeconds(result);
}

// Gives null when the status does not carry that date; isMatch then skips the date's tests, so a
// missing date never rejects an item. Anything but access and creation is taken as modification.
const ZtDate* dateOf(const ZtStat& stat, ZT_DATE_TYPE type) {
    u16 usage = stat.getUsageMask();
    switch (type) {
        case ZT_DATE_ACCESS:
            return (usage & ZtStat::USE_ACCESS_DATE) ? &stat.getAccessDate() : nullptr;
        case ZT_DATE_CREATE:
            return (usage & ZtStat::USE_CREATE_DATE) ? &stat.getCreateDate() : nullptr;
        default: return (usage & ZtStat::USE_MODIFY_DATE) ? &stat.getModifyDate() : nullptr;
    }
}

}  // namespace

ZtPtr<ItemFilter> ItemFilter::create() { return ZtPtr<ItemFilter>(ztNew<ItemFilter>()); }

ZtPtr<ZtItemFilter> ztCreateItemFilter() { return ItemFilter::create(); }

// Going through reset also gives the reference date and the two day bounds derived from it their
// first values, which the member initialisers do not set.
ItemFilter::ItemFilter() { reset(); }

ZtObject* ItemFilter::getInterface(u32 id) {
    // One pointer answers both ids, because the load and save methods belong to the same single
    // interface this class derives from.
    if (id == ZT_IID_ITEM_FILTER || id == ZT_IID_PERSIST_MEMORY)
        return static_cast<ZtItemFilter*>(this);
    return nullptr;
}

// ---- Patterns -----------------------------------------------------------------------------------

const wchar_t* ItemFilter::PatternList::multiString() {
    // Rebuilds the block on each call: patterns "a" and "bc" become a 0 b c 0 0, the second 0 in a
    // row ending the list. The pointer stays good only until the next call or until the list is
    // replaced or reset, and it does not show patterns added later. An empty list gives null, not
    // an empty block.
    if (patterns.empty()) return nullptr;
    try {
        block.clear();
        for (const ZtString& p : patterns) {
            block.insert(block.end(), p.c_str(), p.c_str() + p.getLength());
            block.push_back(0);
        }
        block.push_back(0);
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    return block.data();
}

u32 ItemFilter::PatternList::recordSize() const noexcept {
    if (patterns.empty()) return 0;
    // Must agree byte for byte with savePatterns. One pattern "*.c" counts 3 characters and its 0,
    // so 4 * 4 + 8 = 24 bytes, the 8 being the two closing zero words. The sum is kept in 64 bits
    // and capped, so an oversized list cannot wrap to a small number and slip past the limit in
    // savePatterns.
    u64 characters = 0;
    for (const ZtString& p : patterns) characters += p.getLength() + 1;
    u64 size = 4 * characters + 8;
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(size);
}

ZtString ItemFilter::prepare(const wchar_t* pattern) const {
    // With case-insensitive flags "Docs/" becomes "docs", while "/" shrinks to nothing, which the
    // callers refuse. Patterns already stored are not prepared again when the flags change.
    ZtString prepared(pattern);
    if (!(flags_ & ZT_FILTER_CASE_SENSITIVE)) prepared.toLower();
    u32 length = prepared.getLength();
    while (length > 0 && prepared.c_str()[length - 1] == L'/') --length;
    prepared.truncate(length);
    return prepared;
}

bool ItemFilter::appendPrepared(PatternList& list, const wchar_t* pattern) {
    ZtString prepared = prepare(pattern);
    if (prepared.isEmpty()) return false;
    try {
        list.patterns.push_back(std::move(prepared));
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    return true;
}

bool ItemFilter::addPattern(PatternList& list, u32 usageBit, const wchar_t* pattern) {
    if (!pattern) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Duplicates are looked for after preparation, so "src" and "src/" count as the same pattern.
    // A refused pattern, empty or duplicate, leaves the usage bit as it was.
    ZtString prepared = prepare(pattern);
    if (prepared.isEmpty()) return false;
    for (const ZtString& p : list.patterns) {
        if (p == prepared) return false;
    }
    try {
        list.patterns.push_back(std::move(prepared));
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    usage_ |= usageBit;
    return true;
}

bool ItemFilter::removePattern(PatternList& list, u32 usageBit, const wchar_t* pattern) {
    if (!pattern) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The argument is prepared just as it was on adding, so the same spelling finds it again. Only
    // the first equal entry goes; lists filled by setPatterns or a load may hold duplicates. The
    // loop has to stop after erase, which invalidates the iterator.
    ZtString prepared = prepare(pattern);
    bool removed = false;
    for (auto it = list.patterns.begin(); it != list.patterns.end(); ++it) {
        if (*it == prepared) {
            list.patterns.erase(it);
            removed = true;
            break;
        }
    }
    // An include test left on with no patterns would make isNameMatch reject every name, so the
    // bit goes off with the last pattern.
    if (list.patterns.empty()) usage_ &= ~usageBit;
    return removed;
}

void ItemFilter::setPatterns(PatternList& list, u32 usageBit, const wchar_t* patterns) {
    // The list is emptied before the argument is read, so `patterns` must not point into this
    // list's own block. Null or an empty first string leaves no patterns and the test off.
    list.patterns.clear();
    list.block.clear();
    usage_ &= ~usageBit;
    if (!patterns) return;
    bool any = false;
    for (const wchar_t* p = patterns; *p; p += ZtString::length(p) + 1) {
        if (appendPrepared(list, p)) any = true;
    }
    if (any) usage_ |= usageBit;
}

bool ItemFilter::addIncludePattern(const wchar_t* pattern) {
    return addPattern(include_, ZT_FILTER_USE_INCLUDE_PATTERNS, pattern);
}
bool ItemFilter::removeIncludePattern(const wchar_t* pattern) {
    return removePattern(include_, ZT_FILTER_USE_INCLUDE_PATTERNS, pattern);
}
void ItemFilter::setIncludePattern(const wchar_t* patterns) {
    setPatterns(include_, ZT_FILTER_USE_INCLUDE_PATTERNS, patterns);
}
bool ItemFilter::addExcludePattern(const wchar_t* pattern) {
    return addPattern(exclude_, ZT_FILTER_USE_EXCLUDE_PATTERNS, pattern);
}
bool ItemFilter::removeExcludePattern(const wchar_t* pattern) {
    return removePattern(exclude_, ZT_FILTER_USE_EXCLUDE_PATTERNS, pattern);
}
void ItemFilter::setExcludePattern(const wchar_t* patterns) {
    setPatterns(exclude_, ZT_FILTER_USE_EXCLUDE_PATTERNS, patterns);
}

// ---- Types, sizes, dates ------------------------------------------------------------------------

void ItemFilter::setIncludeFileTypes(u32 types) {
    // A set of 0 switches the test off instead of matching no kind. The two-argument setUsageMask
    // replaces just the bits named in its second argument, so the other tests keep their state.
    includeTypes_ = types;
    setUsageMask(types ? ZT_FILTER_USE_INCLUDE_TYPES : 0, ZT_FILTER_USE_INCLUDE_TYPES);
}

void ItemFilter::setExcludeFileTypes(u32 types) {
    excludeTypes_ = types;
    setUsageMask(types ? ZT_FILTER_USE_EXCLUDE_TYPES : 0, ZT_FILTER_USE_EXCLUDE_TYPES);
}

void ItemFilter::setMinSize(u64 size) {
    minSize_ = size;
    setUsageMask(size ? ZT_FILTER_USE_MIN_SIZE : 0, ZT_FILTER_USE_MIN_SIZE);
}

void ItemFilter::setMaxSize(u64 size) {
    maxSize_ = size;
    // Only the largest value means "no limit"; a maximum of 0 is a real test that lets through
    // nothing but empty items.
    setUsageMask(size != ~0ull ? ZT_FILTER_USE_MAX_SIZE : 0, ZT_FILTER_USE_MAX_SIZE);
}

void ItemFilter::setMinDate(const ZtDate& date, ZT_DATE_TYPE type) {
    if (!isDateType(type)) return;
    dates_[slotOf(type)].min = date;
    // The date type doubles as a multiplier that moves the base bit to the place of that type, so
    // the type values and the usage bits depend on each other. A date whose time value is 0 is
    // stored but turns the test off.
    u32 bit = ZT_FILTER_USE_MIN_DATE * type;
    setUsageMask(date.getStdTime64() != 0 ? bit : 0, bit);
}

void ItemFilter::setMaxDate(const ZtDate& date, ZT_DATE_TYPE type) {
    if (!isDateType(type)) return;
    dates_[slotOf(type)].max = date;
    u32 bit = ZT_FILTER_USE_MAX_DATE * type;
    setUsageMask(date.getStdTime64() != 0 ? bit : 0, bit);
}

void ItemFilter::setNewerDate(const ZtDateSpan& span, ZT_DATE_TYPE type) {
    if (!isDateType(type)) return;
    dates_[slotOf(type)].newer = span;
    // Unlike the fixed dates, a span of 0 keeps the test on, since it means "from the reference
    // itself". Switching it off takes setUsageMask.
    usage_ |= ZT_FILTER_USE_NEWER * type;
}

void ItemFilter::setOlderDate(const ZtDateSpan& span, ZT_DATE_TYPE type) {
    if (!isDateType(type)) return;
    dates_[slotOf(type)].older = span;
    usage_ |= ZT_FILTER_USE_OLDER * type;
}

void ItemFilter::setRelativeDate(const ZtDate& date) {
    reference_ = date;
    // Both ends go through the DOS form, so they fall on the local calendar day of `date`.
    u16 day = date.getDosDate();
    // The day bounds are derived from the reference and must change together with it, because
    // dateAccepted picks one or the other depending on the flags.
    dayStart_ = ZtDate(day, static_cast<u16>(0));
    dayEnd_ = ZtDate(day, kDosDayEnd);
}

// ---- Matching -----------------------------------------------------------------------------------

u32 ItemFilter::kindOf(u32 attributes) noexcept {
    // The upper half of the word holds a Unix mode, whose top four bits give the file type.
    // 0x41ED0010 yields 0x41ED, masked to 0x4000, a folder; 0x81A40000 yields 0x8000, a regular
    // file, which falls to the default.
    switch ((attributes >> 16) & 0xF000) {
        case 0x1000: return ZT_KIND_FIFO;
        case 0x2000: return ZT_KIND_CHAR_DEVICE;
        case 0x4000: return ZT_KIND_FOLDER;
        case 0x6000: return ZT_KIND_BLOCK_DEVICE;
        case 0xA000: return ZT_KIND_LINK;
        case 0xC000: return ZT_KIND_SOCKET;
        case 0:
            // A record with DOS attributes only still says "folder" in its low half.
            return (attributes & 0x10) ? ZT_KIND_FOLDER : ZT_KIND_FILE;
        default: return ZT_KIND_FILE;
    }
}

bool ItemFilter::dateAccepted(const ZtDate& date, ZT_DATE_TYPE type) const {
    // Ranges include their lower end and exclude their upper one: a date equal to the minimum
    // passes, one equal to the maximum fails.
    const DateLimits& limits = dates_[slotOf(type)];
    if ((usage_ & (ZT_FILTER_USE_MIN_DATE * type)) && date < limits.min) return false;
    if ((usage_ & (ZT_FILTER_USE_MAX_DATE * type)) && date >= limits.max) return false;
    // "Newer" keeps dates at or after the moment counted back, "older" those before it. With the
    // day-start flag and a span of 86400 seconds, everything since midnight of the previous day is
    // new enough.
    if (usage_ & (ZT_FILTER_USE_NEWER * type)) {
        const ZtDate& from = (flags_ & ZT_FILTER_NEWER_FROM_DAY_START) ? dayStart_ : reference_;
        if (date < countBack(from, limits.newer)) return false;
    }
    if (usage_ & (ZT_FILTER_USE_OLDER * type)) {
        const ZtDate& from = (flags_ & ZT_FILTER_OLDER_FROM_DAY_END) ? dayEnd_ : reference_;
        if (date >= countBack(from, limits.older)) return false;
    }
    return true;
}

bool ItemFilter::isMatch(const ZtStat& stat) {
    // A test applies only when the status carries the field it needs; an item with no usable
    // fields is accepted.
    u16 has = stat.getUsageMask();
    bool result = true;

    if (has & ZtStat::USE_ATTRIBUTES) {
        u32 attributes = stat.getAttributes();
        u32 kind = kindOf(attributes);
        // The hidden flag is tested on the attribute word itself, not through kindOf, so this kind
        // bit has to coincide with the hidden attribute bit.
        bool hidden = (attributes & ZT_KIND_HIDDEN) != 0;
        bool includeTypes = (usage_ & ZT_FILTER_USE_INCLUDE_TYPES) != 0;
        bool excludeTypes = (usage_ & ZT_FILTER_USE_EXCLUDE_TYPES) != 0;
        if (includeTypes) result = (kind & includeTypes_) != 0;
        if (excludeTypes && (kind & excludeTypes_)) result = false;
        // With only files included, a hidden file matches by kind and is then dropped. With files
        // and hidden both included, a hidden file passes but a hidden folder stays out, as the
        // "hidden alone" rule no longer applies.
        if (includeTypes) {
            // "Hidden" alone in the include set takes every hidden entry whatever its kind; without
            // it hidden entries are left out.
            if (!result && (includeTypes_ & ZT_KIND_HIDDEN) && !(includeTypes_ & ZT_KIND_FILE) &&
                hidden) {
                result = true;
            } else if (result && hidden && !(includeTypes_ & ZT_KIND_HIDDEN)) {
                result = false;
            }
        }
        // Has to come after the include rules, which may have turned the result back to true. If
        // hidden is both included and excluded, a hidden file is accepted above and rejected here.
        if (excludeTypes) {
            if (hidden ? (excludeTypes_ & ZT_KIND_HIDDEN) != 0 : (excludeTypes_ & kind) != 0)
                result = false;
        }
    }

    // Both limits are inclusive: a minimum of 10 and a maximum of 20 accept sizes 10 to 20.
    if (result && (has & ZtStat::USE_SIZE)) {
        u64 size = stat.getSize();
        if ((usage_ & ZT_FILTER_USE_MIN_SIZE) && size < minSize_) result = false;
        if ((usage_ & ZT_FILTER_USE_MAX_SIZE) && size > maxSize_) result = false;
    }

    for (ZT_DATE_TYPE type : kDateOrder) {
        if (!result) break;
        const ZtDate* date = dateOf(stat, type);
        if (date && !dateAccepted(*date, type)) result = false;
    }

    if (result && (has & ZtStat::USE_NAME) &&
        (!include_.patterns.empty() || !exclude_.patterns.empty())) {
        result = isNameMatch(stat.getName().c_str());
    }
    return result;
}

bool ItemFilter::isNameMatch(const wchar_t* name) {
    if (!name) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtString tested(name);
    if (!(flags_ & ZT_FILTER_CASE_SENSITIVE)) tested.toLower();
    u32 length = tested.getLength();
    while (length > 0 && tested.c_str()[length - 1] == L'\\') --length;
    tested.truncate(length);

    // An active include test needs at least one matching pattern; the exclude patterns are then
    // tried on what is left, so a name matching both lists is rejected.
    if (usage_ & ZT_FILTER_USE_INCLUDE_PATTERNS) {
        bool any = false;
        for (const ZtString& p : include_.patterns) {
            if (ztFileMatch(tested.c_str(), p.c_str(), 0)) {
                any = true;
                break;
            }
        }
        if (!any) return false;
    }
    if (usage_ & ZT_FILTER_USE_EXCLUDE_PATTERNS) {
        for (const ZtString& p : exclude_.patterns) {
            if (ztFileMatch(tested.c_str(), p.c_str(), 0)) return false;
        }
    }
    return true;
}

// ---- Reset and merge ----------------------------------------------------------------------------

void ItemFilter::reset() {
    // Name and description are kept; everything that takes part in matching returns to its
    // default, with no test switched on.
    usage_ = 0;
    flags_ = ZT_FILTER_CASE_SENSITIVE;
    include_.patterns.clear();
    include_.block.clear();
    exclude_.patterns.clear();
    exclude_.block.clear();
    includeTypes_ = 0;
    excludeTypes_ = 0;
    minSize_ = 0;
    maxSize_ = ~0ull;
    for (DateLimits& limits : dates_) limits = DateLimits();
    setRelativeDate(ZtDate::currentTime());
}

void ItemFilter::mergeDate(ZtItemFilter* other, u32 mask, ZT_DATE_TYPE type) {
    if (!other) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (mask & (ZT_FILTER_USE_MIN_DATE * type)) setMinDate(other->getMinDate(type), type);
    if (mask & (ZT_FILTER_USE_MAX_DATE * type)) setMaxDate(other->getMaxDate(type), type);
    if (mask & (ZT_FILTER_USE_OLDER * type)) setOlderDate(other->getOlderDate(type), type);
    if (mask & (ZT_FILTER_USE_NEWER * type)) setNewerDate(other->getNewerDate(type), type);
}

void ItemFilter::merge(ZtItemFilter* other, u32 mask) {
    if (!other) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Comes before the patterns are added, because prepare folds their case by these flags. The
    // flags are combined whatever `mask` says, so case sensitivity set in either filter holds in
    // the result.
    flags_ |= other->getFilterFlags();
    // Only tests that are both asked for and active in the other filter are taken over. Patterns
    // are added to ours, whereas types, sizes and dates replace our values.
    u32 m = mask & other->getUsageMask();
    if (m & ZT_FILTER_USE_INCLUDE_PATTERNS) {
        // The other's block is copied first: adding to ourselves would rebuild it underneath us.
        std::vector<ZtString> patterns;
        for (const wchar_t* p = other->getIncludePattern(); p && *p; p += ZtString::length(p) + 1)
            patterns.emplace_back(p);
        for (const ZtString& p : patterns) addIncludePattern(p.c_str());
    }
    if (m & ZT_FILTER_USE_EXCLUDE_PATTERNS) {
        std::vector<ZtString> patterns;
        for (const wchar_t* p = other->getExcludePattern(); p && *p; p += ZtString::length(p) + 1)
            patterns.emplace_back(p);
        for (const ZtString& p : patterns) addExcludePattern(p.c_str());
    }
    if (m & ZT_FILTER_USE_INCLUDE_TYPES) setIncludeFileTypes(other->getIncludeFileTypes());
    if (m & ZT_FILTER_USE_EXCLUDE_TYPES) setExcludeFileTypes(other->getExcludeFileTypes());
    if (m & ZT_FILTER_USE_MIN_SIZE) setMinSize(other->getMinSize());
    if (m & ZT_FILTER_USE_MAX_SIZE) setMaxSize(other->getMaxSize());
    for (ZT_DATE_TYPE type : kDateOrder) mergeDate(other, m, type);
    // A pattern bit may have been set through setUsageMask without any pattern behind it; it is
    // dropped here, since an include test on an empty list accepts no name.
    if (include_.patterns.empty()) usage_ &= ~u32(ZT_FILTER_USE_INCLUDE_PATTERNS);
    if (exclude_.patterns.empty()) usage_ &= ~u32(ZT_FILTER_USE_EXCLUDE_PATTERNS);
    usage_ &= kDefinedUsage;
}

// ---- Record -------------------------------------------------------------------------------------

u32 ItemFilter::sizeMax(u32) const {
    // The fixed 134 bytes are 10 for version, usage and flags, 4 for the two list sizes, 8 for the
    // types, 16 for the sizes and 96 for six dates and six spans. With "*.c" as the only pattern
    // the total is 134 + 24 = 158.
    u64 size = u64(kFixedRecordSize) + include_.recordSize() + exclude_.recordSize();
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(size);
}

u8* ItemFilter::savePatterns(const PatternList& list, u8* out, u32& left) {
    u32 size = list.recordSize();
    // A larger size would be cut to 16 bits, and load would then look for the following fields in
    // the middle of the patterns. The largest list that fits has 16381 characters, ending zeros
    // included: 4 * 16381 + 8 = 65532.
    if (size > 0xFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
    out = ztSaveUINT16(out, left, static_cast<u16>(size));
    if (size == 0) return out;
    for (const ZtString& p : list.patterns) {
        const wchar_t* text = p.c_str();
        for (u32 i = 0, n = p.getLength(); i < n; ++i)
            out = ztSaveUINT32(out, left, static_cast<u32>(text[i]));
        out = ztSaveUINT32(out, left, 0);
    }
    out = ztSaveUINT32(out, left, 0);
    return ztSaveUINT32(out, left, 0);
}

u32 ItemFilter::save(void* out, u32 size, u32 form) const {
    ztPersistCheckSave(out, size, sizeMax(form));
    u8* p = static_cast<u8*>(out);
    u32 left = size;
    p = ztSaveUINT16(p, left, kRecordVersion);
    p = ztSaveUINT32(p, left, usage_);
    p = ztSaveUINT32(p, left, flags_);
    p = savePatterns(include_, p, left);
    p = savePatterns(exclude_, p, left);
    p = ztSaveUINT32(p, left, includeTypes_);
    p = ztSaveUINT32(p, left, excludeTypes_);
    p = ztSaveUINT64(p, left, minSize_);
    p = ztSaveUINT64(p, left, maxSize_);
    // The record's order differs from the slot numbers, so load has to walk the same sequence,
    // minimum before maximum and newer before older.
    for (u32 slot : {1u, 2u, 0u}) {  // modification, creation, access
        p = ztSaveUINT64(p, left, dates_[slot].min.getFileTime());
        p = ztSaveUINT64(p, left, dates_[slot].max.getFileTime());
    }
    for (u32 slot : {1u, 2u, 0u}) {
        p = ztSaveUINT64(p, left, static_cast<u64>(dates_[slot].newer.getTotalSeconds()));
        p = ztSaveUINT64(p, left, static_cast<u64>(dates_[slot].older.getTotalSeconds()));
    }
    return size - left;
}

void ItemFilter::loadPatterns(PatternList& list, const u8* record, u32 bytes) {
    // Strings of 4-byte characters, each ended by a 0, the list by an empty one; the list's byte
    // count bounds everything (a string cut off by it still counts).
    std::wstring current;
    // One to three leftover bytes are ignored. The 24 bytes of a list holding "*.c" give 6 words:
    // three characters, the 0 that stores the pattern, and a 0 met with nothing collected, which
    // ends the list before the last word is read.
    u32 count = bytes / 4;
    for (u32 i = 0; i < count; ++i) {
        u32 c = ztGetLE32(record + 4 * i);
        if (c != 0) {
            try {
                current.push_back(c > kLastCodePoint ? kReplacement : static_cast<wchar_t>(c));
            } catch (const std::bad_alloc&) {
                outOfMemory();
            }
            continue;
        }
        if (current.empty()) return;
        appendPrepared(list, current.c_str());
        current.clear();
    }
    if (!current.empty()) appendPrepared(list, current.c_str());
}

u32 ItemFilter::load(const void* record, u32 size, u32) {
    ztPersistCheckLoad(record, size);
    // Starting from defaults means nothing of the previous tests survives. Fields are then read
    // straight into the members, so an exception part-way leaves a mix of loaded and default
    // values.
    reset();
    const u8* p = static_cast<const u8*>(record);
    u32 left = size;
    u16 version = 0;
    p = ztLoadVerifyUINT16(p, left, version);
    if (version != kRecordVersion) return size - left;

    u32 usage = 0;
    p = ztLoadVerifyUINT32(p, left, usage);
    // Read before the lists, because loadPatterns prepares each pattern according to these flags.
    p = ztLoadVerifyUINT32(p, left, flags_);
    usage_ = usage;
    for (PatternList* list : {&include_, &exclude_}) {
        u16 bytes = 0;
        p = ztLoadVerifyUINT16(p, left, bytes);
        if (bytes == 0) continue;
        // loadPatterns trusts the byte count it is given, so the count is held against the
        // remaining record first; this also keeps `left` from wrapping below zero.
        if (bytes > left) throw ZtException(ZT_E_BAD_ARGUMENT);
        loadPatterns(*list, p, bytes);
        // Skips the whole stored size, however early loadPatterns met the end of the list, so the
        // next field is found where save put it.
        p += bytes;
        left -= bytes;
    }
    // The members are filled directly, not through the setters, which would switch usage bits on
    // or off by value.
    p = ztLoadVerifyUINT32(p, left, includeTypes_);
    p = ztLoadVerifyUINT32(p, left, excludeTypes_);
    p = ztLoadVerifyUINT64(p, left, minSize_);
    p = ztLoadVerifyUINT64(p, left, maxSize_);
    for (u32 slot : {1u, 2u, 0u}) {
        for (ZtDate* date : {&dates_[slot].min, &dates_[slot].max}) {
            u64 value = 0;
            p = ztLoadVerifyUINT64(p, left, value);
            FILETIME fileTime;
            fileTime.dwLowDateTime = static_cast<u32>(value);
            fileTime.dwHighDateTime = static_cast<u32>(value >> 32);
            *date = fileTime;
        }
    }
    for (u32 slot : {1u, 2u, 0u}) {
        for (ZtDateSpan* span : {&dates_[slot].newer, &dates_[slot].older}) {
            u64 value = 0;
            p = ztLoadVerifyUINT64(p, left, value);
            // The cast back to signed restores negative spans. No range is checked here, which is
            // why countBack has to cope with extreme values.
            span->setSpan(static_cast<i64>(value));
        }
    }
    // The stored mask stands as it is, even where it disagrees with the lists.
    usage_ = usage;
    return size - left;
}
