// The tree compare notices each part it compares (a byte, a mode, a link target, a kind, an entry
// too many or missing) and nothing it was told to leave out; the snapshot of a watched area
// notices a touched time.

#include "support/tree_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "support/test_support.h"

namespace {

// The same small tree in two folders: a file, a folder with a file, a link and an empty file.
class TreeCompareTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        a = tmp.file("a");
        b = tmp.file("b");
        for (const std::string& root : {a, b}) {
            ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
            ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0750), 0);
            cvtest::writeFile(root + "/file.txt", "some bytes\n");
            cvtest::writeFile(root + "/sub/inner.bin", std::string("\0\1\2\3", 4));
            cvtest::writeFile(root + "/empty", "");
            ASSERT_EQ(::symlink("sub/inner.bin", (root + "/link").c_str()), 0);
            ASSERT_EQ(::chmod((root + "/file.txt").c_str(), 0640), 0);
        }
    }
    std::string a, b;
};

TEST_F(TreeCompareTest, EqualTreesCompareEqual) {
    EXPECT_EQ(cvtest::compareTrees(a, b), "");
    // The folders' own modes and times are not compared.
    ASSERT_EQ(::chmod(b.c_str(), 0700), 0);
    EXPECT_EQ(cvtest::compareTrees(a, b), "");
}

TEST_F(TreeCompareTest, EachComparedPartIsNoticed) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        const char* line;  // the start of the line that must show
    } cases[] = {
        {"a changed byte",
         [](const std::string& root) {
             cvtest::writeFile(root + "/sub/inner.bin", std::string("\0\1\2\4", 4));
         },
         "~ sub/inner.bin"},
        {"a changed mode",
         [](const std::string& root) { ::chmod((root + "/file.txt").c_str(), 0644); },
         "~ file.txt"},
        {"a folder's mode", [](const std::string& root) { ::chmod((root + "/sub").c_str(), 0755); },
         "~ sub"},
        {"a changed link target",
         [](const std::string& root) {
             ::unlink((root + "/link").c_str());
             ::symlink("sub/../sub/inner.bin", (root + "/link").c_str());
         },
         "~ link"},
        {"a link where a file was",
         [](const std::string& root) {
             ::unlink((root + "/empty").c_str());
             ::symlink("file.txt", (root + "/empty").c_str());
         },
         "~ empty"},
        {"a missing entry", [](const std::string& root) { ::unlink((root + "/file.txt").c_str()); },
         "- file.txt"},
        {"an entry too many",
         [](const std::string& root) { cvtest::writeFile(root + "/more", ""); }, "+ more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cvtest::TempDir fresh;
        const std::string copy = fresh.file("copy");
        ASSERT_EQ(cvtest::run({"cp", "-a", b, copy}).status, 0);
        ASSERT_EQ(cvtest::compareTrees(a, copy), "");
        c.change(copy);
        const std::string report = cvtest::compareTrees(a, copy);
        EXPECT_EQ(report.rfind(c.line, 0), 0u) << report;
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
    }
}

TEST_F(TreeCompareTest, PartsLeftOutAreNotCompared) {
    ASSERT_EQ(::chmod((b + "/file.txt").c_str(), 0600), 0);
    EXPECT_NE(cvtest::compareTrees(a, b), "");
    EXPECT_EQ(cvtest::compareTrees(a, b, cvtest::kTreeBytes | cvtest::kTreeLinkTarget), "");
    // Whole-second times, as archives keep them, only when asked for.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (b + "/empty").c_str(), times, 0), 0);
    EXPECT_EQ(cvtest::compareTrees(a, b, cvtest::kTreeBytes), "");
    EXPECT_EQ(cvtest::compareTrees(a, b, cvtest::kTreeSeconds).rfind("~ empty", 0), 0u);
}

TEST_F(TreeCompareTest, AMissingFolderIsADifference) {
    EXPECT_NE(cvtest::compareTrees(a, tmp.file("none")), "");
    EXPECT_NE(cvtest::compareTrees(tmp.file("none"), a), "");
}

TEST_F(TreeCompareTest, TheWatchingSnapshotNoticesATouchedTime) {
    const cvtest::TreeSnapshot before = cvtest::snapshotTree(a);
    const timespec times[2] = {{1000000000, 5}, {1000000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (a + "/file.txt").c_str(), times, 0), 0);
    EXPECT_EQ(cvtest::diffTrees(before, cvtest::snapshotTree(a)).rfind("~ file.txt", 0), 0u);
}

}  // namespace
