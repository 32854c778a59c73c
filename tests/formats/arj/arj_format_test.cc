// The ARJ row: the factory detects an ARJ archive, opens its volumes through the row's stream
// (a missing one asked of the context's split listener) and extracts it as arj x does.
#include "formats/arj/arj_format.h"

#include <gtest/gtest.h>

#include "api/zt_archive_factory.h"
#include "formats/reader_test_support.h"
#include "support/tree_snapshot.h"

namespace {

class ArjFormat : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("arj");
        ASSERT_TRUE(cvtest::formatFixtures("arj").ok());
    }
    std::string fixture(const std::string& name) const {
        return cvtest::formatFixtures("arj").file(name);
    }
    ZtPtr<ZtExtractArchiveFile> open(const std::string& path) {
        return ztOpenArchiveFile(ctx.context->getSession().get(), ctx.context.get(),
                                 cvtest::wideOf(path).c_str(), ZT_ARCHIVE_DETECT, nullptr);
    }
    cvtest::ReaderContext ctx;
};

TEST_F(ArjFormat, RowMakesTheReaderAndItsVolumeStream) {
    EXPECT_EQ(kArjFormat.type, static_cast<u32>(ZT_ARCHIVE_ARJ));
    EXPECT_EQ(kArjFormat.writer, nullptr);
    ZtPtr<ZtExtractArchiveFile> file = open(fixture("m3.arj"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->getArchiveType(), ZT_ARCHIVE_ARJ);
    EXPECT_EQ(file->itemCount(ZT_QUERY_FILES, true), 6u);
    // Creating an ARJ archive is refused: it is never written.
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztCreateArchiveFile(ctx.context->getSession().get(), ctx.context.get(),
                                      cvtest::wideOf(tmp.file("new.arj")).c_str(), ZT_ARCHIVE_ARJ,
                                      nullptr, nullptr);
              }),
              ZT_E_BAD_ARGUMENT);
}

TEST_F(ArjFormat, VolumesThroughTheFactory) {
    const std::string kept = tmp.file("kept"), moved = tmp.file("moved");
    cvtest::runShell("mkdir -p " + kept + " " + moved + " && cp " + fixture("vol/set.arj") + " " +
                     fixture("vol/set.a02") + " " + kept + " && cp " + fixture("vol/set.a01") +
                     " " + moved);
    ZtPtr<cvtest::RecordingSplitListener> finding(ztNew<cvtest::RecordingSplitListener>());
    // Each volume is looked for where the last one was found: the listener names each folder.
    finding->need = [&](u32 volume, u32, ZtString& folder) {
        folder = cvtest::wideOf(volume == 1 ? moved : kept);
        return 0u;
    };
    ctx.context->setSplitListener(finding.get());
    ZtPtr<ZtExtractArchiveFile> file = open(kept + "/set.arj");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(finding->lines, (std::vector<std::string>{"need 1 read set.arj " + kept + "/",
                                                        "need 2 read set.arj " + moved + "/"}));
    EXPECT_EQ(cvtest::extractEverything(file.get(), ctx.context.get(), tmp.file("out"),
                                        ctx.progress.get()),
              3u);
    cvtest::runShell("mkdir -p " + tmp.file("arj") + " && cd " + tmp.file("arj") +
                     " && arj x -v -y " + cvtest::shellQuote(fixture("vol/set.arj")) +
                     " >/dev/null");
    EXPECT_EQ(cvtest::compareTrees(tmp.file("arj"), tmp.file("out")), "");
}

}  // namespace
