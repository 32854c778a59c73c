// ZipEntrySpans: the bound every entry's data must end before, and the entries that may not be
// read at all (a second name for one local header, a header at or behind the directory).

#include "zip/zip_entry_spans.h"

#include "support/test_support.h"

namespace {

constexpr u64 kNone = ZipEntrySpans::kNoLimit;

// The bound of the entry, or "refused".
std::string boundOf(const ZipEntrySpans& spans, u32 segment, u64 offset, u64 central) {
    u64 end = 0;
    if (!spans.limit(segment, offset, central, &end)) return "refused";
    return end == kNone ? "none" : std::to_string(end);
}

TEST(ZipEntrySpans, AnEntryEndsBeforeTheNextHeaderOrTheDirectory) {
    ZipEntrySpans spans;
    // Added in directory order, which need not be the order in the archive.
    spans.add(0, 300, 1000);
    spans.add(0, 0, 1046);
    spans.add(0, 100, 1092);
    spans.setDirectoryStart(0, 500);
    spans.seal();
    const struct {
        u64 offset;
        u64 central;
        const char* bound;
    } rows[] = {
        {0, 1046, "100"},       {100, 1092, "300"},
        {300, 1000, "500"},     {500, 2000, "refused"},  // at the directory
        {700, 2000, "refused"},                          // behind it
        {50, 2000, "100"},  // between two entries: the next header bounds it
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.offset);
        EXPECT_EQ(boundOf(spans, 0, row.offset, row.central), row.bound);
    }
}

TEST(ZipEntrySpans, TwoNamesForOneHeaderLeaveItToTheFirst) {
    ZipEntrySpans spans;
    spans.add(0, 0, 1000);
    spans.add(0, 0, 1050);  // a second central header naming the same local header
    spans.add(0, 200, 1100);
    spans.setDirectoryStart(0, 400);
    spans.seal();
    EXPECT_EQ(boundOf(spans, 0, 0, 1000), "200");
    EXPECT_EQ(boundOf(spans, 0, 0, 1050), "refused");
    EXPECT_EQ(boundOf(spans, 0, 200, 1100), "400");
}

TEST(ZipEntrySpans, SegmentsAreBoundedOnTheirOwn) {
    ZipEntrySpans spans;
    spans.add(0, 4, 0);
    spans.add(1, 0, 60);
    spans.add(1, 900, 120);
    spans.setDirectoryStart(2, 10);
    spans.seal();
    // The last entry of a segment runs to the segment's end; the directory bounds only its own
    // segment.
    EXPECT_EQ(boundOf(spans, 0, 4, 0), "none");
    EXPECT_EQ(boundOf(spans, 1, 0, 60), "900");
    EXPECT_EQ(boundOf(spans, 1, 900, 120), "none");
    EXPECT_EQ(boundOf(spans, 2, 10, 200), "refused");
}

TEST(ZipEntrySpans, AnEmptyTableBoundsNothing) {
    ZipEntrySpans spans;
    EXPECT_EQ(boundOf(spans, 0, 0, 0), "none");
    spans.add(0, 100, 0);
    spans.setDirectoryStart(0, 200);
    spans.seal();
    spans.clear();
    EXPECT_EQ(boundOf(spans, 0, 500, 7), "none");
}

}  // namespace
