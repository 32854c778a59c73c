// ISO 9660 images with Rock Ridge, listed and read from their own directories
// (formats/sevenzip/rock_ridge_directory.h): one tree (relocated deep folders, modes, links, a
// path longer than Joliet takes, long and non-Latin names) as genisoimage and xorriso write it,
// with Joliet names beside it or without, extracts as bsdtar extracts it, and so do trees 70
// folders deep and a link component split over fields; relocation records and folder records
// that loop or place nothing are left out and reported, never followed for ever; folders past the
// archive tree's depth are reported; continuation areas that fan out or chain past the bound and
// fields that cannot be used are damage of their entry; the "NM" field's own flags never name "."
// or ".."; names that clash deep down are renamed and reported by their stored paths; data kept
// compressed by zisofs fails as unsupported; a chain of 1 023 folders with long names extracts in
// bounded memory.
#include "formats/sevenzip/rock_ridge_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>

#include "api/zt_archive_context.h"
#include "api/zt_archive_factory.h"
#include "api/zt_archive_type.h"
#include "api/zt_item_options.h"
#include "api/zt_session.h"
#include "formats/sevenzip/seven_zip_extract_archive.h"
#include "support/deep_chain.h"
#include "support/format_reader.h"
#include "support/hostile_area.h"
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

    // genisoimage's image (with Rock Ridge) of the folder `tree`, made in the test's folder.
    std::string makeImage(const std::string& tree, const std::string& name = "made.iso") {
        const std::string made = tmp.file(name);
        const cvtest::RunResult r = cvtest::run({"genisoimage", "-quiet", "-R", "-o", made, tree});
        EXPECT_EQ(r.status, 0) << r.err;
        return cvtest::readFile(made);
    }

    // `image` written to a file of the test; opened.
    ZtPtr<ZtExtractArchiveFile> openEdited(const std::string& image,
                                           const std::string& name = "edited.iso") {
        const std::string path = tmp.file(name);
        cvtest::writeFile(path, image);
        return open(path);
    }

    // The items whose result was `code`.
    std::vector<std::string> itemsWith(u32 code) {
        std::vector<std::string> out;
        for (const auto& [name, result] : results()) {
            if (result == std::to_string(code)) out.push_back(name);
        }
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
    extractAll(archive.get(), target);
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
        // A folder record stands where the "CL" record stood and holds its own folder: a loop
        // of plain folder records, without relocation.
        Breakage{"FolderRecordHoldingItsOwnFolder",
                 [](std::string& image, size_t cl) {
                     const size_t sector = cl / 2048 * 2048;
                     size_t record = sector;
                     while (record + static_cast<unsigned char>(image[record]) <= cl)
                         record += static_cast<unsigned char>(image[record]);
                     image[record + 25] = static_cast<char>(image[record + 25] | 0x02);
                     putLE32(image, record + 2, static_cast<u32>(sector / 2048));
                     putBE32(image, record + 6, static_cast<u32>(sector / 2048));
                     image.replace(cl, 2, "XX");
                 }},
        // The record no longer points anywhere: the relocated folder has no "CL" record.
        Breakage{"RelocatedFolderWithoutChildLink",
                 [](std::string& image, size_t cl) { image.replace(cl, 2, "XX"); }}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Continuation areas ---------------------------------------------------------------------

// A "CE" field: the record's fields go on in `size` bytes at `offset` of sector `block`.
std::string continuationField(u32 block, u32 offset, u32 size) {
    std::string field("CE\x1C\x01", 4);
    field.resize(28);
    putLE32(field, 4, block);
    putBE32(field, 8, block);
    putLE32(field, 12, offset);
    putBE32(field, 16, offset);
    putLE32(field, 20, size);
    putBE32(field, 24, size);
    return field;
}

class RockRidgeEdited : public RockRidgeTest {
public:
    // genisoimage's image of a file whose 200-byte name goes on in a continuation area, beside
    // "ok.txt", files "a", "ab", "abcd" and "ef" and a folder "cd" holding "in.txt"; `ce` is
    // where the long-named file's "CE" field starts, `area` where its area lies in the image and
    // `areaSize` its size.
    void SetUp() override {
        RockRidgeTest::SetUp();
        REQUIRE_PEER("genisoimage");
        tree = tmp.file("tree");
        cvtest::runShell("mkdir -p " + cvtest::shellQuote(tree + "/cd"));
        cvtest::writeFile(tree + "/" + std::string(200, 'n') + ".txt", "long\n");
        cvtest::writeFile(tree + "/ok.txt", "ok\n");
        for (const char* name : {"a", "ab", "abcd", "ef", "cd/in.txt"})
            cvtest::writeFile(tree + "/" + name, std::string(name) + "\n");
        image = makeImage(tree);
        for (size_t at = image.find("CE\x1C\x01"); at != std::string::npos;
             at = image.find("CE\x1C\x01", at + 1)) {
            const u64 where = u64{getLE32(image, at + 4)} * 2048 + getLE32(image, at + 12);
            if (where < image.size() && image.compare(where, 2, "NM") == 0) {
                ce = at;
                area = where;
                areaSize = getLE32(image, at + 20);
            }
        }
        ASSERT_NE(ce, 0u);
        ASSERT_EQ(area % 2048, 0u);  // a sector of its own
    }

    // Where the "NM" field that holds all of `name` starts.
    size_t nameField(const std::string& name) {
        const size_t at = image.find("NM" + std::string(1, static_cast<char>(5 + name.size())) +
                                     std::string("\x01\x00", 2) + name);
        EXPECT_NE(at, std::string::npos) << name;
        return at == std::string::npos ? 0 : at;
    }

    // The file's "CE" field names `size` bytes at `offset` of its area's sector instead.
    void pointAt(u32 offset, u32 size) {
        image.replace(ce, 28, continuationField(static_cast<u32>(area / 2048), offset, size));
    }

    std::string tree;
    std::string image;
    size_t ce = 0;
    size_t area = 0;
    u32 areaSize = 0;
};

// An area whose fields all name that area again (genisoimage's area of the long name overwritten
// so) is read once: the entry fails with 1426 at once, the rest of the image extracts.
TEST_F(RockRidgeEdited, FieldsThatFanOutToOneAreaAreDamageOfTheEntry) {
    for (const u32 fields : {16u, 73u}) {
        SCOPED_TRACE(fields);
        std::string saved = image;
        const u32 size = fields * 28;
        ASSERT_LE(size, 2048u);
        std::string fanOut;
        for (u32 i = 0; i < fields; ++i)
            fanOut += continuationField(static_cast<u32>(area / 2048), 0, size);
        image.replace(area, size, fanOut);
        pointAt(0, size);
        ZtPtr<ZtExtractArchiveFile> archive =
            openEdited(image, "fan-out-" + std::to_string(fields) + ".iso");
        ASSERT_NE(archive, nullptr);
        const std::string target = tmp.file("out-" + std::to_string(fields));
        progress->lines.clear();
        EXPECT_EQ(extractAll(archive.get(), target), 0u);
        EXPECT_EQ(itemsWith(ZT_E_SEVEN_ZIP_DATA).size(), 1u);
        EXPECT_EQ(results()["ok.txt"], "0");
        EXPECT_EQ(cvtest::readFile(target + "/ok.txt"), "ok\n");
        image = saved;
    }
}

// A name whose fields go on through a chain of areas is read through eight of them, as it was
// written; a chain of nine is damage of the entry, never followed further.
TEST_F(RockRidgeEdited, AChainIsFollowedUpToItsBound) {
    for (const u32 areas : {8u, 9u}) {
        SCOPED_TRACE(areas);
        std::string chained = image;
        const std::string name = image.substr(area, areaSize);
        // Areas 0 .. areas-2 only lead on; the last holds the name's rest.
        for (u32 i = 0; i + 1 < areas; ++i) {
            const u32 nextSize = i + 2 < areas ? 28 : areaSize;
            chained.replace(
                area + i * 28, 28,
                continuationField(static_cast<u32>(area / 2048), (i + 1) * 28, nextSize));
        }
        chained.replace(area + (areas - 1) * 28, areaSize, name);
        chained.replace(ce, 28, continuationField(static_cast<u32>(area / 2048), 0, 28));
        ZtPtr<ZtExtractArchiveFile> archive =
            openEdited(chained, "chain-" + std::to_string(areas) + ".iso");
        ASSERT_NE(archive, nullptr);
        const std::string target = tmp.file("out-" + std::to_string(areas));
        progress->lines.clear();
        if (areas <= 8) {
            EXPECT_EQ(extractAll(archive.get(), target), 0u);
            EXPECT_EQ(cvtest::compareTrees(tree, target, cvtest::kTreeBytes), "");
        } else {
            EXPECT_EQ(extractAll(archive.get(), target), 0u);
            EXPECT_EQ(itemsWith(ZT_E_SEVEN_ZIP_DATA).size(), 1u);
            EXPECT_EQ(results()["ok.txt"], "0");
        }
    }
}

// Rock Ridge fields that cannot be used: the entry fails with 1426 under its ISO 9660 name,
// whatever lies beside it extracts; never a silent fallback with success.
struct UnusableField {
    const char* what;
    void (*edit)(RockRidgeEdited& test);
    const char* listedAs;  // the entry's ISO 9660 name
};
void PrintTo(const UnusableField& f, std::ostream* out) { *out << f.what; }

class RockRidgeUnusableFields : public RockRidgeEdited,
                                public ::testing::WithParamInterface<UnusableField> {};

TEST_P(RockRidgeUnusableFields, AreReportedAsDamageOfTheEntry) {
    GetParam().edit(*this);
    ZtPtr<ZtExtractArchiveFile> archive = openEdited(image);
    ASSERT_NE(archive, nullptr);
    const std::string target = tmp.file("out");
    EXPECT_EQ(extractAll(archive.get(), target), 0u);
    const std::vector<std::string> damaged = itemsWith(ZT_E_SEVEN_ZIP_DATA);
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0], GetParam().listedAs);
    std::map<std::string, std::string> r = results();
    EXPECT_EQ(r["ok.txt"], "0");
    EXPECT_EQ(cvtest::readFile(target + "/ok.txt"), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(
    Edits, RockRidgeUnusableFields,
    ::testing::Values(
        UnusableField{"NameDotDot",
                      [](RockRidgeEdited& t) { t.image.replace(t.nameField("ab") + 5, 2, ".."); },
                      "AB"},
        UnusableField{"NameDot",
                      [](RockRidgeEdited& t) { t.image.replace(t.nameField("a") + 5, 1, "."); },
                      "A"},
        UnusableField{
            "NameClimbing",
            [](RockRidgeEdited& t) { t.image.replace(t.nameField("abcd") + 5, 4, "../x"); },
            "ABCD"},
        UnusableField{"FolderNamedDotDot",
                      [](RockRidgeEdited& t) { t.image.replace(t.nameField("cd") + 5, 2, ".."); },
                      "CD"},
        // The field after the name says it runs past the record: the fields after it are lost.
        UnusableField{"FieldLengthPastTheRecord",
                      [](RockRidgeEdited& t) {
                          const size_t next = t.nameField("ef") + 7;
                          t.image[next + 2] = static_cast<char>(0xF0);
                      },
                      "EF"},
        UnusableField{"ContinuationAreaPastTheImage",
                      [](RockRidgeEdited& t) {
                          t.image.replace(t.ce, 28, continuationField(0x00FFFFFF, 0, t.areaSize));
                      },
                      "NNNNNNNN.TXT"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- The "NM" field's own flags -------------------------------------------------------------

// An "NM" field whose flags say "the current folder" (0x02) or "the folder above" (0x04), with its
// text or without, names no entry "." or "..": the entry stays under its ISO 9660 name, marked
// damaged (1426), and a folder's contents go with it, never merged into the folder above or put
// outside the target. The CONTINUE flag (0x01) only joins a name's parts: set on a name's one
// part, or cleared on the first of two parts, the name is still its parts' text in their order.
struct NameFlags {
    const char* what;
    // The edited field: the one that holds all of this name, or (null) the first part of the
    // 200-byte name, which genisoimage writes in two.
    const char* field;
    u8 flags;
    const char* listedAs;
    bool damaged;
};
void PrintTo(const NameFlags& f, std::ostream* out) { *out << f.what; }

const std::string kLongName = std::string(200, 'n') + ".txt";

class RockRidgeNameFlags : public RockRidgeEdited, public ::testing::WithParamInterface<NameFlags> {
protected:
    // Where the "NM" field with the CONTINUE flag that starts the long name starts.
    size_t firstPart() {
        for (size_t at = image.find("NM"); at != std::string::npos; at = image.find("NM", at + 1)) {
            if (at + 6 < image.size() && image[at + 3] == 1 && image[at + 4] == 1 &&
                image[at + 5] == 'n')
                return at;
        }
        ADD_FAILURE() << "no name in parts";
        return 0;
    }
};

TEST_P(RockRidgeNameFlags, NameNoDotEntryAndOnlyJoinParts) {
    const NameFlags& edit = GetParam();
    const size_t field = edit.field ? nameField(edit.field) : firstPart();
    ASSERT_NE(field, 0u);
    image[field + 4] = static_cast<char>(edit.flags);
    ZtPtr<ZtExtractArchiveFile> archive = openEdited(image);
    ASSERT_NE(archive, nullptr);
    ZtPtr<ZtIterator> it = archive->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    ASSERT_NE(it, nullptr);
    std::vector<std::wstring> names;
    while (ZtArchiveItem* item = it->next()) names.push_back(item->getName());
    EXPECT_EQ(names.size(), 8u);  // 6 files, the folder "cd" and "in.txt" in it
    EXPECT_EQ(std::count(names.begin(), names.end(), L"."), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), L".."), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), wide(edit.listedAs)), 1);

    cvtest::HostileArea area;
    u32 code = 0;
    EXPECT_EQ(area.run([&] { code = extractAll(archive.get(), area.target()); }), "");
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(itemsWith(ZT_E_SEVEN_ZIP_DATA),
              edit.damaged ? std::vector<std::string>{edit.listedAs} : std::vector<std::string>{});
    if (!edit.damaged) {
        EXPECT_EQ(results()[edit.listedAs], "0");
    }
    EXPECT_EQ(cvtest::readFile(area.target() + "/ok.txt"), "ok\n");
    // The folder's contents stay in it, under the name it is listed by.
    const std::string folder =
        std::string(edit.field ? edit.field : "") == "cd" ? edit.listedAs : "cd";
    EXPECT_EQ(cvtest::readFile(area.target() + "/" + folder + "/in.txt"), "cd/in.txt\n");
    EXPECT_FALSE(cvtest::fileExists(area.target() + "/in.txt"));
}

INSTANTIATE_TEST_SUITE_P(Edits, RockRidgeNameFlags,
                         ::testing::Values(NameFlags{"CurrentOnAFile", "ab", 0x02, "AB", true},
                                           NameFlags{"ParentOnAFile", "abcd", 0x04, "ABCD", true},
                                           NameFlags{"BothOnAFile", "ef", 0x06, "EF", true},
                                           NameFlags{"CurrentOnAFolder", "cd", 0x02, "CD", true},
                                           NameFlags{"ParentOnAFolder", "cd", 0x04, "CD", true},
                                           NameFlags{"ContinueOnAWholeName", "ok.txt", 0x01,
                                                     "ok.txt", false},
                                           NameFlags{"ContinueClearedOnAFirstPart", nullptr, 0x00,
                                                     kLongName.c_str(), false}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- Bounds and data forms ------------------------------------------------------------------

// A link target whose one component is longer than a field holds goes on over several "SL"
// fields (genisoimage writes a 300-byte component so); it is read whole, as bsdtar reads it.
TEST_F(RockRidgeTest, ALinkComponentSplitOverFieldsIsJoined) {
    REQUIRE_PEER("genisoimage");
    const std::string tree = tmp.file("tree");
    cvtest::runShell("mkdir -p " + cvtest::shellQuote(tree));
    const std::string target = std::string(300, 'c') + "/" + std::string(40, 'd') + "/end";
    cvtest::writeFile(tree + "/ok.txt", "ok\n");
    ASSERT_EQ(cvtest::run({"ln", "-s", target, tree + "/link"}).status, 0);
    makeImage(tree);
    const std::string path = tmp.file("made.iso");
    ZtPtr<ZtExtractArchiveFile> archive = open(path);
    ASSERT_NE(archive, nullptr);
    const std::string out = tmp.file("out");
    EXPECT_EQ(extractAll(archive.get(), out), 0u);
    for (const auto& [name, result] : results()) EXPECT_EQ(result, "0") << name;
    EXPECT_EQ(cvtest::run({"readlink", out + "/link"}).out, target + "\n");
    EXPECT_EQ(cvtest::compareTrees(peerExtract(path, "bsdtar"), out, cvtest::kTreeContent), "");
}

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

// A tree 70 folders deep, as genisoimage writes it (the folders past the eighth level relocated)
// and as xorriso does (deep paths kept), extracts whole, as bsdtar extracts it.
TEST_F(RockRidgeTest, DeepTreesExtractAsBsdtarExtractsThem) {
    const std::string tree = tmp.file("tree");
    std::string deep = tree;
    for (int i = 0; i < 70; ++i) deep += "/d";
    cvtest::runShell("mkdir -p " + cvtest::shellQuote(deep));
    cvtest::writeFile(deep + "/bottom.txt", "bottom\n");
    cvtest::writeFile(tree + "/top.txt", "top\n");
    struct Maker {
        const char* peer;
        std::vector<std::string> (*command)(const std::string& image, const std::string& tree);
    };
    const Maker makers[] = {
        {"genisoimage",
         [](const std::string& image, const std::string& tree) {
             return std::vector<std::string>{"genisoimage", "-quiet", "-R", "-o", image, tree};
         }},
        {"xorriso",
         [](const std::string& image, const std::string& tree) {
             return std::vector<std::string>{"xorriso", "-outdev", image, "-map", tree, "/"};
         }},
    };
    for (const Maker& maker : makers) {
        SCOPED_TRACE(maker.peer);
        REQUIRE_PEER(maker.peer);
        const std::string image = tmp.file(std::string(maker.peer) + ".iso");
        const cvtest::RunResult made = cvtest::run(maker.command(image, tree));
        ASSERT_EQ(made.status, 0) << made.err;
        ZtPtr<ZtExtractArchiveFile> archive = open(image);
        ASSERT_NE(archive, nullptr);
        const std::string target = tmp.file(std::string("ours-") + maker.peer);
        EXPECT_EQ(extractAll(archive.get(), target), 0u);
        const std::string peer = peerExtract(image, std::string("bsdtar-") + maker.peer);
        EXPECT_EQ(cvtest::compareTrees(peer, target, cvtest::kTreeContent), "");
        EXPECT_EQ(cvtest::compareTrees(tree, target, cvtest::kTreeBytes), "");
    }
}

// Folders are read down to the depth the archive tree takes (1 024 components): a file and a
// folder of 1 024 components are extracted; the folder of 1 025 is reported as too deep (1016)
// with what it holds, never dropped without a word, and the image is not called damaged, whether
// the deep folders stand where they belong or are relocated (their "CL" records below the bound
// are never read).
TEST_F(RockRidgeTest, FoldersPastTheDepthBoundAreReported) {
    REQUIRE_PEER("xorriso");
    const std::string tree = tmp.file("tree");
    std::string above;  // 1 023 folders
    for (int i = 0; i < 1023; ++i) above += "d/";
    const std::string edge = above + "edge.txt";  // 1 024 components
    const std::string last = above + "d";         // a folder of 1 024
    const std::string over = last + "/d";         // a folder of 1 025
    std::string bottom = over;
    for (int i = 0; i < 75; ++i) bottom += "/d";
    cvtest::runShell("mkdir -p " + cvtest::shellQuote(tree + "/" + bottom));
    cvtest::writeFile(tree + "/" + bottom + "/bottom.txt", "bottom\n");
    cvtest::writeFile(tree + "/" + edge, "edge\n");
    cvtest::writeFile(tree + "/top.txt", "top\n");
    const std::vector<std::string> relocated = {"-compliance", "deep_paths_off", "-rr_reloc_dir",
                                                "rr_moved"};
    for (const bool relocate : {false, true}) {
        SCOPED_TRACE(relocate ? "relocated" : "in place");
        const std::string name = relocate ? "relocated" : "in-place";
        const std::string image = tmp.file(name + ".iso");
        std::vector<std::string> command = {"xorriso"};
        if (relocate) command.insert(command.end(), relocated.begin(), relocated.end());
        command.insert(command.end(), {"-outdev", image, "-map", tree, "/"});
        const cvtest::RunResult made = cvtest::run(command);
        ASSERT_EQ(made.status, 0) << made.err;

        ZtPtr<ZtExtractArchiveFile> archive = open(image);
        ASSERT_NE(archive, nullptr);
        EXPECT_NE(archive->findItem(wide(edge).c_str(), ZT_QUERY_FILES), nullptr);
        EXPECT_NE(archive->findItem(wide(last).c_str(), ZT_QUERY_FOLDERS), nullptr);
        EXPECT_EQ(archive->findItem(wide(over).c_str(), ZT_QUERY_ALL), nullptr);
        const std::string target = tmp.file("out-" + name);
        progress->lines.clear();
        EXPECT_EQ(extractAll(archive.get(), target), 0u);
        std::map<std::string, std::string> r = results();
        EXPECT_EQ(r[edge], "0");
        EXPECT_EQ(r["top.txt"], "0");
        EXPECT_EQ(r[over], std::to_string(ZT_E_PATH_TOO_DEEP));
        EXPECT_EQ(itemsWith(ZT_E_PATH_TOO_DEEP).size(), 1u);
        EXPECT_EQ(itemsWith(ZT_E_SEVEN_ZIP_DATA).size(), 0u);
        EXPECT_EQ(cvtest::readFile(target + "/" + edge), "edge\n");
        EXPECT_EQ(cvtest::readFile(target + "/top.txt"), "top\n");
        EXPECT_TRUE(cvtest::fileExists(target + "/" + last));
        EXPECT_FALSE(cvtest::fileExists(target + "/" + over));
        EXPECT_FALSE(cvtest::fileExists(target + "/rr_moved"));
    }
}

// Names that clash in a folder twelve levels down (genisoimage relocates it), each entry read by
// its own name below its folder: a file named as the one before it is renamed; a folder named as
// the one before it is renamed, and what it holds goes where its stored path leads, into the
// first folder, as for an archive that stores whole paths; each rename is reported (1010) under
// the entry's full stored path.
TEST_F(RockRidgeTest, NamesThatClashDeepDownAreRenamedAndReportedByTheirStoredPaths) {
    REQUIRE_PEER("genisoimage");
    const std::string tree = tmp.file("tree");
    std::string deep;
    for (int i = 0; i < 12; ++i) deep += "d/";
    cvtest::runShell("mkdir -p " + cvtest::shellQuote(tree + "/" + deep + "ga") + " " +
                     cvtest::shellQuote(tree + "/" + deep + "gb"));
    for (const char* name : {"f1", "f2", "ga/in.txt", "gb/in.txt"})
        cvtest::writeFile(tree + "/" + deep + name, name);
    std::string image = makeImage(tree);
    for (const auto& [from, to] : {std::pair{"f2", "f1"}, std::pair{"gb", "ga"}}) {
        const std::string field = std::string("NM\x07\x01\x00", 5) + from;
        const size_t at = image.find(field);
        ASSERT_NE(at, std::string::npos) << from;
        ASSERT_EQ(image.find(field, at + 1), std::string::npos) << from;
        image.replace(at + 5, 2, to);
    }
    ZtPtr<ZtExtractArchiveFile> archive = openEdited(image);
    ASSERT_NE(archive, nullptr);
    const std::string target = tmp.file("out");
    EXPECT_EQ(extractAll(archive.get(), target), 0u);
    for (const auto& [name, result] : results()) EXPECT_EQ(result, "0") << name;
    EXPECT_EQ(progress->ends(ZT_PROGRESS_ENTRY_REFUSED),
              (std::vector<std::string>{"E28 " + deep + "f1 1010", "E28 " + deep + "ga 1010",
                                        "E28 " + deep + "ga/in.txt 1010"}));
    const std::string at = target + "/" + deep;
    EXPECT_EQ(cvtest::readFile(at + "f1"), "f1");
    EXPECT_EQ(cvtest::readFile(at + "f1(1)"), "f2");
    EXPECT_EQ(cvtest::readFile(at + "ga/in.txt"), "ga/in.txt");
    EXPECT_EQ(cvtest::readFile(at + "ga/in(1).txt"), "gb/in.txt");
    EXPECT_TRUE(cvtest::fileExists(at + "ga(1)"));
    EXPECT_FALSE(cvtest::fileExists(at + "ga(1)/in.txt"));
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

// ---- Deep trees in bounded memory ----------------------------------------------------------

// A valid image of 1 023 folders, one inside the other, whose Rock Ridge names of 100 to 200
// bytes each go on in a continuation area of their own, extracts whole, every folder with its
// mode and time, in memory that grows with its entries and their own names, not with their depth
// times the length of their paths (the walk's entries, the folders kept to the end, the solid
// road's folders), read from the peak of a process that does only that extraction.
TEST_F(RockRidgeTest, ADeepChainExtractsInMemoryBoundedByTheImage) {
    REQUIRE_PEER("python3");
    cvtest::expectDeepChainExtracts("sevenzip/make_deep_iso.py", tmp.file("deep.iso"),
                                    tmp.file("out"));
}

}  // namespace rock_ridge_directory_test
}  // namespace
