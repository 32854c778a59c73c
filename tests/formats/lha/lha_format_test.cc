// The LHA row: the factory detects an LHA archive, opens its parts through the row's stream
// (a missing one asked of the context's split listener) and extracts what was archived.
#include "formats/lha/lha_format.h"

#include <gtest/gtest.h>

#include "api/zt_archive_factory.h"
#include "formats/reader_test_support.h"
#include "support/tree_snapshot.h"

namespace {

// Opens LHA archives through the general factory calls rather than the reader class, so that the
// table row, type detection and the row's volume stream are tested together. One context serves
// opening and extraction; a split listener set on it is what the volume stream asks when a part is
// not beside the first.
class LhaFormat : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("jlha");
        // A fatal failure here keeps the test body from running, so no test works on missing
        // fixtures.
        ASSERT_TRUE(cvtest::formatFixtures("lha").ok());
    }
    std::string fixture(const std::string& name) const {
        return cvtest::formatFixtures("lha").file(name);
    }
    ZtPtr<ZtExtractArchiveFile> open(const std::string& path) {
        return ztOpenArchiveFile(ctx.context->getSession().get(), ctx.context.get(),
                                 cvtest::wideOf(path).c_str(), ZT_ARCHIVE_DETECT, nullptr);
    }
    cvtest::ReaderContext ctx;
};

TEST_F(LhaFormat, RowMakesTheReaderAndItsVolumeStream) {
    EXPECT_EQ(kLhaFormat.type, static_cast<u32>(ZT_ARCHIVE_LHA));
    EXPECT_EQ(kLhaFormat.writer, nullptr);
    ZtPtr<ZtExtractArchiveFile> file = open(fixture("l1-o6.lzh"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->getArchiveType(), ZT_ARCHIVE_LHA);
    // The packed tree has nine entries; the file query leaves out the folders dir/ and dir/sub/,
    // so seven remain.
    EXPECT_EQ(file->itemCount(ZT_QUERY_FILES, true), 7u);
    // Creating an ARJ archive is refused: it is never written.
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztCreateArchiveFile(ctx.context->getSession().get(), ctx.context.get(),
                                      cvtest::wideOf(tmp.file("new.lzh")).c_str(), ZT_ARCHIVE_LHA,
                                      nullptr, nullptr);
              }),
              ZT_E_BAD_ARGUMENT);
}

TEST_F(LhaFormat, PartsThroughTheFactory) {
    const std::string kept = tmp.file("kept"), moved = tmp.file("moved");
    cvtest::runShell("mkdir -p " + kept + " " + moved + " && cp " + fixture("parts/set.lzh") + " " +
                     fixture("parts/set.l01") + " " + kept + " && cp " + fixture("parts/set.l02") +
                     " " + moved);
    ZtPtr<cvtest::RecordingSplitListener> finding(ztNew<cvtest::RecordingSplitListener>());
    // Answers with the folder that holds the last part; returning 0 lets the open go on.
    finding->need = [&](u32, u32, ZtString& folder) {
        folder = cvtest::wideOf(moved);
        return 0u;
    };
    // Must come before the open, which already needs the third part.
    ctx.context->setSplitListener(finding.get());
    ZtPtr<ZtExtractArchiveFile> file = open(kept + "/set.lzh");
    ASSERT_NE(file, nullptr);
    // Parts count from 0: set.lzh is 0, set.l01 is 1, so the moved set.l02 is asked for as 2, and
    // only once.
    EXPECT_EQ(finding->lines, std::vector<std::string>{"need 2 read set.lzh " + kept + "/"});
    // Folders count here too: seven files and two folders.
    EXPECT_EQ(cvtest::extractEverything(file.get(), ctx.context.get(), tmp.file("out"),
                                        ctx.progress.get()),
              9u);
    EXPECT_EQ(cvtest::compareTrees(fixture("src"), tmp.file("out")), "");
}

}  // namespace
