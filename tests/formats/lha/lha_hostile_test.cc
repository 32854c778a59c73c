// Hostile LHA archives: names that climb out, absolute and backslash names, a link to /etc with an
// entry through it, set-uid modes, headers that claim 4 GiB over 1 KiB of data, a bomb. Each is
// extracted into a folder inside a watched area: nothing may appear outside it, every name lands
// inside, and memory stays bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "formats/lha/lha_extract_archive.h"
#include "formats/lha/lha_multi_stream.h"
#include "formats/reader_test_support.h"

namespace {

class LhaHostile : public cvtest::HostileVolumesTest<LhaExtractArchive, LhaMultiStream> {
protected:
    LhaHostile() : HostileVolumesTest("lha") {}
};

TEST_F(LhaHostile, ClimbingAndAbsoluteNamesLandInside) {
    EXPECT_EQ(extract("dotdot.lzh", 6),
              "d 755 ./etc\n"
              "f 644 ./abs.txt\n"
              "f 644 ./back.txt\n"
              "f 644 ./escape.txt\n"
              "f 644 ./etc/absolute.txt\n"
              "f 644 ./inside.txt\n");
    EXPECT_FALSE(cvtest::fileExists("/etc/absolute.txt"));
}

// The links hold their names as files do: the entries stored through them go to numbered folders.
TEST_F(LhaHostile, LinksOutOfTheTargetAreRefused) {
    const std::string tree = extract("symlink-escape.lzh", 4);
    EXPECT_EQ(tree,
              "d 755 ./evil(1)\n"
              "d 755 ./up(1)\n"
              "f 644 ./evil(1)/cindervox-hostile-probe.txt\n"
              "f 644 ./up(1)/x.txt\n");
    EXPECT_FALSE(cvtest::fileExists("/etc/cindervox-hostile-probe.txt"));
    EXPECT_EQ(ctx.failures().size(), 2u);
}

TEST_F(LhaHostile, ModesGivePermissionBitsOnly) {
    EXPECT_EQ(extract("setuid.lzh", 3),
              "f 644 ./device\n"
              "f 755 ./setgid.sh\n"
              "f 755 ./setuid.sh\n");
}

// Folder entries stored with a file's mode (one for "/", one of its own) and a file whose name
// makes it a folder: every folder made can be entered.
TEST_F(LhaHostile, FoldersWithAFilesModeCanBeEntered) {
    EXPECT_EQ(extract("folder-modes.lzh", 4),
              "d 750 ./own\n"
              "d 755 ./dir\n"
              "d 755 ./no_name\n"
              "f 644 ./dir/in.txt\n");
}

TEST_F(LhaHostile, HeadersThatClaimMoreThanTheData) {
    struct Case {
        const char* name;
        u32 loadResult;  // the data runs past the end: the listing ends there
    };
    for (auto [name, loadResult] :
         {Case{"huge-packed.lzh", ZT_E_SEGMENT_OPEN}, Case{"huge-original.lzh", 0}}) {
        ctx.progress->lines.clear();
        extract(name, 0, loadResult);
        ASSERT_EQ(ctx.failures().size(), 1u) << name;
        const std::string code = ctx.failures()[0].substr(ctx.failures()[0].rfind(' ') + 1);
        EXPECT_TRUE(code == "404" || code == "405") << name << " " << code;
    }
}

TEST_F(LhaHostile, BombIsDecodedWithBoundedMemory) {
    // Its CRC-16 is wrong: decoded to the end, reported and not kept.
    const long before = cvtest::peakMemoryKiB();
    EXPECT_EQ(extract("bomb.lzh", 0), "");
    EXPECT_EQ(ctx.failures(), std::vector<std::string>{"bomb.txt 1002"});
    EXPECT_LT(cvtest::peakMemoryKiB() - before, 48 * 1024);
}

}  // namespace
