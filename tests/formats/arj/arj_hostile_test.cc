// Hostile ARJ archives: names that climb out, absolute and backslash names, set-uid modes and
// ARJ's own kind bits, headers that claim 4 GiB over 1 KiB of data, a bomb. Each is extracted
// into a folder inside a watched area: nothing may appear outside it, every name lands inside,
// and memory stays bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "formats/arj/arj_extract_archive.h"
#include "formats/arj/arj_multi_stream.h"
#include "formats/reader_test_support.h"

namespace {

class ArjHostile : public cvtest::HostileVolumesTest<ArjExtractArchive, ArjMultiStream> {
protected:
    ArjHostile() : HostileVolumesTest("arj") {}
};

TEST_F(ArjHostile, ClimbingAndAbsoluteNamesLandInside) {
    EXPECT_EQ(extract("dotdot.arj", 5),
              "d 755 ./tmp\n"
              "f 644 ./escape.txt\n"
              "f 644 ./escape2.txt\n"
              "f 644 ./inside.txt\n"
              "f 644 ./tmp/absolute.txt\n");
    EXPECT_FALSE(cvtest::fileExists("/tmp/absolute.txt"));
}

TEST_F(ArjHostile, DosBackslashesSeparateFolders) {
    EXPECT_EQ(extract("backslash.arj", 5),
              "d 755 ./C:\n"
              "d 755 ./abs\n"
              "f 644 ./C:/drive.txt\n"
              "f 644 ./abs/dos.txt\n"
              "f 644 ./back.txt\n");
    // On a Unix host a backslash is part of the one name.
    EXPECT_EQ(extract("unix-backslash.arj", 1), "f 644 ./..\\name.txt\n");
}

TEST_F(ArjHostile, ModesGivePermissionBitsOnly) {
    EXPECT_EQ(extract("setuid.arj", 3),
              "f 644 ./fifo-mode\n"
              "f 755 ./setgid.sh\n"
              "f 755 ./setuid.sh\n");
}

// Folders stored with a file's mode (a folder for an empty name, for "/", one of its own) and a
// file whose name makes it a folder: every folder made can be entered.
TEST_F(ArjHostile, FoldersWithAFilesModeCanBeEntered) {
    EXPECT_EQ(extract("folder-modes.arj", 5),
              "d 750 ./own\n"
              "d 755 ./dir\n"
              "d 755 ./no_name\n"
              "d 755 ./no_name(1)\n"
              "f 644 ./dir/in.txt\n");
}

TEST_F(ArjHostile, HeadersThatClaimMoreThanTheData) {
    struct Case {
        const char* name;
        u32 loadResult;  // the data runs past the end: the listing ends there
    };
    for (auto [name, loadResult] :
         {Case{"huge-packed.arj", ZT_E_ARJ_ARCHIVE}, Case{"huge-original.arj", 0}}) {
        ctx.progress->lines.clear();
        extract(name, 0, loadResult);
        ASSERT_EQ(ctx.failures().size(), 1u) << name;
        const std::string code = ctx.failures()[0].substr(ctx.failures()[0].rfind(' ') + 1);
        EXPECT_TRUE(code == "404" || code == "405") << name << " " << code;
    }
}

TEST_F(ArjHostile, BombExtractsWithBoundedMemory) {
    const long before = cvtest::peakMemoryKiB();
    off_t size = 0;
    EXPECT_EQ(extract("bomb.arj", 1, 0,
                      [&](const std::string& target) {
                          struct stat st {};
                          if (::stat((target + "/bomb.txt").c_str(), &st) == 0) size = st.st_size;
                      }),
              "f 644 ./bomb.txt\n");
    EXPECT_EQ(ctx.failures(), std::vector<std::string>{});
    EXPECT_LT(cvtest::peakMemoryKiB() - before, 48 * 1024);
    EXPECT_EQ(size, 1 + 4 * 65536 * 256);
}

}  // namespace
