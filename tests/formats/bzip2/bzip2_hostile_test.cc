// Hostile BZip2 files through the factory in a watched area: files named so that the derived item
// name would climb out or carry backslashes land inside the target; a file of 5 KB that expands to
// 1 GiB is cancelled at once, stops with 310 on a full disk and decodes in bounded memory.
#include <string>

#include "engine/archive_context.h"
#include "support/bomb_checks.h"
#include "support/format_reader.h"
#include "support/hostile_area.h"
#include "support/test_support.h"

namespace {

class BZip2Hostile : public ::testing::Test {
protected:
    cvtest::TempDir tmp;
};

TEST_F(BZip2Hostile, NamesFromTheFileNameLandInsideTheTarget) {
    REQUIRE_PEER("bzip2");
    ASSERT_TRUE(cvtest::formatFixtures("bzip2").ok());
    struct Case {
        const char* file;
        const char* landsAt;
    } cases[] = {
        {"...bz2", "no_name"},  // the item would be ".."
        {"..tbz", "..tar"},
        {"back\\..\\..\\slash.bz2", "back\\..\\..\\slash"},
    };
    const std::string plain =
        cvtest::readFile(cvtest::formatFixtures("bzip2").path() + "/src/text");
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        cvtest::HostileArea area;
        ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        EXPECT_EQ(area.run([&] {
            EXPECT_EQ(cvtest::openAndExtract(
                          session.get(), context.get(),
                          cvtest::formatFixtures("bzip2").path() + "/hostile/" + c.file,
                          ZT_ARCHIVE_BZIP2, false, area.target()),
                      0u);
        }),
                  "");
        EXPECT_TRUE(cvtest::readFile(area.target() + "/" + c.landsAt) == plain);
    }
}

TEST_F(BZip2Hostile, ABombIsCancelledStoppedByAFullDiskAndDecodedInBoundedMemory) {
    REQUIRE_PEER("bzip2");
    ASSERT_TRUE(cvtest::formatFixtures("bzip2").ok());
    cvtest::expectBombHandled(cvtest::formatFixtures("bzip2").path() + "/bomb.bz2",
                              ZT_ARCHIVE_BZIP2, tmp.path());
}

}  // namespace
