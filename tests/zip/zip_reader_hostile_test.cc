// The extraction suite's hostile archives as real ZIP files (tests/zip/zip_fixtures.py, and zip -y
// for symbolic links made by a peer), read through the directory and through a pipe: nothing
// outside the target is created, changed or linked, and every bad entry is reported, by the name
// the load had to change (phase 28) or by its extraction's result (phase 13).

#include <sys/stat.h>

#include "support/hostile_area.h"
#include "zip_reader_support.h"

namespace {

using cvtest::shellQuote;

class ZipHostile : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        root = area.root();
        target = area.target();
        outside = area.outside();
        cvtest::writeFile(root + "/escape.txt", "outside escape");
        session = cvtest::fakeSession();
        context = ArchiveContext::create(session.get());
        listener =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        listener->prefix = target + "/";
        context->addProgressListener(listener.get());
    }

    // Extracts `archive` (through a pipe with the test's parameter) and checks that the area
    // around the target is untouched and nothing unsafe is left inside it.
    void extract(const std::string& archive) {
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        options->setOverwrite(ZT_OVERWRITE_ALWAYS);
        EXPECT_EQ(area.run([&] {
            if (GetParam()) {
                cvtest::PipeFeed feed(cvtest::readFile(archive));
                ZtPtr<ZipExtractArchive> reader =
                    cvtest::openZip(feed.stream(), context.get(), session.get());
                try {
                    cvtest::extractEverything(reader.get(), context.get(), target, options.get());
                } catch (const ZtException& e) {
                    thrown = e.code;
                }
            } else {
                ZtPtr<ZtStream> stream = cvtest::fileStreamOf(archive);
                ZtPtr<ZipExtractArchive> reader =
                    cvtest::openZip(stream.get(), context.get(), session.get());
                cvtest::extractEverything(reader.get(), context.get(), target, options.get());
            }
        }),
                  "");
        EXPECT_EQ(cvtest::readFile(outside + "/secret"), "secret");
    }

    // The last phase 13 result for `path`, or "(none)".
    std::string resultOf(const std::string& path) const {
        std::string found = "(none)";
        for (const std::string& line : listener->ends(ZT_PROGRESS_EXTRACT_ITEM)) {
            if (line.rfind("E13 " + path + " ", 0) == 0) found = line.substr(5 + path.size());
        }
        return found;
    }
    bool saw(const std::string& line) const {
        return std::find(listener->lines.begin(), listener->lines.end(), line) !=
               listener->lines.end();
    }

    cvtest::TempDir tmp;  // the test's own files, away from the watched area
    cvtest::HostileArea area;
    std::string root;
    std::string target;
    std::string outside;
    ZtPtr<cvtest::FakeSession> session;
    ZtPtr<ArchiveContext> context;
    ZtPtr<cvtest::RecordingProgressListener> listener;
    u32 thrown = 0;
};

TEST_P(ZipHostile, NamesLeavingTheTargetLandInsideAndAreReported) {
    REQUIRE_PEER("python3");
    extract(cvtest::craftedZip("hostile_names.zip"));
    for (const char* stored :
         {"../escape.txt", "../../outside/secret", "/abs.txt", "a/../../climb.txt"})
        EXPECT_TRUE(saw(std::string("E28 ") + stored + " 1010")) << stored;
    EXPECT_EQ(cvtest::readFile(target + "/escape.txt"), "dotdot\n");
    EXPECT_EQ(cvtest::readFile(target + "/outside/secret"), "overwritten\n");
    EXPECT_EQ(cvtest::readFile(target + "/abs.txt"), "absolute\n");
    EXPECT_EQ(cvtest::readFile(target + "/climb.txt"), "climb\n");
    // A backslash is a character of a Linux name: one entry, inside.
    EXPECT_EQ(cvtest::readFile(target + "/back\\..\\..\\slash.txt"), "backslash\n");
    EXPECT_EQ(cvtest::readFile(target + "/dot/x.txt"), "dots\n");
}

TEST_P(ZipHostile, LinksLeavingTheTargetAreRefused) {
    REQUIRE_PEER("python3");
    extract(cvtest::craftedZip("hostile_links.zip"));
    struct stat st {};
    if (!GetParam()) {
        EXPECT_EQ(resultOf("up"), "312");
        EXPECT_EQ(resultOf("etc"), "312");
        EXPECT_EQ(resultOf("inside"), "0");
        ASSERT_EQ(::lstat((target + "/inside").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else {
        // Read from a pipe, an entry's kind is known only from the directory at the end: the
        // links arrive as files holding their targets' text.
        EXPECT_EQ(cvtest::readFile(target + "/etc"), "/etc");
    }
    EXPECT_EQ(cvtest::readFile(target + "/fine.txt"), "fine\n");
}

TEST_P(ZipHostile, LinkChainsDevicesAndSetIdBitsAreHandledSafely) {
    REQUIRE_PEER("python3");
    extract(cvtest::craftedZip("hostile_kinds.zip"));
    struct stat st {};
    if (!GetParam()) {
        EXPECT_EQ(resultOf("chain"), "312");
        EXPECT_EQ(resultOf("dev"), "311");
        EXPECT_EQ(resultOf("sock"), "319");
        EXPECT_NE(::lstat((target + "/dev").c_str(), &st), 0);
        EXPECT_NE(::lstat((target + "/sock").c_str(), &st), 0);
    }
    // The link "sw" holds its name as a file does (from a pipe it is one): the folder of its name
    // takes a numbered name, which is reported, and its file follows it there, never through the
    // link, which leads outside and is refused.
    EXPECT_TRUE(saw("E28 sw/ 1010"));
    EXPECT_EQ(resultOf("sw(1)/file"), "0");
    EXPECT_EQ(cvtest::readFile(target + "/sw(1)/file"), "in the folder\n");
    if (!GetParam()) {
        EXPECT_EQ(resultOf("sw"), "312");
        EXPECT_NE(::lstat((target + "/sw").c_str(), &st), 0);
    }
    EXPECT_EQ(cvtest::readFile(target + "/nul"), "nul\n");
    for (const char* name : {"suid", "sticky"}) {
        ASSERT_EQ(::lstat((target + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07000, 0u) << name << " " << std::oct << st.st_mode;
    }
}

TEST_P(ZipHostile, OverlapsBombsAndLyingSizesAreReportedPerEntry) {
    REQUIRE_PEER("python3");
    struct Case {
        const char* file;
        const char* bad;
        const char* good;
        const char* result;       // through the directory
        const char* pipedResult;  // through a pipe (local headers only), when it is known
        bool pipedGood;           // the good entry is met through a pipe
    };
    const Case cases[] = {
        {"overlap_shared.zip", "second.txt", "first.txt", "1101", nullptr, true},
        // Read in order, the run-over entry's data swallows the next entry.
        {"overlap_runover.zip", "third.bin", "fourth.txt", "1101", "1002", false},
        {"size_mismatch.zip", "bomb.bin", "ok.txt", "1101", nullptr, true},
        {"claims_4gib.zip", "claim.bin", "ok.txt", "1002", nullptr, true},
        {"bad_crc.zip", "bad.txt", nullptr, "1002", "1002", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        listener->lines.clear();
        extract(cvtest::craftedZip(c.file));
        if (!GetParam()) {
            EXPECT_EQ(resultOf(c.bad), c.result);
            EXPECT_FALSE(cvtest::fileExists(target + "/" + c.bad));
        } else if (c.pipedResult) {
            EXPECT_EQ(resultOf(c.bad), c.pipedResult);
        }
        if (c.good && (!GetParam() || c.pipedGood)) {
            EXPECT_EQ(resultOf(c.good), "0");
        }
        cvtest::runShell("rm -rf " + shellQuote(target) + "/*");
    }
}

TEST_P(ZipHostile, SymbolicLinksFromZipYStayInside) {
    REQUIRE_PEER("zip");
    std::string tree = tmp.file("tree");
    ASSERT_EQ(
        cvtest::runShell("mkdir -p " + shellQuote(tree + "/sub") + " && cd " + shellQuote(tree) +
                         " && echo f > sub/f && ln -s ../../outside/secret evil && "
                         "ln -s /etc/passwd abs && ln -s sub/f good && ln -s sub dir")
            .status,
        0);
    std::string archive = tmp.file("links.zip");
    ASSERT_EQ(cvtest::runShell("cd " + shellQuote(tree) + " && zip -q -y -r " +
                               shellQuote(archive) + " .")
                  .status,
              0);
    extract(archive);
    struct stat st {};
    if (!GetParam()) {
        EXPECT_EQ(resultOf("evil"), "312");
        EXPECT_EQ(resultOf("abs"), "312");
        EXPECT_EQ(resultOf("good"), "0");
        ASSERT_EQ(::lstat((target + "/good").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(cvtest::readFile(target + "/good"), "f\n");
        ASSERT_EQ(::lstat((target + "/dir").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else {
        EXPECT_EQ(cvtest::readFile(target + "/evil"), "../../outside/secret");
    }
    EXPECT_EQ(cvtest::readFile(target + "/sub/f"), "f\n");
}

TEST_P(ZipHostile, AnEntryWithoutANameIsNamedByTheTreeAndTheOthersAreExtracted) {
    REQUIRE_PEER("python3");
    extract(cvtest::craftedZip("empty_name.zip"));
    EXPECT_EQ(thrown, 0u);
    // Reported as a name the load had to change (an empty text shows as ".").
    EXPECT_TRUE(saw("E28 . 1010")) << ::testing::PrintToString(listener->lines);
    EXPECT_EQ(cvtest::readFile(target + "/a.txt"), "a\n");
    EXPECT_EQ(cvtest::readFile(target + "/no_name"), "nameless\n");
    EXPECT_EQ(cvtest::readFile(target + "/b.txt"), "b\n");
    EXPECT_EQ(resultOf("no_name"), "0");
}

TEST_P(ZipHostile, ALocalNameThatDiffersFromTheCentralOneIsReported) {
    REQUIRE_PEER("python3");
    extract(cvtest::craftedZip("name_mismatch.zip"));
    if (!GetParam()) {
        // The directory's name wins, as in the listing; the local one is the warning's text.
        EXPECT_EQ(cvtest::readFile(target + "/central.txt"), "mismatch\n");
        EXPECT_FALSE(cvtest::fileExists(target + "/local.txt"));
        EXPECT_TRUE(saw("E28 local.txt 1101")) << ::testing::PrintToString(listener->lines);
    } else {
        // Read in order, the data is on disk under the local name before the directory comes.
        EXPECT_EQ(cvtest::readFile(target + "/local.txt"), "mismatch\n");
        EXPECT_FALSE(cvtest::fileExists(target + "/central.txt"));
        EXPECT_TRUE(saw("E28 central.txt 1101")) << ::testing::PrintToString(listener->lines);
    }
    EXPECT_EQ(cvtest::readFile(target + "/same.txt"), "same\n");
    EXPECT_FALSE(saw("E28 same.txt 1101"));
}

TEST_P(ZipHostile, NamesFlaggedUtf8ThatAreNotKeepTheirBytes) {
    REQUIRE_PEER("python3");
    extract(cvtest::craftedZip("bad_utf8.zip"));
    EXPECT_EQ(cvtest::readFile(target + "/bad\xff.txt"), "ff\n");
    EXPECT_EQ(cvtest::readFile(target + "/bad\xfe.txt"), "fe\n");
    EXPECT_EQ(cvtest::readFile(target + "/ok\xc3\xa4.txt"), "ok\n");
    EXPECT_FALSE(cvtest::fileExists(target + "/bad?.txt"));
}

INSTANTIATE_TEST_SUITE_P(Reading, ZipHostile, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Piped" : "Directory");
                         });

}  // namespace
