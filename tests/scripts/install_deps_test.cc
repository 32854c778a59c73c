// scripts/install-deps against the list of peer programs the tests run
// (tests/support/peer_programs.cc): every program's package is installed by the script, so that a
// peer a test starts to use shows as missing here, on any machine, and not only on a fresh one.
#include <set>
#include <sstream>
#include <string>

#include "support/peer_programs.h"
#include "support/test_support.h"

namespace {

// The words of the script's package lists (`build_packages=( ... )`, `run_packages=( ... )` ...),
// comments left out.
std::set<std::string> installedPackages() {
    const std::string script = cvtest::readFile(cvtest::sourceDir() + "/scripts/install-deps");
    std::set<std::string> out;
    int lists = 0;
    for (size_t at = script.find("_packages=(\n"); at != std::string::npos;
         at = script.find("_packages=(\n", at + 1)) {
        const size_t start = script.find('\n', at);
        const size_t end = script.find("\n)", start);
        EXPECT_NE(end, std::string::npos);
        if (end == std::string::npos) break;
        ++lists;
        std::istringstream lines(script.substr(start + 1, end - start - 1));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line.substr(0, line.find('#')));
            std::string word;
            while (words >> word) out.insert(word);
        }
    }
    EXPECT_GE(lists, 3) << "the build, run and test lists";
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
