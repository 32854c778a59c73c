// Deep trees on every road of extraction, with and without those who hear it: a chain of folders
// one inside the other (1 023 deep, names of 100 to 200 bytes, every folder an entry of its own)
// and one file whose path implies a chain (900 folders of 200 bytes in a tar, 1 023 of 63 in a
// ZIP, 1 023 of 200 in a 7z archive), taken by the folder walk (tar, ZIP) and the solid walk (7z,
// ISO 9660), each with nobody listening and with the listeners the desktop application sets (an
// item-filter listener asked about every item, a progress listener that keeps each item's path).
// Each extracts whole, in its own process: its peak stays below the chain's bound, and the text its
// engine builds (the bytes its strings and buffers held in all) grows with the names of the
// archive's entries, not with their depth times the length of their paths.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "support/child_process.h"
#include "support/deep_chain.h"
#include "support/test_support.h"

namespace deep_tree_extract_test {
namespace {

using cvtest::DeepChain;
using cvtest::ProbeListeners;

struct Road {
    const char* name;
    const char* script;  // below tests/fixtures
    const char* file;    // the archive's name, whose ending gives its type
    DeepChain chain;
    const char* peer;  // the program the script needs besides python3 (or null)
};

const Road kRoads[] = {
    {"TarChainFolderWalk", "tar/make_deep_tar.py", "deep.tar", {1023, 100, 200, false}, nullptr},
    {"TarOneFileFolderWalk", "tar/make_deep_tar.py", "deep.tar", {900, 200, 200, true}, nullptr},
    {"ZipOneFileFolderWalk", "tar/make_deep_tar.py", "deep.zip", {1023, 63, 63, true}, nullptr},
    {"SevenZipOneFileSolidWalk", "tar/make_deep_tar.py", "deep.7z", {1023, 200, 200, true}, "7zz"},
    {"IsoChainSolidWalk",
     "sevenzip/make_deep_iso.py",
     "deep.iso",
     {1023, 100, 200, false},
     nullptr},
};

struct Hearing {
    const char* name;
    ProbeListeners listeners;
};

const Hearing kHearings[] = {{"Nobody", ProbeListeners::None},
                             {"DesktopListeners", ProbeListeners::Desktop}};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }
void PrintTo(const Hearing& hearing, std::ostream* out) { *out << hearing.name; }

// The characters of the entries' paths, each in full: every folder of a chain is an entry with a
// path of its own (which an image names by its own name alone, and extraction by its whole path);
// a file's path implies its folders.
u64 nameCharacters(const DeepChain& chain) {
    u64 total = 0;
    u64 path = 0;
    for (int level = 1; level <= chain.depth; ++level) {
        path += cvtest::deepChainName(level, chain).size() + 1;
        if (!chain.fileOnly) total += path;
    }
    return total + path + 10;  // "bottom.txt"
}

class DeepTreeExtract : public cvtest::TempDirTest,
                        public ::testing::WithParamInterface<std::tuple<Road, Hearing>> {};

TEST_P(DeepTreeExtract, ExtractsWholeInMemoryAndTextThatFollowTheArchive) {
    const Road& road = std::get<0>(GetParam());
    const Hearing& hearing = std::get<1>(GetParam());
    REQUIRE_PEER("python3");
    if (road.peer) REQUIRE_PEER(road.peer);
    const cvtest::ProbePeak peak = cvtest::extractDeepChain(
        road.script, tmp.file(road.file), tmp.file("out"), road.chain, hearing.listeners);
    ASSERT_TRUE(peak.ran);
    EXPECT_LT(peak.peakKiB, cvtest::kDeepChainPeakKiB);
    // A few dozen times the names' text (4 bytes a character): each path built a few times on its
    // way to the disk, the reader's own copies, the folders' records. A path built again for each
    // folder above it takes hundreds of times that in a chain of a thousand.
    const u64 names = nameCharacters(road.chain) * sizeof(wchar_t);
    EXPECT_LT(peak.freedBytes, 64 * names + (8u << 20))
        << peak.freedBytes << " bytes held by the engine's blocks, for " << names
        << " bytes of names";
    RecordProperty("peakKiB", std::to_string(peak.peakKiB));
    RecordProperty("freedBytes", std::to_string(peak.freedBytes));
}

INSTANTIATE_TEST_SUITE_P(Roads, DeepTreeExtract,
                         ::testing::Combine(::testing::ValuesIn(kRoads),
                                            ::testing::ValuesIn(kHearings)),
                         [](const ::testing::TestParamInfo<std::tuple<Road, Hearing>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace deep_tree_extract_test
