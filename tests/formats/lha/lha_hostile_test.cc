// Hostile LHA archives: names that climb out, absolute and backslash names, a link to /etc with an
// entry through it, set-uid modes, headers that claim 4 GiB over 1 KiB of data, a bomb. Each is
// extracted into a folder inside a watched area: nothing may appear outside it, every name lands
// inside, and memory stays bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "formats/lha/lha_extract_archive.h"
#include "formats/lha/lha_multi_stream.h"
#include "formats/reader_test_support.h"
#include "support/hostile_area.h"

namespace {

const cvtest::FormatFixtures& fixtures() { return cvtest::formatFixtures("lha"); }

class LhaHostile : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("python3");
        ASSERT_TRUE(fixtures().ok());
    }
    // Extracts hostile/`name` into the target of a watched area: nothing may be done outside it
    // or left unsafe in it. `thrown` is what the extraction ends with (a directory that loaded
    // only in part); the tree of the target.
    std::string extract(const std::string& name, u32 expected, u32 thrown = 0,
                        const std::function<void(const std::string&)>& inspect = {}) {
        SCOPED_TRACE(name);
        cvtest::HostileArea area;
        ZtPtr<ZtStream> stream = LhaMultiStream::create(
            nullptr, cvtest::wideOf(fixtures().file("hostile/" + name)).c_str(), nullptr, ~u64(0),
            0);
        ZtPtr<LhaExtractArchive> reader = LhaExtractArchive::create();
        reader->initialize(cvtest::fakeSession().get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(ctx.context.get());
        u32 count = 0;
        u32 code = 0;
        EXPECT_EQ(area.run([&] {
            code = cvtest::errorCode([&] { count = ctx.extract(reader.get(), area.target()); });
        }),
                  "");
        EXPECT_EQ(code, thrown);
        if (!thrown) {
            EXPECT_EQ(count, expected);
        }
        if (inspect) inspect(area.target());
        return cvtest::treeOf(area.target());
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
