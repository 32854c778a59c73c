// An entry deeper than the tree takes (ZT_TREE_MAX_DEPTH components and one more) in a ZIP archive
// the update archive opens: testing or extracting the archive reports it as a failed entry (1016)
// and fails with that code once the rest is done, as a save of it fails; an entry of exactly
// the bound is taken by both.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "engine/archive_context.h"
#include "engine/archive_folder.h"
#include "engine/session.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace delay_archive_depth_test {
namespace {

// The result is a temporary, so wide(x).c_str() stays valid only until the end of the full
// expression. The calls below therefore use it directly as an argument and don't keep the pointer.
ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

class DepthTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        listener =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        // The context gets the raw pointer while the fixture keeps its own reference, so tests can
        // read listener->lines after an operation.
        context->addProgressListener(listener.get());
    }

    // A ZIP archive python's zipfile writes of ok.txt and an entry of `components` components.
    std::string makeArchive(u32 components) {
        // The component count is part of the name, so archives of different depths don't overwrite
        // each other in the temporary directory.
        const std::string path = tmp.file("deep" + std::to_string(components) + ".zip");
        // The deep entry has components - 1 directories and the file name: 3 gives d/d/deep.txt.
        // No separate entries are written for the directories.
        const cvtest::RunResult r =
            cvtest::run({"python3", "-c",
                         "import sys, zipfile\n"
                         "n = int(sys.argv[2])\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                         "    z.writestr('ok.txt', 'ok')\n"
                         "    z.writestr('d/' * (n - 1) + 'deep.txt', 'deep')\n",
                         path, std::to_string(components)});
        // ASSERT_EQ can't be used in a function that returns a value, so a failed python run is
        // recorded here and the path is still returned.
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    }
    ZtPtr<ZtDelayArchive> open(const std::string& path) {
        return ztOpenDelayFile(session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT,
                               nullptr);
    }
    // The mkdir result is ignored, so a target that already exists is fine, but its parent must
    // exist because only one level is made. ZT_EXTRACT_RECURSE is always added to flags.
    u32 extract(ZtDelayArchive* archive, const std::string& target, u32 flags) {
        ::mkdir(target.c_str(), 0755);
        return archive->extractFileSet(context.get(), nullptr, wide(target).c_str(), nullptr,
                                       nullptr, nullptr, ZT_EXTRACT_RECURSE | flags, ZT_QUERY_ALL,
                                       ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
    }

    // Members are initialised in declaration order, and creating the context uses the session, so
    // session must stay above context.
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingProgressListener> listener;
};

// Whether an item's end was reported for deep.txt with `code`.
bool reportedDeep(const std::vector<std::string>& lines, u32 code) {
    // For code 1016 the tail is "/deep.txt 1016". The space before the number keeps code 16 from
    // matching a line that ends in 1016.
    const std::string tail = "/deep.txt " + std::to_string(code);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        // A line counts if it starts with E and ends with the tail, whatever path stands between.
        // The size check comes first because the unsigned subtraction would wrap on a shorter
        // line.
        return line.rfind('E', 0) == 0 && line.size() > tail.size() &&
               line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    });
}

TEST_F(DepthTest, AnEntryDeeperThanTheTreeFailsTheTestTheExtractionAndEverySave) {
    REQUIRE_PEER("python3");
    const std::string path = makeArchive(ZT_TREE_MAX_DEPTH + 1);
    // Taken before the archive is first opened, as the reference for the check that failed saves
    // leave the source file unchanged.
    const std::string bytes = cvtest::readFile(path);
    const std::string elsewhere = tmp.file("elsewhere.zip");
    for (u32 flags : {u32{ZT_EXTRACT_TEST}, u32{ZT_EXTRACT_USE_PATHS}}) {
        SCOPED_TRACE(flags == ZT_EXTRACT_TEST ? "tested" : "extracted");
        const std::string target = tmp.file(flags == ZT_EXTRACT_TEST ? "tested" : "extracted");
        ZtPtr<ZtDelayArchive> archive = open(path);
        ASSERT_NE(archive, nullptr);
        // The listener outlives each pass, so without this the line reported while testing could
        // satisfy the check for extracting.
        listener->lines.clear();
        EXPECT_EQ(cvtest::errorCode([&] { extract(archive.get(), target, flags); }),
                  u32(ZT_E_PATH_TOO_DEEP));
        EXPECT_TRUE(reportedDeep(listener->lines, ZT_E_PATH_TOO_DEEP));
        if (flags != ZT_EXTRACT_TEST) {
            // The failure of the deep entry must not cost its sibling: ok.txt is extracted
            // although the call as a whole fails.
            EXPECT_EQ(cvtest::readFile(target + "/ok.txt"), "ok");
            // Not even the topmost directory of the rejected path may be left behind.
            EXPECT_FALSE(cvtest::fileExists(target + "/d"));
        }
    }
    // Saved elsewhere, copied, saved in place: 1016, and nothing written.
    for (int road = 0; road < 3; ++road) {
        SCOPED_TRACE(road);
        // Each road opens the archive anew, so a failed save can't influence the next one through
        // the same object.
        ZtPtr<ZtDelayArchive> archive = open(path);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(cvtest::errorCode([&] {
                      if (road == 0)
                          archive->save(context.get(), wide(elsewhere).c_str(), nullptr, nullptr,
                                        nullptr, ZT_SORT_NONE);
                      if (road == 1)
                          archive->saveCopy(context.get(), wide(elsewhere).c_str(), nullptr,
                                            ZT_ARCHIVE_ZIP, nullptr, nullptr, ZT_SORT_NONE);
                      // The null path selects the save in place, the road on which the source file
                      // itself is at stake.
                      if (road == 2)
                          archive->save(context.get(), nullptr, nullptr, nullptr, nullptr,
                                        ZT_SORT_NONE);
                  }),
                  u32(ZT_E_PATH_TOO_DEEP));
        EXPECT_FALSE(cvtest::fileExists(elsewhere));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the binary contents of both
        // archives.
        EXPECT_TRUE(cvtest::readFile(path) == bytes);
    }
}

TEST_F(DepthTest, AnEntryOfTheTreesDepthIsTestedAndSaved) {
    REQUIRE_PEER("python3");
    const std::string path = makeArchive(ZT_TREE_MAX_DEPTH);
    ZtPtr<ZtDelayArchive> archive = open(path);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(
        cvtest::errorCode([&] { extract(archive.get(), tmp.file("tested"), ZT_EXTRACT_TEST); }),
        0u);
    // Code 0 marks an entry that ended without error, so this shows the deep entry was really
    // processed and not silently skipped.
    EXPECT_TRUE(reportedDeep(listener->lines, 0));
    const std::string elsewhere = tmp.file("elsewhere.zip");
    EXPECT_EQ(cvtest::errorCode([&] {
                  archive->save(context.get(), wide(elsewhere).c_str(), nullptr, nullptr, nullptr,
                                ZT_SORT_NONE);
              }),
              0u);
    // Python reads the saved archive back independently of the library. Directory entries are
    // skipped, sorting by slash count puts ok.txt first, and slashes plus one gives the
    // components: d/d/deep.txt has two slashes and prints 3.
    const cvtest::RunResult listed = cvtest::run(
        {"python3", "-c",
         "import sys, zipfile\n"
         "z = zipfile.ZipFile(sys.argv[1])\n"
         "for i in sorted(z.infolist(), key=lambda i: i.filename.count('/')):\n"
         "    if not i.is_dir(): print(i.filename.count('/') + 1, z.read(i).decode())\n",
         elsewhere});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "1 ok\n" + std::to_string(ZT_TREE_MAX_DEPTH) + " deep\n");
}

}  // namespace

}  // namespace delay_archive_depth_test
}  // namespace
