// Damaged ZIP archives through the public road (ztOpenDelayFile, then extractFileSet), as the
// desktop job opens and extracts them: an entry without a name among good ones is extracted under
// the tree's name for it with the others, and a directory that breaks off part way extracts what
// it listed and then fails with the code that cut it short, so the job never reports a damaged
// archive as extracted.

#include <sys/stat.h>

#include <string>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "engine/archive_context.h"
#include "engine/session.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace zip_damaged_road_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

class ZipDamagedRoad : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        session = ztCreateSession(nullptr, nullptr);
        context = ArchiveContext::create(session.get());
        listener =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        context->addProgressListener(listener.get());
        target = tmp.file("target");
        ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    }

    // Writes an archive of `entries` (name, data) with Python's zipfile, then runs `patch` (Python
    // over the bytes `b`, a bytearray) on it.
    std::string makeArchive(const std::string& entries, const std::string& patch) {
        const std::string path = tmp.file("damaged.zip");
        const std::string script =
            "import io, sys, zipfile\n"
            "out = io.BytesIO()\n"
            "with zipfile.ZipFile(out, 'w') as z:\n"
            "    for name, data in " +
            entries +
            ":\n"
            "        z.writestr(name, data)\n"
            "b = bytearray(out.getvalue())\n" +
            patch + "open(sys.argv[1], 'wb').write(b)\n";
        const cvtest::RunResult r = cvtest::run({"python3", "-c", script, path});
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    }

    ZtPtr<ZtDelayArchive> open(const std::string& path) {
        return ztOpenDelayFile(session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT,
                               nullptr);
    }
    u32 extract(ZtDelayArchive* archive) {
        return archive->extractFileSet(context.get(), nullptr, wide(target).c_str(), nullptr,
                                       nullptr, nullptr, ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE,
                                       ZT_QUERY_ALL, ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
    }

    ZtPtr<ZtSession> session;
    ZtPtr<ArchiveContext> context;
    ZtPtr<cvtest::RecordingProgressListener> listener;
    std::string target;
};

TEST_F(ZipDamagedRoad, AnEntryWithoutANameIsExtractedWithTheOthers) {
    REQUIRE_PEER("python3");
    // zipfile writes no empty name: the ZIP reader tests' crafted archive has one.
    const std::string fixtures = tmp.file("fixtures");
    const cvtest::RunResult made =
        cvtest::run({"python3", cvtest::sourceDir() + "/tests/zip/zip_fixtures.py", fixtures});
    ASSERT_EQ(made.status, 0) << made.err;
    ZtPtr<ZtDelayArchive> archive = open(fixtures + "/empty_name.zip");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->itemCount(ZT_QUERY_FILES, true), 3u);
    EXPECT_EQ(extract(archive.get()), 3u);
    EXPECT_EQ(cvtest::readFile(target + "/a.txt"), "a\n");
    EXPECT_EQ(cvtest::readFile(target + "/no_name"), "nameless\n");
    EXPECT_EQ(cvtest::readFile(target + "/b.txt"), "b\n");
}

TEST_F(ZipDamagedRoad, ADirectoryThatBreaksOffFailsTheExtractionAfterWhatItListed) {
    REQUIRE_PEER("python3");
    // The second central header claims a name that runs past the archive's end.
    const std::string path =
        makeArchive("[('first.txt', 'first'), ('second.txt', 'second')]",
                    "at = b.find(b'PK\\x01\\x02', b.find(b'PK\\x01\\x02') + 4)\n"
                    "b[at + 28:at + 30] = b'\\xff\\xff'\n");
    ZtPtr<ZtDelayArchive> archive = open(path);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->itemCount(ZT_QUERY_FILES, true), 1u);
    EXPECT_EQ(cvtest::errorCode([&] { extract(archive.get()); }), u32(ZT_E_ZIP_CENTRAL_HEADER));
    EXPECT_EQ(cvtest::readFile(target + "/first.txt"), "first");
    // Said before anything was extracted, too.
    EXPECT_TRUE(std::find(listener->lines.begin(), listener->lines.end(),
                          "E18 - " + std::to_string(ZT_E_ZIP_CENTRAL_HEADER)) !=
                listener->lines.end())
        << ::testing::PrintToString(listener->lines);
    // Tested, the same.
    EXPECT_EQ(cvtest::errorCode([&] {
                  archive->extractFileSet(
                      context.get(), nullptr, wide(target).c_str(), nullptr, nullptr, nullptr,
                      ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE | ZT_EXTRACT_TEST, ZT_QUERY_ALL,
                      ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
              }),
              u32(ZT_E_ZIP_CENTRAL_HEADER));
}

}  // namespace

}  // namespace zip_damaged_road_test
}  // namespace
