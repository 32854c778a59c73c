// Hostile BinHex names through the factory, from a file and from a pipe, in a watched area: names
// that climb out of the target, absolute names, a NUL and backslashes all land inside the target.
#include <string>

#include "engine/archive_context.h"
#include "support/format_reader.h"
#include "support/hostile_area.h"
#include "support/test_support.h"

namespace {

class BinHexHostile : public ::testing::TestWithParam<bool> {
protected:
};

TEST_P(BinHexHostile, NamesLandInsideTheTarget) {
    REQUIRE_PEER("python3");
    ASSERT_TRUE(cvtest::formatFixtures("binhex").ok());
    struct Case {
        const char* file;
        const char* landsAt;
        const char* data;
    } cases[] = {
        {"names.hqx-dotdot", "x", "dotdot\n"},
        {"names.hqx-absolute", "etc/x", "absolute\n"},
        {"names.hqx-climb", "x", "climb\n"},
        {"names.hqx-nul", "nul", "nul\n"},
        {"names.hqx-backslash", "back\\..\\..\\slash", "backslash\n"},
    };
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        cvtest::HostileArea area;
        ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        EXPECT_EQ(area.run([&] {
            EXPECT_EQ(cvtest::openAndExtract(session.get(), context.get(),
                                             cvtest::formatFixtures("binhex").path() + "/" + c.file,
                                             ZT_ARCHIVE_BINHEX, GetParam(), area.target()),
                      0u);
        }),
                  "");
        EXPECT_EQ(cvtest::readFile(area.target() + "/" + c.landsAt), c.data);
    }
}

INSTANTIATE_TEST_SUITE_P(FileAndPipe, BinHexHostile, ::testing::Values(false, true));

}  // namespace
