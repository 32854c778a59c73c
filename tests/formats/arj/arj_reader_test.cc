// The ARJ reader against `arj`: archives of every method, volumes, garbled items, self-extractor
// prefixes on either side of the scan limit, a flipped byte, damaged and DOS-host headers, hard
// links; every file we extract equals what `arj x` extracts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "api/zt_sh_link.h"
#include "formats/arj/arj_archive_item.h"
#include "formats/arj/arj_extract.h"
#include "formats/arj/arj_extract_archive.h"
#include "formats/arj/arj_multi_stream.h"
#include "formats/reader_test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace arj_reader_test {
namespace {

const cvtest::FormatFixtures& fixtures() { return cvtest::formatFixtures("arj"); }

ZtPtr<ArjExtractArchive> openArj(const std::string& path, ZtArchiveContext* context) {
    return cvtest::openVolumes<ArjExtractArchive, ArjMultiStream>(path, context, context);
}

// `arj x` of `archive` into `folder` (-v: on through the volumes).
void arjExtract(const std::string& archive, const std::string& folder) {
    cvtest::runShell("mkdir -p " + cvtest::shellQuote(folder));
    cvtest::RunResult r = cvtest::run({"arj", "x", "-v", "-y", archive}, "", folder);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

class ArjReader : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("arj");
        REQUIRE_PEER("python3");
        ASSERT_TRUE(fixtures().ok());
    }
    std::string fixture(const std::string& name) const { return fixtures().file(name); }
    // Opens the damaged fixture `name` with `job`: its load result is 1251, it lists `names`, and
    // extracting it into `ours` fails with 1251 once every listed file is out whole.
    ZtPtr<ArjExtractArchive> expectDamageReported(const std::string& name,
                                                  const std::vector<std::string>& names,
                                                  cvtest::ReaderContext& job,
                                                  const std::string& ours) {
        ZtPtr<ArjExtractArchive> reader = openArj(fixture(name), job.context.get());
        EXPECT_EQ(reader->getLoadResult(), static_cast<u32>(ZT_E_ARJ_ARCHIVE));
        EXPECT_EQ(cvtest::listNames(reader.get()), names);
        EXPECT_EQ(cvtest::errorCode([&] { job.extract(reader.get(), ours); }), ZT_E_ARJ_ARCHIVE);
        EXPECT_EQ(job.failures(), std::vector<std::string>{});
        return reader;
    }
    cvtest::ReaderContext ctx;
};

TEST_F(ArjReader, EveryMethodExtractsAsArjDoes) {
    for (int m = 0; m <= 4; ++m) {
        const std::string name = "m" + std::to_string(m) + ".arj";
        ZtPtr<ArjExtractArchive> reader = openArj(fixture(name), ctx.context.get());
        EXPECT_EQ(cvtest::listNames(reader.get()),
                  (std::vector<std::string>{"dir/", "dir/sub/", "dir/sub/nested.txt", "empty",
                                            "long.txt", "one", "random.bin", "runs.bin"}))
            << name;
        const std::string ours = tmp.file("ours" + std::to_string(m));
        const std::string theirs = tmp.file("arj" + std::to_string(m));
        EXPECT_EQ(ctx.extract(reader.get(), ours), 8u) << name;
        arjExtract(fixture(name), theirs);
        EXPECT_EQ(cvtest::compareTrees(theirs, ours), "") << name;
        EXPECT_EQ(ctx.failures(), std::vector<std::string>{}) << name;
    }
}

TEST_F(ArjReader, ItemsTellMethodSizesAndChecksum) {
    ZtPtr<ArjExtractArchive> reader = openArj(fixture("m1.arj"), nullptr);
    ZtArchiveItem* item = reader->findItem(L"long.txt", ZT_QUERY_ALL);
    ASSERT_NE(item, nullptr);
    ZtString method;
    EXPECT_STREQ(item->getCompressMethodName(method, 0), L"ARJ 1");
    EXPECT_EQ(static_cast<u32>(item->getCompressMethodID()), 255u);
    EXPECT_EQ(item->getSize(), cvtest::readFile(fixtures().file("src/long.txt")).size());
    EXPECT_LT(item->getCompressSize(), item->getSize());
    EXPECT_EQ(item->getCheckSum(),
              cvtest::crc32Of(cvtest::readFile(fixtures().file("src/long.txt"))));
    EXPECT_TRUE(item->getFlags() & ZT_ITEM_COMPRESSED);
    EXPECT_EQ(item->getUsageMask(), 0x1F006Bu);
    // Unix host: the stored mode's permission bits and the time as seconds since 1970.
    EXPECT_EQ(item->getAttributes() >> 16, 0100644u);
    EXPECT_NEAR(static_cast<double>(item->getDate(ZT_DATE_MODIFY).getStdTime64()),
                static_cast<double>(cvtest::modifyTime(fixtures().file("src/long.txt"))), 2.0);
    ZtArchiveItem* stored = reader->findItem(L"random.bin", ZT_QUERY_ALL);
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored->getCompressMethodName(method, 0), L"ARJ 0");
    EXPECT_EQ(static_cast<u32>(stored->getCompressMethodID()), 0u);
}

TEST_F(ArjReader, ItemStreamGivesDataOnlyByCopy) {
    ZtPtr<ArjExtractArchive> reader = openArj(fixture("m2.arj"), nullptr);
    ZtArchiveItem* item = reader->findItem(L"runs.bin", ZT_QUERY_ALL);
    ASSERT_NE(item, nullptr);
    ZtPtr<ZtStream> stream = reader->extractStream(nullptr, item, 0);
    u8 byte;
    EXPECT_EQ(cvtest::errorCode([&] { stream->read(&byte, 1); }), ZT_E_NOT_READABLE);
    EXPECT_TRUE(cvtest::contentOf(reader.get(), item) ==
                cvtest::readFile(fixtures().file("src/runs.bin")));
    // No item: the archive stream, for raw reading only.
    EXPECT_NE(reader->extractStream(nullptr, nullptr, ZT_EXTRACT_RAW).get(), nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { reader->extractStream(nullptr, nullptr, 0); }),
              ZT_E_BAD_ARGUMENT);
}

TEST_F(ArjReader, VolumesListOneFileAndExtractAsArjDoes) {
    ZtPtr<ArjExtractArchive> reader = openArj(fixture("vol/set.arj"), ctx.context.get());
    EXPECT_EQ(cvtest::listNames(reader.get()),
              (std::vector<std::string>{"big.bin", "long.txt", "one"}));
    ZtArchiveItem* big = reader->findItem(L"big.bin", ZT_QUERY_ALL);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->getSize(), 120000u);
    EXPECT_EQ(reader->getSegmentCount(), 3u);
    const std::string ours = tmp.file("ours"), theirs = tmp.file("arj");
    EXPECT_EQ(ctx.extract(reader.get(), ours), 3u);
    arjExtract(fixture("vol/set.arj"), theirs);
    EXPECT_EQ(cvtest::compareTrees(theirs, ours), "");
}

TEST_F(ArjReader, MissingVolumeAsksTheSplitListener) {
    const std::string kept = tmp.file("kept"), moved = tmp.file("moved");
    cvtest::runShell("mkdir -p " + kept + " " + moved + " && cp " + fixture("vol/set.arj") + " " +
                     fixture("vol/set.a01") + " " + kept + " && cp " + fixture("vol/set.a02") +
                     " " + moved);
    // Nobody answers: the volume cannot be had (203).
    ZtPtr<cvtest::RecordingSplitListener> refusing(ztNew<cvtest::RecordingSplitListener>());
    ctx.context->setSplitListener(refusing.get());
    EXPECT_EQ(cvtest::errorCode([&] { openArj(kept + "/set.arj", ctx.context.get()); }),
              ZT_E_SEGMENT_OPEN);
    EXPECT_EQ(refusing->lines, std::vector<std::string>{"need 2 read set.arj " + kept + "/"});
    // The listener points to the folder that holds it.
    ZtPtr<cvtest::RecordingSplitListener> finding(ztNew<cvtest::RecordingSplitListener>());
    finding->need = [&](u32, u32, ZtString& folder) {
        folder = cvtest::wideOf(moved);
        return 0u;
    };
    ctx.context->setSplitListener(finding.get());
    ZtPtr<ArjExtractArchive> reader = openArj(kept + "/set.arj", ctx.context.get());
    EXPECT_EQ(finding->lines.size(), 1u);
    EXPECT_EQ(ctx.extract(reader.get(), tmp.file("out")), 3u);
    EXPECT_TRUE(cvtest::readFile(tmp.file("out/long.txt")) ==
                cvtest::readFile(fixtures().file("src/long.txt")));
    // A cancel ends the operation.
    ZtPtr<cvtest::RecordingSplitListener> cancelling(ztNew<cvtest::RecordingSplitListener>());
    cancelling->need = [](u32, u32, ZtString&) { return u32(ZT_E_CANCEL); };
    ctx.context->setSplitListener(cancelling.get());
    EXPECT_EQ(cvtest::errorCode([&] { openArj(kept + "/set.arj", ctx.context.get()); }),
              ZT_E_CANCEL);
}

TEST_F(ArjReader, VolumeNamesFollowTheArchiveName) {
    struct Case {
        const char* archive;
        const char* volume;
    };
    for (Case c : {Case{"backup.ARJ", "backup.a01"}, Case{"backup.bin", "backup.bin.a01"},
                   Case{"x.arj", "x.a100"}}) {
        cvtest::TempDir dir;
        cvtest::writeFile(dir.file(c.archive), "0");
        cvtest::writeFile(dir.file(c.volume), "1");
        ZtPtr<ArjMultiStream> stream = ArjMultiStream::create(
            nullptr, cvtest::wideOf(dir.file(c.archive)).c_str(), nullptr, ~u64(0), 0);
        const u32 index = std::string(c.volume).find("a100") != std::string::npos ? 100 : 1;
        ZtPtr<ZtStream> volume = stream->loadSplitSegment(index);
        ASSERT_NE(volume.get(), nullptr) << c.archive;
        u8 byte = 0;
        EXPECT_EQ(volume->read(&byte, 1), 1u);
        EXPECT_EQ(byte, '1') << c.archive;
        EXPECT_EQ(stream->loadSplitSegment(2).get(), nullptr) << c.archive;
    }
}

TEST_F(ArjReader, GarbledItemsAreListedAndRefused) {
    ZtPtr<ArjExtractArchive> reader = openArj(fixture("garbled.arj"), ctx.context.get());
    ZtArchiveItem* item = reader->findItem(L"long.txt", ZT_QUERY_ALL);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->getFlags() & ZT_ITEM_ENCRYPTED);
    EXPECT_EQ(cvtest::errorCode([&] { reader->extractStream(nullptr, item, 0); }),
              ZT_E_PASSWORD_DECLINED);
    EXPECT_EQ(ctx.extract(reader.get(), tmp.file("out")), 0u);
    EXPECT_EQ(ctx.failures(), (std::vector<std::string>{"long.txt 11", "one 11"}));
}

TEST_F(ArjReader, SelfExtractorPrefixUpToTheScanLimit) {
    ZtPtr<ArjExtractArchive> reader = openArj(fixture("sfx400k.arj"), nullptr);
    EXPECT_EQ(reader->getRootFolder()->getSfxSize(), 400000u);
    EXPECT_EQ(cvtest::listNames(reader.get()).size(), 8u);
    EXPECT_TRUE(cvtest::contentOf(reader.get(), reader->findItem(L"runs.bin", ZT_QUERY_ALL)) ==
                cvtest::readFile(fixtures().file("src/runs.bin")));
    // Beyond 500000 bytes the archive is not found.
    EXPECT_EQ(cvtest::errorCode([&] { openArj(fixture("sfx600k.arj"), nullptr); }),
              ZT_E_ARJ_ARCHIVE);
}

TEST_F(ArjReader, FlippedByteFailsOnlyItsFile) {
    ZtPtr<ArjExtractArchive> reader = openArj(fixture("crcfail.arj"), ctx.context.get());
    EXPECT_EQ(ctx.extract(reader.get(), tmp.file("out")), 7u);
    EXPECT_EQ(ctx.progress->ends(ZT_PROGRESS_VERIFY_CRC),
              (std::vector<std::string>{"E18 - 0", "E18 - 0", "E18 - 1002", "E18 - 0", "E18 - 0",
                                        "E18 - 0"}));
    EXPECT_EQ(ctx.failures(), std::vector<std::string>{"long.txt 1002"});
    // No damaged file is left as if it were good.
    EXPECT_FALSE(cvtest::fileExists(tmp.file("out/long.txt")));
    EXPECT_TRUE(cvtest::readFile(tmp.file("out/runs.bin")) ==
                cvtest::readFile(fixtures().file("src/runs.bin")));
}

TEST_F(ArjReader, CutArchiveKeepsTheFilesBeforeTheCut) {
    ZtPtr<ArjExtractArchive> reader = openArj(fixture("cut.arj"), ctx.context.get());
    EXPECT_EQ(reader->getLoadResult(), static_cast<u32>(ZT_E_ARJ_ARCHIVE));
    // The last file's header is whole, its data is not: listed, and its extraction fails.
    EXPECT_EQ(cvtest::listNames(reader.get()),
              (std::vector<std::string>{"empty", "long.txt", "one", "random.bin", "runs.bin"}));
    // The extraction ends with the directory's failure once the rest is out.
    EXPECT_EQ(cvtest::errorCode([&] { ctx.extract(reader.get(), tmp.file("out")); }),
              ZT_E_ARJ_ARCHIVE);
    EXPECT_EQ(ctx.failures(), std::vector<std::string>{"runs.bin 405"});
    EXPECT_TRUE(cvtest::readFile(tmp.file("out/long.txt")) ==
                cvtest::readFile(fixtures().file("src/long.txt")));
}

// arj on Linux keeps a hard link as a Unix special entry naming its target: each is linked to the
// target's file, as `arj x` links them, never an empty file.
TEST_F(ArjReader, HardLinksAreLinkedToTheirTargets) {
    ZtPtr<ArjExtractArchive> reader = openArj(fixture("links.arj"), ctx.context.get());
    for (const wchar_t* name : {L"b.txt", L"dir/c.txt"}) {
        ZtArchiveItem* item = reader->findItem(name, ZT_QUERY_ALL);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->getFlags() & ZT_ITEM_LINK);
        auto* link = ztGetInterface<ZtSHLink>(item, ZT_IID_SH_LINK);
        ASSERT_NE(link, nullptr);
        ZtString target;
        EXPECT_EQ(link->getLinkInfo(target), static_cast<u32>(ZT_LINK_HARD));
        EXPECT_EQ(target.toUtf8(), "a.txt");
    }
    const std::string ours = tmp.file("ours"), theirs = tmp.file("arj");
    EXPECT_EQ(ctx.extract(reader.get(), ours), 5u);
    EXPECT_EQ(ctx.failures(), std::vector<std::string>{});
    arjExtract(fixture("links.arj"), theirs);
    EXPECT_EQ(cvtest::compareTrees(theirs, ours, cvtest::kTreeContent | cvtest::kTreeLinkCount),
              "");
    struct stat a {
    }, b{}, c{};
    ASSERT_EQ(::stat((ours + "/a.txt").c_str(), &a), 0);
    ASSERT_EQ(::stat((ours + "/b.txt").c_str(), &b), 0);
    ASSERT_EQ(::stat((ours + "/dir/c.txt").c_str(), &c), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_ino, c.st_ino);
    EXPECT_EQ(cvtest::readFile(ours + "/b.txt"), "linked data\n");
}

// A local header whose CRC fails is reported (the load's result, the extraction's failure once
// the rest is out) and the listing goes on at the next header, as `arj x -jr` recovers them. Links
// whose target was in the damaged header fail, never empty files.
TEST_F(ArjReader, DamagedHeadersAreReportedAndTheListingGoesOn) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::vector<std::string> unlinked;  // links whose target is missing (phase 39)
    } cases[] = {
        {"links-damaged.arj", {"b.txt", "d.txt", "dir/", "dir/c.txt"}, {"E39 - 5", "E39 - 5"}},
        {"m4-damaged.arj",
         {"dir/", "dir/sub/", "dir/sub/nested.txt", "empty", "long.txt", "one", "runs.bin"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cvtest::ReaderContext job;
        const std::string ours = tmp.file(std::string("ours-") + c.name);
        expectDamageReported(c.name, c.names, job, ours);
        EXPECT_EQ(job.progress->ends(ZT_PROGRESS_LINK_TARGET_MISSING), c.unlinked);
        EXPECT_FALSE(cvtest::fileExists(ours + "/b.txt"));
        const std::string theirs = tmp.file(std::string("arj-") + c.name);
        cvtest::runShell("mkdir -p " + cvtest::shellQuote(theirs));
        cvtest::run({"arj", "x", "-y", "-jr", fixture(c.name)}, "", theirs);
        EXPECT_EQ(cvtest::compareTrees(theirs, ours, cvtest::kTreeBytes), "");
    }
}

// Damage where a header must stand. A damaged main header is the archive's load error (the scan
// would find the first file's header in its place and lose that file); a place without a header
// id, the end marker's included, is damage reported once the files are out, and the listing goes
// on at the next header, never an end of the listing as the end marker is. 7zz refuses each, and
// arj each but the damaged main header, where it loses the first file in silence.
TEST_F(ArjReader, DamageWhereAHeaderMustStandIsNeverTheEnd) {
    REQUIRE_PEER("7zz");
    const std::vector<std::string> all = {"dir/",     "dir/sub/", "dir/sub/nested.txt", "empty",
                                          "long.txt", "one",      "random.bin",         "runs.bin"};
    struct Case {
        const char* name;
        bool opens;
        std::vector<std::string> names;
        bool arjFails;
    } cases[] = {
        {"main-damaged.arj", false, {}, false},
        {"no-id-first.arj",
         true,
         {"dir/", "dir/sub/", "dir/sub/nested.txt", "long.txt", "one", "random.bin", "runs.bin"},
         true},
        {"no-id-end.arj", true, all, true},
        {"no-end.arj", true, all, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(cvtest::run({"7zz", "t", fixture(c.name)}).status, 0);
        EXPECT_EQ(cvtest::run({"arj", "t", fixture(c.name)}).status != 0, c.arjFails);
        cvtest::ReaderContext job;
        if (!c.opens) {
            EXPECT_EQ(cvtest::errorCode([&] { openArj(fixture(c.name), job.context.get()); }),
                      ZT_E_ARJ_ARCHIVE);
            continue;
        }
        const std::string ours = tmp.file(std::string("ours-") + c.name);
        expectDamageReported(c.name, c.names, job, ours);
        EXPECT_TRUE(cvtest::readFile(ours + "/runs.bin") ==
                    cvtest::readFile(fixtures().file("src/runs.bin")));
    }
}

// The reader finds its headers by seeking: from a stream that only goes forward it refuses the
// archive rather than list nothing.
TEST_F(ArjReader, AStreamThatOnlyGoesForwardIsRefused) {
    cvtest::expectForwardOnlyRefused(fixture("m1.arj"), ZT_ARCHIVE_ARJ, 8, tmp.path());
}

TEST_F(ArjReader, HeaderSizeLimits) {
    ZtPtr<ArjExtractArchive> reader = openArj(fixture("limits.arj"), nullptr);
    EXPECT_EQ(cvtest::listNames(reader.get()), std::vector<std::string>{"at2600.txt"});
    for (std::string bytes : {std::string(), std::string("\x60")}) {
        cvtest::writeFile(tmp.file("tiny.arj"), bytes);
        EXPECT_EQ(cvtest::errorCode([&] { openArj(tmp.file("tiny.arj"), ctx.context.get()); }),
                  ZT_E_ARJ_ARCHIVE);
    }
    // Reported at the end of phase 10.
    EXPECT_EQ(ctx.progress->ends(ZT_PROGRESS_LOAD_DIRECTORY).back(), "E10 - 1251");
}

TEST_F(ArjReader, DosHostNamesDatesAndAttributes) {
    cvtest::ScopedTimeZone zone("UTC");
    ZtPtr<ArjExtractArchive> reader = openArj(fixture("dos.arj"), ctx.context.get());
    EXPECT_EQ(cvtest::listNames(reader.get()),
              (std::vector<std::string>{"CAF\xC3\xA9.TXT", "DOSDIR/", "DOSDIR/SUB/",
                                        "DOSDIR/SUB/FILE.TXT"}));
    ZtArchiveItem* item = reader->findItem(L"DOSDIR/SUB/FILE.TXT", ZT_QUERY_ALL);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getAttributes(), 0x01B60020u);
    EXPECT_EQ(item->getDate(ZT_DATE_MODIFY).getStdTime64(),
              ZtDate(2024, 3, 15, 13, 45, 20).getStdTime64());
    EXPECT_EQ(ctx.extract(reader.get(), tmp.file("out")), 4u);
    EXPECT_EQ(cvtest::readFile(tmp.file("out/DOSDIR/SUB/FILE.TXT")), "hello from dos\r\n");
    EXPECT_EQ(cvtest::readFile(tmp.file("out/CAF\xC3\xA9.TXT")), "cp437 name\r\n");
}

}  // namespace

namespace {

// The first volume of a set read through a plain stream: there is no next volume to go on in.
TEST_F(ArjReader, FirstVolumeAloneListsWhatItHolds) {
    ZtPtr<ZtStream> memory =
        cvtest::memoryStreamOf(cvtest::readFile(fixtures().file("vol/set.arj")));
    ZtPtr<ArjExtractArchive> reader = ArjExtractArchive::create();
    reader->initialize(cvtest::fakeSession().get(), nullptr, nullptr, nullptr, nullptr);
    reader->initializeStream(memory.get());
    reader->loadDirectory(ctx.context.get());
    EXPECT_EQ(cvtest::listNames(reader.get()), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(reader->getLoadResult(), static_cast<u32>(ZT_E_SEGMENT_OPEN));
    EXPECT_EQ(cvtest::errorCode([&] {
                  cvtest::contentOf(reader.get(), reader->findItem(L"big.bin", ZT_QUERY_ALL));
              }),
              ZT_E_SEGMENT_OPEN);
}

}  // namespace

}  // namespace arj_reader_test
}  // namespace
