// ISO 9660 images with Rock Ridge, listed and read from their own directories
// (formats/sevenzip/rock_ridge_directory.h): one tree (relocated deep folders, modes, links, a
// path longer than Joliet takes, long and non-Latin names) as genisoimage and xorriso write it,
// with Joliet names beside it or without, extracts as bsdtar extracts it; relocation records
// that loop or place nothing are left out and reported, never followed for ever; folders past the
// reader's depth are reported; data kept compressed by zisofs fails as unsupported.
#include "formats/sevenzip/rock_ridge_directory.h"

#include <sys/stat.h>

#include <map>
#include <ostream>
#include <string>

#include "api/zt_archive_context.h"
#include "api/zt_archive_factory.h"
#include "api/zt_archive_type.h"
#include "api/zt_item_options.h"
#include "api/zt_session.h"
#include "formats/sevenzip/seven_zip_extract_archive.h"
#include "support/format_reader.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace rock_ridge_directory_test {

std::wstring wide(const std::string& s) { return ZtString(s.c_str(), ZT_ALL, 0).c_str(); }

std::string fixture(const std::string& name) {
    return cvtest::formatFixtures("sevenzip").path() + "/" + name;
}

const std::string kRelocated = "deep/l02/l03/l04/l05/l06/l07/l08";
const std::string kBottom = kRelocated + "/l09/l10/l11/bottom.txt";
const std::string kFar = "long/seg01_" + std::string(60, 'x') + "/seg02_" + std::string(60, 'x') +
                         "/seg03_" + std::string(60, 'x') + "/seg04_" + std::string(60, 'x') +
                         "/seg05_" + std::string(60, 'x') + "/far.txt";

void putLE32(std::string& bytes, size_t at, u32 value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void putBE32(std::string& bytes, size_t at, u32 value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * (3 - i)));
}

u32 getLE32(const std::string& bytes, size_t at) {
    u32 value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

class RockRidgeTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("bsdtar");
        session = ztCreateSession(nullptr, nullptr);
        context = ztCreateArchiveContext(session.get());
        progress = ztNew<cvtest::RecordingProgressListener>();
        context->addProgressListener(progress.get());
    }

    ZtPtr<ZtExtractArchiveFile> open(const std::string& path) {
        return ztOpenArchiveFile(session.get(), context.get(), wide(path).c_str(),
                                 ZT_ARCHIVE_DETECT, nullptr);
    }

    // Extracts everything into `target` as the extract job does; the code thrown (0: none).
    u32 extractAll(ZtExtractArchiveFile* archive, const std::string& target) {
        progress->prefix = target + "/";
        ZtPtr<ZtItemOptions> options = ztCreateItemOptions(ZT_ARCHIVE_ISO9660);
        return cvtest::errorCode([&] {
            archive->extractFileSet(context.get(), nullptr, wide(target).c_str(), nullptr,
                                    options.get(), nullptr,
                                    ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, ZT_QUERY_ALL,
                                    ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
        });
    }

    // Each extracted item's path below the target and its result.
    std::map<std::string, std::string> results() {
        std::map<std::string, std::string> out;
        for (const std::string& e : progress->ends(ZT_PROGRESS_EXTRACT_ITEM)) {
            const size_t space = e.rfind(' ');
            out[e.substr(4, space - 4)] = e.substr(space + 1);
        }
        return out;
    }

    // What bsdtar makes of `image` in a new folder of the test.
    std::string peerExtract(const std::string& image, const std::string& name) {
        const std::string out = tmp.file(name);
        cvtest::runShell("mkdir -p " + cvtest::shellQuote(out));
        const cvtest::RunResult r = cvtest::run({"bsdtar", "-xf", image, "-C", out});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    std::string itemData(ZtExtractArchiveFile* archive, const std::string& path) {
        ZtArchiveItem* item = archive->findItem(wide(path).c_str(), ZT_QUERY_FILES);
        if (!item) return "(not listed)";
        std::string out;
        const u32 code = cvtest::errorCode([&] {
            ZtPtr<ZtStream> data = archive->extractStream(context.get(), item, 14);
            char buffer[4096];
            while (u32 n = data->read(buffer, sizeof buffer)) out.append(buffer, n);
        });
        return code == 0 ? out : "(failed " + std::to_string(code) + ")";
    }

    ZtPtr<ZtSession> session;
    ZtPtr<ZtArchiveContext> context;
    ZtPtr<cvtest::RecordingProgressListener> progress;
};

// ---- The tree as the makers write it --------------------------------------------------------

struct ImageCase {
    const char* file;
    const char* maker;
};
void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.file; }

class RockRidgeTrees : public RockRidgeTest, public ::testing::WithParamInterface<ImageCase> {};

// Every name, folder, link and mode of the tree, the relocated folder in its place and the paths
// Joliet cannot hold included, as bsdtar extracts them; in one pass and item by item.
TEST_P(RockRidgeTrees, ExtractAsBsdtarExtractsThem) {
    REQUIRE_PEER(GetParam().maker);
    const std::string path = fixture(GetParam().file);
    ZtPtr<ZtExtractArchiveFile> archive = open(path);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->getArchiveType(), ZT_ARCHIVE_ISO9660);
    const std::string target = tmp.file("ours");
    EXPECT_EQ(extractAll(archive.get(), target), 0u);
    for (const auto& [name, result] : results()) EXPECT_EQ(result, "0") << name;
    const std::string peer = peerExtract(path, "bsdtar");
    EXPECT_EQ(cvtest::compareTrees(peer, target, cvtest::kTreeContent), "");
    EXPECT_EQ(cvtest::compareTrees(fixture("tree"), target, cvtest::kTreeContent), "");

    ZtArchiveItem* bottom = archive->findItem(wide(kBottom).c_str(), ZT_QUERY_FILES);
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(bottom->getAttributes() >> 16, u32{S_IFREG | 0600});
    EXPECT_EQ(itemData(archive.get(), kBottom), "bottom\n");
    EXPECT_EQ(itemData(archive.get(), kFar), "far\n");
    ZtArchiveItem* relocated = archive->findItem(wide(kRelocated).c_str(), ZT_QUERY_FOLDERS);
    ASSERT_NE(relocated, nullptr);
    EXPECT_EQ(relocated->getAttributes() >> 16, u32{S_IFDIR | 0750});
    EXPECT_EQ(archive->findItem(L"rr_moved", ZT_QUERY_ALL), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Makers, RockRidgeTrees,
                         ::testing::Values(ImageCase{"tree-r.iso", "genisoimage"},
                                           ImageCase{"tree-rj.iso", "genisoimage"},
                                           ImageCase{"tree-hfs.iso", "genisoimage"},
                                           ImageCase{"tree-xorriso-rj.iso", "xorriso"},
                                           ImageCase{"tree-xorriso.iso", "xorriso"},
                                           ImageCase{"tree-xorriso-moved.iso", "xorriso"}),
                         [](const auto& info) {
                             std::string s = info.param.file;
                             s = s.substr(0, s.find('.'));
                             for (char& c : s) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return s;
                         });

// ---- Broken relocations ---------------------------------------------------------------------

struct Breakage {
    const char* what;
    // Changes genisoimage's image of the tree, whose one "CL" field starts at `cl`.
    void (*edit)(std::string& image, size_t cl);
};
void PrintTo(const Breakage& b, std::ostream* out) { *out << b.what; }

void pointAt(std::string& image, size_t cl, u32 extent) {
    putLE32(image, cl + 4, extent);
    putBE32(image, cl + 8, extent);
}

class RockRidgeBrokenRelocations : public RockRidgeTest,
                                   public ::testing::WithParamInterface<Breakage> {};

// The relocated folder is left out and the extraction fails with 1426 once the rest of the tree
// is out: never a loop followed for ever, never a success with fewer files.
TEST_P(RockRidgeBrokenRelocations, AreLeftOutAndReported) {
    REQUIRE_PEER("genisoimage");
    std::string image = cvtest::readFile(fixture("tree-r.iso"));
    const size_t cl = image.find(std::string("CL\x0C\x01", 4));
    ASSERT_NE(cl, std::string::npos);
    GetParam().edit(image, cl);
    const std::string path = tmp.file("broken.iso");
    cvtest::writeFile(path, image);
    ZtPtr<ZtExtractArchiveFile> archive = open(path);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->findItem(wide(kBottom).c_str(), ZT_QUERY_ALL), nullptr);
    const std::string target = tmp.file("out");
    EXPECT_EQ(extractAll(archive.get(), target), u32{ZT_E_SEVEN_ZIP_DATA});
    EXPECT_EQ(cvtest::readFile(target + "/mode.txt"), "kept mode\n");
    EXPECT_EQ(cvtest::readFile(target + "/" + kFar), "far\n");
    EXPECT_FALSE(cvtest::fileExists(target + "/" + kBottom));
    EXPECT_FALSE(cvtest::fileExists(target + "/rr_moved"));
}

INSTANTIATE_TEST_SUITE_P(
    Edits, RockRidgeBrokenRelocations,
    ::testing::Values(
        // The folder whose directory holds the "CL" record (one sector).
        Breakage{
            "ChildLinkToItsOwnFolder",
            [](std::string& image, size_t cl) { pointAt(image, cl, static_cast<u32>(cl / 2048)); }},
        // The root, a parent of every folder.
        Breakage{"ChildLinkToTheRoot",
                 [](std::string& image, size_t cl) {
                     pointAt(image, cl, getLE32(image, 16 * 2048 + 156 + 2));
                 }},
        // Sector 0, where no folder starts.
        Breakage{"ChildLinkToNoFolder",
                 [](std::string& image, size_t cl) { pointAt(image, cl, 0); }},
        // The record no longer points anywhere: the relocated folder has no "CL" record.
        Breakage{"RelocatedFolderWithoutChildLink",
                 [](std::string& image, size_t cl) { image.replace(cl, 2, "XX"); }}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Bounds and data forms ------------------------------------------------------------------

// A file kept in two sections (records of one name, the first flagged "more sections to come")
// is one file of both sections' bytes, as bsdtar reads it: genisoimage's image of a 2048-byte
// file and one after it, edited so.
TEST_F(RockRidgeTest, AFileInSectionsIsJoined) {
    REQUIRE_PEER("genisoimage");
    const std::string tree = tmp.file("tree");
    const std::string first = cvtest::randomString(2048, 5);
    cvtest::runShell("mkdir -p " + cvtest::shellQuote(tree));
    cvtest::writeFile(tree + "/a.txt", first);
    cvtest::writeFile(tree + "/b.txt", "tail of the file\n");
    const std::string made = tmp.file("made.iso");
    ASSERT_EQ(cvtest::run({"genisoimage", "-quiet", "-R", "-o", made, tree}).status, 0);
    std::string image = cvtest::readFile(made);
    const size_t a = image.find("A.TXT;1");
    const size_t b = image.find("B.TXT;1");
    ASSERT_NE(a, std::string::npos);
    ASSERT_EQ(b - a, static_cast<unsigned char>(image[a - 33]));  // the next record
    image[a - 33 + 25] = static_cast<char>(image[a - 33 + 25] | 0x80);
    image[b] = 'A';
    const std::string path = tmp.file("sections.iso");
    cvtest::writeFile(path, image);

    ZtPtr<ZtExtractArchiveFile> archive = open(path);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(itemData(archive.get(), "a.txt"), first + "tail of the file\n");
    EXPECT_EQ(archive->findItem(L"b.txt", ZT_QUERY_ALL), nullptr);
    const std::string target = tmp.file("out");
    EXPECT_EQ(extractAll(archive.get(), target), 0u);
    EXPECT_EQ(cvtest::compareTrees(peerExtract(path, "bsdtar"), target, cvtest::kTreeContent), "");
}

// Folders are read down to 63 levels, so files 64 components deep are extracted; a folder at 64
// levels is reported as too deep (1016) with what it holds, never dropped without a word.
TEST_F(RockRidgeTest, FoldersPastTheDepthBoundAreReported) {
    REQUIRE_PEER("xorriso");
    std::string above;
    for (int i = 0; i < 63; ++i) above += "d/";
    const std::string edge = above + "edge.txt";  // 64 components
    const std::string over = above + "d";         // a folder of 64
    ZtPtr<ZtExtractArchiveFile> archive = open(fixture("deep64.iso"));
    ASSERT_NE(archive, nullptr);
    EXPECT_NE(archive->findItem(wide(edge).c_str(), ZT_QUERY_FILES), nullptr);
    EXPECT_EQ(archive->findItem(wide(over).c_str(), ZT_QUERY_ALL), nullptr);
    const std::string target = tmp.file("out");
    extractAll(archive.get(), target);
    std::map<std::string, std::string> r = results();
    EXPECT_EQ(r[edge], "0");
    EXPECT_EQ(r[over], std::to_string(ZT_E_PATH_TOO_DEEP));
    EXPECT_EQ(cvtest::readFile(target + "/" + edge), "edge\n");
    EXPECT_FALSE(cvtest::fileExists(target + "/" + over));
}

// A file xorriso compressed with zisofs fails as an unsupported method (1427), alone and in a
// pass, never handing out its compressed bytes as the file; the file beside it extracts.
TEST_F(RockRidgeTest, ZisofsDataFailsAsUnsupported) {
    REQUIRE_PEER("xorriso");
    ZtPtr<ZtExtractArchiveFile> archive = open(fixture("zisofs.iso"));
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(itemData(archive.get(), "big.txt"), "(failed 1427)");
    EXPECT_EQ(itemData(archive.get(), "small.txt"), "small\n");
    const std::string target = tmp.file("out");
    extractAll(archive.get(), target);
    std::map<std::string, std::string> r = results();
    EXPECT_EQ(r["big.txt"], std::to_string(ZT_E_SEVEN_ZIP_METHOD));
    EXPECT_EQ(r["small.txt"], "0");
    EXPECT_FALSE(cvtest::fileExists(target + "/big.txt"));
}

}  // namespace rock_ridge_directory_test
}  // namespace
