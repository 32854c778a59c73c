/*
 * Checks how a compress filter ties an item filter to a compression method, how a profile answers
 * with the method of the first filter that matches a file, and how both are saved to byte records
 * and loaded back. The helpers build the usual inputs: a filter from a name pattern, a stat from a
 * name and size, and a record from an object that can persist itself. Filters come first because a
 * profile's record carries theirs after its own fields. Failures are told apart by code: 102 for a
 * null or zero-size buffer, 104 for a record or buffer that is too short.
 */
#include "compression/compress_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compression/compress_filter.h"
#include "core/zt_exception.h"
#include "support/test_support.h"

namespace {

// sizeMax gives the room to reserve and save returns the bytes it wrote; trimming to that count
// lets callers compare records byte for byte.
std::vector<u8> saved(ZtPersistMemory* object) {
    std::vector<u8> record(object->sizeMax(0));
    u32 n = object->save(record.data(), static_cast<u32>(record.size()), 0);
    record.resize(n);
    return record;
}

// Name and size are what the filters in these tests judge by, so both are set explicitly.
ZtStat file(const wchar_t* name, u64 size) {
    ZtStat stat(name, ZtStat::USE_NAME);
    stat.setAttributes(0x81A40000u);
    stat.setSize(size);
    return stat;
}

// A compress filter choosing `method` for names matching `pattern`.
ZtPtr<ZtCompressFilter> filterFor(const wchar_t* pattern, ZT_COMPRESS_METHOD method, u16 level) {
    // The local pointer goes away on return, so the compress filter has to hold its own reference
    // for the pattern to keep working.
    ZtPtr<ZtItemFilter> items = ztCreateItemFilter();
    items->addIncludePattern(pattern);
    ZtPtr<ZtCompressFilter> filter = ztCreateCompressFilter(items.get());
    filter->setCompressMethod(method, level, 0);
    return filter;
}

// ---- Compress filters ---------------------------------------------------------------------------

TEST(CompressFilterTest, HoldsAnItemFilterAndAMethod) {
    // A null item filter is replaced by a fresh one without criteria (usage mask 0), so
    // getItemFilter can be used without a null check.
    ZtPtr<ZtCompressFilter> empty = ztCreateCompressFilter(nullptr);
    ASSERT_NE(empty->getItemFilter(), nullptr);
    EXPECT_EQ(empty->getCompressMethod(), ZtCompressMethod());
    EXPECT_EQ(empty->getItemFilter()->getUsageMask(), 0u);

    ZtPtr<ZtItemFilter> items = ztCreateItemFilter();
    ZtPtr<ZtCompressFilter> held = ztCreateCompressFilter(items.get());
    EXPECT_EQ(held->getItemFilter(), items.get());
    EXPECT_EQ(static_cast<ZtItemFilter*>(held->getInterface(ZT_IID_ITEM_FILTER)), items.get());
    EXPECT_EQ(static_cast<ZtCompressFilter*>(held->getInterface(ZT_IID_COMPRESS_FILTER)),
              held.get());
    EXPECT_NE(dynamic_cast<ZtPersistMemory*>(held->getInterface(ZT_IID_PERSIST_MEMORY)), nullptr);
    // An interface the object does not offer is answered with null, not with an exception.
    EXPECT_EQ(held->getInterface(ZT_IID_COMPRESS_PROFILE), nullptr);

    held->setItemFilter(nullptr);
    ASSERT_NE(held->getItemFilter(), nullptr);
    // `items` still keeps the old filter alive here, so its address cannot be reused and a
    // different pointer really means a new object.
    EXPECT_NE(held->getItemFilter(), items.get());

    held->setCompressMethod(ZtCompressMethod(ZT_COMPRESS_BZIP2));
    EXPECT_EQ(held->getCompressMethod().getMethodID(), ZT_COMPRESS_BZIP2);
    held->setCompressMethod(ZT_COMPRESS_LZMA, 9, 0);
    EXPECT_EQ(held->getCompressMethod().getMethodID(), ZT_COMPRESS_LZMA);
    EXPECT_EQ(held->getCompressMethod().getLevel(), 9);
}

TEST(CompressFilterTest, RecordIsFormMethodThenItemFilter) {
    ZtPtr<ZtCompressFilter> filter = filterFor(L"*.wav", ZT_COMPRESS_STORE, 0);
    std::vector<u8> record = saved(filter.get());
    std::vector<u8> items = saved(filter->getItemFilter());
    ASSERT_EQ(record.size(), 8 + items.size());
    EXPECT_EQ(filter->sizeMax(0), record.size());
    // The form number 1 as two little-endian bytes, then six bytes for the method, all zero for
    // store with level 0 and options 0. The item filter's own record follows unchanged from byte
    // 8.
    const u8 head[] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(head, head + 8, record.begin()));
    EXPECT_TRUE(std::equal(items.begin(), items.end(), record.begin() + 8));

    ZtPtr<ZtCompressFilter> back = ztCreateCompressFilter(nullptr);
    EXPECT_EQ(back->load(record.data(), static_cast<u32>(record.size()), 0), record.size());
    EXPECT_EQ(back->getCompressMethod(), filter->getCompressMethod());
    EXPECT_TRUE(back->getItemFilter()->isNameMatch(L"song.wav"));
    EXPECT_FALSE(back->getItemFilter()->isNameMatch(L"song.txt"));
}

TEST(CompressFilterTest, OtherFormLeavesDefaults) {
    ZtPtr<ZtCompressFilter> filter = filterFor(L"*.wav", ZT_COMPRESS_STORE, 0);
    ZtItemFilter* before = filter->getItemFilter();
    // Only the two form bytes are consumed, hence the answer 2. The 12 and 9 behind them must not
    // reach the method, which goes back to its default along with a new, empty item filter.
    const u8 record[] = {2, 0, 12, 0, 9, 0, 0, 0};
    EXPECT_EQ(filter->load(record, sizeof record, 0), 2u);
    EXPECT_EQ(filter->getCompressMethod(), ZtCompressMethod());
    EXPECT_NE(filter->getItemFilter(), before);
    EXPECT_EQ(filter->getItemFilter()->getUsageMask(), 0u);
}

TEST(CompressFilterTest, BadBuffersAndShortRecords) {
    ZtPtr<ZtCompressFilter> filter = filterFor(L"*.wav", ZT_COMPRESS_STORE, 0);
    std::vector<u8> record = saved(filter.get());
    // The size of 500 would be ample, so the null pointer alone causes the 102.
    EXPECT_EQ(cvtest::errorCode([&] { filter->save(nullptr, 500, 0); }), 102u);
    EXPECT_EQ(cvtest::errorCode(
                  [&] { filter->save(record.data(), static_cast<u32>(record.size() - 1), 0); }),
              104u);
    EXPECT_EQ(cvtest::errorCode([&] { filter->load(nullptr, 5, 0); }), 102u);
    // The cuts fall both inside the 8-byte head and inside the nested item filter record; either
    // way the caller sees the same 104.
    for (u32 size = 1; size < record.size(); ++size)
        EXPECT_EQ(cvtest::errorCode([&] { filter->load(record.data(), size, 0); }), 104u) << size;
}

// ---- Profiles -----------------------------------------------------------------------------------

TEST(CompressProfileTest, WithoutMatchingFiltersTheDefaultApplies) {
    ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
    EXPECT_EQ(profile->getCompressMethod(), ZtCompressMethod());
    // Comparing addresses shows that without a match the profile returns a reference to its own
    // default method, not to a copy.
    EXPECT_EQ(&profile->getCompressMethod(file(L"a.txt", 10)), &profile->getCompressMethod());
    // The temporary ZtPtr ends with this statement, so the lookups below depend on the profile
    // holding its own reference to the filter.
    profile->addFilter(filterFor(L"*.jpg", ZT_COMPRESS_STORE, 0).get());
    profile->setCompressMethod(ZtCompressMethod(ZT_COMPRESS_BZIP2));
    EXPECT_EQ(profile->getCompressMethod(file(L"a.txt", 10)).getMethodID(), ZT_COMPRESS_BZIP2);
    EXPECT_EQ(profile->getCompressMethod(file(L"a.jpg", 10)).getMethodID(), ZT_COMPRESS_STORE);
}

TEST(CompressProfileTest, FirstMatchingFilterWins) {
    ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
    profile->addFilter(filterFor(L"*.log", ZT_COMPRESS_PPMD, 6).get());
    profile->addFilter(filterFor(L"big.*", ZT_COMPRESS_LZMA, 9).get());
    ZtPtr<ZtCompressFilter> large = ztCreateCompressFilter(nullptr);
    // getItemFilter hands out the live object, so the limit takes effect in place. With no name
    // pattern set, size alone decides whether this filter matches.
    large->getItemFilter()->setMinSize(1000);
    large->setCompressMethod(ZT_COMPRESS_BZIP2, 9, 0);
    profile->addFilter(large.get());
    profile->addFilter(filterFor(L"*", ZT_COMPRESS_STORE, 0).get());

    // Order decides, not how specific a filter is. big.dat fails *.log and stops at big.*;
    // data.bin with 5000 bytes fails both names but passes the minimum of 1000; with 10 bytes it
    // falls through to the catch-all at the end, which would hide the others if it were added
    // first.
    struct Case {
        const wchar_t* name;
        u64 size;
        ZT_COMPRESS_METHOD expected;
    } cases[] = {
        {L"big.log", 5000, ZT_COMPRESS_PPMD},  // the first of three matches
        {L"big.dat", 5000, ZT_COMPRESS_LZMA},
        {L"data.bin", 5000, ZT_COMPRESS_BZIP2},
        {L"data.bin", 10, ZT_COMPRESS_STORE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(profile->getCompressMethod(file(c.name, c.size)).getMethodID(), c.expected)
            << c.name;
}

TEST(CompressProfileTest, IteratorWorksOnASnapshot) {
    ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
    ZtPtr<ZtCompressFilter> a = filterFor(L"a", ZT_COMPRESS_STORE, 0);
    ZtPtr<ZtCompressFilter> b = filterFor(L"b", ZT_COMPRESS_STORE, 0);
    profile->addFilter(a.get());
    profile->addFilter(b.get());
    profile->addFilter(a.get());  // the same filter twice is allowed
    EXPECT_EQ(a->getInterface(ZT_IID_COMPRESS_FILTER) != nullptr, true);
    ZtPtr<ZtCompressFilterIterator> iterator = profile->getFilterIterator();
    // Clearing after the iterator was taken must not affect it: it still yields a, b, a, in the
    // order of adding and with the duplicate.
    profile->clearFilterList();
    EXPECT_EQ(iterator->getInterface(ZT_IID_ITERATOR), nullptr);
    std::vector<ZtCompressFilter*> seen;
    while (ZtPtr<ZtCompressFilter> f = iterator->next()) seen.push_back(f.get());
    EXPECT_EQ(seen, (std::vector<ZtCompressFilter*>{a.get(), b.get(), a.get()}));
    EXPECT_FALSE(iterator->next());
    // Rewinding goes back to the start of the snapshot, although the profile's list is empty by
    // now; a new iterator, as requested below, ends at once.
    iterator->reset();
    EXPECT_EQ(iterator->next().get(), a.get());
    EXPECT_FALSE(profile->getFilterIterator()->next());
    EXPECT_EQ(cvtest::errorCode([&] { profile->addFilter(nullptr); }), 104u);
}

TEST(CompressProfileTest, TwentyByteRecord) {
    ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
    profile->setName(L"abc");
    // Form 1 (2 bytes), name length 6 in bytes (2), "abc" as 16-bit units (6), description length
    // 0 (2), the default method (6) and a filter count of 0 (2): 20 bytes in all.
    const std::vector<u8> expected = {1, 0, 6, 0, 'a', 0, 'b', 0, 'c', 0,
                                      0, 0, 8, 0, 5,   0, 0,   0, 0,   0};
    EXPECT_EQ(profile->sizeMax(0), 20u);
    EXPECT_EQ(saved(profile.get()), expected);

    ZtPtr<ZtCompressProfile> back = ztCreateCompressProfile();
    // Leftovers that load has to remove: the zero description length must overwrite "old", and the
    // zero filter count must empty the list, so loading replaces and does not merge.
    back->setDescription(L"old");
    back->addFilter(filterFor(L"x", ZT_COMPRESS_STORE, 0).get());
    EXPECT_EQ(back->load(expected.data(), 20, 0), 20u);
    EXPECT_STREQ(back->getName(), L"abc");
    EXPECT_STREQ(back->getDescription(), L"");
    EXPECT_EQ(back->getCompressMethod(), ZtCompressMethod());
    EXPECT_FALSE(back->getFilterIterator()->next());
}

TEST(CompressProfileTest, FullRecordRoundTrip) {
    ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
    profile->setName(L"Fotos \U0001F4F7");  // a character outside the 16-bit range takes a pair
    profile->setDescription(L"Bilder speichern, Texte packen");
    profile->setCompressMethod(ZtCompressMethod(ZT_COMPRESS_LZMA));
    profile->addFilter(filterFor(L"*.jpg", ZT_COMPRESS_STORE, 0).get());
    profile->addFilter(filterFor(L"*.txt", ZT_COMPRESS_PPMD, 8).get());
    std::vector<u8> record = saved(profile.get());
    // The length field counts bytes, not characters: 6 units for "Fotos " and 2 for the pair make
    // 8 units, or 16 bytes.
    EXPECT_EQ(record[2] | (record[3] << 8), 2 * 8);  // "Fotos " plus a surrogate pair

    ZtPtr<ZtCompressProfile> back = ztCreateCompressProfile();
    EXPECT_EQ(back->load(record.data(), static_cast<u32>(record.size()), 0), record.size());
    EXPECT_STREQ(back->getName(), L"Fotos \U0001F4F7");
    EXPECT_STREQ(back->getDescription(), L"Bilder speichern, Texte packen");
    EXPECT_EQ(back->getCompressMethod().getMethodID(), ZT_COMPRESS_LZMA);
    EXPECT_EQ(back->getCompressMethod(file(L"a.jpg", 1)).getMethodID(), ZT_COMPRESS_STORE);
    EXPECT_EQ(back->getCompressMethod(file(L"a.txt", 1)).getMethodID(), ZT_COMPRESS_PPMD);
    // Matches neither pattern, so it shows that the profile's default method was restored as well
    // as the filters.
    EXPECT_EQ(back->getCompressMethod(file(L"a.doc", 1)).getMethodID(), ZT_COMPRESS_LZMA);
    // Saving the loaded profile again must give identical bytes, which also covers filter order
    // and fields not compared one by one above.
    EXPECT_EQ(saved(back.get()), record);
}

TEST(CompressProfileTest, OtherFormAnswersTwo) {
    ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
    profile->setName(L"named");
    profile->setCompressMethod(ZtCompressMethod(ZT_COMPRESS_STORE));
    profile->addFilter(filterFor(L"x", ZT_COMPRESS_STORE, 0).get());
    // The name length of 6 exceeds the 2 bytes left, so reading on would throw 104; the answer 2
    // shows that load stops after the form. Name and filters are cleared, but unlike a compress
    // filter the profile keeps its method.
    const u8 record[] = {2, 0, 6, 0, 'a', 0};
    EXPECT_EQ(profile->load(record, sizeof record, 0), 2u);
    EXPECT_STREQ(profile->getName(), L"");
    EXPECT_FALSE(profile->getFilterIterator()->next());
    EXPECT_EQ(profile->getCompressMethod().getMethodID(), ZT_COMPRESS_STORE);  // left as it was
}

TEST(CompressProfileTest, HostileRecords) {
    ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
    EXPECT_EQ(cvtest::errorCode([&] { profile->load(nullptr, 3, 0); }), 102u);
    u8 one = 1;
    EXPECT_EQ(cvtest::errorCode([&] { profile->load(&one, 0, 0); }), 102u);
    // Three bytes would also be too few for a record, so 102 shows that the null check comes
    // before the size check.
    EXPECT_EQ(cvtest::errorCode([&] { profile->save(nullptr, 3, 0); }), 102u);
    // One byte less than the 20 that a profile named "abc" needs.
    u8 small[19];
    profile->setName(L"abc");
    EXPECT_EQ(cvtest::errorCode([&] { profile->save(small, sizeof small, 0); }), 104u);

    // A name longer than the record.
    const u8 longName[] = {1, 0, 0xFF, 0x7F, 'a', 0};
    EXPECT_EQ(cvtest::errorCode([&] { profile->load(longName, sizeof longName, 0); }), 104u);
    // A count of filters the record does not hold; what was read stays.
    ZtPtr<ZtCompressProfile> source = ztCreateCompressProfile();
    source->setName(L"kept");
    source->addFilter(filterFor(L"*.a", ZT_COMPRESS_STORE, 0).get());
    std::vector<u8> record = saved(source.get());
    // Offset of the filter count: form (2), name length (2), "kept" in 16-bit units (8),
    // description length (2) and method (6), so byte 20.
    size_t countAt = 2 + 2 + 8 + 2 + 6;
    record[countAt] = 3;
    EXPECT_EQ(cvtest::errorCode(
                  [&] { profile->load(record.data(), static_cast<u32>(record.size()), 0); }),
              104u);
    // A failed load is not rolled back: the new name and the one filter that was present remain,
    // and only the second of the three announced filters fails. Callers must not expect the old
    // contents after an error.
    EXPECT_STREQ(profile->getName(), L"kept");
    ZtPtr<ZtCompressFilterIterator> it = profile->getFilterIterator();
    EXPECT_TRUE(it->next());
    EXPECT_FALSE(it->next());
    // Every truncation of a good record throws 104.
    record[countAt] = 1;
    // Starts at 1 because an empty buffer is reported as 102. The count is correct again, so the
    // missing bytes are the only cause of failure.
    for (u32 size = 1; size < record.size(); ++size)
        EXPECT_EQ(cvtest::errorCode([&] { profile->load(record.data(), size, 0); }), 104u) << size;
}

}  // namespace
