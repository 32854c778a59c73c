// The LHA reader against jlha and lhasa: jlha's archives of every method and header level, and
// script-made headers jlha does not write (level 0 with the Unix area, level 1 from a Unix host,
// -lh4-, Amiga and MS-DOS hosts, a DOS '\' name, Shift-JIS, padding, links), extract to what
// lhasa extracts, with the dates `stat` shows for lhasa's files; parts, undecoded methods and
// damaged headers and data.
#include <gtest/gtest.h>

#include "formats/lha/lha_archive_item.h"
#include "formats/lha/lha_extract_archive.h"
#include "formats/lha/lha_multi_stream.h"
#include "formats/reader_test_support.h"
#include "streams/checksum_hashes.h"
#include "support/tree_snapshot.h"

namespace {
namespace lha_reader_test {
namespace {

const cvtest::FormatFixtures& fixtures() { return cvtest::formatFixtures("lha"); }

ZtPtr<LhaExtractArchive> openLha(const std::string& path, ZtArchiveContext* context) {
    return cvtest::openVolumes<LhaExtractArchive, LhaMultiStream>(path, context, context);
}

// lhasa's extraction of `archive` into `folder`; lhasa is called by the name its package
// installs (jlha-utils installs a "lha" too).
void lhasaExtract(const std::string& archive, const std::string& folder) {
    cvtest::runShell("mkdir -p " + cvtest::shellQuote(folder));
    cvtest::RunResult r = cvtest::run({"lhasa", "xqf", archive}, "", folder);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// Modification times of every file below `folder`, as `stat` shows them.
std::string times(const std::string& folder) {
    return cvtest::runShell("cd " + cvtest::shellQuote(folder) +
                            " && find . -type f | sort | xargs -r stat -c '%n %Y'")
        .out;
}

class LhaReader : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("jlha");
        REQUIRE_PEER("lhasa");
        REQUIRE_PEER("python3");
        ASSERT_TRUE(fixtures().ok());
    }
    std::string fixture(const std::string& name) const { return fixtures().file(name); }
    // Extracts `name` with us and with lhasa and compares the two trees in `parts` and their
    // times. Entries without a Unix mode get the modes each tool chooses (lhasa 0600, we the
    // usual 0644 less the umask), so modes are compared only where the archive holds them.
    void compareWithLhasa(const std::string& name, u32 expectExtracted,
                          unsigned parts = cvtest::kTreeBytes | cvtest::kTreeLinkTarget) {
        SCOPED_TRACE(name);
        cvtest::ReaderContext c;
        ZtPtr<LhaExtractArchive> reader = openLha(fixture(name), c.context.get());
        const std::string ours = tmp.file("ours-" + name), theirs = tmp.file("lhasa-" + name);
        EXPECT_EQ(c.extract(reader.get(), ours), expectExtracted);
        EXPECT_EQ(c.failures(), std::vector<std::string>{});
        lhasaExtract(fixture(name), theirs);
        EXPECT_EQ(cvtest::compareTrees(theirs, ours, parts), "");
        EXPECT_EQ(times(ours), times(theirs));
    }
};

TEST_F(LhaReader, EveryJlhaMethodAndLevelExtractsAsLhasaDoes) {
    cvtest::ScopedTimeZone zone("Europe/Berlin");
    for (const char* name : {"l0-o5.lzh", "l1-o6.lzh", "l2-o7.lzh", "l2-z.lzh"}) {
        compareWithLhasa(name, 9);
        ZtPtr<LhaExtractArchive> reader = openLha(fixture(name), nullptr);
        EXPECT_EQ(
            cvtest::listNames(reader.get()),
            (std::vector<std::string>{"dir/", "dir/sub/", "dir/sub/nested.txt", "empty", "long.txt",
                                      "one", "random.bin", "runs.bin", "small.txt"}))
            << name;
    }
}

TEST_F(LhaReader, ScriptMadeHeadersExtractAsLhasaDoes) {
    cvtest::ScopedTimeZone zone("America/New_York");
    struct Case {
        const char* name;
        u32 extracted;
        unsigned parts = cvtest::kTreeBytes | cvtest::kTreeLinkTarget;
    };
    for (Case c : {Case{"unix0.lzh", 2},
                   // Every entry of a Unix host's level-1 archive has its mode: those agree too.
                   Case{"unix1.lzh", 3, cvtest::kTreeContent}, Case{"lh4.lzh", 1},
                   Case{"amiga.lzh", 1}, Case{"sjis.lzh", 1}, Case{"padded.lzh", 2}})
        compareWithLhasa(c.name, c.extracted, c.parts);
}

TEST_F(LhaReader, UnixFieldsModesAndUtcTimes) {
    // A Unix time is UTC whatever the zone and the season.
    cvtest::ScopedTimeZone zone("Australia/Sydney");
    ZtPtr<LhaExtractArchive> reader = openLha(fixture("unix1.lzh"), nullptr);
    ZtArchiveItem* item = reader->findItem(L"sub/u1.txt", ZT_QUERY_ALL);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getDate(ZT_DATE_MODIFY).getStdTime64(), 1500000001);
    EXPECT_EQ(item->getAttributes() >> 16, 0100600u);
    ZtStat st;
    st.setUsageMask(0xFFFF);
    item->getStat(st, 0, nullptr);
    EXPECT_EQ(st.getUserID(), 1001u);
    EXPECT_EQ(st.getGroupID(), 1002u);
    // Level 1: the extended headers are not part of the data.
    EXPECT_EQ(item->getCompressSize(), item->getSize());
    ZtString method;
    EXPECT_STREQ(item->getCompressMethodName(method, 0), L"LHA-lh0-");
    ZtPtr<LhaExtractArchive> zero = openLha(fixture("unix0.lzh"), nullptr);
    ZtArchiveItem* level0 = zero->findItem(L"unix0.txt", ZT_QUERY_ALL);
    ASSERT_NE(level0, nullptr);
    EXPECT_EQ(level0->getDate(ZT_DATE_MODIFY).getStdTime64(), 1500000000);
    EXPECT_EQ(level0->getAttributes() >> 16, 0100640u);
}

TEST_F(LhaReader, DosNamesAndAttributes) {
    cvtest::ScopedTimeZone zone("UTC");
    ZtPtr<LhaExtractArchive> reader = openLha(fixture("msdos.lzh"), nullptr);
    EXPECT_EQ(cvtest::listNames(reader.get()),
              (std::vector<std::string>{"DOSDIR/", "DOSDIR/DOSFILE.TXT"}));
    ZtArchiveItem* item = reader->findItem(L"DOSDIR/DOSFILE.TXT", ZT_QUERY_ALL);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getAttributes(), 0x20u);
    EXPECT_EQ(item->getDate(ZT_DATE_MODIFY).getStdTime64(),
              ZtDate(2024, 3, 15, 13, 45, 20).getStdTime64());
}

TEST_F(LhaReader, FoldersAndLinks) {
    cvtest::ReaderContext c;
    ZtPtr<LhaExtractArchive> reader = openLha(fixture("symlink.lzh"), c.context.get());
    EXPECT_EQ(cvtest::listNames(reader.get()),
              (std::vector<std::string>{"dir/", "dir/a.txt", "emptydir/", "link"}));
    ZtArchiveItem* folder = reader->findItem(L"emptydir", ZT_QUERY_ALL);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(static_cast<u32>(folder->getCompressMethodID()), 0u);
    EXPECT_TRUE(folder->getFlags() & ZT_ITEM_FOLDER);
    ZtArchiveItem* link = reader->findItem(L"link", ZT_QUERY_ALL | ZT_QUERY_NO_LINKS);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->getFlags() & ZT_ITEM_LINK);
    EXPECT_EQ(c.extract(reader.get(), tmp.file("out")), 4u);
    EXPECT_EQ(cvtest::runShell("readlink " + tmp.file("out/link")).out, "dir/a.txt\n");
    EXPECT_EQ(cvtest::readFile(tmp.file("out/link")), cvtest::readFile(tmp.file("out/dir/a.txt")));
}

TEST_F(LhaReader, UndecodedMethodsAreListedAndFailWith1277) {
    cvtest::ReaderContext c;
    ZtPtr<LhaExtractArchive> reader = openLha(fixture("methods.lzh"), c.context.get());
    EXPECT_EQ(cvtest::listNames(reader.get()),
              (std::vector<std::string>{"lh1.bin", "lh8.bin", "lzs.bin", "ok.txt"}));
    ZtArchiveItem* item = reader->findItem(L"lh1.bin", ZT_QUERY_ALL);
    ASSERT_NE(item, nullptr);
    try {
        reader->extractStream(nullptr, item, 0);
        ADD_FAILURE() << "no exception";
    } catch (const ZtException& e) {
        EXPECT_EQ(e.code, static_cast<u32>(ZT_E_LHA_METHOD));
        EXPECT_EQ(cvtest::narrowOf(e.message.c_str()), "-lh1-");
    }
    EXPECT_EQ(c.extract(reader.get(), tmp.file("out")), 1u);
    EXPECT_EQ(c.failures(),
              (std::vector<std::string>{"lh1.bin 1277", "lh8.bin 1277", "lzs.bin 1277"}));
}

TEST_F(LhaReader, FlippedByteFailsOnlyItsFile) {
    cvtest::ReaderContext c;
    ZtPtr<LhaExtractArchive> reader = openLha(fixture("crcfail.lzh"), c.context.get());
    EXPECT_EQ(c.extract(reader.get(), tmp.file("out")), 8u);
    EXPECT_EQ(c.failures(), std::vector<std::string>{"long.txt 1002"});
    std::vector<std::string> crc = c.progress->ends(ZT_PROGRESS_VERIFY_CRC);
    EXPECT_EQ(std::count(crc.begin(), crc.end(), "E18 - 1002"), 1);
    EXPECT_FALSE(cvtest::fileExists(tmp.file("out/long.txt")));
}

// A header that fails its check ends the listing: what came before is kept, and the damage is the
// load's result, which the extract job reports once the rest is out.
TEST_F(LhaReader, HeadersThatFailTheirCheckEndTheListing) {
    struct Case {
        const char* name;
        const char* kept;
    } cases[] = {{"badsum.lzh", "first.txt"},
                 {"badcrc.lzh", "first.txt"},
                 // jlha's archives with their second header damaged in its name.
                 {"l0-o5-damaged.lzh", "empty"},
                 {"l2-o7-damaged.lzh", "empty"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZtPtr<LhaExtractArchive> reader = openLha(fixture(c.name), nullptr);
        EXPECT_EQ(cvtest::listNames(reader.get()), std::vector<std::string>{c.kept});
        EXPECT_EQ(reader->getLoadResult(), static_cast<u32>(ZT_E_LHA_ARCHIVE));
        cvtest::ReaderContext job;
        ZtPtr<LhaExtractArchive> again = openLha(fixture(c.name), job.context.get());
        EXPECT_EQ(cvtest::errorCode([&] { job.extract(again.get(), tmp.file(c.name)); }),
                  static_cast<u32>(ZT_E_LHA_ARCHIVE));
        EXPECT_TRUE(cvtest::fileExists(tmp.file(c.name) + "/" + c.kept));
    }
    // A whole archive with its end mark loads without a result.
    ZtPtr<LhaExtractArchive> whole = openLha(fixture("l0-o5.lzh"), nullptr);
    EXPECT_EQ(whole->getLoadResult(), 0u);
    for (std::string bytes : {std::string(), std::string(1, '\0'), std::string("junk")}) {
        cvtest::writeFile(tmp.file("none.lzh"), bytes);
        EXPECT_EQ(cvtest::errorCode([&] { openLha(tmp.file("none.lzh"), nullptr); }),
                  static_cast<u32>(ZT_E_LHA_ARCHIVE));
    }
}

// jlha's archives of each level whose data stops where an entry ends, without the end mark: after
// the first entry, and after the last. Entries may have been lost after such an end, so it is the
// load's result, reported once the entries listed are out. (jlha and 7zz take both as whole.)
TEST_F(LhaReader, DataThatEndsWithoutTheEndMarkIsReported) {
    for (const char* level : {"l0-o5", "l1-o6", "l2-o7"}) {
        ZtPtr<LhaExtractArchive> whole = openLha(fixture(std::string(level) + ".lzh"), nullptr);
        EXPECT_EQ(whole->getLoadResult(), 0u);
        for (const char* kind : {"-cut", "-no-end"}) {
            const std::string name = std::string(level) + kind + ".lzh";
            SCOPED_TRACE(name);
            const bool cut = std::string(kind) == "-cut";
            cvtest::ReaderContext job;
            ZtPtr<LhaExtractArchive> reader = openLha(fixture(name), job.context.get());
            EXPECT_EQ(reader->getLoadResult(), static_cast<u32>(ZT_E_TRUNCATED));
            EXPECT_EQ(cvtest::listNames(reader.get()),
                      cut ? std::vector<std::string>{"empty"} : cvtest::listNames(whole.get()));
            const std::string ours = tmp.file(name);
            EXPECT_EQ(cvtest::errorCode([&] { job.extract(reader.get(), ours); }),
                      static_cast<u32>(ZT_E_TRUNCATED));
            EXPECT_EQ(job.failures(), std::vector<std::string>{});
            EXPECT_TRUE(cvtest::fileExists(ours + "/empty"));
            if (!cut) {
                EXPECT_EQ(cvtest::compareTrees(fixture("src"), ours), "");
            }
        }
    }
}

// Where each member of a whole archive begins, where its headers end and where its data ends,
// walked by the stated sizes: a level-0 or level-1 base header is its size byte and 2 long, a
// level-2 header states its own length; level 1's extended headers follow its base header, each
// ending in the next one's size, and its compressed size counts them.
struct Member {
    size_t start;
    size_t headerEnd;
    size_t end;
};
std::vector<Member> members(const std::string& archive) {
    auto le = [&](size_t at, int width) {
        size_t value = 0;
        for (int i = width; i-- > 0;)
            value = value << 8 | static_cast<unsigned char>(archive[at + static_cast<size_t>(i)]);
        return value;
    };
    std::vector<Member> out;
    for (size_t at = 0; at < archive.size() && archive[at] != 0;) {
        const size_t header =
            archive[at + 20] == 2 ? le(at, 2) : static_cast<unsigned char>(archive[at]) + 2u;
        size_t headerEnd = at + header;
        if (archive[at + 20] == 1) {
            for (size_t next = le(headerEnd - 2, 2); next != 0; next = le(headerEnd - 2, 2))
                headerEnd += next;
        }
        out.push_back({at, headerEnd, at + header + le(at + 7, 4)});
        at = out.back().end;
    }
    return out;
}

// Nothing in an LHA archive counts its entries, so the end mark is what tells its end: data that
// stops before it, at a member boundary, inside a header or inside a member's data, lost what
// followed. Such a copy lists what it holds, with 405 as the load's result, and its extraction
// gives those entries and then fails with 405 (203 where a member's data runs on into a part
// that is not there); the same bytes with the end mark put back load clean.
TEST_F(LhaReader, DataThatStopsBeforeTheEndMarkWasCutShort) {
    for (const char* name : {"l0-o5.lzh", "l1-o6.lzh", "l2-o7.lzh", "l2-z.lzh"}) {
        const std::string archive = cvtest::readFile(fixture(name));
        const std::vector<Member> all = members(archive);
        ASSERT_EQ(all.size(), 9u) << name;
        ASSERT_EQ(all.back().end + 1, archive.size()) << name;
        struct Cut {
            size_t at;
            size_t listed;  // members whose headers are whole
            u32 code;
        };
        const u32 cutShort = ZT_E_TRUNCATED;
        std::vector<Cut> cuts;
        for (size_t i = 0; i < all.size(); ++i) {
            // A member boundary (after the last member: the end mark missing) and a header cut
            // short.
            cuts.push_back({all[i].end, i + 1, cutShort});
            cuts.push_back({all[i].start + 10, i, cutShort});
            cuts.push_back({all[i].headerEnd - 1, i, cutShort});
            // Data cut short runs on into the next part, which is not there.
            if (all[i].end > all[i].headerEnd)
                cuts.push_back({all[i].end - 1, i + 1, ZT_E_SEGMENT_OPEN});
        }
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut.at));
            const std::string kept = tmp.file("cut.lzh"), ended = tmp.file("ended.lzh");
            cvtest::writeFile(kept, archive.substr(0, cut.at));
            cvtest::writeFile(ended,
                              archive.substr(0, all[cut.listed == 0 ? 0 : cut.listed - 1].end) +
                                  std::string(1, '\0'));
            ZtPtr<LhaExtractArchive> whole = openLha(ended, nullptr);
            EXPECT_EQ(whole->getLoadResult(), 0u);
            if (cut.listed == 0) {
                EXPECT_EQ(cvtest::errorCode([&] { openLha(kept, nullptr); }),
                          static_cast<u32>(ZT_E_LHA_ARCHIVE));
                continue;
            }
            ZtPtr<LhaExtractArchive> reader = openLha(kept, nullptr);
            EXPECT_EQ(reader->getLoadResult(), cut.code);
            EXPECT_EQ(cvtest::listNames(reader.get()), cvtest::listNames(whole.get()));
            cvtest::ReaderContext job;
            ZtPtr<LhaExtractArchive> again = openLha(kept, job.context.get());
            const std::string out = tmp.file("out-" + std::to_string(cut.at));
            EXPECT_EQ(cvtest::errorCode([&] { job.extract(again.get(), out); }), cut.code);
            EXPECT_TRUE(cvtest::fileExists(out + "/empty"));
        }
    }
}

// The reader walks its headers by seeking: from a stream that only goes forward it refuses the
// archive rather than list nothing.
TEST_F(LhaReader, AStreamThatOnlyGoesForwardIsRefused) {
    cvtest::expectForwardOnlyRefused(fixture("l2-o7.lzh"), ZT_ARCHIVE_LHA, 9, tmp.path());
}

TEST_F(LhaReader, PartsReadAsOneArchive) {
    cvtest::ReaderContext c;
    ZtPtr<LhaExtractArchive> reader = openLha(fixture("parts/set.lzh"), c.context.get());
    EXPECT_EQ(reader->getSegmentCount(), 3u);
    EXPECT_EQ(cvtest::listNames(reader.get()).size(), 9u);
    EXPECT_EQ(c.extract(reader.get(), tmp.file("out")), 9u);
    EXPECT_EQ(c.failures(), std::vector<std::string>{});
    EXPECT_EQ(cvtest::compareTrees(fixture("src"), tmp.file("out")), "");
}

TEST_F(LhaReader, MissingPartAsksTheSplitListener) {
    const std::string kept = tmp.file("kept"), moved = tmp.file("moved");
    cvtest::runShell("mkdir -p " + kept + " " + moved + " && cp " + fixture("parts/set.lzh") + " " +
                     fixture("parts/set.l01") + " " + kept + " && cp " + fixture("parts/set.l02") +
                     " " + moved);
    cvtest::ReaderContext c;
    ZtPtr<cvtest::RecordingSplitListener> finding(ztNew<cvtest::RecordingSplitListener>());
    finding->need = [&](u32, u32, ZtString& folder) {
        folder = cvtest::wideOf(moved);
        return 0u;
    };
    c.context->setSplitListener(finding.get());
    ZtPtr<LhaExtractArchive> reader = openLha(kept + "/set.lzh", c.context.get());
    EXPECT_EQ(cvtest::listNames(reader.get()).size(), 9u);
    EXPECT_EQ(finding->lines, std::vector<std::string>{"need 2 read set.lzh " + kept + "/"});
    // Nobody answers: what lies before the missing part is listed.
    cvtest::ReaderContext r;
    ZtPtr<cvtest::RecordingSplitListener> refusing(ztNew<cvtest::RecordingSplitListener>());
    r.context->setSplitListener(refusing.get());
    ZtPtr<LhaExtractArchive> partial = openLha(kept + "/set.lzh", r.context.get());
    EXPECT_LT(cvtest::listNames(partial.get()).size(), 9u);
    EXPECT_FALSE(refusing->lines.empty());
}

TEST_F(LhaReader, PartNamesFollowTheArchiveName) {
    struct Case {
        const char* archive;
        const char* part;
    };
    for (Case c : {Case{"data.LZH", "data.l01"}, Case{"data.lha", "data.l01"},
                   Case{"data.bin", "data.bin.l01"}}) {
        cvtest::TempDir dir;
        cvtest::writeFile(dir.file(c.archive), "0");
        cvtest::writeFile(dir.file(c.part), "1");
        ZtPtr<LhaMultiStream> stream = LhaMultiStream::create(
            nullptr, cvtest::wideOf(dir.file(c.archive)).c_str(), nullptr, ~u64(0), 0);
        EXPECT_NE(stream->loadSplitSegment(1).get(), nullptr) << c.archive;
    }
}

TEST_F(LhaReader, ItemStreamGivesDataOnlyByCopy) {
    ZtPtr<LhaExtractArchive> reader = openLha(fixture("l1-o6.lzh"), nullptr);
    ZtArchiveItem* item = reader->findItem(L"runs.bin", ZT_QUERY_ALL);
    ASSERT_NE(item, nullptr);
    ZtPtr<ZtStream> stream = reader->extractStream(nullptr, item, 0);
    u8 byte;
    EXPECT_EQ(cvtest::errorCode([&] { stream->read(&byte, 1); }), ZT_E_NOT_READABLE);
    EXPECT_TRUE(cvtest::contentOf(reader.get(), item) ==
                cvtest::readFile(fixtures().file("src/runs.bin")));
    // Raw: the compressed bytes.
    ZtPtr<ZtStream> raw = reader->extractStream(nullptr, item, ZT_EXTRACT_RAW);
    std::string packed(static_cast<size_t>(item->getCompressSize()) + 10, '\0');
    EXPECT_EQ(ztStreamReadFully(raw.get(), packed.data(), static_cast<u32>(packed.size())),
              item->getCompressSize());
}

}  // namespace

namespace {

// The entries' check: CRC-16/ARC (reflected 0xA001, from 0, no inversion).
TEST(LhaChecksum, Crc16OfTheCheckString) {
    ZtPtr<Crc16Hash> hash = Crc16Hash::create(3);
    hash->calculate("123456789", 9);
    ZtBuffer value;
    hash->getHashValue(value);
    const u8* p = static_cast<const u8*>(value.getData());
    EXPECT_EQ(p[0] | p[1] << 8, 0xBB3D);
}

}  // namespace

}  // namespace lha_reader_test
}  // namespace
