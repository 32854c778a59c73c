/*
 * Exercises an item filter built around status records that may carry a name, attributes, size and
 * dates. Most tests create a fresh filter, narrow it through setters, and check either the verdict
 * of isMatch or the state the getters report. A usage mask ties the setters to the matching: each
 * limit switches its own bit on, and neutral values such as a zero minimum size switch it off
 * again. The later tests cover merging filters and the binary record, whose expected bytes are
 * assembled by hand with the little-endian put helpers. Relative date spans depend on a reference
 * date and, under some flags, on the local time zone, so tests that rely on them pin one or both.
 */
#include "fs/item_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "support/test_support.h"

namespace {

// File type values of a Unix mode, before the shift into the upper 16 bits of the attributes. They
// differ from the kind bits of the filter's type sets: a regular file is 0x8000 here but 0x80
// there.
constexpr u32 kFifo = 0x1000, kChar = 0x2000, kDir = 0x4000, kBlock = 0x6000, kFile = 0x8000,
              kLink = 0xA000, kSocket = 0xC000;

ZtPtr<ZtItemFilter> newFilter() { return ztCreateItemFilter(); }

// A status record with attributes (mode type in the high half, hidden bit on request) and a name.
ZtStat entry(u32 modeType, bool hidden = false, const wchar_t* name = L"entry") {
    ZtStat stat(name, ZtStat::USE_NAME);
    // For a regular file, 0x8000 | 0644 is 0x81A4, which becomes 0x81A40000. The low half stays
    // free for the DOS attribute bits added below.
    u32 attributes = (modeType | 0644) << 16;
    if (modeType == kDir) attributes |= 0x10;
    if (hidden) attributes |= 0x02;
    stat.setAttributes(attributes);
    return stat;
}

ZtStat sized(u64 size) {
    // The field mask starts at 0 and setSize adds the size, so a verdict on this record can come
    // from the size limits alone.
    ZtStat stat(nullptr, 0);
    stat.setSize(size);
    return stat;
}

ZtStat modified(i64 seconds) {
    // Only the modification date is present, so limits on access or creation dates have nothing to
    // judge.
    ZtStat stat(nullptr, 0);
    stat.setModifyDate(ZtDate::fromSeconds(seconds));
    return stat;
}

// Seconds of a local calendar time in the current zone (the oracle for day boundaries).
i64 localSeconds(int year, int month, int day, int hour, int minute, int second) {
    // Fields left at zero and the offsets follow the tm convention: years count from 1900 and
    // months from 0, so March 2024 is 124 and 2.
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving time applies. With 0, summer
    // times in a zone such as EST5EDT would come out an hour off.
    fields.tm_isdst = -1;
    return static_cast<i64>(mktime(&fields));
}

// Reads a multi-string: strings laid end to end, each with its terminator, closed by an empty
// string. A null block, which the pattern getters return for an empty list, gives an empty vector.
// Literals passed in this form write the last \0 themselves and the compiler adds the closing one.
std::vector<std::wstring> split(const wchar_t* block) {
    std::vector<std::wstring> out;
    for (const wchar_t* p = block; p && *p; p += std::wcslen(p) + 1) out.emplace_back(p);
    return out;
}

// Sizes the buffer by sizeMax and then cuts it to the count save returns, so comparisons cover
// only the bytes written.
std::vector<u8> saved(ZtItemFilter* filter) {
    std::vector<u8> record(filter->sizeMax(0));
    u32 n = filter->save(record.data(), static_cast<u32>(record.size()), 0);
    record.resize(n);
    return record;
}

// Writes the lowest byte first whatever the host's byte order, so 0x0102 is appended as 02 01. The
// wider variants below work the same way.
void put16(std::vector<u8>& out, u16 v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
}
void put32(std::vector<u8>& out, u32 v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
}
void put64(std::vector<u8>& out, u64 v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
}
// Builds the stored form of a pattern list: a 16-bit byte count, then 4 bytes per character. An
// empty list is the count 0 alone, with no terminators after it.
void putList(std::vector<u8>& out, const std::vector<std::wstring>& patterns) {
    if (patterns.empty()) {
        put16(out, 0);
        return;
    }
    // The 8 bytes are the two zero words closing the list. For "a" and "bc" the count is 8 + 8 +
    // 12 = 28, as each pattern also pays for its own terminator.
    size_t size = 8;
    for (const auto& p : patterns) size += 4 * (p.size() + 1);
    put16(out, static_cast<u16>(size));
    for (const auto& p : patterns) {
        for (wchar_t c : p) put32(out, static_cast<u32>(c));
        put32(out, 0);
    }
    put32(out, 0);
    put32(out, 0);
}
// Converts Unix seconds to 100-nanosecond ticks counted from 1601. Second 0 therefore becomes
// 116444736000000000 and not 0, which matters for unset dates in the record.
u64 fileTime(i64 seconds) {
    return static_cast<u64>(seconds) * 10000000ull + 116444736000000000ull;
}

// ---- Kinds and hidden entries -------------------------------------------------------------------

TEST(ItemFilterTest, FreshFilterMatchesEverything) {
    auto filter = newFilter();
    EXPECT_EQ(filter->getUsageMask(), 0u);
    EXPECT_EQ(filter->getFilterFlags(), 1u);
    EXPECT_EQ(filter->getMaxSize(), ~0ull);
    EXPECT_EQ(filter->getIncludePattern(), nullptr);
    for (u32 type : {kFifo, kChar, kDir, kBlock, kFile, kLink, kSocket}) {
        EXPECT_TRUE(filter->isMatch(entry(type)));
        EXPECT_TRUE(filter->isMatch(entry(type, true, L".hidden")));
    }
    // With 0xFFFF as field mask and the largest possible size, the record still passes, because a
    // usage mask of 0 leaves no limit switched on.
    ZtStat all(L"name", 0xFFFF);
    all.setSize(~0ull);
    EXPECT_TRUE(filter->isMatch(all));
    EXPECT_TRUE(filter->isNameMatch(L"anything"));
}

// One row of the kind table. The bits the rows use are 0x02 hidden, 0x10 folder, 0x80 regular
// file, 0x100 block device, 0x200 character device, 0x400 link, 0x1000 pipe and 0x2000 socket.
struct KindCase {
    u32 include;  // 0: no include set
    u32 exclude;  // 0: no exclude set
    u32 modeType;
    bool hidden;
    bool expected;
};

// Hidden acts as a condition of its own beside the kind. An include set of 0x80 refuses a hidden
// file because 0x02 is missing, while 0x82 accepts it and still refuses a hidden folder. An
// exclude set refuses an entry when either its kind or its hidden state is listed.
TEST(ItemFilterTest, KindAndHiddenTable) {
    const KindCase cases[] = {
        // Include regular files only.
        {0x80, 0, kFile, false, true},
        {0x80, 0, kDir, false, false},
        {0x80, 0, kLink, false, false},
        {0x80, 0, kFile, true, false},  // hidden needs 0x02 too
        {0x82, 0, kFile, true, true},
        {0x82, 0, kDir, true, false},
        // "Hidden" alone takes hidden entries of every kind, and nothing else.
        {0x02, 0, kDir, true, true},
        {0x02, 0, kFile, true, true},
        {0x02, 0, kDir, false, false},
        {0x02, 0, kFile, false, false},
        // Each kind bit.
        {0x10, 0, kDir, false, true},
        {0x400, 0, kLink, false, true},
        {0x400, 0, kFile, false, false},
        {0x1000, 0, kFifo, false, true},
        {0x200, 0, kChar, false, true},
        {0x100, 0, kBlock, false, true},
        {0x2000, 0, kSocket, false, true},
        {0x2000, 0, kFifo, false, false},
        // Exclude sets.
        {0, 0x02, kFile, true, false},
        {0, 0x02, kDir, true, false},
        {0, 0x02, kLink, true, false},
        {0, 0x02, kFile, false, true},
        {0, 0x10, kDir, false, false},
        {0, 0x10, kFile, false, true},
        {0, 0x10, kDir, true, false},
        {0x12, 0x10, kDir, true,
         true},  // revived by "hidden" in the include set, then judged by the hidden bit
        {0, 0x400, kLink, false, false},
        // Both.
        {0x90, 0x10, kDir, false, false},
        {0x90, 0x10, kFile, false, true},
        {0x92, 0x02, kFile, true, false},
    };
    for (const KindCase& c : cases) {
        auto filter = newFilter();
        // A zero in the table skips the setter, so that set's usage bit stays off and the set
        // takes no part in the verdict.
        if (c.include) filter->setIncludeFileTypes(c.include);
        if (c.exclude) filter->setExcludeFileTypes(c.exclude);
        EXPECT_EQ(filter->isMatch(entry(c.modeType, c.hidden)), c.expected)
            << std::hex << "include " << c.include << " exclude " << c.exclude << " mode "
            << c.modeType << " hidden " << c.hidden;
    }
}

TEST(ItemFilterTest, FolderWithDosAttributesOnlyIsAFolder) {
    auto filter = newFilter();
    filter->setIncludeFileTypes(0x80);
    ZtStat folder(L"dir", ZtStat::USE_NAME);
    // The mode half is 0 here, so the kind has to come from the DOS folder bit 0x10. Without that
    // bit, as with 0x20 below, the entry counts as a regular file.
    folder.setAttributes(0x10);
    EXPECT_FALSE(filter->isMatch(folder));
    ZtStat file(L"file", ZtStat::USE_NAME);
    file.setAttributes(0x20);
    EXPECT_TRUE(filter->isMatch(file));
}

TEST(ItemFilterTest, TypeSettersKeepTheirUsageBits) {
    auto filter = newFilter();
    filter->setIncludeFileTypes(0x80);
    filter->setExcludeFileTypes(0x02);
    // 0x4 marks the include set and 0x8 the exclude set. Setting either to 0 clears its own bit
    // and leaves the other alone, as the next steps show.
    EXPECT_EQ(filter->getUsageMask(), 0xCu);
    filter->setIncludeFileTypes(0);
    EXPECT_EQ(filter->getUsageMask(), 0x8u);
    filter->setExcludeFileTypes(0);
    EXPECT_EQ(filter->getUsageMask(), 0u);
}

// ---- Sizes and dates ----------------------------------------------------------------------------

TEST(ItemFilterTest, SizeLimitsAreInclusive) {
    auto filter = newFilter();
    filter->setMaxSize(100);
    EXPECT_EQ(filter->getUsageMask(), 0x20u);
    EXPECT_TRUE(filter->isMatch(sized(100)));
    EXPECT_FALSE(filter->isMatch(sized(101)));
    filter->setMinSize(50);
    EXPECT_FALSE(filter->isMatch(sized(49)));
    EXPECT_TRUE(filter->isMatch(sized(50)));
    // Zero is the neutral minimum, so bit 0x10 goes off and only the maximum's 0x20 remains.
    filter->setMinSize(0);
    EXPECT_EQ(filter->getUsageMask(), 0x20u);
    EXPECT_TRUE(filter->isMatch(sized(0)));
    // All ones is the neutral maximum and clears 0x20, after which even a size of ~0 passes.
    filter->setMaxSize(~0ull);
    EXPECT_EQ(filter->getUsageMask(), 0u);
    EXPECT_TRUE(filter->isMatch(sized(~0ull)));
    // A record without a size passes whatever the limits.
    filter->setMinSize(10);
    EXPECT_TRUE(filter->isMatch(ZtStat(L"x", ZtStat::USE_NAME)));
}

// Date limits are half open, unlike size limits: a date equal to the minimum passes, a date equal
// to the maximum does not. With limit 1700000000 as maximum, 1699999999 is the last date accepted.
TEST(ItemFilterTest, FixedDateLimitsPerDateType) {
    const i64 limit = 1700000000;
    struct Case {
        ZT_DATE_TYPE type;
        bool maximum;
        i64 date;
        bool expected;
    } cases[] = {
        {ZT_DATE_MODIFY, true, limit - 1, true},  {ZT_DATE_MODIFY, true, limit, false},
        {ZT_DATE_MODIFY, false, limit, true},     {ZT_DATE_MODIFY, false, limit - 1, false},
        {ZT_DATE_ACCESS, true, limit, false},     {ZT_DATE_ACCESS, false, limit - 1, false},
        {ZT_DATE_CREATE, true, limit, false},     {ZT_DATE_CREATE, false, limit - 1, false},
        {ZT_DATE_CREATE, false, limit + 5, true},
    };
    for (const Case& c : cases) {
        auto filter = newFilter();
        if (c.maximum) {
            filter->setMaxDate(ZtDate::fromSeconds(limit), c.type);
        } else {
            filter->setMinDate(ZtDate::fromSeconds(limit), c.type);
        }
        ZtStat stat(nullptr, 0);
        stat.setDate(ZtDate::fromSeconds(c.date), c.type);
        EXPECT_EQ(filter->isMatch(stat), c.expected) << c.type << " " << c.maximum << " " << c.date;
        // Only the date of that type counts.
        ZtStat other(nullptr, 0);
        // The two other date types get the tested date while the limited type stays absent. The
        // record passes even where that date would break the limit, so a missing date is not held
        // against an entry.
        for (ZT_DATE_TYPE t : {ZT_DATE_ACCESS, ZT_DATE_MODIFY, ZT_DATE_CREATE}) {
            if (t != c.type) other.setDate(ZtDate::fromSeconds(c.date), t);
        }
        EXPECT_TRUE(filter->isMatch(other));
    }
}

TEST(ItemFilterTest, DateSettersAndGetters) {
    auto filter = newFilter();
    filter->setMinDate(ZtDate::fromSeconds(10), ZT_DATE_ACCESS);
    filter->setMaxDate(ZtDate::fromSeconds(20), ZT_DATE_CREATE);
    filter->setOlderDate(ZtDateSpan(0), ZT_DATE_MODIFY);  // a zero span sets its bit too
    filter->setNewerDate(ZtDateSpan(5), ZT_DATE_ACCESS);
    filter->setMinDate(ZtDate::fromSeconds(30), static_cast<ZT_DATE_TYPE>(3));  // ignored
    // Each group of bits runs access, modification, creation: minimum from 0x100, maximum from
    // 0x1000, older from 0x10000 and newer from 0x100000. The four values are thus minimum access,
    // maximum creation, older modification and newer access. The call with type 3 adds nothing.
    EXPECT_EQ(filter->getUsageMask(), 0x100u | 0x4000u | 0x20000u | 0x100000u);
    EXPECT_EQ(filter->getMinDate(ZT_DATE_ACCESS).getStdTime64(), 10);
    EXPECT_EQ(filter->getMaxDate(ZT_DATE_CREATE).getStdTime64(), 20);
    // Unknown types read the modification fields.
    EXPECT_EQ(filter->getMinDate(static_cast<ZT_DATE_TYPE>(3)).getStdTime64(), 0);
    EXPECT_EQ(filter->getNewerDate(ZT_DATE_ACCESS).getTotalSeconds(), 5);
    // A default-constructed date means no limit and switches the bit off, whereas a zero span
    // above still switches its bit on.
    filter->setMinDate(ZtDate(), ZT_DATE_ACCESS);
    EXPECT_EQ(filter->getUsageMask() & 0x100u, 0u);
}

// Spans counted back from the reference date, or from its local day's start and end, in zones on
// both sides of UTC.
class ItemFilterSpanTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ItemFilterSpanTest, NewerAndOlderSpans) {
    // The zone must be in place before localSeconds runs, since mktime reads the current zone. The
    // filter's own day boundaries have to be computed under the same zone to agree with these
    // values.
    cvtest::ScopedTimeZone zone(GetParam());
    // Neither 14 nor 15 March 2024 has a clock change in these zones; the EST5EDT rule switches on
    // 10 March. Both days last 86400 seconds, so subtracting one day from a local midnight lands
    // on the previous one.
    const i64 reference = localSeconds(2024, 3, 15, 10, 30, 0);
    const i64 yesterdayStart = localSeconds(2024, 3, 14, 0, 0, 0);
    const i64 dayEnd = localSeconds(2024, 3, 15, 23, 59, 58);
    const ZtDateSpan oneDay(1, 0, 0, 0);

    // Flag 0x02 moves the base of newer spans to the start of the reference day, and 0x04 moves
    // the base of older spans to its end. Bit 0x01 is case sensitivity and has no effect on dates.
    // The newer limit is inclusive and the older one exclusive: at reference - 86400 an entry is
    // newer than a day but not older than one.
    struct Case {
        u32 flags;
        bool newer;
        i64 date;
        bool expected;
    } cases[] = {
        // Newer than one day, from the start of the reference day: since the start of yesterday.
        {0x03, true, yesterdayStart, true},
        {0x03, true, yesterdayStart - 1, false},
        {0x03, true, reference, true},
        // From the reference date itself: the last 24 hours.
        {0x01, true, reference - 86400, true},
        {0x01, true, reference - 86401, false},
        {0x01, true, yesterdayStart, false},
        // Older than one day, from the end of the reference day (23:59:58 local).
        {0x05, false, dayEnd - 86400 - 1, true},
        {0x05, false, dayEnd - 86400, false},
        // From the reference date.
        {0x01, false, reference - 86401, true},
        {0x01, false, reference - 86400, false},
    };
    for (const Case& c : cases) {
        auto filter = newFilter();
        filter->setFilterFlags(c.flags);
        // Replaces the reference date a new filter starts with, so the outcome does not depend on
        // when the test runs.
        filter->setRelativeDate(ZtDate::fromSeconds(reference));
        if (c.newer) {
            filter->setNewerDate(oneDay, ZT_DATE_MODIFY);
        } else {
            filter->setOlderDate(oneDay, ZT_DATE_MODIFY);
        }
        EXPECT_EQ(filter->isMatch(modified(c.date)), c.expected)
            << GetParam() << " flags " << c.flags << " newer " << c.newer << " date " << c.date;
    }
}

// POSIX zone strings count west of UTC as positive, so JST-9 lies nine hours east and EST5EDT five
// hours west.
INSTANTIATE_TEST_SUITE_P(Zones, ItemFilterSpanTest,
                         ::testing::Values("UTC0", "JST-9", "EST5EDT,M3.2.0,M11.1.0"));

TEST(ItemFilterTest, HostileSpansDoNotWrap) {
    auto filter = newFilter();
    filter->setRelativeDate(ZtDate::fromSeconds(1000));
    // Limits are the reference minus the span. 1000 - INT64_MIN lies above the 64-bit range, so
    // the newer limit has to stay at the far future, which 5000 does not reach.
    filter->setNewerDate(ZtDateSpan(INT64_MIN), ZT_DATE_MODIFY);
    filter->setOlderDate(ZtDateSpan(INT64_MAX), ZT_DATE_MODIFY);
    // Newer than "minus forever" is nothing; older than "forever ago" is nothing either.
    EXPECT_FALSE(filter->isMatch(modified(5000)));
    auto other = newFilter();
    other->setRelativeDate(ZtDate::fromSeconds(-1000));
    // -1000 - INT64_MAX lies 999 below INT64_MIN. Held at the lower end of the range, the limit
    // admits the earliest date there is; a wrapped result would be a huge positive limit and
    // refuse it.
    other->setNewerDate(ZtDateSpan(INT64_MAX), ZT_DATE_MODIFY);
    EXPECT_TRUE(other->isMatch(modified(INT64_MIN)));
}

// ---- Patterns -----------------------------------------------------------------------------------

TEST(ItemFilterTest, PatternsAreCaseSensitiveByDefault) {
    auto filter = newFilter();
    EXPECT_TRUE(filter->addIncludePattern(L"*.TXT"));
    EXPECT_FALSE(filter->isNameMatch(L"a.txt"));
    EXPECT_TRUE(filter->isNameMatch(L"a.TXT"));

    auto folded = newFilter();
    // Clearing bit 0x01 turns case sensitivity off. It is done before the pattern is added because
    // adding stores the lower-cased text, as the getter shows; the name is folded when it is
    // matched.
    folded->setFilterFlags(0);
    EXPECT_TRUE(folded->addIncludePattern(L"*.TXT"));
    EXPECT_EQ(split(folded->getIncludePattern()), std::vector<std::wstring>{L"*.txt"});
    EXPECT_TRUE(folded->isNameMatch(L"A.TXT"));
    EXPECT_TRUE(folded->isNameMatch(L"a.txt"));
    EXPECT_FALSE(folded->isNameMatch(L"a.doc"));
}

TEST(ItemFilterTest, AddingPreparesAndRefusesDuplicates) {
    auto filter = newFilter();
    // Trailing slashes are stripped before the pattern is compared and stored. "docs//" is kept as
    // "docs", which makes the next call a duplicate, and "///" shrinks to nothing and is refused
    // like an empty pattern. A slash inside, as in "a/b", stays.
    EXPECT_TRUE(filter->addIncludePattern(L"docs//"));
    EXPECT_FALSE(filter->addIncludePattern(L"docs"));
    EXPECT_FALSE(filter->addIncludePattern(L"///"));
    EXPECT_FALSE(filter->addIncludePattern(L""));
    EXPECT_TRUE(filter->addIncludePattern(L"a/b"));
    EXPECT_EQ(split(filter->getIncludePattern()), (std::vector<std::wstring>{L"docs", L"a/b"}));
    EXPECT_EQ(filter->getUsageMask(), 0x1u);
    EXPECT_EQ(cvtest::errorCode([&] { filter->addIncludePattern(nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { filter->removeExcludePattern(nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { filter->isNameMatch(nullptr); }), 104u);

    EXPECT_FALSE(filter->removeIncludePattern(L"nothing"));
    // Removal prepares its argument in the same way, so "docs/" finds the stored "docs". The usage
    // bit survives until the last pattern of the list is gone.
    EXPECT_TRUE(filter->removeIncludePattern(L"docs/"));
    EXPECT_EQ(filter->getUsageMask(), 0x1u);
    EXPECT_TRUE(filter->removeIncludePattern(L"a/b"));
    EXPECT_EQ(filter->getUsageMask(), 0u);
    EXPECT_EQ(filter->getIncludePattern(), nullptr);
}

TEST(ItemFilterTest, MultiStringSetters) {
    auto filter = newFilter();
    filter->setFilterFlags(0);
    // The setter replaces the whole list and cleans each entry as adding does: trailing slashes go
    // and, with case sensitivity off, letters are lowered. "*.O" thus becomes a second "*.o", and
    // both are kept.
    filter->setExcludePattern(L"*.O\0/\0tmp/\0*.o\0");
    // No duplicate check here; the slashes-only entry is dropped.
    EXPECT_EQ(split(filter->getExcludePattern()),
              (std::vector<std::wstring>{L"*.o", L"tmp", L"*.o"}));
    EXPECT_EQ(filter->getUsageMask(), 0x2u);
    // When no entry survives the cleaning, the list is empty, the getter returns null and the
    // usage bit is cleared, the same result as passing null.
    filter->setExcludePattern(L"//\0");
    EXPECT_EQ(filter->getExcludePattern(), nullptr);
    EXPECT_EQ(filter->getUsageMask(), 0u);
    filter->setIncludePattern(L"a\0");
    filter->setIncludePattern(nullptr);
    EXPECT_EQ(filter->getUsageMask(), 0u);
}

// A name must match at least one include pattern, if there are any, and no exclude pattern; an
// exclusion wins over an inclusion. A backslash in a pattern makes the next character literal, so
// \* matches only a star, and '?' needs exactly one character.
TEST(ItemFilterTest, NameMatchTable) {
    struct Case {
        const wchar_t* include;  // multi-string or null
        const wchar_t* exclude;
        const wchar_t* name;
        bool expected;
    } cases[] = {
        {L"*.txt\0", nullptr, L"notes.txt", true},
        {L"*.txt\0", nullptr, L"notes.doc", false},
        {L"*.txt\0*.doc\0", nullptr, L"notes.doc", true},
        {nullptr, L"*.o\0", L"main.o", false},
        {nullptr, L"*.o\0", L"main.c", true},
        {L"*\0", L"*.o\0", L"main.o", false},
        {L"*.txt\0", nullptr, L"notes.txt\\\\",
         true},  // trailing backslashes are not part of the name
        {L"a?c\0", nullptr, L"abc", true},
        {L"a?c\0", nullptr, L"ac", false},
        {L"dir/*\0", nullptr, L"dir/sub/file", true},  // '*' crosses '/'
        {L"\\*\0", nullptr, L"*", true},
        {L"\\*\0", nullptr, L"x", false},
    };
    for (const Case& c : cases) {
        auto filter = newFilter();
        if (c.include) filter->setIncludePattern(c.include);
        if (c.exclude) filter->setExcludePattern(c.exclude);
        EXPECT_EQ(filter->isNameMatch(c.name), c.expected) << std::wstring(c.name).size();
        // The record carries only a name, so isMatch has to agree with isNameMatch on every row.
        ZtStat stat(c.name, ZtStat::USE_NAME);
        EXPECT_EQ(filter->isMatch(stat), c.expected);
    }
}

TEST(ItemFilterTest, LongNamesMatchLikeShortOnes) {
    auto filter = newFilter();
    filter->addIncludePattern(L"*.txt");
    // Without the suffix the name must fail, and with it, at 3004 characters, the match depends on
    // the very last ones. A comparison that stopped early would get the second check wrong.
    std::wstring name(3000, L'n');
    EXPECT_FALSE(filter->isNameMatch(name.c_str()));
    name += L".txt";
    EXPECT_TRUE(filter->isNameMatch(name.c_str()));
}

TEST(ItemFilterTest, NameStageUsesTheOverride) {
    // Shows that isMatch goes through the virtual isNameMatch, and only when the filter has
    // patterns. The exclude pattern "nothing" does not match "x", so the refusal below can only
    // come from the override.
    class Refusing : public ItemFilter {
    public:
        bool isNameMatch(const wchar_t*) override { return false; }
    };
    ZtPtr<ItemFilter> filter(ztNew<Refusing>());
    EXPECT_TRUE(filter->isMatch(ZtStat(L"x", ZtStat::USE_NAME)));  // no patterns: no name stage
    filter->addExcludePattern(L"nothing");
    EXPECT_FALSE(filter->isMatch(ZtStat(L"x", ZtStat::USE_NAME)));
}

// ---- Setters, reset, interface ------------------------------------------------------------------

TEST(ItemFilterTest, MaskedSettersAndTexts) {
    auto filter = newFilter();
    filter->setUsageMask(0xF0F0);
    // The second argument names the bits to clear first and the value is then added whole: 0xF0F0
    // without 0x0FF0 is 0xF000, plus 0x0F00 gives 0xFF00.
    filter->setUsageMask(0x0F00, 0x0FF0);
    EXPECT_EQ(filter->getUsageMask(), 0xFF00u);
    // The value is not limited by the mask. From the initial 1, clearing 0x3 leaves 0, and adding
    // 0x6 sets 0x4 although the mask does not contain it.
    filter->setFilterFlags(0x6, 0x3);
    EXPECT_EQ(filter->getFilterFlags(), 0x6u);
    filter->setName(L"Pictures");
    // A null text is stored as an empty string, so the getter still returns a usable pointer.
    filter->setDescription(nullptr);
    EXPECT_STREQ(filter->getName(), L"Pictures");
    EXPECT_STREQ(filter->getDescription(), L"");
    filter->addIncludePattern(L"x");
    filter->setMinSize(5);
    // Reset drops patterns, limits and flags back to their starting values and moves the reference
    // date to the current time, but keeps the name.
    filter->reset();
    EXPECT_STREQ(filter->getName(), L"Pictures");
    EXPECT_EQ(filter->getUsageMask(), 0u);
    EXPECT_EQ(filter->getFilterFlags(), 1u);
    EXPECT_EQ(filter->getIncludePattern(), nullptr);
    EXPECT_EQ(filter->getMinSize(), 0u);
    i64 now = ZtDate::currentTime().getStdTime64();
    // The five seconds allow for the time that passes between the reset and the second clock
    // reading.
    EXPECT_LE(std::llabs(filter->getRelativeDate().getStdTime64() - now), 5);
}

TEST(ItemFilterTest, AnswersItsInterfaces) {
    auto filter = newFilter();
    ZtObject* asFilter = filter->getInterface(ZT_IID_ITEM_FILTER);
    ASSERT_NE(asFilter, nullptr);
    EXPECT_EQ(static_cast<ZtItemFilter*>(asFilter), filter.get());
    ZtObject* asRecord = filter->getInterface(ZT_IID_PERSIST_MEMORY);
    ASSERT_NE(asRecord, nullptr);
    EXPECT_EQ(dynamic_cast<ZtPersistMemory*>(asRecord),
              static_cast<ZtPersistMemory*>(filter.get()));
    // Identifiers the filter does not support are answered with null rather than an exception.
    EXPECT_EQ(filter->getInterface(ZT_IID_STREAM), nullptr);
    EXPECT_EQ(filter->getInterface(ZT_IID_COMPRESS_FILTER), nullptr);
}

// ---- Merge --------------------------------------------------------------------------------------

TEST(ItemFilterTest, MergeTakesMaskedSettings) {
    auto source = newFilter();
    source->setFilterFlags(0x1 | 0x4);
    source->addIncludePattern(L"*.txt");
    source->addExcludePattern(L"*.o");
    source->setIncludeFileTypes(0x80);
    source->setMinSize(10);
    source->setMaxSize(100);
    source->setMinDate(ZtDate::fromSeconds(1000), ZT_DATE_ACCESS);
    source->setMaxDate(ZtDate::fromSeconds(2000), ZT_DATE_MODIFY);
    source->setNewerDate(ZtDateSpan(60), ZT_DATE_CREATE);
    source->setUsageMask(0x80000000u, 0x80000000u);  // an undefined bit

    auto target = newFilter();
    target->addIncludePattern(L"*.txt");
    target->addIncludePattern(L"*.md");
    // The mask chooses which of the source's settings are taken over. Leaving out 0x3 keeps the
    // target's own patterns and its bit 0x1, and the source's exclude list is not copied.
    target->merge(source.get(), ~0x3u);  // everything but the patterns
    EXPECT_EQ(split(target->getIncludePattern()), (std::vector<std::wstring>{L"*.txt", L"*.md"}));
    EXPECT_EQ(target->getExcludePattern(), nullptr);
    EXPECT_EQ(target->getFilterFlags(), 0x5u);
    EXPECT_EQ(target->getIncludeFileTypes(), 0x80u);
    EXPECT_EQ(target->getMinSize(), 10u);
    EXPECT_EQ(target->getMaxSize(), 100u);
    EXPECT_EQ(target->getMinDate(ZT_DATE_ACCESS).getStdTime64(), 1000);
    EXPECT_EQ(target->getMaxDate(ZT_DATE_MODIFY).getStdTime64(), 2000);
    EXPECT_EQ(target->getNewerDate(ZT_DATE_CREATE).getTotalSeconds(), 60);
    // The target's 0x1 plus the bits of the settings taken over. The source's 0x80000000 belongs
    // to no setting and is not passed on.
    EXPECT_EQ(target->getUsageMask(), 0x1u | 0x4u | 0x10u | 0x20u | 0x100u | 0x2000u | 0x400000u);

    auto patterns = newFilter();
    patterns->addExcludePattern(L"*.md");
    // Merged patterns are appended after those already present, and limits outside the mask stay
    // untouched, so the minimum size remains 0.
    patterns->merge(source.get(), 0x3);
    EXPECT_EQ(split(patterns->getIncludePattern()), std::vector<std::wstring>{L"*.txt"});
    EXPECT_EQ(split(patterns->getExcludePattern()), (std::vector<std::wstring>{L"*.md", L"*.o"}));
    EXPECT_EQ(patterns->getUsageMask(), 0x3u);
    EXPECT_EQ(patterns->getMinSize(), 0u);

    // mergeDate is called on the concrete class here. It copies the limits of one date type only:
    // of the source's three date settings just the access minimum, 0x100, arrives.
    auto dates = ItemFilter::create();
    dates->mergeDate(source.get(), source->getUsageMask(), ZT_DATE_ACCESS);
    EXPECT_EQ(dates->getUsageMask(), 0x100u);
    EXPECT_EQ(cvtest::errorCode([&] { target->merge(nullptr, ~0u); }), 104u);
}

TEST(ItemFilterTest, MergeClearsBitsOfEmptyPatternLists) {
    auto source = newFilter();
    source->setUsageMask(0x3);  // claims patterns it does not have
    auto target = newFilter();
    // Merging checks the bits against the lists that result, so a claimed but empty list leaves no
    // bit behind. Loading a record behaves differently and keeps the stored mask.
    target->merge(source.get(), ~0u);
    EXPECT_EQ(target->getUsageMask(), 0u);
}

// ---- Record -------------------------------------------------------------------------------------

TEST(ItemFilterTest, RecordLayout) {
    auto filter = newFilter();
    filter->addIncludePattern(L"*.txt");
    filter->addExcludePattern(L"a");
    filter->addExcludePattern(L"bc");
    filter->setIncludeFileTypes(0x80);
    filter->setMinSize(10);
    filter->setMaxSize(1000);
    filter->setMinDate(ZtDate::fromSeconds(1600000000), ZT_DATE_MODIFY);
    filter->setMaxDate(ZtDate::fromSeconds(1700000000), ZT_DATE_ACCESS);
    filter->setNewerDate(ZtDateSpan(3600), ZT_DATE_ACCESS);
    filter->setOlderDate(ZtDateSpan(-7), ZT_DATE_CREATE);

    std::vector<u8> expected;
    put16(expected, 1);
    // The usage mask, 0x141237 in all: both pattern lists, include types, both sizes, minimum
    // modification, maximum access, newer access and older creation.
    put32(expected, 0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x200 | 0x1000 | 0x100000 | 0x40000);
    put32(expected, 1);
    putList(expected, {L"*.txt"});
    putList(expected, {L"a", L"bc"});
    put32(expected, 0x80);
    put32(expected, 0);
    put64(expected, 10);
    put64(expected, 1000);
    // Minimum and maximum of modification, creation, access.
    put64(expected, fileTime(1600000000));
    put64(expected, fileTime(0));
    put64(expected, fileTime(0));
    put64(expected, fileTime(0));
    put64(expected, fileTime(0));
    put64(expected, fileTime(1700000000));
    // Newer and older of modification, creation, access.
    put64(expected, 0);
    put64(expected, 0);
    put64(expected, 0);
    put64(expected, static_cast<u64>(-7));
    put64(expected, 3600);
    put64(expected, 0);

    EXPECT_EQ(filter->sizeMax(0), expected.size());
    EXPECT_EQ(saved(filter.get()), expected);
    // One pattern of 5 characters takes 32 bytes.
    EXPECT_EQ(expected[10] | (expected[11] << 8), 32);
}

TEST(ItemFilterTest, EmptyRecordIs134Bytes) {
    auto filter = newFilter();
    // The fixed part is 2 + 4 + 4 for version, mask and flags, 2 + 2 for two empty lists, 4 + 4
    // for the type sets, 8 + 8 for the sizes and 12 * 8 for dates and spans.
    EXPECT_EQ(filter->sizeMax(0), 134u);
    EXPECT_EQ(saved(filter.get()).size(), 134u);
}

TEST(ItemFilterTest, RecordRoundTripKeepsEveryTest) {
    cvtest::ScopedTimeZone zone("JST-9");
    auto filter = newFilter();
    filter->setName(L"kept name");
    // Sets only 0x02, which turns case sensitivity off and counts newer spans from the start of
    // the local day. The second effect is why the zone is pinned above.
    filter->setFilterFlags(0x2);
    filter->addIncludePattern(L"*.TXT");  // lower-cased, as the filter is not case-sensitive
    filter->addExcludePattern(L"tmp*");
    filter->setExcludeFileTypes(0x02);
    filter->setMaxSize(500);
    filter->setMinDate(ZtDate::fromSeconds(1500000001), ZT_DATE_CREATE);
    filter->setNewerDate(ZtDateSpan(7, 0, 0, 0), ZT_DATE_MODIFY);
    // Far from the present on purpose of the later check: the reference date is not written, so
    // the loaded filter must report about now and not 1000.
    filter->setRelativeDate(ZtDate::fromSeconds(1000));
    std::vector<u8> record = saved(filter.get());

    auto loaded = newFilter();
    loaded->setName(L"other");
    EXPECT_EQ(loaded->load(record.data(), static_cast<u32>(record.size()), 0), record.size());
    EXPECT_STREQ(loaded->getName(), L"other");  // not part of the record
    EXPECT_EQ(loaded->getUsageMask(), filter->getUsageMask());
    EXPECT_EQ(loaded->getFilterFlags(), 0x2u);
    EXPECT_EQ(split(loaded->getIncludePattern()), std::vector<std::wstring>{L"*.txt"});
    EXPECT_EQ(split(loaded->getExcludePattern()), std::vector<std::wstring>{L"tmp*"});
    EXPECT_EQ(loaded->getExcludeFileTypes(), 0x02u);
    EXPECT_EQ(loaded->getMaxSize(), 500u);
    EXPECT_EQ(loaded->getMinDate(ZT_DATE_CREATE).getStdTime64(), 1500000001);
    EXPECT_EQ(loaded->getNewerDate(ZT_DATE_MODIFY).getTotalSeconds(), 7 * 86400);
    // The reference date is the time of loading.
    EXPECT_LE(
        std::llabs(loaded->getRelativeDate().getStdTime64() - ZtDate::currentTime().getStdTime64()),
        5);
    // Saving again gives identical bytes although name and reference date differ, so neither is
    // part of the record.
    EXPECT_EQ(saved(loaded.get()), record);

    ZtStat stat(L"NOTES.txt", ZtStat::USE_NAME);
    stat.setAttributes(kFile << 16);
    stat.setSize(100);
    stat.setCreateDate(ZtDate::fromSeconds(1500000001));
    // Passes the seven-day newer limit because that limit is counted from the time of loading. The
    // creation date sits exactly on its inclusive minimum, and one second less is refused below.
    stat.setModifyDate(ZtDate::currentTime());
    EXPECT_TRUE(loaded->isMatch(stat));
    stat.setCreateDate(ZtDate::fromSeconds(1500000000));
    EXPECT_FALSE(loaded->isMatch(stat));
}

TEST(ItemFilterTest, LoadingAnotherVersionLeavesAResetFilter) {
    auto filter = newFilter();
    filter->setMinSize(7);
    // The first two bytes are version 2 in little-endian order. Load stops after them and returns
    // 2, so the 0xFF bytes never reach the usage mask, while the earlier minimum size is cleared
    // by the reset.
    const u8 record[] = {2, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(filter->load(record, sizeof record, 0), 2u);
    EXPECT_EQ(filter->getUsageMask(), 0u);
    EXPECT_EQ(filter->getMinSize(), 0u);
}

TEST(ItemFilterTest, StoredUsageMaskIsKeptAsStored) {
    auto filter = newFilter();
    // The setter accepts any mask without comparing it to the lists, and neither save nor load
    // corrects it.
    filter->setUsageMask(0x1);  // include patterns claimed, none present
    std::vector<u8> record = saved(filter.get());
    auto loaded = newFilter();
    loaded->load(record.data(), static_cast<u32>(record.size()), 0);
    EXPECT_EQ(loaded->getUsageMask(), 0x1u);
    EXPECT_FALSE(loaded->isNameMatch(L"x"));                       // must match one of no patterns
    EXPECT_TRUE(loaded->isMatch(ZtStat(L"x", ZtStat::USE_NAME)));  // the name stage needs a pattern
}

TEST(ItemFilterTest, SaveChecksItsBuffer) {
    auto filter = newFilter();
    // One byte less than the 134 an empty filter needs. A null or zero-length buffer is reported
    // as 102, one that is merely too small as 104.
    u8 small[133];
    EXPECT_EQ(cvtest::errorCode([&] { filter->save(nullptr, 200, 0); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { filter->save(small, 0, 0); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { filter->save(small, sizeof small, 0); }), 104u);
    // A list whose stored size does not fit 16 bits is refused, not cut.
    std::wstring big(20000, L'x');
    filter->addIncludePattern(big.c_str());
    std::vector<u8> out(filter->sizeMax(0));
    EXPECT_EQ(cvtest::errorCode([&] { filter->save(out.data(), static_cast<u32>(out.size()), 0); }),
              104u);
}

// ---- Hostile records ----------------------------------------------------------------------------

TEST(ItemFilterTest, TruncatedRecordsThrow104) {
    auto filter = newFilter();
    filter->addIncludePattern(L"*.txt");
    filter->addExcludePattern(L"x");
    std::vector<u8> record = saved(filter.get());
    auto loaded = newFilter();
    EXPECT_EQ(cvtest::errorCode([&] { loaded->load(nullptr, 10, 0); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { loaded->load(record.data(), 0, 0); }), 102u);
    // Cuts the record at each possible length, so the end falls inside every field once. The same
    // filter is reused, so a failed load must also leave it able to take the next one.
    for (u32 size = 1; size < record.size(); ++size) {
        std::vector<u8> cut(record.begin(), record.begin() + size);
        EXPECT_EQ(cvtest::errorCode([&] { loaded->load(cut.data(), size, 0); }), 104u) << size;
    }
}

TEST(ItemFilterTest, ListSizeBeyondTheRecordThrows104) {
    std::vector<u8> record;
    put16(record, 1);
    put32(record, 1);
    put32(record, 1);
    // The include list claims 65535 bytes while only 200 follow, so the count has to be checked
    // against what remains before anything is read.
    put16(record, 0xFFFF);
    record.resize(record.size() + 200, 0);
    auto filter = newFilter();
    EXPECT_EQ(
        cvtest::errorCode([&] { filter->load(record.data(), static_cast<u32>(record.size()), 0); }),
        104u);
}

TEST(ItemFilterTest, ListsAreReadWithinTheirSize) {
    std::vector<u8> record;
    put16(record, 1);
    put32(record, 0x3);
    put32(record, 1);
    // Include list of 10 bytes: "ab" without any terminator, then 2 stray bytes.
    put16(record, 10);
    put32(record, 'a');
    put32(record, 'b');
    put16(record, 0x7777);
    // Exclude list: a character beyond Unicode, an empty string ending the list, then garbage.
    put16(record, 20);
    put32(record, 0xFFFFFFFFu);
    put32(record, 0);
    put32(record, 0);
    put32(record, 'z');
    put32(record, 0);
    // Zeroes for the rest of the fixed part: 8 bytes of type sets, 16 of sizes and 96 of dates and
    // spans. Load returning the full size shows that it continues after each list's stated length,
    // not after its terminator.
    record.resize(record.size() + 120, 0);
    auto filter = newFilter();
    EXPECT_EQ(filter->load(record.data(), static_cast<u32>(record.size()), 0), record.size());
    EXPECT_EQ(split(filter->getIncludePattern()), std::vector<std::wstring>{L"ab"});
    EXPECT_EQ(split(filter->getExcludePattern()),
              std::vector<std::wstring>{std::wstring(1, 0xFFFD)});
    EXPECT_EQ(filter->getUsageMask(), 0x3u);
}

TEST(ItemFilterTest, RandomRecordsNeverCrash) {
    auto filter = newFilter();
    filter->addIncludePattern(L"*.c");
    filter->setMinDate(ZtDate::fromSeconds(100), ZT_DATE_ACCESS);
    std::vector<u8> base = saved(filter.get());
    // A fixed seed makes every run produce the same 2000 records, so a failing round can be
    // repeated.
    u32 seed = 12345;
    auto next = [&]() {
        // A linear congruential generator; its low bits repeat with short periods, so the result
        // is taken from the higher ones.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 2000; ++round) {
        std::vector<u8> record = base;
        for (int flips = next() % 6 + 1; flips > 0; --flips)
            record[next() % record.size()] = static_cast<u8>(next());
        // About a third of the rounds also shorten the record, to between 1 byte and its full
        // size. The size is never 0, so 102 is not a valid outcome here.
        u32 size = next() % 3 == 0 ? next() % static_cast<u32>(record.size()) + 1
                                   : static_cast<u32>(record.size());
        auto loaded = newFilter();
        try {
            loaded->load(record.data(), size, 0);
        } catch (const ZtException& e) {
            // Damaged data may be refused only with 104. An exception of another type is not
            // caught here and fails the test.
            EXPECT_TRUE(e.getCode() == 104u) << e.getCode();
            continue;
        }
        // A damaged record that loads must still be usable for matching. All fields are marked
        // present so that whatever limits the changed bytes switched on are evaluated; the verdict
        // itself does not matter.
        ZtStat stat(L"main.c", 0xFFFF);
        (void)loaded->isMatch(stat);
    }
}

}  // namespace
