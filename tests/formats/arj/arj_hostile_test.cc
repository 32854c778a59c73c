// Hostile ARJ archives: names that climb out, absolute and backslash names, set-uid modes and
// ARJ's own kind bits, headers that claim 4 GiB over 1 KiB of data, a bomb. Each is extracted
// into a folder inside a watched area: nothing may appear outside it, every name lands inside,
// and memory stays bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "formats/arj/arj_extract_archive.h"
#include "formats/arj/arj_multi_stream.h"
#include "formats/reader_test_support.h"

namespace {

const cvtest::FormatFixtures& fixtures() { return cvtest::formatFixtures("arj"); }

class ArjHostile : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("python3");
        ASSERT_TRUE(fixtures().ok());
    }
    // Extracts hostile/`name` into area/target; the tree of the target. Anything that appears
    // in the area beside the target fails the test.
    std::string extract(const std::string& name, u32 expected) {
        SCOPED_TRACE(name);
        const std::string area = tmp.file("area-" + name);
        const std::string target = area + "/target";
        cvtest::runShell("mkdir -p " + cvtest::shellQuote(area) + "/beside && touch " +
                         cvtest::shellQuote(area) + "/beside/kept");
        const std::string before = cvtest::treeOf(area);
        ZtPtr<ZtStream> stream = ArjMultiStream::create(
            nullptr, cvtest::wideOf(fixtures().file("hostile/" + name)).c_str(), nullptr, ~u64(0),
            0);
        ZtPtr<ArjExtractArchive> reader = ArjExtractArchive::create();
        reader->initialize(cvtest::fakeSession().get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(ctx.context.get());
        EXPECT_EQ(ctx.extract(reader.get(), target), expected);
        std::string after = cvtest::treeOf(area);
        std::string outside;
        std::istringstream lines(after);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" ./target") == std::string::npos) outside += line + "\n";
        }
        EXPECT_EQ(outside, before);
        return cvtest::treeOf(target);
    }
    cvtest::ReaderContext ctx;
};

TEST_F(ArjHostile, ClimbingAndAbsoluteNamesLandInside) {
    EXPECT_EQ(extract("dotdot.arj", 5),
              "d 755 ./tmp\n"
              "f 644 ./escape.txt\n"
              "f 644 ./escape2.txt\n"
              "f 644 ./inside.txt\n"
              "f 644 ./tmp/absolute.txt\n");
    EXPECT_FALSE(cvtest::fileExists(tmp.file("escape.txt")));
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

TEST_F(ArjHostile, HeadersThatClaimMoreThanTheData) {
    for (const char* name : {"huge-packed.arj", "huge-original.arj"}) {
        ctx.progress->lines.clear();
        extract(name, 0);
        ASSERT_EQ(ctx.failures().size(), 1u) << name;
        const std::string code = ctx.failures()[0].substr(ctx.failures()[0].rfind(' ') + 1);
        EXPECT_TRUE(code == "404" || code == "405") << name << " " << code;
    }
}

TEST_F(ArjHostile, BombExtractsWithBoundedMemory) {
    const long before = cvtest::peakMemoryKiB();
    EXPECT_EQ(extract("bomb.arj", 1), "f 644 ./bomb.txt\n");
    EXPECT_EQ(ctx.failures(), std::vector<std::string>{});
    EXPECT_LT(cvtest::peakMemoryKiB() - before, 48 * 1024);
    struct stat st {};
    ASSERT_EQ(::stat(tmp.file("area-bomb.arj/target/bomb.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 + 4 * 65536 * 256);
}

}  // namespace
