// ZipEntrySpans: the bound every entry's data must end before, and the entries that may not be
// read at all (a second name for one local header, a header at or behind the directory); whether
// the segments of a split set join where the entries say they do.

#include "zip/zip_entry_spans.h"

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/zt_persist.h"
#include "support/stub_streams.h"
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

// The segment files of a set (a missing one: no value), as one stream of segment-relative
// positions. A segment that is not there cannot be opened: 203, as the set's stream throws.
class SegmentFiles : public cvtest::StreamStub {
public:
    explicit SegmentFiles(std::vector<std::optional<std::string>> segments)
        : segments_(std::move(segments)) {}
    u32 read(void* buffer, u32 length) override {
        const std::string& bytes = *segments_[current_];
        const u64 n = std::min<u64>(length, bytes.size() - std::min<u64>(bytes.size(), at_));
        std::memcpy(buffer, bytes.data() + at_, n);
        at_ += n;
        return static_cast<u32>(n);
    }
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override {
        if (segment != ZT_SEGMENT_CURRENT) {
            if (segment >= segments_.size() || !segments_[segment])
                throw ZtException(ZT_E_SEGMENT_OPEN);
            current_ = segment;
        }
        const u64 size = segments_[current_]->size();
        at_ = static_cast<u64>(offset) + (direction == ZT_SEEK_END       ? size
                                          : direction == ZT_SEEK_CURRENT ? at_
                                                                         : 0);
        return static_cast<i64>(at_);
    }
    u32 getSegment() override { return current_; }
    u32 getSegmentCount() override { return static_cast<u32>(segments_.size()); }

private:
    std::vector<std::optional<std::string>> segments_;
    u32 current_ = 0;
    u64 at_ = 0;
};

// An entry of a made-up set: a local header with a one-octet name (and a Zip64 field when
// `zip64` is set), then its stored bytes, then a data descriptor of `descriptor` octets (0: none;
// 12 and 20 without its signature, 16 and 24 with it, 20 and 24 with 64-bit sizes; any other
// length: the signature and filler). The descriptor holds the entry's CRC-32 and sizes, the CRC-32
// one off when `wrongCrc` is set; `stray` octets follow it.
struct MadeEntry {
    u64 stored;
    u32 descriptor;
    bool zip64 = false;
    bool wrongCrc = false;
    u32 stray = 0;
    u16 flags = 0;
};

u32 crcOf(size_t index) { return 0xC0DE0000u + static_cast<u32>(index); }
u64 sizeOf(const MadeEntry& entry) { return entry.stored * 3; }

// The entries one after the other behind the split marker, then the directory (100 octets),
// cut into segments of `segment` octets; the table the directory would give, sealed.
struct MadeSet {
    std::vector<std::optional<std::string>> segments;
    ZipEntrySpans spans;
};

std::string descriptorOf(const MadeEntry& entry, size_t index) {
    std::string bytes;
    auto put = [&](u64 value, int octets) {
        for (int i = 0; i < octets; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    const u32 d = entry.descriptor;
    if (d != 0 && d != 12 && d != 16 && d != 20 && d != 24)
        return std::string("PK\x07\x08", 4) + std::string(d - 4, 'c');
    if (d == 16 || d == 24) put(0x08074B50, 4);
    if (d != 0) {
        put(crcOf(index) + (entry.wrongCrc ? 1 : 0), 4);
        put(entry.stored, d >= 20 ? 8 : 4);
        put(sizeOf(entry), d >= 20 ? 8 : 4);
    }
    return bytes + std::string(entry.stray, 's');
}

MadeSet makeSet(const std::vector<MadeEntry>& entries, u64 segment) {
    std::string bytes = "PK\x07\x08";
    std::vector<u64> starts;
    for (size_t i = 0; i < entries.size(); ++i) {
        const MadeEntry& entry = entries[i];
        starts.push_back(bytes.size());
        const u16 extra = entry.zip64 ? 20 : 0;
        std::string header(31 + extra, '\0');
        u8* h = reinterpret_cast<u8*>(header.data());
        ztPutLE32(h, 0x04034B50);
        ztPutLE16(h + 6, entry.flags);
        ztPutLE16(h + 26, 1);
        ztPutLE16(h + 28, extra);
        header[30] = 'n';
        if (entry.zip64) {
            ztPutLE16(h + 31, 0x0001);
            ztPutLE16(h + 33, 16);
            ztPutLE64(h + 35, sizeOf(entry));
            ztPutLE64(h + 43, entry.stored);
        }
        bytes += header + std::string(entry.stored, 'd') + descriptorOf(entry, i);
    }
    const u64 directory = bytes.size();
    bytes += std::string(100, 'D');
    MadeSet set;
    for (u64 at = 0; at < bytes.size(); at += segment)
        set.segments.push_back(bytes.substr(at, segment));
    for (size_t i = 0; i < entries.size(); ++i)
        set.spans.add(static_cast<u32>(starts[i] / segment), starts[i] % segment, i * 50,
                      entries[i].stored, entries[i].descriptor != 0, crcOf(i), sizeOf(entries[i]));
    set.spans.setDirectoryStart(static_cast<u32>(directory / segment), directory % segment);
    set.spans.seal();
    return set;
}

// What checkJoins answers, or the code it throws.
u32 joins(const MadeSet& set) {
    ZtPtr<SegmentFiles> stream(ztNew<SegmentFiles>(set.segments));
    return cvtest::errorCode([&] {
        if (const u32 code = set.spans.checkJoins(stream.get())) throw ZtException(code);
    });
}

// The entries that checkJoins names as not joining, as "segment:offset:code" in order.
std::string breaksOf(const MadeSet& set) {
    ZtPtr<SegmentFiles> stream(ztNew<SegmentFiles>(set.segments));
    std::vector<ZipEntrySpans::Break> breaks;
    set.spans.checkJoins(stream.get(), &breaks);
    std::string out;
    for (const ZipEntrySpans::Break& broken : breaks)
        out += (out.empty() ? "" : ";") + std::to_string(broken.segment) + ":" +
               std::to_string(broken.offset) + ":" + std::to_string(broken.code);
    return out;
}

// An entry that runs on from its segment into the next ones ends, by the sizes of the segments it
// fills, exactly where the next entry or the directory starts. A segment cut short moves that end
// behind the next start (405), and so does a cut that leaves no room for a local header; a
// segment that is not there gives its code (203). A segment that grew, or bytes put inside an
// entry, leave bytes that no entry holds before the next start, or move the next local header
// away from where the directory puts it (1101), an octet as much as many, and 4 octets as much as
// 3000 where the entry crossing them ends in a descriptor. A data descriptor counts with the form
// its entry gives it (20 or 24 octets behind a Zip64 field, 12 or 16 otherwise, the longer with
// its signature) and holds the directory's CRC-32 and sizes; the room it would fill decides
// nothing, and a stored size no set holds runs past the next start rather than round to a small
// end.
TEST(ZipEntrySpans, TheSegmentsOfASplitSetJoinWhereTheEntriesSay) {
    // In 400-octet segments: the second entry starts in segment 0, fills segments 1 and 2 and
    // ends where the third starts in segment 3; the third, with its descriptor, runs on into
    // segment 4, where the fourth and the directory follow it.
    const std::vector<MadeEntry> entries = {{300, 0}, {1000, 0}, {250, 16}, {50, 0}};
    const MadeSet sound = makeSet(entries, 400);
    ASSERT_EQ(sound.segments.size(), 5u);
    EXPECT_EQ(joins(sound), 0u);
    struct Row {
        const char* what;
        std::function<void(MadeSet&)> change;
        u32 expected;
    };
    const std::vector<Row> rows = {
        {"segment 0 less its last octet", [](MadeSet& set) { set.segments[0]->pop_back(); },
         ZT_E_TRUNCATED},
        {"segment 1, which the entry fills, less its last octet",
         [](MadeSet& set) { set.segments[1]->pop_back(); }, ZT_E_TRUNCATED},
        {"segment 3 less more octets than a descriptor's signature",
         [](MadeSet& set) { set.segments[3]->resize(390); }, ZT_E_TRUNCATED},
        {"segment 3 cut before the third entry's header",
         [](MadeSet& set) { set.segments[3]->resize(150); }, ZT_E_TRUNCATED},
        {"segment 2 missing", [](MadeSet& set) { set.segments[2].reset(); }, ZT_E_SEGMENT_OPEN},
        {"segment 0 grown by an octet", [](MadeSet& set) { set.segments[0]->push_back('x'); },
         ZT_E_ZIP_LOCAL_HEADER},
        {"segment 1, which the entry fills, grown by an octet",
         [](MadeSet& set) { set.segments[1]->push_back('x'); }, ZT_E_ZIP_LOCAL_HEADER},
        {"segment 3 grown by 3000 octets", [](MadeSet& set) { set.segments[3]->append(3000, 'x'); },
         ZT_E_ZIP_LOCAL_HEADER},
        {"an octet put inside the first entry, which ends in its segment",
         [](MadeSet& set) { set.segments[0]->insert(100, 1, 'x'); }, ZT_E_ZIP_LOCAL_HEADER},
        {"an octet put inside the second entry's part in segment 2",
         [](MadeSet& set) { set.segments[2]->insert(100, 1, 'x'); }, ZT_E_ZIP_LOCAL_HEADER},
        {"an octet put inside the third entry's part in segment 3",
         [](MadeSet& set) { set.segments[3]->insert(300, 1, 'x'); }, ZT_E_ZIP_LOCAL_HEADER},
        {"an octet taken out of the third entry's part in segment 4",
         [](MadeSet& set) { set.segments[4]->erase(0, 1); }, ZT_E_ZIP_LOCAL_HEADER},
        // The room of a descriptor of another form, which the descriptor's values fill.
        {"segment 3, where the third entry's data runs on, grown by 4 octets",
         [](MadeSet& set) { set.segments[3]->append(4, 'x'); }, ZT_E_ZIP_LOCAL_HEADER},
        {"segment 3 less its last 4 octets", [](MadeSet& set) { set.segments[3]->resize(396); },
         ZT_E_TRUNCATED},
        {"4 octets put inside the third entry's part in segment 3",
         [](MadeSet& set) { set.segments[3]->insert(300, 4, 'x'); }, ZT_E_ZIP_LOCAL_HEADER},
        {"segment 3 grown by 8 octets", [](MadeSet& set) { set.segments[3]->append(8, 'x'); },
         ZT_E_ZIP_LOCAL_HEADER},
        {"segment 3 less its last 8 octets", [](MadeSet& set) { set.segments[3]->resize(392); },
         ZT_E_TRUNCATED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MadeSet set = makeSet(entries, 400);
        row.change(set);
        EXPECT_EQ(joins(set), row.expected);
    }
    // Each form of a descriptor as its entry makes it, and descriptors that are not their
    // entry's: a flag without a descriptor, or a descriptor the flag does not announce, leaves
    // the bytes unaccounted for.
    const struct {
        const char* what;
        MadeEntry third;
        bool flagged;
        u32 expected;
    } descriptors[] = {
        {"12 octets", {250, 12}, true, 0},
        {"16 octets with its signature", {250, 16}, true, 0},
        {"20 octets behind a Zip64 field", {250, 20, true}, true, 0},
        {"24 octets with its signature behind a Zip64 field", {250, 24, true}, true, 0},
        {"16 octets of zeros behind a masked header", {250, 16, false, false, 0, 0x2000}, true, 0},
        {"16 octets without a flag", {250, 16}, false, ZT_E_ZIP_LOCAL_HEADER},
        {"none with a flag", {250, 0}, true, ZT_E_TRUNCATED},
        {"28 octets", {250, 28}, true, ZT_E_ZIP_LOCAL_HEADER},
        {"8 octets", {250, 8}, true, ZT_E_TRUNCATED},
        {"16 octets and 4 behind them", {250, 16, false, false, 4}, true, ZT_E_ZIP_LOCAL_HEADER},
        {"20 octets without a Zip64 field", {250, 20}, true, ZT_E_ZIP_LOCAL_HEADER},
        {"24 octets without a Zip64 field", {250, 24}, true, ZT_E_ZIP_LOCAL_HEADER},
        {"12 octets behind a Zip64 field", {250, 12, true}, true, ZT_E_TRUNCATED},
        {"16 octets behind a Zip64 field", {250, 16, true}, true, ZT_E_TRUNCATED},
        {"16 octets with another CRC-32", {250, 16, false, true}, true, ZT_E_ZIP_LOCAL_HEADER},
        {"12 octets with another CRC-32", {250, 12, false, true}, true, ZT_E_ZIP_LOCAL_HEADER},
    };
    for (const auto& row : descriptors) {
        SCOPED_TRACE(row.what);
        std::vector<MadeEntry> made = entries;
        made[2] = row.third;
        MadeSet set = makeSet(made, 400);
        if (row.third.flags & 0x2000) {
            // A masked header keeps the values out of the descriptor too.
            std::string& segment = *set.segments[4];
            const size_t values = segment.find(std::string("PK\x07\x08", 4)) + 4;
            ASSERT_LT(values, segment.size());
            segment.replace(values, 12, std::string(12, '\0'));
        }
        if (row.flagged != (row.third.descriptor != 0)) {
            // The table as a directory with the other flag would give it.
            set.spans.clear();
            u64 at = 4;
            for (size_t i = 0; i < made.size(); ++i) {
                set.spans.add(static_cast<u32>(at / 400), at % 400, i * 50, made[i].stored,
                              i == 2 ? row.flagged : made[i].descriptor != 0, crcOf(i),
                              sizeOf(made[i]));
                at += 31 + made[i].stored + made[i].descriptor;
            }
            set.spans.setDirectoryStart(static_cast<u32>(at / 400), at % 400);
            set.spans.seal();
        }
        EXPECT_EQ(joins(set), row.expected);
    }
    MadeSet huge = makeSet(entries, 400);
    huge.spans.clear();
    huge.spans.add(0, 4, 0, ~u64(0) - 5, false);
    huge.spans.add(3, 166, 50, 10, false);
    huge.spans.setDirectoryStart(4, 144);
    huge.spans.seal();
    EXPECT_EQ(joins(huge), u32(ZT_E_TRUNCATED));
}

// Every entry is counted past the first that does not join, and each one that does not is named:
// the entry whose bytes the sizes of the segments do not give, and where bytes put in moved a
// local header, the entry in front of it as well, whose counted bytes now hold them.
TEST(ZipEntrySpans, EachEntryThatDoesNotJoinIsNamed) {
    // The entries start at 0:4, 0:335, 3:166 (its descriptor in segment 4) and 4:63.
    const std::vector<MadeEntry> entries = {{300, 0}, {1000, 0}, {250, 16}, {50, 0}};
    const struct {
        const char* what;
        std::function<void(MadeSet&)> change;
        const char* named;
    } rows[] = {
        {"sound", [](MadeSet&) {}, ""},
        {"segment 1, which the second entry fills, grown by an octet",
         [](MadeSet& set) { set.segments[1]->push_back('x'); }, "0:335:1101"},
        {"an octet put inside the first entry",
         [](MadeSet& set) { set.segments[0]->insert(100, 1, 'x'); }, "0:4:1101;0:335:1101"},
        {"segment 0 grown by an octet and segment 3 by 4",
         [](MadeSet& set) {
             set.segments[0]->push_back('x');
             set.segments[3]->append(4, 'x');
         },
         "0:335:1101;3:166:1101"},
        {"segment 3 less its last 4 octets", [](MadeSet& set) { set.segments[3]->resize(396); },
         "3:166:405"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        MadeSet set = makeSet(entries, 400);
        row.change(set);
        EXPECT_EQ(breaksOf(set), row.named);
    }
}

}  // namespace
