// The names of a RAR set's volumes from the name of one of them, in both namings, and the volume a
// requested name stands for: only a ".partN.rar" suffix is a part number.

#include "formats/rar/rar_volume_name.h"

#include <gtest/gtest.h>

namespace {

using Scheme = RarVolumeName::Scheme;

// Each row parses one volume name and then asks for volumes 0, 1 and 9, so any member of a set
// must lead back to the same list of names.
TEST(RarVolumeName, NamingsAndNumbers) {
    struct Case {
        const wchar_t* name;
        Scheme scheme;
        // Zero-based position in the set. Part numbers start at 1, so "part03" is 2. In the older
        // naming ".rar" is 0 and ".r00" is 1, so ".R17" is 18; ".s02" comes after the hundred "r"
        // names, 100 + 1 + 2 = 103.
        u32 index;
        const wchar_t* first;
        const wchar_t* second;
        const wchar_t* tenth;
    };
    // Rebuilt names keep the letter case and the zero padding of the parsed one: "PART0002" gives
    // "PART0010", while "part1" simply grows to "part10".
    const Case cases[] = {
        {L"/d/a.part1.rar", Scheme::Part, 0, L"/d/a.part1.rar", L"/d/a.part2.rar",
         L"/d/a.part10.rar"},
        {L"/d/a.part03.rar", Scheme::Part, 2, L"/d/a.part01.rar", L"/d/a.part02.rar",
         L"/d/a.part10.rar"},
        {L"/d/A.PART0002.RAR", Scheme::Part, 1, L"/d/A.PART0001.RAR", L"/d/A.PART0002.RAR",
         L"/d/A.PART0010.RAR"},
        {L"/d/x.rar", Scheme::Old, 0, L"/d/x.rar", L"/d/x.r00", L"/d/x.r08"},
        {L"/d/x.r00", Scheme::Old, 1, L"/d/x.rar", L"/d/x.r00", L"/d/x.r08"},
        {L"/d/X.R17", Scheme::Old, 18, L"/d/X.RAR", L"/d/X.R00", L"/d/X.R08"},
        {L"/d/x.s02", Scheme::Old, 103, L"/d/x.rar", L"/d/x.r00", L"/d/x.r08"},
        // "part" inside a name is no part number.
        {L"/d/department.rar", Scheme::Old, 0, L"/d/department.rar", L"/d/department.r00",
         L"/d/department.r08"},
        {L"/d/report.partial.rar", Scheme::Old, 0, L"/d/report.partial.rar",
         L"/d/report.partial.r00", L"/d/report.partial.r08"},
        {L"/d/a.part0.rar", Scheme::Old, 0, L"/d/a.part0.rar", L"/d/a.part0.r00",
         L"/d/a.part0.r08"},
        {L"/d/a.part.rar", Scheme::Old, 0, L"/d/a.part.rar", L"/d/a.part.r00", L"/d/a.part.r08"},
        {L"/d.part1.rar/x.zip", Scheme::None, 0, L"", L"", L""},
        {L"/d/plain", Scheme::None, 0, L"", L"", L""},
        {L"/d/.rar", Scheme::None, 0, L"", L"", L""},
    };
    for (const Case& c : cases) {
        // The expectations below don't stop the loop, so the trace tells which row a failure
        // belongs to.
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.name)));
        RarVolumeName name = RarVolumeName::parse(c.name);
        EXPECT_EQ(name.scheme(), c.scheme);
        EXPECT_EQ(name.index(), c.index);
        EXPECT_EQ(name.nameOf(0), c.first);
        EXPECT_EQ(name.nameOf(1), c.second);
        EXPECT_EQ(name.nameOf(9), c.tenth);
    }
    // The older naming ends after "z99".
    RarVolumeName old = RarVolumeName::parse(L"x.rar");
    // Nine letters, "r" to "z", with a hundred numbers each make 900 names after ".rar", so 900 is
    // the last valid index.
    EXPECT_EQ(old.nameOf(900), L"x.z99");
    EXPECT_EQ(old.nameOf(901), L"");
    EXPECT_EQ(RarVolumeName::parse(L"a.part1.rar").nameOf(RarVolumeName::kMaxVolumes), L"");
}

TEST(RarVolumeName, TheVolumeARequestedNameStandsFor) {
    EXPECT_EQ(RarVolumeName::indexOf(L"a.part2.rar"), 1u);
    EXPECT_EQ(RarVolumeName::indexOf(L"a.part10.rar"), 9u);
    EXPECT_EQ(RarVolumeName::indexOf(L"a.rar"), 0u);
    EXPECT_EQ(RarVolumeName::indexOf(L"a.r00"), 1u);
    EXPECT_EQ(RarVolumeName::indexOf(L"a.r01"), 2u);
    EXPECT_EQ(RarVolumeName::indexOf(L"department.rar"), 0u);
    // A name that fits neither naming counts as volume 1 here, whereas parse() reports index 0
    // with Scheme::None.
    EXPECT_EQ(RarVolumeName::indexOf(L"something.else"), 1u);
}

}  // namespace
