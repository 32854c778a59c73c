// Hostile Unix compress files through the factory: a file named so that the derived item name
// would be ".." lands inside the target; a file of 12 KB that expands to 48 MiB is cancelled at
// once, stops with 310 on a full disk and decodes in bounded memory.
#include <string>

#include "engine/archive_context.h"
#include "support/bomb_checks.h"
#include "support/format_reader.h"
#include "support/hostile_area.h"
#include "support/test_support.h"

namespace {

class CompressHostile : public ::testing::Test {
protected:
    cvtest::TempDir tmp;
};

TEST_F(CompressHostile, ANameFromTheFileNameLandsInsideTheTarget) {
    REQUIRE_PEER("compress");
    ASSERT_TRUE(cvtest::formatFixtures("compress").ok());
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    cvtest::HostileArea area;
    EXPECT_EQ(area.run([&] {
        EXPECT_EQ(cvtest::openAndExtract(session.get(), context.get(),
                                         cvtest::formatFixtures("compress").path() + "/...Z",
                                         ZT_ARCHIVE_UNIX_COMPRESS, false, area.target()),
                  0u);
    }),
              "");
    EXPECT_EQ(cvtest::readFile(area.target() + "/no_name"), "short\n");
}

TEST_F(CompressHostile, ABombIsCancelledStoppedByAFullDiskAndDecodedInBoundedMemory) {
    REQUIRE_PEER("compress");
    ASSERT_TRUE(cvtest::formatFixtures("compress").ok());
    cvtest::expectBombHandled(cvtest::formatFixtures("compress").path() + "/bomb.Z",
                              ZT_ARCHIVE_UNIX_COMPRESS, tmp.path(), 32);
}

}  // namespace
