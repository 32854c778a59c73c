// The damage walk's copies: a layout's cuts and flips come first, spread ones fill the bound, a
// flip changes one bit, and the ZIP and tar layouts find their formats' boundaries.
#include "support/damage_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>

#include "support/test_support.h"

namespace {

using cvtest::DamagedCopy;
using cvtest::DamageLayout;

// Whether `copies` holds the cut at `length`.
bool cutAt(const std::vector<DamagedCopy>& copies, size_t length) {
    return std::any_of(copies.begin(), copies.end(), [&](const DamagedCopy& c) {
        return c.what == "cut at " + std::to_string(length);
    });
}

TEST(DamageWalk, CopiesStayWithinTheBoundAndKeepTheLayoutsOwn) {
    const std::string archive = cvtest::randomString(5000, 3);
    DamageLayout layout;
    layout.cuts = {4321, 17, 17, 9999};  // a duplicate and one past the end
    layout.flips = {4999, 0};
    for (size_t budget : {10u, 100u, 400u}) {
        SCOPED_TRACE(budget);
        const std::vector<DamagedCopy> copies = cvtest::damagedCopies(archive, layout, budget);
        EXPECT_LE(copies.size(), budget);
        EXPECT_GE(copies.size(), budget * 9 / 10);
        EXPECT_TRUE(cutAt(copies, 4321));
        EXPECT_TRUE(cutAt(copies, 17));
        EXPECT_FALSE(cutAt(copies, 9999));
        size_t flips = 0;
        for (const DamagedCopy& copy : copies) {
            if (copy.what.rfind("cut at ", 0) == 0) {
                EXPECT_EQ(copy.bytes, archive.substr(0, copy.bytes.size()));
                continue;
            }
            ++flips;
            ASSERT_EQ(copy.bytes.size(), archive.size());
            size_t bits = 0;
            for (size_t i = 0; i < archive.size(); ++i)
                bits +=
                    std::bitset<8>(static_cast<unsigned char>(copy.bytes[i] ^ archive[i])).count();
            EXPECT_EQ(bits, 1u) << copy.what;
        }
        EXPECT_GE(flips, 2u);
    }
    // Spread flips pass over bytes no check covers; the layout's own flips stay.
    layout.unchecked = {{0, 4900}};
    for (const DamagedCopy& copy : cvtest::damagedCopies(archive, layout, 100)) {
        if (copy.what.rfind("flip", 0) != 0) continue;
        const size_t at = std::stoul(copy.what.substr(copy.what.rfind(' ') + 1));
        EXPECT_TRUE(at == 0 || at >= 4900) << copy.what;
    }
    // Without spread copies only the layout's own are made.
    layout.spread = false;
    EXPECT_EQ(cvtest::damagedCopies(archive, layout, 400).size(), 4u);
}

TEST(DamageWalk, TheZipLayoutFindsEachHeaderAndTheTarLayoutEachMember) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("tar");
    cvtest::TempDir tmp;
    cvtest::writeFile(tmp.file("a.txt"), "alpha\n");
    cvtest::writeFile(tmp.file("b.txt"), std::string(700, 'b'));
    ASSERT_EQ(cvtest::runShell("cd '" + tmp.path() + "' && zip -q0 t.zip a.txt b.txt && " +
                               "tar -cf t.tar a.txt b.txt")
                  .status,
              0);
    const std::string zip = cvtest::readFile(tmp.file("t.zip"));
    const DamageLayout z = cvtest::zipDamageLayout(zip);
    const size_t second = zip.find("PK\x03\x04", 1);
    const size_t directory = zip.find("PK\x01\x02");
    const size_t end = zip.find("PK\x05\x06");
    for (size_t boundary : {size_t{0}, second, directory, end}) {
        EXPECT_NE(std::find(z.cuts.begin(), z.cuts.end(), boundary), z.cuts.end()) << boundary;
        EXPECT_NE(std::find(z.flips.begin(), z.flips.end(), boundary), z.flips.end()) << boundary;
    }
    const DamageLayout t = cvtest::tarDamageLayout(cvtest::readFile(tmp.file("t.tar")));
    // a.txt's header, data and padding end; b.txt's header at 1024, its data to 1024 + 512 + 700.
    for (size_t boundary : {size_t{0}, size_t{512}, size_t{518}, size_t{1024}, size_t{2236}})
        EXPECT_NE(std::find(t.cuts.begin(), t.cuts.end(), boundary), t.cuts.end()) << boundary;
}

}  // namespace
