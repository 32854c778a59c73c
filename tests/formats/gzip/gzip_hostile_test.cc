// Hostile GZip files with hand-written member headers (tests/fixtures/gzip/make_hostile.py),
// extracted from a file and from a pipe inside a watched area: a stored name never leads out of
// the target, and damaged members fail instead of passing for good data.
#include <iterator>
#include <memory>
#include <vector>

#include "engine/archive_context.h"
#include "engine/extract_archive_file.h"
#include "engine/item_options.h"
#include "formats/gzip/gzip_extract_archive.h"
#include "fs/file_stream.h"
#include "support/fake_session.h"
#include "support/hostile_area.h"
#include "support/recording_listener.h"
#include "support/stub_streams.h"
#include "support/test_support.h"

namespace {
namespace gzip_hostile_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

class GZipHostileTest : public cvtest::TempDirTest {
protected:
    void SetUp() override { context->addProgressListener(listener.get()); }

    // Makes `count` watched areas and the files for each (one run of the script).
    void makeAreas(size_t count) {
        cvtest::makeHostileAreas(areas, count, "tests/fixtures/gzip/make_hostile.py",
                                 tmp.file("hostile"));
    }

    // Extracts `name` into the target of area `index`; returns what the area saw and stores the
    // code the extraction ended with.
    std::string extract(size_t index, const std::string& name, bool pipe, u32& code) {
        const std::string dir = tmp.file("hostile/" + std::to_string(index));
        const cvtest::HostileArea& area = *areas[index];
        code = 0;
        return area.run([&] {
            ZtPtr<ZtStream> file =
                FileStream::create(wide(dir + "/" + name).c_str(), ZT_ACCESS_READ, 1,
                                   ZT_OPEN_EXISTING, nullptr, nullptr, 0);
            if (pipe) file = ZtPtr<ZtStream>(ztNew<cvtest::ForwardOnly>(file.get()));
            ZtPtr<GZipExtractArchive> gz = GZipExtractArchive::create();
            gz->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
            gz->initializeStream(file.get());
            code = cvtest::errorCode([&] {
                if (!pipe) gz->loadDirectory(context.get());
                ZtPtr<ExtractArchiveFile> archive = ExtractArchiveFile::create(gz.get());
                archive->extractFileSet(context.get(), nullptr, wide(area.target()).c_str(),
                                        nullptr, options.get(), nullptr, ZT_EXTRACT_USE_PATHS,
                                        ZT_QUERY_ALL, ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
            });
        });
    }

    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingProgressListener> listener{ztNew<cvtest::RecordingProgressListener>()};
    ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_GZIP);
    std::vector<std::unique_ptr<cvtest::HostileArea>> areas;
};

TEST_F(GZipHostileTest, NothingLeavesTheTargetAndDamageIsNeverSuccess) {
    struct Case {
        const char* file;
        const char* lands;  // the file the member becomes in the target ("" when none may)
        bool fails;
    } cases[] = {
        {"climb.gz", "secret", false},
        {"absolute.gz", "secret", false},
        {"empty-name.gz", "empty-name", false},
        {"extra-overrun.gz", "", true},
        {"lying-size.gz", "", true},  // an ISIZE that lies fails the check, as gzip fails it
        {"flipped-crc.gz", "", true},
        {"comment-hcrc.gz", "c.txt", false},
        {"cut.gz", "", true},
        {"bomb.gz", "zeros.bin", false},
        {"dotdot.gz", "no_name", false},
    };
    makeAreas(std::size(cases) * 2);
    size_t index = 0;
    for (const Case& c : cases) {
        for (bool pipe : {false, true}) {
            const cvtest::HostileArea& area = *areas[index];
            u32 code = 0;
            listener->lines.clear();
            EXPECT_EQ(extract(index++, c.file, pipe, code), "") << c.file;
            const std::string what = std::string(c.file) + (pipe ? " from a pipe" : "");
            bool failed = code != 0;
            for (const std::string& line : listener->lines) {
                if (line[0] == 'E' && line.substr(line.rfind(' ') + 1) != "0" &&
                    (line.rfind("E13", 0) == 0 || line.rfind("E18", 0) == 0)) {
                    failed = true;
                }
            }
            EXPECT_EQ(failed, c.fails) << what << " " << code;
            if (*c.lands) {
                EXPECT_TRUE(cvtest::fileExists(area.target() + "/" + c.lands)) << what;
            }
        }
    }
}

// A stored name the tree has to change ("..", which would name the target's parent) becomes
// "no_name", and the change is reported (phase 28, 1010, under the stored name) whether the file
// is opened from its file or read in one pass from a pipe, before anything is extracted.
TEST_F(GZipHostileTest, ANameTheTreeChangesIsReportedOnEveryRoad) {
    makeAreas(2);
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "from a pipe" : "from its file");
        const size_t index = pipe ? 1 : 0;
        listener->lines.clear();
        u32 code = 0;
        EXPECT_EQ(extract(index, "dotdot.gz", pipe, code), "");
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(listener->ends(ZT_PROGRESS_ENTRY_REFUSED),
                  std::vector<std::string>{"E28 .. 1010"});
        EXPECT_EQ(cvtest::readFile(areas[index]->target() + "/no_name"), "dots");
    }
}

}  // namespace

}  // namespace gzip_hostile_test
}  // namespace
