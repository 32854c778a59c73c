// Two entries of one archive that reach one path in the tree ("./c" and "c", "e//f" and "e/f", a
// plain ISO 9660 image's folder LICENSE beside its file license): each reader keeps both, the
// later under a name made unique ("c(1)"), and reports that rename with the entry under its stored
// name (phase 28, 1010) before anything is extracted, on the file road and, where the type reads
// in one pass, through a pipe. Each archive is made by a peer.
#include <set>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "engine/archive_context.h"
#include "support/format_reader.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace clashing_entries_test {
namespace {

struct Row {
    const char* name;
    std::vector<const char*> peers;
    const char* file;
    // Run in a folder holding one/ (c, e/f), two/ (the same names, other data), one.tar ("./c",
    // "e//f") and two.tar ("c", "e/f") made by GNU tar, and iso/ (a file license and a folder
    // LICENSE holding z); ARCH is the archive.
    const char* make;
    bool pipe;  // the engine reads the type in one pass, from a pipe too
    // The image holding iso/, whose plain ISO 9660 names are upper case: LICENSE twice.
    bool iso = false;
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

class ClashingEntries : public cvtest::TempDirTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        for (const char* peer : GetParam().peers) REQUIRE_PEER(peer);
        REQUIRE_PEER("tar");
        const std::string work = tmp.file("work");
        const cvtest::RunResult made = cvtest::runShell(
            "mkdir -p " + cvtest::shellQuote(work) + " && cd " + cvtest::shellQuote(work) +
            " && mkdir -p one/e two/e iso/LICENSE && printf 'one\\n' > one/c &&"
            " printf 'f one\\n' > one/e/f && printf 'two, longer\\n' > two/c &&"
            " printf 'f two, longer\\n' > two/e/f && printf 'licence\\n' > iso/license &&"
            " printf 'z\\n' > iso/LICENSE/z && (cd one && tar -cf ../one.tar ./c e//f) &&"
            " (cd two && tar -cf ../two.tar c e/f) && " +
            fill(GetParam().make));
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        expected = tmp.file("expected");
        if (GetParam().iso) {
            expectedRenames = {"LICENSE -> LICENSE(1) 1010"};
            files = {{"LICENSE/Z", "z\n"}, {"LICENSE(1)", "licence\n"}};
        } else {
            expectedRenames = {"c -> c(1) 1010", "e/f -> e/f(1) 1010"};
            files = {{"c", "one\n"},
                     {"c(1)", "two, longer\n"},
                     {"e/f", "f one\n"},
                     {"e/f(1)", "f two, longer\n"}};
        }
        for (const auto& [name, data] : files) {
            ASSERT_EQ(cvtest::runShell("mkdir -p \"$(dirname " +
                                       cvtest::shellQuote(expected + "/" + name) + ")\"")
                          .status,
                      0);
            cvtest::writeFile(expected + "/" + name, data);
        }
        type =
            ztDetectArchiveFile(nullptr, ZtString(archive().c_str(), ZT_ALL, 0).c_str(), nullptr);
        listener =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        // Each rename as "stored -> name in the tree result", from the item it came with.
        listener->onEnd = [this](u32 phase, ZtArchiveItem* item, const std::string& text,
                                 u32 result) {
            if (phase != ZT_PROGRESS_ENTRY_REFUSED) return;
            ZtString name;
            if (item) item->getFullName(name, nullptr, true);
            renames.push_back(text + " -> " + name.toUtf8() + " " + std::to_string(result));
        };
        context->addProgressListener(listener.get());
    }

    std::string archive() const { return tmp.file("work/" + std::string(GetParam().file)); }

    std::string fill(std::string command) const {
        for (size_t at; (at = command.find("ARCH")) != std::string::npos;)
            command.replace(at, 4, cvtest::shellQuote(archive()));
        return command;
    }

    // Opens the archive from its file or a pipe, extracts everything into a folder of its own,
    // and checks the renames reported and the tree on disk.
    void expectBothKept(bool pipe) {
        renames.clear();
        const std::string out = tmp.file(pipe ? "piped" : "out");
        u32 extracted = 0;
        ASSERT_EQ(cvtest::openAndExtract(session.get(), context.get(), archive(), type, pipe, out,
                                         &extracted),
                  0u);
        EXPECT_EQ(std::set<std::string>(renames.begin(), renames.end()), expectedRenames);
        EXPECT_EQ(renames.size(), expectedRenames.size());
        EXPECT_EQ(cvtest::compareTrees(expected, out, cvtest::kTreeBytes), "");
        EXPECT_GE(extracted, files.size());
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingProgressListener> listener;
    std::vector<std::string> renames;
    std::set<std::string> expectedRenames;
    std::vector<std::pair<std::string, std::string>> files;
    std::string expected;
    ZT_ARCHIVE_TYPE type = ZT_ARCHIVE_DETECT;
};

TEST_P(ClashingEntries, EachRenameIsReportedWithItsEntryAndBothAreKept) {
    expectBothKept(false);
    if (GetParam().pipe) expectBothKept(true);
}

const Row kRows[] = {
    Row{"tar_ustar",
        {"tar"},
        "x.tar",
        "tar --format=ustar -cf ARCH -C one ./c e//f && tar --format=ustar -rf ARCH -C two c e/f",
        true},
    Row{"tar_pax",
        {"tar"},
        "x.tar",
        "tar --format=pax -cf ARCH -C one ./c e//f && tar --format=pax -rf ARCH -C two c e/f",
        true},
    Row{"tar_gnu",
        {"tar"},
        "x.tar",
        "tar --format=gnu -cf ARCH -C one ./c e//f && tar --format=gnu -rf ARCH -C two c e/f",
        true},
    Row{"zip", {"bsdtar"}, "x.zip", "bsdtar --format zip -cf ARCH @one.tar @two.tar", false},
    Row{"seven_zip", {"bsdtar"}, "x.7z", "bsdtar --format 7zip -cf ARCH @one.tar @two.tar", false},
    Row{"iso9660_plain", {"genisoimage"}, "x.iso", "genisoimage -quiet -o ARCH iso", false, true},
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Peers, ClashingEntries, ::testing::ValuesIn(kRows), rowName);

// An archive holding one name a thousand and one times: the tree numbers x(1) to x(999) and has no
// name left for the last. That entry is named as failed (1005) when the archive loads and again
// when it is extracted, on every reader and road, where it used to be left out without a word
// while the extraction said nothing of it.
TEST(ClashingEntriesBeyondTheNumbers, TheEntryNoNameIsLeftForIsNamedAsFailed) {
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bsdtar");
    cvtest::TempDir tmp;
    const std::string work = tmp.file("work");
    std::string names;
    for (int i = 0; i < 1001; ++i) names += " x";
    ASSERT_EQ(cvtest::runShell(
                  "mkdir -p " + cvtest::shellQuote(work) + " && cd " + cvtest::shellQuote(work) +
                  " && printf 'same\\n' > x && tar --hard-dereference -cf x.tar" + names +
                  " && bsdtar --format zip -cf x.zip @x.tar &&"
                  " bsdtar --format 7zip -cf x.7z @x.tar")
                  .status,
              0);
    struct Road {
        const char* file;
        bool pipe;
    };
    for (const Road& road :
         {Road{"x.tar", false}, Road{"x.tar", true}, Road{"x.zip", false}, Road{"x.7z", false}}) {
        SCOPED_TRACE(std::string(road.file) + (road.pipe ? " through a pipe" : ""));
        ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
        ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        ZtPtr<cvtest::RecordingProgressListener> listener{
            ztNew<cvtest::RecordingProgressListener>()};
        std::vector<std::string> loaded;  // refusals as the load reports them
        std::vector<std::string> failed;  // failures of the extraction
        const std::string out =
            tmp.file(std::string("out-") + road.file + (road.pipe ? "-pipe" : ""));
        listener->onEnd = [&](u32 phase, ZtArchiveItem*, const std::string& text, u32 result) {
            if (result != ZT_E_SINGLE_ITEM) return;
            if (phase == ZT_PROGRESS_ENTRY_REFUSED) {
                loaded.push_back(text);
            } else {
                failed.push_back(text);
            }
        };
        context->addProgressListener(listener.get());
        const std::string archive = work + "/" + road.file;
        const ZT_ARCHIVE_TYPE type =
            ztDetectArchiveFile(nullptr, ZtString(archive.c_str(), ZT_ALL, 0).c_str(), nullptr);
        cvtest::openAndExtract(session.get(), context.get(), archive, type, road.pipe, out);
        EXPECT_EQ(loaded, std::vector<std::string>{"x"});
        EXPECT_EQ(failed, std::vector<std::string>{out + "/x"});
        const cvtest::RunResult listed =
            cvtest::runShell("ls " + cvtest::shellQuote(out) + " | wc -l");
        EXPECT_EQ(listed.out, "1000\n");
        EXPECT_EQ(cvtest::readFile(out + "/x(999)"), "same\n");
    }
}

}  // namespace
}  // namespace clashing_entries_test
}  // namespace
