// scripts/install-deps against the list of peer programs the tests run
// (tests/support/peer_programs.cc): every program's package is installed by the script, so that a
// peer a test starts to use shows as missing here, on any machine, and not only on a fresh one.
// And the sources entry it writes to enable Debian's non-free component, made from sample sources
// files in a folder of the test's own: it names the machine's own archive and keyring.
#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// Runs a function of scripts/install-deps (sourced, so that nothing is installed) on `folder`.
cvtest::RunResult scriptFunction(const std::string& function, const std::string& folder) {
    return cvtest::run({"bash", "-c", "source \"$1\" && " + function + " \"$2\"", "bash",
                        cvtest::sourceDir() + "/scripts/install-deps", folder});
}

class NonFreeEntry : public cvtest::TempDirTest {
protected:
    // An apt folder holding `files` (names under it, and their text).
    std::string aptFolder(const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string dir = tmp.file("apt" + std::to_string(++folders_));
        ::mkdir(dir.c_str(), 0755);
        ::mkdir((dir + "/sources.list.d").c_str(), 0755);
        for (const auto& [name, text] : files) cvtest::writeFile(dir + "/" + name, text);
        return dir;
    }

private:
    int folders_ = 0;
};

constexpr char kHeader[] =
    "# Written by Cindervox's scripts/install-deps: the UnRAR library and the RAR peers.\n"
    "Types: deb\n";

// The entry takes the URIs, the suites (not the security archive's) and the keyring of the
// machine's Debian entry, in either form of sources file, wherever the machine's Debian comes
// from: a local mirror, a proxy, another release.
TEST_F(NonFreeEntry, NamesTheMachinesOwnArchiveAndKeyring) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string entry;  // after the header
    } rows[] = {
        {"deb822, a local mirror",
         {{"sources.list.d/debian.sources",
           "Types: deb deb-src\n"
           "URIs: http://mirror.example.lan/debian\n"
           "Suites: bookworm bookworm-updates\n"
           "Components: main contrib\n"
           "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"
           "\n"
           "Types: deb\n"
           "URIs: http://mirror.example.lan/debian-security\n"
           "Suites: bookworm-security\n"
           "Components: main\n"
           "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"}},
         "URIs: http://mirror.example.lan/debian\n"
         "Suites: bookworm bookworm-updates\n"
         "Components: non-free\n"
         "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"},
        {"deb822, a proxy and a keyring of its own after a disabled entry and comments",
         {{"sources.list", "# See sources.list.d\n"},
          {"sources.list.d/a-old.sources",
           "Enabled: no\n"
           "Types: deb\n"
           "URIs: http://old.example/debian\n"
           "Suites: bullseye\n"
           "Components: main\n"},
          {"sources.list.d/debian.sources",
           "# the machine's Debian\n"
           "Types: deb\n"
           "# through the proxy\n"
           "URIs: http://proxy.example.lan:3142/deb.debian.org/debian\n"
           "Suites: trixie trixie-updates\n"
           "Components: main\n"
           "Signed-By: /etc/apt/keyrings/local.gpg\n"}},
         "URIs: http://proxy.example.lan:3142/deb.debian.org/debian\n"
         "Suites: trixie trixie-updates\n"
         "Components: non-free\n"
         "Signed-By: /etc/apt/keyrings/local.gpg\n"},
        {"deb822, the key written in the field",
         {{"sources.list.d/debian.sources",
           "Types: deb\n"
           "URIs: https://mirror.example.lan/debian\n"
           "Suites: bookworm\n"
           "Components: main\n"
           "Signed-By:\n"
           " -----BEGIN PGP PUBLIC KEY BLOCK-----\n"
           " .\n"
           " mDMEZabc\n"
           " -----END PGP PUBLIC KEY BLOCK-----\n"}},
         "URIs: https://mirror.example.lan/debian\n"
         "Suites: bookworm\n"
         "Components: non-free\n"
         "Signed-By:\n"
         " -----BEGIN PGP PUBLIC KEY BLOCK-----\n"
         " .\n"
         " mDMEZabc\n"
         " -----END PGP PUBLIC KEY BLOCK-----\n"},
        {"one-line entries with a keyring option",
         {{"sources.list",
           "# deb http://commented.example/debian bookworm main\n"
           "deb-src http://src.example/debian bookworm main\n"
           "deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
           "http://ftp.example.lan/debian bookworm main non-free-firmware\n"
           "deb http://security.debian.org/debian-security bookworm-security main\n"
           "deb [ signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] "
           "http://ftp.example.lan/debian bookworm-updates main\n"}},
         "URIs: http://ftp.example.lan/debian\n"
         "Suites: bookworm bookworm-updates\n"
         "Components: non-free\n"
         "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"},
        {"one-line entries without options, in sources.list.d",
         {{"sources.list", ""},
          {"sources.list.d/debian.list", "  deb http://deb.example.lan/debian stable main\n"}},
         "URIs: http://deb.example.lan/debian\n"
         "Suites: stable\n"
         "Components: non-free\n"},
        {"our own entry is not the machine's",
         {{"sources.list.d/cindervox-non-free.sources",
           "Types: deb\nURIs: http://ours.example/debian\nSuites: bookworm\n"
           "Components: non-free main\n"},
          {"sources.list.d/debian.sources",
           "Types: deb\nURIs: http://theirs.example/debian\nSuites: bookworm\n"
           "Components: main\n"}},
         "URIs: http://theirs.example/debian\n"
         "Suites: bookworm\n"
         "Components: non-free\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const cvtest::RunResult r = scriptFunction("non_free_entry", aptFolder(row.files));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kHeader + row.entry);
        EXPECT_EQ(r.err, "");
    }
}

// Without a Debian entry to take the address from (only the security archive, sources only, a
// disc), nothing is written and the script says why.
TEST_F(NonFreeEntry, FailsWithoutADebianEntry) {
    const std::string dir =
        aptFolder({{"sources.list",
                    "deb http://security.debian.org/debian-security bookworm-security main\n"
                    "deb-src http://deb.example/debian bookworm main\n"
                    "deb cdrom:[Debian GNU/Linux 12]/ bookworm main\n"}});
    const cvtest::RunResult r = scriptFunction("non_free_entry", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no Debian sources entry with the component main"), std::string::npos)
        << r.err;
}

TEST_F(NonFreeEntry, SeesAComponentAlreadyEnabled) {
    const struct {
        std::vector<std::pair<std::string, std::string>> files;
        bool enabled;
    } rows[] = {
        {{{"sources.list", "deb http://d.example/debian bookworm main non-free\n"}}, true},
        {{{"sources.list.d/debian.sources",
           "Types: deb\nURIs: http://d.example/debian\nSuites: bookworm\n"
           "Components: main non-free\n"}},
         true},
        {{{"sources.list", "deb http://d.example/debian bookworm main non-free-firmware\n"}},
         false},
        {{}, false},
    };
    for (const auto& row : rows) {
        const cvtest::RunResult r = scriptFunction("non_free_enabled", aptFolder(row.files));
        EXPECT_EQ(r.status, row.enabled ? 0 : 1) << ::testing::PrintToString(row.files);
    }
}

}  // namespace
