// scripts/install-deps against the list of peer programs the tests run
// (tests/support/peer_programs.cc): every program's package is installed by the script, so that a
// peer a test starts to use shows as missing here, on any machine, and not only on a fresh one.
#include <set>
#include <sstream>
#include <string>

#include "support/peer_programs.h"
#include "support/test_support.h"

namespace {

// The words of the script's package lists, comments left out: `packages=( ... )` over many
// lines, and the one-line list of the packages from Debian's non-free component.
std::set<std::string> installedPackages() {
    const std::string script = cvtest::readFile(cvtest::sourceDir() + "/scripts/install-deps");
    std::set<std::string> out;
    auto addWords = [&out](const std::string& text) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line.substr(0, line.find('#')));
            std::string word;
            while (words >> word) out.insert(word);
        }
    };
    const size_t start = script.find("\npackages=(");
    const size_t end = script.find("\n)", start);
    EXPECT_NE(start, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    if (start == std::string::npos || end == std::string::npos) return out;
    addWords(script.substr(start + 11, end - start - 11));
    const std::string nonFree = "\nnon_free_packages=(";
    const size_t from = script.find(nonFree);
    const size_t to = script.find(")\n", from);
    EXPECT_NE(from, std::string::npos);
    if (from != std::string::npos && to != std::string::npos)
        addWords(script.substr(from + nonFree.size(), to - from - nonFree.size()));
    return out;
}

TEST(InstallDeps, InstallsThePackageOfEveryPeerProgram) {
    const std::set<std::string> packages = installedPackages();
    ASSERT_GT(packages.size(), 20u);
    for (const cvtest::PeerProgram& peer : cvtest::peerPrograms())
        EXPECT_TRUE(packages.count(peer.package))
            << peer.program << ": Debian package " << peer.package
            << " is missing from scripts/install-deps";
    // What scripts/test needs besides the build: git for the list of files it checks.
    EXPECT_TRUE(packages.count("git"));
}

// The peer list itself: each program once, and REQUIRE_PEER's look-up by name or path.
TEST(InstallDeps, ThePeerListNamesEachProgramOnce) {
    std::set<std::string> seen;
    for (const cvtest::PeerProgram& peer : cvtest::peerPrograms())
        EXPECT_TRUE(seen.insert(peer.program).second) << peer.program;
    EXPECT_STREQ(cvtest::peerPackage("xxd"), "xxd");
    EXPECT_STREQ(cvtest::peerPackage("/usr/sbin/slapd"), "slapd");
    EXPECT_EQ(cvtest::peerPackage("no-such-peer"), nullptr);
}

}  // namespace
