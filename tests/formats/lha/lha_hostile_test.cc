// Hostile LHA archives: names that climb out, absolute and backslash names, a link to /etc with an
// entry through it, set-uid modes, headers that claim 4 GiB over 1 KiB of data, a bomb. Each is
// extracted into a folder inside a watched area: nothing may appear outside it, every name lands
// inside, and memory stays bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "formats/lha/lha_extract_archive.h"
#include "formats/lha/lha_multi_stream.h"
#include "formats/reader_test_support.h"

namespace {

const cvtest::FormatFixtures& fixtures() { return cvtest::formatFixtures("lha"); }

class LhaHostile : public cvtest::TempDirTest {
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
        ZtPtr<ZtStream> stream = LhaMultiStream::create(
            nullptr, cvtest::wideOf(fixtures().file("hostile/" + name)).c_str(), nullptr, ~u64(0),
            0);
        ZtPtr<LhaExtractArchive> reader = LhaExtractArchive::create();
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

TEST_F(LhaHostile, LinksOutOfTheTargetAreRefused) {
    const std::string tree = extract("symlink-escape.lzh", 4);
    EXPECT_EQ(tree,
              "d 755 ./evil\n"
              "d 755 ./up\n"
              "f 644 ./evil/cindervox-hostile-probe.txt\n"
              "f 644 ./up/x.txt\n");
    EXPECT_FALSE(cvtest::fileExists("/etc/cindervox-hostile-probe.txt"));
    EXPECT_EQ(ctx.failures().size(), 2u);
}

TEST_F(LhaHostile, ModesGivePermissionBitsOnly) {
    EXPECT_EQ(extract("setuid.lzh", 3),
              "f 644 ./device\n"
              "f 755 ./setgid.sh\n"
              "f 755 ./setuid.sh\n");
}

TEST_F(LhaHostile, HeadersThatClaimMoreThanTheData) {
    for (const char* name : {"huge-packed.lzh", "huge-original.lzh"}) {
        ctx.progress->lines.clear();
        extract(name, 0);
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
