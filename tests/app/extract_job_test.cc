// The extract job, offscreen, through the real engine: the naming rules, where an archive goes
// (next to itself, into a new folder named after it, into a given folder), the " copy" names of
// clashes on disk, archives the peers made, hostile archives (the whole area around the target is
// watched, single-entry ones extracted next to themselves too) and files that are no archive.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/process_archive.h"
#include "app/result_text.h"
#include "app/string_conversion.h"
#include "app_test_support.h"
#include "core/library_loader.h"
#include "formats/rar/rar_helper_backend.h"
#include "support/hostile_area.h"
#include "support/recording_listener.h"
#include "support/scoped_fat_volume.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {

using cvtest::run;
using cvtest::runShell;

TEST(NamingRules, FileAndFolderNames) {
    const struct {
        const char* name;
        const char* file;
        const char* folder;
    } rows[] = {
        {"a.txt", "a copy.txt", "a.txt copy"},
        {"a copy.txt", "a copy 2.txt", "a copy.txt copy"},
        {"a copy 2.txt", "a copy 3.txt", "a copy 2.txt copy"},
        {"a 5.txt", "a 5 copy.txt", "a 5.txt copy"},
        {"photo 2019.jpg", "photo 2019 copy.jpg", "photo 2019.jpg copy"},
        {"photo copy 9.jpg", "photo copy 10.jpg", "photo copy 9.jpg copy"},
        {"a", "a copy", "a copy"},
        {"a copy", "a copy 2", "a copy 2"},
        {"a copy 2", "a copy 3", "a copy 3"},
        {"a.b", "a copy.b", "a.b copy"},
        {"2019.txt", "2019 copy.txt", "2019.txt copy"},
        {".profile", ".profile copy", ".profile copy"},
        {"/d/v1.2/readme", "/d/v1.2/readme copy", "/d/v1.2/readme copy"},
        {"/d/data", "/d/data copy", "/d/data copy"},
        {"/d/report copy 41.txt", "/d/report copy 42.txt", "/d/report copy 41.txt copy"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ProcessArchive::incrementFileName(std::string(row.name)), row.file);
        EXPECT_EQ(ProcessArchive::incrementFolderName(std::string(row.name)), row.folder);
        const std::string n = row.name;
        EXPECT_EQ(ProcessArchive::incrementFileName(std::wstring(n.begin(), n.end())),
                  std::wstring(row.file, row.file + std::string(row.file).size()));
    }
}

TEST(ExtractTarget, WithoutAGivenFolder) {
    const struct {
        const char* archive;
        u32 top;
        const char* target;
    } rows[] = {
        {"/d/one.zip", 1, "/d"},
        {"/d/two.zip", 2, "/d/two"},
        {"/x.zip", 1, "/"},
        {"/d/archive.tar.gz", 3, "/d/archive.tar"},
        {"/d/.hidden", 2, "/d/.hidden"},
        {"/d/v1.2/noext", 0, "/d/v1.2/noext"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ProcessArchive::defaultExtractTarget(row.archive, row.top), row.target)
            << row.archive;
    }
}

class ExtractJob : public cvtest::TempDirTest {
protected:
    void SetUp() override { session = ztCreateSession(nullptr, nullptr); }

    // A tree to archive: files, a nested folder and an empty one.
    std::string makeTree(const std::string& name) {
        const std::string root = tmp.file(name);
        EXPECT_EQ(runShell("mkdir -p '" + root + "/sub/deeper' '" + root + "/empty'").status, 0);
        cvtest::writeFile(root + "/a.txt", "alpha\n");
        cvtest::writeFile(root + "/sub/b.bin", cvtest::randomString(70000, 5));
        cvtest::writeFile(root + "/sub/deeper/c.txt", std::string(3000, 'c'));
        return root;
    }
    // `zip -r` of `entries` (relative to `folder`) as `zip` (folder-relative names).
    void zipIn(const std::string& folder, const std::string& zip, const std::string& entries) {
        const cvtest::RunResult r =
            runShell("cd '" + folder + "' && zip -q -r '" + zip + "' " + entries);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    ZtPtr<ZtSession> session;
};

// One top-level entry (a file or a folder) goes next to the archive; more go into a new folder
// named after it, the next " copy" name while one exists; a given folder takes the entries
// directly.
TEST_F(ExtractJob, TargetRules) {
    REQUIRE_PEER("zip");
    const std::string src = makeTree("src");
    const std::string d = tmp.file("d");
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    zipIn(src, d + "/one.zip", "a.txt");
    zipIn(src, d + "/folder.zip", "sub");
    zipIn(src, d + "/two.zip", "a.txt sub");

    JobResult r = apptest::runExtract(session.get(), d + "/one.zip");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.target, d);
    EXPECT_EQ(cvtest::readFile(d + "/a.txt"), "alpha\n");
    // The one folder such an archive holds is the folder the result names, under the name it
    // got when its own was taken.
    r = apptest::runExtract(session.get(), d + "/folder.zip");
    EXPECT_EQ(r.target, d + "/sub");
    EXPECT_EQ(cvtest::compareTrees(src + "/sub", d + "/sub", cvtest::kTreeBytes), "");
    r = apptest::runExtract(session.get(), d + "/folder.zip");
    EXPECT_EQ(r.target, d + "/sub copy");
    EXPECT_EQ(cvtest::compareTrees(src + "/sub", d + "/sub copy", cvtest::kTreeBytes), "");
    EXPECT_EQ(wordResult(r).text.toStdString(),
              "2 file(s) and 2 folder(s) from folder.zip were unzipped to " + d +
                  "/sub copy (1 written under another name: " + d + "/sub as sub copy)");

    for (const char* expected : {"two", "two copy", "two copy 2"}) {
        r = apptest::runExtract(session.get(), d + "/two.zip");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.target, d + "/" + expected);
        EXPECT_EQ(r.cntError, 0);
        EXPECT_EQ(r.cntTotal, 5);  // a.txt, sub, sub/b.bin, sub/deeper, sub/deeper/c.txt
        EXPECT_EQ(cvtest::readFile(r.target + "/a.txt"), "alpha\n");
    }
    // A name taken by a file counts as taken too.
    cvtest::writeFile(d + "/two copy 3", "a file");
    r = apptest::runExtract(session.get(), d + "/two.zip");
    EXPECT_EQ(r.target, d + "/two copy 4");

    const std::string given = tmp.file("given");
    ASSERT_EQ(::mkdir(given.c_str(), 0755), 0);
    for (const char* zip : {"/one.zip", "/two.zip"}) {
        r = apptest::runExtract(session.get(), d + zip, given);
        EXPECT_EQ(r.target, given);
    }
    EXPECT_TRUE(cvtest::fileExists(given + "/a.txt"));
    EXPECT_TRUE(cvtest::fileExists(given + "/a copy.txt"));  // the second a.txt
    EXPECT_TRUE(cvtest::fileExists(given + "/sub/b.bin"));
    EXPECT_FALSE(cvtest::fileExists(given + "/two"));
}

// Clashes on disk: the incoming item takes the next free " copy" name; what was there stays.
TEST_F(ExtractJob, RenameRules) {
    REQUIRE_PEER("zip");
    const std::string src = tmp.file("src");
    ASSERT_EQ(runShell("mkdir -p '" + src + "/a.b'").status, 0);
    for (const char* name :
         {"a.txt", "a 5.txt", "photo 2019.jpg", "photo copy 9.jpg", "a.b/in.txt"})
        cvtest::writeFile(src + "/" + name, std::string("new ") + name);
    zipIn(src, tmp.file("clash.zip"), "a.txt 'a 5.txt' 'photo 2019.jpg' 'photo copy 9.jpg' a.b");
    const std::string target = tmp.file("target");
    ASSERT_EQ(runShell("mkdir -p '" + target + "/a.b'").status, 0);
    for (const char* name : {"a.txt", "a copy.txt", "a copy 2.txt", "a 5.txt", "photo 2019.jpg",
                             "photo copy 9.jpg", "a.b/in.txt"})
        cvtest::writeFile(target + "/" + name, "old");
    const JobResult r = apptest::runExtract(session.get(), tmp.file("clash.zip"), target);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.cntError, 0);
    const struct {
        const char* name;
        const char* content;
    } expected[] = {
        {"a copy 3.txt", "new a.txt"},
        {"a 5 copy.txt", "new a 5.txt"},
        {"photo 2019 copy.jpg", "new photo 2019.jpg"},
        {"photo copy 10.jpg", "new photo copy 9.jpg"},
        {"a.b copy/in.txt", "new a.b/in.txt"},
        {"a.txt", "old"},
        {"a copy 2.txt", "old"},
        {"photo copy 9.jpg", "old"},
        {"a.b/in.txt", "old"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(cvtest::readFile(target + "/" + e.name), e.content) << e.name;
    // The result names each entry with the name it got, however many names were taken first.
    std::vector<std::string> renamed;
    for (const RenamedEntry& entry : r.renamed)
        renamed.push_back(lastPathComponent(entry.from) + " -> " + lastPathComponent(entry.to) +
                          (entry.folder ? "/" : ""));
    std::sort(renamed.begin(), renamed.end());
    EXPECT_EQ(renamed, (std::vector<std::string>{"a 5.txt -> a 5 copy.txt", "a.b -> a.b copy/",
                                                 "a.txt -> a copy 3.txt",
                                                 "photo 2019.jpg -> photo 2019 copy.jpg",
                                                 "photo copy 9.jpg -> photo copy 10.jpg"}));
}

// Onto a file system that ignores case (a FAT volume), entries whose names differ only in case
// clash: each later one is written under the next " copy" name, and the result names it.
TEST_F(ExtractJob, OntoAVolumeThatIgnoresCaseTheResultNamesTheRenamedEntries) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("fusefat");
    REQUIRE_PEER("mkfs.vfat");
    const cvtest::ScopedFatVolume volume(tmp.file("fat.img"), tmp.file("fat"));
    if (!volume.mounted()) GTEST_SKIP() << "no FAT volume can be mounted through FUSE here";
    const std::string src = tmp.file("src");
    ASSERT_EQ(runShell("mkdir -p '" + src + "/Dir' '" + src + "/dir'").status, 0);
    cvtest::writeFile(src + "/A.txt", "upper\n");
    cvtest::writeFile(src + "/a.txt", "lower\n");
    cvtest::writeFile(src + "/Dir/x", "x\n");
    cvtest::writeFile(src + "/dir/y", "y\n");
    zipIn(src, tmp.file("cases.zip"), "A.txt a.txt Dir dir");
    const JobResult r = apptest::runExtract(session.get(), tmp.file("cases.zip"), volume.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.cntError, 0);
    ASSERT_EQ(r.renamed.size(), 2u);
    std::vector<std::string> renamed;
    for (const RenamedEntry& entry : r.renamed) {
        EXPECT_EQ(entry.from.rfind(volume.path() + "/", 0), 0u) << entry.from;
        renamed.push_back(lastPathComponent(entry.from) + " -> " + lastPathComponent(entry.to));
    }
    // Which of the two spellings comes first is the archive's order.
    const std::regex file("([Aa])\\.txt -> \\1 copy\\.txt"), folder("([Dd]ir) -> \\1 copy");
    EXPECT_TRUE((std::regex_match(renamed[0], file) && std::regex_match(renamed[1], folder)) ||
                (std::regex_match(renamed[0], folder) && std::regex_match(renamed[1], file)))
        << renamed[0] << " " << renamed[1];
    const std::string text = wordResult(r).text.toStdString();
    EXPECT_NE(text.find(" (2 written under another name: "), std::string::npos) << text;
    EXPECT_EQ(wordResult(r).title.toStdString(), kTitleSuccess);
}

// A split set made by zip -s unzips from any of its segments' names, its segments found beside the
// one opened, in upper case too (as DOS tools and FAT volumes name them); a segment that is missing
// fails the job with the engine's code, and the result names its file.
TEST_F(ExtractJob, SplitSetsFromAnySegment) {
    REQUIRE_PEER("zip");
    const std::string src = makeTree("src");
    cvtest::writeFile(src + "/more.bin", cvtest::randomString(70000, 6));
    const std::string sets = tmp.file("sets");
    ASSERT_EQ(::mkdir(sets.c_str(), 0755), 0);
    const cvtest::RunResult made = runShell(
        "cd '" + src + "' && zip -q -0 -r -s 64k '" + sets + "/lower.zip' . && cd '" + sets +
        "' && for x in zip z01 z02; do cp lower.$x gap.$x; done && rm gap.z01 && "
        "for x in zip z01 z02; do X=$(echo $x | tr a-z A-Z); cp lower.$x UPPER.$X; done");
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_FALSE(cvtest::fileExists(sets + "/lower.z03"));
    const struct {
        const char* opened;
        const char* folder;
    } rows[] = {{"lower.zip", "lower"},
                {"lower.z01", "lower copy"},
                {"lower.z02", "lower copy 2"},
                {"UPPER.ZIP", "UPPER"},
                {"UPPER.Z01", "UPPER copy"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.opened);
        const JobResult r = apptest::runExtract(session.get(), sets + "/" + row.opened);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.cntError, 0);
        EXPECT_EQ(r.archive, sets + "/" + row.opened);
        EXPECT_EQ(r.target, sets + "/" + row.folder);
        EXPECT_EQ(cvtest::compareTrees(src, r.target, cvtest::kTreeBytes), "");
    }
    // What the entries before and after the gap gave is left on disk, and the result counts it
    // as it is there.
    for (const char* opened : {"gap.zip", "gap.z02"}) {
        SCOPED_TRACE(opened);
        const JobResult r = apptest::runExtract(session.get(), sets + "/" + opened);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.cause, OutsideCause::ArchiveMissing);
        EXPECT_EQ(r.causePath, sets + "/gap.z01");
        const std::string text = wordResult(r).text.toStdString();
        const std::string failed = "Unable to unzip " + std::string(opened) + ": the file " + sets +
                                   "/gap.z01 does not exist (status " + std::to_string(r.status) +
                                   "). ";
        EXPECT_EQ(text.substr(0, failed.size()), failed);
        ASSERT_TRUE(r.left.known);
        EXPECT_GT(r.left.files, 0);
        EXPECT_EQ(runShell("find '" + r.target + "' -type f | wc -l").out,
                  std::to_string(r.left.files) + "\n");
        EXPECT_EQ(runShell("find '" + r.target + "' -mindepth 1 -type d | wc -l").out,
                  std::to_string(r.left.folders) + "\n");
        EXPECT_NE(text.find(" were left in " + r.target), std::string::npos) << text;
    }
}

// What an extraction's result says became of each entry, on every road that reports it: the
// failures (damaged data, a link refused as unsafe, files skipped without a passphrase), the
// warnings (names that led out of the folder), the names the load changed (a ZIP archive read by
// its directory and by its local headers, a tar archive and a compressed one; files and a
// folder), and failed split sets (a middle segment missing, only the first two segments, an
// upper-case set missing its last one, opened by its first segment and by a middle one, a lower-
// case set missing a middle and its last one, a segment name that is not there at all). Each row
// checks the status, the title, the text and what is left on disk beside the archive.
TEST_F(ExtractJob, ResultsNameWhatBecameOfEachEntry) {
    REQUIRE_PEER("python3");
    REQUIRE_PEER("zip");
    const std::string fixtures = tmp.file("fixtures");
    ASSERT_TRUE(apptest::makeResultFixtures(fixtures));
    const struct Row {
        const char* what;
        std::string prepare;  // shell, in the row's folder ($F: the fixtures)
        const char* opened;
        bool skipPassphrases;
        i64 status;
        const char* title;
        std::string text;               // {d}: the row's folder
        std::vector<std::string> left;  // new on disk, sorted, folders with a trailing '/'
    } rows[] = {
        {"damaged entries",
         "cp $F/bad.zip .",
         "bad.zip",
         false,
         0,
         kTitleWarning,
         "Only 3 of 5 file(s) from bad.zip were unzipped to {d}/bad with 0 warning(s): 2 file(s) "
         "were damaged (f2.bin, f4.bin)",
         {"bad/", "bad/f1.bin", "bad/f3.bin", "bad/f5.bin"}},
        {"a load's renames, by the directory",
         "cp $F/dup.zip .",
         "dup.zip",
         false,
         0,
         kTitleSuccess,
         "6 file(s) and 1 folder(s) from dup.zip were unzipped to {d}/d (4 written under another "
         "name, as the archive holds the name more than once: d/a.txt as a(1).txt; d/a.txt as "
         "a(2).txt; d/b.txt as b(1).txt; and 1 more)",
         {"d/", "d/a(1).txt", "d/a(2).txt", "d/a.txt", "d/b(1).txt", "d/b.txt", "d/c", "d/c(1)/"}},
        {"a load's renames, by the local headers",
         "cp $F/nocd.zip .",
         "nocd.zip",
         false,
         ZT_E_TRUNCATED,
         kTitleError,
         "Unsupported or invalid archive nocd.zip, status: 405. 3 file(s) and 1 folder(s) were "
         "left in {d}/d (2 written under another name, as the archive holds the name more than "
         "once: d/a.txt as a(1).txt; d/c/ as c(1))",
         {"d/", "d/a(1).txt", "d/a.txt", "d/c", "d/c(1)/"}},
        {"a load's renames, tar",
         "cp $F/dup.tar .",
         "dup.tar",
         false,
         0,
         kTitleSuccess,
         "2 file(s) from dup.tar were unzipped to {d}/d (1 written under another name, as the "
         "archive holds the name more than once: d/a.txt as a(1).txt)",
         {"d/", "d/a(1).txt", "d/a.txt"}},
        {"a load's renames, compressed tar",
         "cp $F/dup.tgz .",
         "dup.tgz",
         false,
         0,
         kTitleSuccess,
         "2 file(s) from dup.tgz were unzipped to {d}/d (1 written under another name, as the "
         "archive holds the name more than once: d/a.txt as a(1).txt)",
         {"d/", "d/a(1).txt", "d/a.txt"}},
        {"names that lead out of the folder",
         "cp $F/climbing.zip .",
         "climbing.zip",
         false,
         0,
         kTitleWarning,
         "3 file(s) from climbing.zip were unzipped to {d}/climbing with 2 warning(s): 2 name(s) "
         "leading out of the folder were written inside it (../up.txt as up.txt, b/../../c.txt as "
         "c.txt)",
         {"climbing/", "climbing/a.txt", "climbing/c.txt", "climbing/up.txt"}},
        {"a link out of the folder",
         "cp $F/links.zip .",
         "links.zip",
         false,
         0,
         kTitleWarning,
         "Only 2 of 3 file(s) from links.zip were unzipped to {d}/t with 0 warning(s): 1 file(s) "
         "were refused as unsafe (up)",
         {"t/", "t/in.txt", "t/ok"}},
        {"encrypted files skipped",
         "cp $F/locked.zip .",
         "locked.zip",
         true,
         0,
         kTitleError,
         "No files were unzipped from locked.zip: no passphrase was given for 2 file(s) (s/a.txt, "
         "s/b.txt)",
         {}},
        {"a split set with a middle segment missing",
         "cp $F/set/p.* . && rm p.z03",
         "p.zip",
         false,
         ZT_E_SEGMENT_OPEN,
         kTitleError,
         "Unable to unzip p.zip: the file {d}/p.z03 does not exist (status 203). 32 file(s) and 2 "
         "folder(s) were left in {d}/tree, 1 of them cut short (big1.bin)",
         {"tree/", "tree/big1.bin", "tree/big2.bin", "tree/sub/", "tree/sub/f1.txt"}},
        {"a split set of its first two segments",
         "cp $F/set/p.zip $F/set/p.z01 .",
         "p.zip",
         false,
         ZT_E_SEGMENT_OPEN,
         kTitleError,
         "Unable to unzip p.zip: the file {d}/p.z02 does not exist (status 203). Nothing was left "
         "on disk",
         {}},
        {"an upper-case set missing its last segment, by its first",
         "for x in $F/set/p.z*; do n=${x##*/p.}; cp $x UP.$(echo $n | tr a-z A-Z); done && "
         "rm UP.ZIP",
         "UP.Z01",
         false,
         ZT_E_SEGMENT_OPEN,
         kTitleError,
         "Unable to unzip UP.Z01: the file {d}/UP.ZIP does not exist (status 203)",
         {}},
        {"an upper-case set missing its last segment, by a middle one",
         "for x in $F/set/p.z*; do n=${x##*/p.}; cp $x UP.$(echo $n | tr a-z A-Z); done && "
         "rm UP.ZIP",
         "UP.Z07",
         false,
         ZT_E_SEGMENT_OPEN,
         kTitleError,
         "Unable to unzip UP.Z07: the file {d}/UP.ZIP does not exist (status 203)",
         {}},
        {"a set missing a middle and its last segment",
         "cp $F/set/p.* . && rm p.zip p.z03",
         "p.z05",
         false,
         ZT_E_SEGMENT_OPEN,
         kTitleError,
         "Unable to unzip p.z05: the file {d}/p.z03 does not exist (status 203)",
         {}},
        {"a segment name that does not exist",
         "true",
         "nothere.z01",
         false,
         ZT_E_FILE_NOT_FOUND,
         kTitleError,
         "Unable to unzip nothere.z01: the file {d}/nothere.z01 does not exist (status 302)",
         {}},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string d = tmp.file("row" + std::to_string(++number));
        ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
        const cvtest::RunResult prepared =
            runShell("cd '" + d + "' && F='" + fixtures + "' && " + row.prepare);
        ASSERT_EQ(prepared.status, 0) << prepared.err;
        // What is there before: the archive's own files.
        const std::string list = "cd '" + d +
                                 "' && find . -mindepth 1 \\( -type d -printf '%P/\\n' \\) -o "
                                 "-printf '%P\\n' | sort";
        const std::string before = runShell(list).out;
        ZtPtr<cvtest::ScriptedPasswordListener> passwords(
            ztNew<cvtest::ScriptedPasswordListener>());
        passwords->script = {{"", 1}, {"", 1}};  // Skip, for each file
        const JobResult r = apptest::runExtract(session.get(), d + "/" + row.opened, std::nullopt,
                                                row.skipPassphrases ? passwords.get() : nullptr);
        EXPECT_EQ(r.status, row.status);
        const ResultText words = wordResult(r);
        EXPECT_EQ(words.title.toStdString(), row.title);
        EXPECT_EQ(words.text.toStdString(), std::regex_replace(row.text, std::regex("\\{d\\}"), d));
        std::vector<std::string> left;
        std::istringstream after(runShell(list).out);
        for (std::string line; std::getline(after, line);)
            if (before.find(line + "\n") == std::string::npos) left.push_back(line);
        // The split set's 30 small files are checked by their count.
        std::vector<std::string> shown;
        i64 smallFiles = 0;
        for (const std::string& path : left) {
            if (path.rfind("tree/sub/f", 0) == 0 && path != "tree/sub/f1.txt") {
                ++smallFiles;
                continue;
            }
            shown.push_back(path);
        }
        EXPECT_EQ(shown, row.left);
        if (std::string(row.what).find("middle segment missing") != std::string::npos) {
            EXPECT_EQ(smallFiles, 29);
            // Kept as far as it was written, and only so far.
            struct stat st;
            ASSERT_EQ(::lstat((d + "/tree/big1.bin").c_str(), &st), 0);
            EXPECT_GT(st.st_size, 0);
            EXPECT_LT(st.st_size, 1 << 20);
            EXPECT_EQ(cvtest::readFile(d + "/tree/big1.bin"),
                      cvtest::readFile(fixtures + "/src/tree/big1.bin").substr(0, st.st_size));
        }
    }
}

// Two jobs at once over archives of the same names: into one given folder, and next to the
// archives (each with several top entries, so each reserves a folder named after its archive).
// Every item arrives every time, under a " copy" name where the other job took the name first; a
// file larger than what is held in memory (written without a name and named at the end) and a
// folder are among them. Many rounds, since who takes a name first changes from run to run.
TEST_F(ExtractJob, TwoJobsAtOnceLoseNothing) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("tar");
    const std::string src = tmp.file("src");
    ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((src + "/d").c_str(), 0755), 0);
    cvtest::writeFile(src + "/n.txt", "n\n");
    cvtest::writeFile(src + "/r.bin", cvtest::randomString(1500000, 9));
    cvtest::writeFile(src + "/d/in.txt", "in\n");
    // A symbolic link, made once the files are in place.
    ASSERT_EQ(::symlink("n.txt", (src + "/l").c_str()), 0);
    const std::string archives = tmp.file("archives");
    ASSERT_EQ(::mkdir(archives.c_str(), 0755), 0);
    // The same names in both, so the two jobs wanting the same folder name is the rule. ZIP goes
    // the item by item road, tar the road of archives read in one pass.
    const std::vector<std::vector<std::string>> pairs = {{"/a.zip", "/a.zi"}, {"/a.tar", "/a.ta"}};
    for (const std::string& zip : pairs[0]) zipIn(src, archives + zip, "-y n.txt r.bin d l");
    for (const std::string& tar : pairs[1])
        ASSERT_EQ(
            runShell("cd '" + src + "' && tar cf '" + archives + tar + "' n.txt r.bin d l").status,
            0);
    auto files = [](const std::string& root) {
        return runShell("cd '" + root + "' && find . -type f -o -type l | LC_ALL=C sort").out;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::string given = tmp.file("given" + std::to_string(round));
        ASSERT_EQ(::mkdir(given.c_str(), 0755), 0);
        for (const bool intoGiven : {true, false}) {
            std::vector<std::unique_ptr<apptest::JobRun>> runs;
            for (const std::string& name : pairs[round % 2]) {
                runs.push_back(apptest::makeJob(session.get()));
                std::optional<std::string> target;
                if (intoGiven) target = given;
                runs.back()->job->extract(archives + name, target);
            }
            for (auto& run : runs) {
                const JobResult r = apptest::finish(*run);
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.cntError, 0);
                EXPECT_EQ(r.cntTotal, 5);  // n.txt, r.bin, d, d/in.txt, l
            }
        }
        // Each copy whole: the data of the large file, whichever name it got.
        EXPECT_EQ(files(given),
                  "./d copy/in.txt\n./d/in.txt\n./l\n./l copy\n./n copy.txt\n./n.txt\n./r "
                  "copy.bin\n./r.bin\n");
        for (const char* name : {"/l", "/l copy"})
            EXPECT_EQ(cvtest::runShell("readlink '" + given + name + "'").out, "n.txt\n") << name;
        for (const char* name : {"/r.bin", "/r copy.bin"})
            EXPECT_EQ(cvtest::readFile(given + name), cvtest::readFile(src + "/r.bin")) << name;
        // The folders named after the archives: "a" for both, the later one "a copy".
        for (const char* folder : {"/a", "/a copy"}) {
            EXPECT_EQ(files(archives + folder), "./d/in.txt\n./l\n./n.txt\n./r.bin\n") << folder;
            runShell("rm -rf '" + archives + folder + "'");
        }
    }
}

// Archives that Info-ZIP's zip, 7-Zip and GNU tar wrote extract to the tree they were made of.
TEST_F(ExtractJob, PeerArchivesRoundTrip) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("tar");
    REQUIRE_PEER("diff");
    const std::string src = makeTree("tree");
    const struct {
        const char* name;
        std::string command;
    } makers[] = {
        {"infozip.zip", "cd '" + src + "' && zip -q -r '" + tmp.file("infozip.zip") + "' ."},
        {"sevenzip.zip",
         "cd '" + src + "' && 7zz a -tzip -bd '" + tmp.file("sevenzip.zip") + "' . > /dev/null"},
        {"gnutar.tar.gz", "cd '" + src + "' && tar czf '" + tmp.file("gnutar.tar.gz") + "' ."},
        {"gnutar.tar.bz2", "cd '" + src + "' && tar cjf '" + tmp.file("gnutar.tar.bz2") + "' *"},
    };
    for (const auto& m : makers) {
        SCOPED_TRACE(m.name);
        ASSERT_EQ(runShell(m.command).status, 0);
        const JobResult r = apptest::runExtract(session.get(), tmp.file(m.name));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.cntError, 0);
        EXPECT_EQ(r.cntWarning, 0);
        const cvtest::RunResult diff = run({"diff", "-r", src, r.target});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    }
}

// Hostile archives leave nothing outside the target (the whole watched area is compared), their
// bad entries count as failed items, and single-entry ones extracted next to themselves are held
// inside the archive's folder by the engine alone.
TEST_F(ExtractJob, HostileArchivesStayInside) {
    REQUIRE_PEER("python3");
    const std::string fixtures = tmp.file("fixtures");
    const cvtest::RunResult made =
        run({"python3", cvtest::sourceDir() + "/tests/zip/zip_fixtures.py", fixtures});
    ASSERT_EQ(made.status, 0) << made.err;
    const struct {
        const char* name;
        bool failures;
    } sets[] = {
        {"hostile_names.zip", false}, {"hostile_links.zip", true}, {"hostile_kinds.zip", true}};
    for (const auto& set : sets) {
        SCOPED_TRACE(set.name);
        cvtest::HostileArea area;
        JobResult r;
        EXPECT_EQ(area.run([&] {
            r = apptest::runExtract(session.get(), fixtures + "/" + set.name, area.target());
        }),
                  "");
        EXPECT_EQ(r.status, 0);
        if (set.failures) {
            EXPECT_GT(r.cntError, 0);
        }
        EXPECT_EQ(cvtest::readFile(area.outside() + "/secret"), "secret");
    }

    // One entry each: extracted next to the archive, which lies in the target folder.
    const char* script =
        "import sys, zipfile\n"
        "def one(path, name, data, link=False):\n"
        "    with zipfile.ZipFile(path, 'w') as z:\n"
        "        info = zipfile.ZipInfo(name)\n"
        "        if link:\n"
        "            info.create_system = 3\n"
        "            info.external_attr = 0o120777 << 16\n"
        "        z.writestr(info, data)\n"
        "d = sys.argv[1]\n"
        "one(d + '/dotdot.zip', '../escape.txt', 'dotdot')\n"
        "one(d + '/deep.zip', '../../outside/secret', 'overwritten')\n"
        "one(d + '/absolute.zip', '/abs.txt', 'absolute')\n"
        "one(d + '/link.zip', 'up', '../outside', True)\n"
        "one(d + '/linkabs.zip', 'etc', '/etc', True)\n";
    const std::string singles = tmp.file("singles");
    ASSERT_EQ(::mkdir(singles.c_str(), 0755), 0);
    ASSERT_EQ(run({"python3", "-c", script, singles}).status, 0);
    for (const char* name : {"dotdot.zip", "deep.zip", "absolute.zip", "link.zip", "linkabs.zip"}) {
        SCOPED_TRACE(name);
        cvtest::HostileArea area;
        const std::string archive = area.target() + "/" + name;
        cvtest::writeFile(archive, cvtest::readFile(singles + "/" + name));
        JobResult r;
        EXPECT_EQ(area.run([&] { r = apptest::runExtract(session.get(), archive); }), "");
        EXPECT_EQ(r.status, 0);
        // The one folder the trimmed name leaves ("outside") is the folder the result names.
        EXPECT_EQ(r.target, area.target() + (std::string(name) == "deep.zip" ? "/outside" : ""));
        EXPECT_EQ(cvtest::readFile(area.outside() + "/secret"), "secret");
        if (std::string(name).rfind("link", 0) == 0) {
            EXPECT_EQ(r.cntError, 1);
        }
    }
}

// Entries the engine refused (a name that climbs out or is empty, a local header that names
// another entry) are the result's warnings, also when the refusal came while the archive opened:
// the job does not end as a plain success.
TEST_F(ExtractJob, RefusedEntriesAreWarnings) {
    REQUIRE_PEER("python3");
    const std::string fixtures = tmp.file("fixtures");
    const cvtest::RunResult made =
        run({"python3", cvtest::sourceDir() + "/tests/zip/zip_fixtures.py", fixtures});
    ASSERT_EQ(made.status, 0) << made.err;
    const char* script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('a.txt', 'a')\n"
        "    z.writestr('../up.txt', 'up')\n"
        "    z.writestr('b/../../c.txt', 'c')\n";
    ASSERT_EQ(run({"python3", "-c", script, fixtures + "/climbing.zip"}).status, 0);
    const struct {
        const char* archive;
        i64 warnings;
    } rows[] = {{"name_mismatch.zip", 1}, {"climbing.zip", 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.archive);
        const std::string out = tmp.file(std::string("out-") + row.archive);
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        const JobResult r = apptest::runExtract(session.get(), fixtures + "/" + row.archive, out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.cntWarning, row.warnings);
        const ResultText words = wordResult(r);
        EXPECT_EQ(words.title.toStdString(), kTitleWarning);
        EXPECT_NE(
            words.text.toStdString().find(" with " + std::to_string(row.warnings) + " warning(s)"),
            std::string::npos)
            << words.text.toStdString();
    }
}

// Without the UnRAR library (Debian's non-free component) a RAR job ends with 103, and its
// notification says which package to install and from where; no folder is left behind.
TEST_F(ExtractJob, ARarJobWithoutTheLibraryNamesItsPackage) {
    const std::string rar = cvtest::sharedDir() + "/fixtures/rar/rar5_stored.rar";
    if (!cvtest::fileExists(rar)) {
        if (cvtest::underCi()) FAIL() << "RAR fixtures missing under CI: " << rar;
        GTEST_SKIP() << "RAR fixtures missing: " << rar;
    }
    const std::string d = tmp.file("d");
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    cvtest::writeFile(d + "/stored.rar", cvtest::readFile(rar));
    ZtLibraryLoader::of(ZtLibraryId::unrar).setSonamesForTests({"libcindervox-none.so.5"});
    const JobResult r = apptest::runExtract(session.get(), d + "/stored.rar");
    ZtLibraryLoader::of(ZtLibraryId::unrar).setSonamesForTests({});
    EXPECT_EQ(r.status, ZT_E_NOT_AVAILABLE);
    const ResultText words = wordResult(r);
    EXPECT_EQ(words.title.toStdString(), kTitleError);
    EXPECT_EQ(words.text.toStdString(),
              "Unable to unzip stored.rar: Reading RAR archives needs the UnRAR library "
              "(libunrar.so.5), which is not installed: install the package libunrar5 from "
              "Debian's non-free component.");
    EXPECT_EQ(runShell("ls -A '" + d + "'").out, "stored.rar\n");
}

// A RAR job whose reader ends while it reads the archive (its process killed, by a user or by the
// system) fails with 1226 in words that say the RAR reader stopped, with the archive's name, the
// file it read and the code: not as a damaged archive. No folder is left behind. Every helper the
// job starts is killed as soon as it is seen (the entry, 300 MB of zeros, takes the library far
// longer to decode than that).
TEST_F(ExtractJob, ARarJobWhoseReaderIsKilledSaysTheReaderStopped) {
    REQUIRE_PEER("rar");
    const std::string d = tmp.file("d");
    ASSERT_EQ(runShell("mkdir '" + d + "' && cd '" + d +
                       "' && head -c 300000000 /dev/zero | rar a -sibig.bin -m1 -idq big.rar "
                       ">/dev/null && ls big.rar")
                  .status,
              0);
    auto* backend = dynamic_cast<RarHelperBackend*>(RarHelperBackend::instance().get());
    ASSERT_NE(backend, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> killed{0};
    std::thread killer([&, last = backend->lastHelper()]() mutable {
        while (!done) {
            const int helper = backend->lastHelper();
            if (helper > 0 && helper != last) {
                if (::kill(helper, SIGKILL) == 0) ++killed;
                last = helper;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const JobResult r = apptest::runExtract(session.get(), d + "/big.rar");
    done = true;
    killer.join();
    EXPECT_GE(killed.load(), 1);
    EXPECT_EQ(r.status, ZT_E_RAR_ARCHIVE);
    const ResultText words = wordResult(r);
    EXPECT_EQ(words.title.toStdString(), kTitleError);
    EXPECT_EQ(words.text.toStdString(),
              "Unable to unzip big.rar: the RAR reader stopped while it read " + d +
                  "/big.rar (status 1226)");
    EXPECT_EQ(runShell("ls -A '" + d + "'").out, "big.rar\n");
}

// What is no archive, or no longer one, ends the job with the engine's code, no target, no counts,
// and no folder made for it.
TEST_F(ExtractJob, BadInput) {
    REQUIRE_PEER("zip");
    const std::string src = makeTree("src");
    zipIn(src, tmp.file("good.zip"), ".");
    const std::string whole = cvtest::readFile(tmp.file("good.zip"));
    const std::string d = tmp.file("d");
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    cvtest::writeFile(d + "/truncated.zip", whole.substr(0, 40));  // inside the first header
    cvtest::writeFile(d + "/garbage.zip", cvtest::randomString(4096, 9));
    cvtest::writeFile(d + "/text.txt", "just some text\n");
    for (const char* name : {"truncated.zip", "garbage.zip", "text.txt", "missing.zip"}) {
        SCOPED_TRACE(name);
        const JobResult r = apptest::runExtract(session.get(), d + "/" + name);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.target, "");
        EXPECT_EQ(r.cntError, 0);
        EXPECT_EQ(r.cntTotal, 0);
        EXPECT_EQ(r.cntWarning, 0);
    }
    // An archive with no entries: nothing is unzipped, and the folder made for it goes again.
    std::string endRecord = "PK\x05\x06";
    endRecord.resize(22, '\0');
    cvtest::writeFile(d + "/empty.zip", endRecord);
    const JobResult empty = apptest::runExtract(session.get(), d + "/empty.zip");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.cntTotal, 0);
    const cvtest::RunResult listing = runShell("ls -A '" + d + "'");
    EXPECT_EQ(listing.out, "empty.zip\ngarbage.zip\ntext.txt\ntruncated.zip\n");

    // A job that cannot even be set up still reports, once, with no target.
    auto broken = apptest::makeJob(nullptr);
    broken->job->extract(d + "/garbage.zip", std::nullopt);
    const JobResult setup = apptest::finish(*broken);
    EXPECT_EQ(setup.status, ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(setup.target, "");

    // Cut in the middle, the archive is read by its local headers: what is whole is extracted,
    // and the job fails as the archive was cut short, never reporting it as complete. (The small
    // file comes first, the cut falls in the large one after it.)
    zipIn(src, tmp.file("ordered.zip"), "a.txt sub empty");
    const std::string ordered = cvtest::readFile(tmp.file("ordered.zip"));
    cvtest::writeFile(d + "/half.zip", ordered.substr(0, ordered.size() / 2));
    const JobResult half = apptest::runExtract(session.get(), d + "/half.zip");
    EXPECT_EQ(half.status, ZT_E_TRUNCATED);
    EXPECT_NE(half.target, "");
    EXPECT_EQ(cvtest::readFile(half.target + "/a.txt"), "alpha\n");
    // The file cut short is kept as far as it was written, or not at all: never empty.
    struct stat st;
    if (::lstat((half.target + "/sub/b.bin").c_str(), &st) == 0) {
        EXPECT_GT(st.st_size, 0);
    }
    EXPECT_TRUE(half.left.known);
}

}  // namespace
