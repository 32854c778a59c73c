// Hostile UU headers through the factory, from a file and from a pipe, in a watched area: names
// that climb out of the target, absolute names, a NUL and backslashes in the name all land inside
// the target; a mode with the set-user-id bit gives a file without it.
#include <sys/stat.h>

#include <string>

#include "engine/archive_context.h"
#include "support/format_reader.h"
#include "support/hostile_area.h"
#include "support/test_support.h"

namespace {

class UUHostile : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        session = ztCreateSession(nullptr, nullptr);
        context = ArchiveContext::create(session.get());
    }

    // Extracts a UU text whose header names `name` with mode `mode` and holds `data`; nothing
    // outside the target may change.
    void extract(const std::string& name, const char* mode, const std::string& data) {
        const std::string path = tmp.file("hostile.uu");
        const std::string encoded =
            cvtest::run({"uuencode", "x"}, data).out;  // "begin 644 x\n" + body
        cvtest::writeFile(path, std::string("begin ") + mode + " " + name + "\n" +
                                    encoded.substr(encoded.find('\n') + 1));
        u32 count = 0;
        EXPECT_EQ(area.run([&] {
            EXPECT_EQ(cvtest::openAndExtract(session.get(), context.get(), path, ZT_ARCHIVE_UU,
                                             GetParam(), area.target(), &count),
                      0u);
        }),
                  "");
        EXPECT_GE(count, 1u);  // a folder the name holds counts too
        EXPECT_EQ(cvtest::readFile(area.outside() + "/secret"), "secret");
    }

    cvtest::TempDir tmp;
    cvtest::HostileArea area;
    ZtPtr<ZtSession> session;
    ZtPtr<ArchiveContext> context;
};

TEST_P(UUHostile, NamesLandInsideTheTarget) {
    REQUIRE_PEER("uuencode");
    struct Case {
        std::string name;
        std::string landsAt;
    } cases[] = {
        {"../x", "x"},
        {"../../outside/secret", "outside/secret"},
        {"/etc/x", "etc/x"},
        {"a/../../x", "x"},
        {std::string("nul\0/../../x", 12), "nul"},
        {"back\\..\\..\\slash", "back\\..\\..\\slash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.landsAt);
        extract(c.name, "644", "inside\n");
        EXPECT_EQ(cvtest::readFile(area.target() + "/" + c.landsAt), "inside\n");
        cvtest::runShell("rm -rf '" + area.target() + "'/*");
    }
}

TEST_P(UUHostile, SetIdAndFolderModesGiveAPlainFile) {
    REQUIRE_PEER("uuencode");
    for (const char* mode : {"0104755", "6755", "41777"}) {
        SCOPED_TRACE(mode);
        extract("tool", mode, "#!/bin/sh\n");
        struct stat st {};
        ASSERT_EQ(::lstat((area.target() + "/tool").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07000, 0u);
        cvtest::runShell("rm -rf '" + area.target() + "'/*");
    }
}

INSTANTIATE_TEST_SUITE_P(FileAndPipe, UUHostile, ::testing::Values(false, true));

}  // namespace
