// Detection of archives made by the peers: tests/fixtures/detection/make_fixtures.sh makes them at
// test time (zip, tar, bsdtar, gzip, bzip2, compress, arj, jlha, 7zz, uuencode, uuenview, binhex,
// genisoimage, mkudffs, gcab), RAR archives come from the shared fixtures. Each file is detected
// under its name (extension, then content, then the name adjustments) and from its content alone,
// and files under misleading names are detected by what they hold.
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "fs/file_stream.h"
#include "support/test_support.h"

namespace {
namespace file_format_peers_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// The fixtures, made once for the whole binary.
const std::string& fixtures() {
    static cvtest::TempDir dir;
    static const bool made = [] {
        auto result = cvtest::runShell("sh " + cvtest::sourceDir() +
                                       "/tests/fixtures/detection/make_fixtures.sh " + dir.path());
        EXPECT_EQ(result.status, 0) << result.err;
        return true;
    }();
    (void)made;
    return dir.path();
}

struct Fixture {
    const char* file;
    std::vector<const char*> peers;  // the programs that make it
    u32 byName;                      // detected under its own name
    u32 byContent;                   // detected from the data alone
    u32 formatFlags = 0;             // the ZIP format flags under its name (details asked)
};

std::ostream& operator<<(std::ostream& out, const Fixture& f) { return out << f.file; }

class DetectPeerFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(DetectPeerFixture, ByNameAndByContent) {
    const Fixture& f = GetParam();
    for (const char* peer : f.peers) REQUIRE_PEER(peer);
    const std::string path = fixtures() + "/" + f.file;
    ASSERT_TRUE(cvtest::fileExists(path)) << path;
    const ZtString name = wide(path);
    u32 formatFlags = 0xDEAD;
    EXPECT_EQ(ztDetectArchiveFileEx(nullptr, name.c_str(), nullptr, &formatFlags), f.byName);
    EXPECT_EQ(formatFlags, f.formatFlags);
    ZtPtr<ZtStream> stream =
        FileStream::create(name.c_str(), ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    EXPECT_EQ(ztDetectArchiveFile(nullptr, nullptr, stream.get()), f.byContent);
}

constexpr u32 kUnknown = 255;
constexpr u32 kTgz = 0x304;
constexpr u32 kTbz = 0x104;

INSTANTIATE_TEST_SUITE_P(
    Peers, DetectPeerFixture,
    ::testing::Values(
        Fixture{"plain.zip", {"zip"}, 0, 0},
        // The last segment of a split set: its end record lies in a later segment.
        Fixture{"split.zip", {"zip"}, 0, 0, 0x20000},
        Fixture{"split.z01", {"zip"}, 0, 0},  // starts with the spanning mark
        Fixture{"split.z02", {"zip"}, kUnknown, kUnknown}, Fixture{"sfx.zip", {"zip"}, 0, 0},
        Fixture{"sfx.exe", {"zip"}, 0, 0}, Fixture{"zip-misnamed.gz", {"zip"}, 0, 0},
        Fixture{"gnu.tar", {"tar"}, 4, 4}, Fixture{"ustar.tar", {"tar"}, 4, 4},
        Fixture{"pax.tar", {"tar"}, 4, 4}, Fixture{"v7.tar", {"tar"}, 4, 4},
        Fixture{"tar-misnamed.zip", {"tar"}, 4, 4}, Fixture{"bsd.tar", {"bsdtar"}, 4, 4},
        Fixture{"bsd-ustar.tar", {"bsdtar"}, 4, 4}, Fixture{"noname.gz", {"gzip", "tar"}, 3, 3},
        // gzip -N stored the name x.tar: tar inside GZip whatever the file is called.
        Fixture{"named.gz", {"gzip", "tar"}, kTgz, kTgz},
        Fixture{"data.TGZ", {"gzip", "tar"}, kTgz, 3},
        Fixture{"backup.tar.gz", {"gzip", "tar"}, kTgz, 3},
        Fixture{"text-misnamed.zip", {"gzip", "tar"}, 3, 3}, Fixture{"long.gz", {"gzip"}, 3, 3},
        Fixture{"long.bz2", {"bzip2"}, 1, 1}, Fixture{"x.tbz", {"bzip2", "tar"}, kTbz, 1},
        Fixture{"x.tbz2", {"bzip2", "tar"}, kTbz, 1},
        Fixture{"x.tar.bz2", {"bzip2", "tar"}, kTbz, 1},
        Fixture{"bzip2-content-only", {"bzip2", "tar"}, 1, 1},
        Fixture{"long.Z", {"compress"}, 19, 19}, Fixture{"x.arj", {"arj"}, 10, 10},
        Fixture{"x.lzh", {"jlha"}, 9, 9}, Fixture{"x.lha", {"jlha"}, 9, 9},
        Fixture{"x.7z", {"7zz"}, 21, 21}, Fixture{"long.uue", {"uuencode"}, 11, 11},
        Fixture{"long-base64.uue", {"uuencode"}, 11, 11},
        Fixture{"uu-misnamed.txt", {"uuencode"}, 11, 11}, Fixture{"long.xxe", {"uuenview"}, 12, 12},
        Fixture{"long.hqx", {"binhex"}, 14, 14}, Fixture{"image.iso", {"genisoimage"}, 23, 23},
        Fixture{"image-udf.iso", {"genisoimage"}, 24, 24},
        Fixture{"pure-512.udf", {"mkudffs"}, 24, 24}, Fixture{"pure-2048.udf", {"mkudffs"}, 24, 24},
        // Only an executable's name makes detection look for a cabinet behind it.
        Fixture{"setup.exe", {"gcab"}, 2, kUnknown}),
    [](const ::testing::TestParamInfo<Fixture>& info) {
        std::string name;
        for (const char* c = info.param.file; *c; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

TEST(DetectPeerFixture, RarArchivesFromTheSharedFixtures) {
    const std::string folder = cvtest::sharedDir() + "/fixtures/rar/";
    for (const char* file : {"rar.rar", "rar5_stored.rar", "rar_multivolume.part0002.rar"}) {
        const std::string path = folder + file;
        // The shared fixtures come with the checkout's shared folder: missing under CI, they fail
        // the test like a missing peer.
        if (!cvtest::fileExists(path)) {
            if (cvtest::underCi()) FAIL() << "shared fixtures missing under CI: " << path;
            GTEST_SKIP() << "shared fixtures missing: " << path;
        }
        EXPECT_EQ(ztDetectArchiveFile(nullptr, wide(path).c_str(), nullptr), 8u) << file;
    }
}

}  // namespace

}  // namespace file_format_peers_test
}  // namespace
