// The 7z and disk-image reader over the 7-Zip module, against 7zz: listings of archives in every
// method, solid and not, and of the module's own project's archives (with names outside the basic
// plane and names that are not UTF-8) equal `7zz l -slt`; one pass and single items extract what
// `7zz x` does; passwords of items and of headers, the password cache, declines and cancels; volume
// sets with a missing volume; ISO images with a boot image, UDF and HFS images; and hostile
// archives (links that leave the target, a device, set-id files, names that climb) extract nothing
// outside.
#include "formats/sevenzip/seven_zip_extract_archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_archive_factory.h"
#include "api/zt_archive_item_set.h"
#include "api/zt_archive_type.h"
#include "api/zt_item_options.h"
#include "api/zt_session.h"
#include "archive/archive_factory.h"
#include "formats/reader_test_support.h"
#include "formats/sevenzip/seven_zip_multi_stream.h"
#include "support/format_reader.h"
#include "support/hostile_area.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace seven_zip_extract_archive_test {
namespace {

std::wstring wide(const std::string& s) { return ZtString(s.c_str(), ZT_ALL, 0).c_str(); }

// The fixtures of tests/fixtures/sevenzip, made once into the build folder.
const std::string& fixtures() { return cvtest::formatFixtures("sevenzip").path(); }

std::string fixture(const std::string& name) { return fixtures() + "/" + name; }

// The tree of the 7z fixtures: three folders, and seven files among which a link, a name outside
// the basic plane and a name that is not UTF-8.
constexpr u32 kTreeItems = 10;
constexpr size_t kTreeFiles = 7;

class SevenZipTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("7zz");
        session = ztCreateSession(nullptr, nullptr);
        context = ztCreateArchiveContext(session.get());
    }

    ZtPtr<ZtExtractArchiveFile> open(const std::string& path,
                                     ZT_ARCHIVE_TYPE type = ZT_ARCHIVE_DETECT) {
        return ztOpenArchiveFile(session.get(), context.get(), wide(path).c_str(), type, nullptr);
    }

    // Extracts every item into `target` in one pass; the count.
    u32 extractAll(ZtExtractArchiveFile* archive, const std::string& target) {
        ZtPtr<ZtItemOptions> options = ztCreateItemOptions(ZT_ARCHIVE_7Z);
        return archive->extractFileSet(context.get(), nullptr, wide(target).c_str(), nullptr,
                                       options.get(), nullptr,
                                       ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, ZT_QUERY_ALL,
                                       ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
    }

    // What `7zz x` makes of `archive` in a new folder of the test.
    std::string peerExtract(const std::string& archive, const std::string& name,
                            const std::string& extra = "") {
        std::string out = tmp.file(name);
        auto r = cvtest::runShell("7zz x -y -bso0 -bsp0 " + extra + " -o'" + out + "' '" + archive +
                                  "'");
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    ZtPtr<ZtSession> session;
    ZtPtr<ZtArchiveContext> context;
};

std::string readAll(ZtStream* stream) {
    std::string out;
    char buffer[8192];
    for (;;) {
        u32 n = stream->read(buffer, sizeof(buffer));
        if (n == 0) break;
        out.append(buffer, n);
    }
    return out;
}

// "drwxr-xr-x" as ls and 7zz show a mode.
std::string modeText(u32 mode) {
    std::string s(10, '-');
    switch (mode & S_IFMT) {
        case S_IFDIR: s[0] = 'd'; break;
        case S_IFLNK: s[0] = 'l'; break;
        case S_IFCHR: s[0] = 'c'; break;
        case S_IFBLK: s[0] = 'b'; break;
        default: break;
    }
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        if (mode & (0400u >> i)) s[1 + i] = rwx[i];
    }
    if (mode & S_ISUID) s[3] = (mode & S_IXUSR) ? 's' : 'S';
    if (mode & S_ISGID) s[6] = (mode & S_IXGRP) ? 's' : 'S';
    if (mode & S_ISVTX) s[9] = (mode & S_IXOTH) ? 't' : 'T';
    return s;
}

// "path | size | CRC | modified (UTC seconds) | mode" per item, sorted by path.
using Listing = std::map<std::string, std::string>;

Listing peerListing(const std::string& archive, const std::string& extra = "") {
    auto r = cvtest::runShell("TZ=UTC 7zz l -slt -bso0 " + extra + " '" + archive + "'");
    std::istringstream in(r.out);
    std::string line;
    Listing out;
    bool items = false;
    std::map<std::string, std::string> fields;
    auto flush = [&] {
        if (fields.count("Path") && fields["Path"].rfind("[BOOT]", 0) != 0) {
            // 7z archives show the mode in their attributes, disk images in a field of its own.
            std::string attributes = fields["Attributes"];
            std::string mode = fields.count("Mode")    ? fields["Mode"]
                               : attributes.size() > 2 ? attributes.substr(attributes.find(' ') + 1)
                                                       : std::string();
            std::string size = fields["Size"].empty() ? "0" : fields["Size"];
            std::string modified = fields["Modified"].substr(0, 19);
            out[fields["Path"]] = size + " | " + fields["CRC"] + " | " + modified + " | " + mode;
        }
        fields.clear();
    };
    while (std::getline(in, line)) {
        if (line == "----------") {
            items = true;
            continue;
        }
        if (!items) continue;
        if (line.empty()) {
            flush();
            continue;
        }
        size_t eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        fields[line.substr(0, eq)] = line.substr(eq + 3);
    }
    flush();
    return out;
}

Listing ourListing(ZtExtractArchiveFile* archive, bool withModes = true) {
    Listing out;
    ZtPtr<ZtIterator> it = archive->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    while (ZtArchiveItem* item = it->next()) {
        ZtString name;
        item->getFullName(name, nullptr, true);
        const bool folder = (item->getFlags() & ZT_ITEM_FOLDER) != 0;
        if (folder && name.endsWith(L'/')) name.truncate(name.getLength() - 1);
        char crc[16] = "";
        if (!folder && (item->getUsageMask() & ZT_ITEM_USE_CHECKSUM))
            std::snprintf(crc, sizeof(crc), "%08X", item->getCheckSum());
        char modified[32] = "";
        i64 t = item->getDate(ZT_DATE_MODIFY).getStdTime64();
        time_t tt = static_cast<time_t>(t);
        struct tm tm {};
        gmtime_r(&tt, &tm);
        std::strftime(modified, sizeof(modified), "%Y-%m-%d %H:%M:%S", &tm);
        u32 mode = item->getAttributes() >> 16;
        if (folder) mode = (mode & ~u32{S_IFMT}) | S_IFDIR;
        // The name's bytes as on disk (7zz lists a byte that is not UTF-8 as itself).
        out[name.toFileSystem()] = std::to_string(item->getSize()) + " | " + crc + " | " +
                                   modified + " | " + (withModes ? modeText(mode) : std::string());
    }
    return out;
}

std::string join(const Listing& listing) {
    std::string s;
    for (const auto& [path, line] : listing) s += path + " | " + line + "\n";
    return s;
}

// ---- Listings and extraction against 7zz ----------------------------------------------------

struct ArchiveCase {
    const char* file;
};
// The file name, so that the tests' names stay the same from run to run.
void PrintTo(const ArchiveCase& c, std::ostream* out) { *out << c.file; }

class SevenZipMethods : public SevenZipTest, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(SevenZipMethods, ListingAndBothExtractionsEqualThePeer) {
    const std::string path = fixture(GetParam().file);
    ZtPtr<ZtExtractArchiveFile> archive = open(path);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->getArchiveType(), ZT_ARCHIVE_7Z);
    EXPECT_EQ(join(ourListing(archive.get())), join(peerListing(path)));

    const std::string expected = peerExtract(path, "peer");
    const std::string onePass = tmp.file("one-pass");
    EXPECT_EQ(extractAll(archive.get(), onePass), kTreeItems);
    EXPECT_EQ(cvtest::compareTrees(expected, onePass), "");

    // Every file alone, in reverse order (a solid block decoded again for each).
    std::vector<ZtPtr<ZtArchiveItem>> files;
    ZtPtr<ZtIterator> it = archive->itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE, 0);
    while (ZtArchiveItem* item = it->next()) files.emplace_back(item);
    ASSERT_EQ(files.size(), kTreeFiles);
    for (auto at = files.rbegin(); at != files.rend(); ++at) {
        ZtString name;
        (*at)->getFullName(name, nullptr, true);
        ZtPtr<ZtStream> data = archive->extractStream(context.get(), at->get(), 14);
        ASSERT_NE(data, nullptr) << name.toUtf8();
        std::string bytes = readAll(data.get());
        struct stat st {};
        const std::string peerFile = expected + "/" + name.toFileSystem();
        ASSERT_EQ(lstat(peerFile.c_str(), &st), 0) << peerFile;
        if (S_ISLNK(st.st_mode)) {
            char target[256] = {};
            ssize_t n = readlink(peerFile.c_str(), target, sizeof(target) - 1);
            EXPECT_EQ(bytes, std::string(target, n > 0 ? n : 0)) << name.toUtf8();
        } else {
            EXPECT_EQ(bytes, cvtest::readFile(peerFile)) << name.toUtf8();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, SevenZipMethods,
                         ::testing::Values(ArchiveCase{"m-LZMA2.7z"}, ArchiveCase{"m-PPMd.7z"},
                                           ArchiveCase{"m-BZip2.7z"}, ArchiveCase{"m-Deflate.7z"},
                                           ArchiveCase{"m-Copy.7z"}, ArchiveCase{"n-LZMA2.7z"},
                                           ArchiveCase{"n-PPMd.7z"}, ArchiveCase{"n-BZip2.7z"},
                                           ArchiveCase{"n-Deflate.7z"}, ArchiveCase{"n-Copy.7z"},
                                           ArchiveCase{"p7zip.7z"}),
                         [](const auto& info) {
                             std::string s = info.param.file;
                             for (char& c : s) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return s;
                         });

TEST_F(SevenZipTest, ItemsTellTheirMethodsAndTheReaderIsSolid) {
    ZtPtr<ZtExtractArchiveFile> archive = open(fixture("m-PPMd.7z"));
    ZtArchiveItem* item = archive->findItem(L"src/a.txt", ZT_QUERY_ALL);
    ASSERT_NE(item, nullptr);
    ZtString text;
    EXPECT_STREQ(item->getCompressMethodName(text, 0), L"PPMD:o6:mem21");
    EXPECT_EQ(item->getCompressMethodID(), ZT_COMPRESS_END);
    EXPECT_NE(archive->getInterface(ZT_CID_SEVEN_ZIP_EXTRACT_ARCHIVE), nullptr);
    EXPECT_NE(item->getInterface(ZT_CID_SEVEN_ZIP_ARCHIVE_ITEM), nullptr);
    EXPECT_TRUE(archive->getArchiveFlags() & ZT_ARCHIVE_SOLID);
    // A folder has no data of its own.
    ZtArchiveItem* folder = archive->findItem(L"src/sub", ZT_QUERY_ALL);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(archive->extractStream(context.get(), folder, 14), nullptr);

    ZtPtr<ZtExtractArchiveFile> encrypted = open(fixture("p.7z"));
    ZtArchiveItem* secret = encrypted->findItem(L"src/a.txt", ZT_QUERY_ALL);
    ASSERT_NE(secret, nullptr);
    EXPECT_TRUE(secret->getFlags() & ZT_ITEM_ENCRYPTED);
    text = L"";
    EXPECT_STREQ(secret->getEncryptMethodName(text, 0), L"7zAES:19");
}

TEST_F(SevenZipTest, ASetOfItemsStopsThePassOnceItIsOut) {
    ZtPtr<ZtExtractArchiveFile> archive = open(fixture("m-LZMA2.7z"));
    ZtPtr<ZtArchiveItemSet> set = ztCreateArchiveItemSet();
    set->addItem(archive->findItem(L"src/a.txt", ZT_QUERY_ALL));
    ZtPtr<ZtItemOptions> options = ztCreateItemOptions(ZT_ARCHIVE_7Z);
    const std::string target = tmp.file("out");
    EXPECT_EQ(archive->extractFileSet(context.get(), set.get(), wide(target).c_str(), nullptr,
                                      options.get(), nullptr, ZT_EXTRACT_USE_PATHS, ZT_QUERY_ALL,
                                      ZT_ITEM_REMOVED, 0),
              1u);
    EXPECT_EQ(cvtest::readFile(target + "/src/a.txt"), "hello, seven\n");
    EXPECT_FALSE(cvtest::fileExists(target + "/src/sub/long.txt"));
}

TEST(SevenZipResults, TheModulesItemResultsMapToEngineCodes) {
    struct Case {
        int result;
        bool encrypted;
        u32 code;
    } cases[] = {{0, false, 0},     {1, false, 1427}, {2, false, 1426}, {2, true, 6},
                 {3, false, 1002},  {3, true, 6},     {9, true, 6},     {5, false, 1425},
                 {-1, false, 1425}, {100, true, 1425}};
    for (const Case& c : cases)
        EXPECT_EQ(SevenZipExtractArchive::mapItemResult(c.result, c.encrypted), c.code)
            << c.result << " " << c.encrypted;
}

// An archive of entries at the depth the tree takes (1024 components) and one past it: the first
// are listed and extracted whole, the other is refused by the tree and reported as a failed item
// of its own (1016) when the archive is extracted, never dropped without a word; the load (heard
// by a listener attached before the open) renames and refuses nothing.
TEST_F(SevenZipTest, AnEntryDeeperThanTheTreeTakesIsAFailedItem) {
    std::string above;
    for (int i = 0; i < 1023; ++i) above += "d/";
    const std::string edge = above + "edge";    // 1024 components
    const std::string over = above + "d/over";  // 1025
    ZtPtr<cvtest::RecordingProgressListener> progress(ztNew<cvtest::RecordingProgressListener>());
    const std::string target = tmp.file("out");
    progress->prefix = target + "/";
    context->addProgressListener(progress.get());
    ZtPtr<ZtExtractArchiveFile> archive = open(fixture("deep.7z"));
    EXPECT_FALSE(progress->phase(ZT_PROGRESS_LOAD_DIRECTORY).empty());
    EXPECT_TRUE(progress->ends(ZT_PROGRESS_ENTRY_REFUSED).empty());
    EXPECT_NE(archive->findItem(wide(edge).c_str(), ZT_QUERY_FILES), nullptr);
    EXPECT_NE(archive->findItem(wide(above + "d").c_str(), ZT_QUERY_FOLDERS), nullptr);
    EXPECT_EQ(archive->findItem(wide(over).c_str(), ZT_QUERY_ALL), nullptr);
    extractAll(archive.get(), target);
    std::map<std::string, std::string> results;
    for (const std::string& e : progress->ends(ZT_PROGRESS_EXTRACT_ITEM)) {
        const size_t space = e.rfind(' ');
        results[e.substr(4, space - 4)] = e.substr(space + 1);
    }
    EXPECT_EQ(results["ok.txt"], "0");
    EXPECT_EQ(results[edge], "0");
    EXPECT_EQ(results[over], std::to_string(ZT_E_PATH_TOO_DEEP));
    ASSERT_TRUE(cvtest::fileExists(target + "/" + edge));
    EXPECT_EQ(cvtest::readFile(target + "/" + edge), "edge\n");
    EXPECT_FALSE(cvtest::fileExists(target + "/" + over));
}

// Paths longer than the module's 7z handler gives as a property (16 384 UTF-16 units or more):
// read as the archive keeps them (its UTF-16 units, pairs among them), they extract whole under
// their own names, beside the longest path the property gives. One path 1 023 folders deep,
// others of folders of 100 characters, and paths of names outside ASCII: past 16 384 characters of
// names that mix characters outside the basic plane (U+1F600, each two units), CJK, Latin and
// Greek ones, and one of fewer than 16 384 characters whose pairs make it more than 16 384 units
// (its one character below the limit the property counts in units).
TEST_F(SevenZipTest, PathsLongerThanTheModulesPropertyExtractWhole) {
    auto chain = [](size_t length) {
        std::string path;
        while (path.size() < length) path += std::string(99, 'd') + "/";
        path.resize(length - 1);
        return path + "f";
    };
    std::string deep;
    for (int level = 1; level <= 1023; ++level) {
        char name[8];
        std::snprintf(name, sizeof name, "%04d", level);
        deep += std::string(name) + std::string(15, 'x') + "/";
    }
    deep += "bottom.txt";
    // Folders of `name` and a counter (at most 255 bytes each, as a file system takes), until the
    // path holds more than `characters` characters (UTF-16 units when `units`).
    auto wide = [](const std::string& name, size_t characters, bool units) {
        const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600: a pair of UTF-16 units
        std::string path;
        size_t count = 0;
        for (int level = 0; count <= characters; ++level) {
            char number[16];
            std::snprintf(number, sizeof number, "%03d", level);
            const std::string folder = name + number;
            path += folder + "/";
            const std::wstring text = ZtString(folder.c_str(), ZT_ALL, 65001).c_str();
            for (wchar_t c : text) count += units && c > 0xFFFF ? 2 : 1;
            ++count;  // the '/'
        }
        return path + smile + "\xE6\x9C\xAB.txt";  // U+1F600 U+672B ".txt"
    };
    std::string mixed;  // 15 x U+1F600, 30 x U+6F22 U+5B57, "é" and U+03A9: 79 characters
    for (int i = 0; i < 15; ++i) mixed += "\xF0\x9F\x98\x80";
    for (int i = 0; i < 30; ++i) mixed += "\xE6\xBC\xA2\xE5\xAD\x97";
    mixed += "\xC3\xA9\xCE\xA9";
    std::string smiles;  // 59 x U+1F600: 59 characters, 118 units, 236 bytes
    for (int i = 0; i < 59; ++i) smiles += "\xF0\x9F\x98\x80";
    const std::string paths[] = {chain(16382),
                                 chain(16383),
                                 chain(20000),
                                 deep,
                                 wide(mixed, 16384, false),
                                 wide(smiles, 16384, true)};
    // The last two: fewer characters than 16 384 in the one, more in the other.
    ASSERT_LT(ZtString(paths[5].c_str(), ZT_ALL, 65001).getLength(), 16384u);
    ASSERT_GT(ZtString(paths[4].c_str(), ZT_ALL, 65001).getLength(), 16384u);
    cvtest::writeFile(tmp.file("data.txt"), "long path\n");
    for (size_t i = 0; i < std::size(paths); ++i) {
        SCOPED_TRACE(paths[i].size());
        const std::string archivePath = tmp.file("long" + std::to_string(i) + ".7z");
        const bool ascii = std::all_of(paths[i].begin(), paths[i].end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            // The name given on 7zz's command line for the data of its standard input.
            const auto made = cvtest::runShell("7zz a -bso0 -bsp0 -si'" + paths[i] + "' '" +
                                               archivePath + "' < '" + tmp.file("data.txt") + "'");
            ASSERT_EQ(made.status, 0) << made.err;
        } else {
            // Stored under a short name and renamed to the path, read from a UTF-8 list (a command
            // line's text would be read in the locale's character set).
            cvtest::writeFile(tmp.file("names.txt"), "data.txt\n" + paths[i] + "\n");
            const auto made = cvtest::runShell(
                "cd '" + tmp.path() + "' && 7zz a -bso0 -bsp0 '" + archivePath +
                "' data.txt && 7zz rn -bso0 -bsp0 -scsUTF-8 '" + archivePath + "' @names.txt");
            ASSERT_EQ(made.status, 0) << made.err;
        }
        ZtPtr<ZtExtractArchiveFile> archive = open(archivePath);
        ZtPtr<cvtest::RecordingProgressListener> progress(
            ztNew<cvtest::RecordingProgressListener>());
        const std::string target = tmp.file("out" + std::to_string(i));
        progress->prefix = target + "/";
        context->addProgressListener(progress.get());
        extractAll(archive.get(), target);
        context->removeProgressListener(progress.get());
        const std::vector<std::string> ends = progress->ends(ZT_PROGRESS_EXTRACT_ITEM);
        ASSERT_EQ(ends.size(), 1u);
        // The item by its whole name, and its result (paths too long to show in full).
        const std::string named = "E" + std::to_string(ZT_PROGRESS_EXTRACT_ITEM) + " " + paths[i];
        EXPECT_TRUE(ends[0].rfind(named + " ", 0) == 0) << ends[0].substr(0, 80);
        EXPECT_EQ(ends[0].substr(ends[0].rfind(' ') + 1), "0");
        EXPECT_EQ(cvtest::readFileBelow(target, paths[i]), "long path\n");
        cvtest::runShell("rm -rf '" + target + "'");
    }
}

// ---- Passwords ------------------------------------------------------------------------------

class SevenZipPasswords : public SevenZipTest {
protected:
    void SetUp() override {
        SevenZipTest::SetUp();
        listener = ztNew<cvtest::ScriptedPasswordListener>();
        context->setPasswordListener(listener.get());
    }
    ZtPtr<cvtest::ScriptedPasswordListener> listener;
};

TEST_F(SevenZipPasswords, OnePassAsksOnceForEncryptedItems) {
    listener->script = {{"secret"}};
    ZtPtr<ZtExtractArchiveFile> archive = open(fixture("pns.7z"));
    EXPECT_TRUE(listener->requests.empty());  // the headers are plain
    const std::string target = tmp.file("out");
    EXPECT_EQ(extractAll(archive.get(), target), kTreeItems);
    ASSERT_EQ(listener->calls.size(), 1u);
    EXPECT_EQ(listener->calls[0].request, 1u);
    EXPECT_EQ(cvtest::compareTrees(peerExtract(fixture("pns.7z"), "peer", "-psecret"), target), "");
}

TEST_F(SevenZipPasswords, EncryptedHeadersAskWhenOpeningAndTheItemsUseThatPassword) {
    listener->script = {{"secret"}};
    ZtPtr<ZtExtractArchiveFile> archive = open(fixture("phe.7z"));
    ASSERT_EQ(listener->calls.size(), 1u);
    EXPECT_EQ(listener->calls[0].request, 0x11u);
    EXPECT_EQ(join(ourListing(archive.get())), join(peerListing(fixture("phe.7z"), "-psecret")));
    const std::string target = tmp.file("out");
    EXPECT_EQ(extractAll(archive.get(), target), kTreeItems);
    EXPECT_EQ(listener->calls.size(), 1u);
    EXPECT_EQ(cvtest::compareTrees(peerExtract(fixture("phe.7z"), "peer", "-psecret"), target), "");
}

TEST_F(SevenZipPasswords, WrongOrDeclinedHeaderPasswordsGiveSix) {
    // A wrong passphrase is asked for again, with the attempt counted; a decline ends with 6.
    listener->script = {{"wrong"}, {"", 1}};
    EXPECT_EQ(cvtest::errorCode([&] { open(fixture("phe.7z")); }), 6u);
    ASSERT_EQ(listener->calls.size(), 2u);
    EXPECT_EQ(listener->calls[0].attempt, 0u);
    EXPECT_EQ(listener->calls[1].attempt, 1u);
    EXPECT_EQ(listener->calls[1].request, 0x11u);
    // Without a listener the headers cannot be read either.
    context->setPasswordListener(nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { open(fixture("phe.7z")); }), 6u);
    // A cancel is a cancel.
    context->setPasswordListener(listener.get());
    listener->script = {{"", 4}};
    listener->next = 0;
    listener->calls.clear();
    EXPECT_EQ(cvtest::errorCode([&] { open(fixture("phe.7z")); }), 4u);
}

TEST_F(SevenZipPasswords, SingleItemsAskOnceAndTheSecondUsesTheCache) {
    listener->script = {{"secret"}};
    ZtPtr<ZtExtractArchiveFile> archive = open(fixture("pns.7z"));
    for (const wchar_t* name : {L"src/a.txt", L"src/sub/long.txt"}) {
        ZtArchiveItem* item = archive->findItem(name, ZT_QUERY_ALL);
        ASSERT_NE(item, nullptr);
        ZtPtr<ZtStream> data = archive->extractStream(context.get(), item, 14);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(readAll(data.get()), cvtest::readFile(fixture(ZtString(name).toUtf8())));
    }
    ASSERT_EQ(listener->calls.size(), 1u);
    EXPECT_EQ(listener->calls[0].request, 1u);
}

TEST_F(SevenZipPasswords, DeclinedOrWrongItemPasswordsFailTheItemsWithSix) {
    listener->script = {{"", 1}};
    ZtPtr<ZtExtractArchiveFile> archive = open(fixture("pns.7z"));
    ZtArchiveItem* item = archive->findItem(L"src/a.txt", ZT_QUERY_ALL);
    EXPECT_EQ(cvtest::errorCode([&] { archive->extractStream(context.get(), item, 14); }), 6u);
    // A wrong passphrase is not kept: the next item asks again.
    listener->script = {{"wrong"}, {"secret"}};
    listener->next = 0;
    EXPECT_EQ(cvtest::errorCode([&] { archive->extractStream(context.get(), item, 14); }), 6u);
    ZtPtr<ZtStream> data = archive->extractStream(context.get(), item, 14);
    EXPECT_EQ(readAll(data.get()), "hello, seven\n");
    EXPECT_EQ(listener->calls.size(), 3u);

    // One pass with declines: every encrypted file fails with 6, the folders and the empty file
    // (which has no data to encrypt) are made, and nothing is passed off as good.
    ZtPtr<ZtArchiveContext> fresh = ztCreateArchiveContext(session.get());
    ZtPtr<cvtest::ScriptedPasswordListener> declining(ztNew<cvtest::ScriptedPasswordListener>());
    declining->script = std::vector<cvtest::ScriptedPasswordListener::Step>(kTreeItems, {"", 1});
    fresh->setPasswordListener(declining.get());
    ZtPtr<cvtest::RecordingProgressListener> progress(ztNew<cvtest::RecordingProgressListener>());
    const std::string target = tmp.file("declined");
    progress->prefix = target + "/";
    fresh->addProgressListener(progress.get());
    context = fresh;
    ZtPtr<ZtExtractArchiveFile> again = open(fixture("pns.7z"));
    extractAll(again.get(), target);
    std::vector<std::string> ends = progress->ends(ZT_PROGRESS_EXTRACT_ITEM);
    std::string joined;
    for (const std::string& e : ends) joined += e + "\n";
    EXPECT_NE(joined.find("E13 src/a.txt 6"), std::string::npos) << joined;
    EXPECT_NE(joined.find("E13 src/sub/long.txt 6"), std::string::npos) << joined;
    EXPECT_FALSE(cvtest::fileExists(target + "/src/a.txt"));
}

// A wrong passphrase fails an encrypted item with 6 whichever check finds it: the decoder (a data
// error) or the CRC alone (the Copy method, where any passphrase decodes to the right length).
// Each archive comes with a wrong passphrase that 7zz fails in that way, in one pass and item by
// item.
TEST_F(SevenZipPasswords, AWrongItemPassphraseFailsWithSixWhetherTheDecoderOrTheCrcFindsIt) {
    for (const std::string name : {"wrong-crc", "wrong-data"}) {
        SCOPED_TRACE(name);
        std::string wrong = cvtest::readFile(fixture(name + ".txt"));
        while (!wrong.empty() && wrong.back() == '\n') wrong.pop_back();
        ASSERT_FALSE(wrong.empty()) << "7zz failed no passphrase in that way";
        context = ztCreateArchiveContext(session.get());
        listener = ztNew<cvtest::ScriptedPasswordListener>();
        // Each item asks once: a wrong passphrase is not offered again.
        listener->script = std::vector<cvtest::ScriptedPasswordListener::Step>(3, {wrong});
        context->setPasswordListener(listener.get());
        ZtPtr<cvtest::RecordingProgressListener> progress(
            ztNew<cvtest::RecordingProgressListener>());
        const std::string target = tmp.file(name);
        progress->prefix = target + "/";
        context->addProgressListener(progress.get());
        ZtPtr<ZtExtractArchiveFile> archive = open(fixture(name + ".7z"));
        extractAll(archive.get(), target);
        std::string joined;
        for (const std::string& e : progress->ends(ZT_PROGRESS_EXTRACT_ITEM)) joined += e + "\n";
        EXPECT_EQ(joined, "E13 src/a.txt 6\nE13 src/sub/long.txt 6\n");
        EXPECT_FALSE(cvtest::fileExists(target + "/src/a.txt"));
        EXPECT_FALSE(cvtest::fileExists(target + "/src/sub/long.txt"));
        ZtArchiveItem* item = archive->findItem(L"src/a.txt", ZT_QUERY_ALL);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(cvtest::errorCode([&] { archive->extractStream(context.get(), item, 14); }), 6u);
    }
}

TEST_F(SevenZipPasswords, SkipAllDeclinesTheRestOfThePassWithoutAnotherQuestion) {
    // The script's closing cancel would end the pass if a second question came.
    listener->script = {{"", 2}};
    ZtPtr<cvtest::RecordingProgressListener> progress(ztNew<cvtest::RecordingProgressListener>());
    const std::string target = tmp.file("skipped");
    progress->prefix = target + "/";
    context->addProgressListener(progress.get());
    ZtPtr<ZtExtractArchiveFile> archive = open(fixture("pns.7z"));
    extractAll(archive.get(), target);
    EXPECT_EQ(listener->calls.size(), 1u);
    std::string joined;
    for (const std::string& e : progress->ends(ZT_PROGRESS_EXTRACT_ITEM)) joined += e + "\n";
    EXPECT_NE(joined.find("E13 src/a.txt 6"), std::string::npos) << joined;
    EXPECT_NE(joined.find("E13 src/sub/long.txt 6"), std::string::npos) << joined;
    EXPECT_FALSE(cvtest::fileExists(target + "/src/a.txt"));
    // It holds for that pass only: the next one asks again.
    listener->script = {{"secret"}};
    listener->next = 0;
    EXPECT_EQ(extractAll(archive.get(), tmp.file("again")), kTreeItems);
    EXPECT_EQ(listener->calls.size(), 2u);
}

// ---- Volumes --------------------------------------------------------------------------------

TEST_F(SevenZipTest, VolumeSetsReadAsOneArchive) {
    for (const char* first : {"v.7z.001", "vs.7z.001"}) {
        ZtPtr<ZtExtractArchiveFile> archive = open(fixture(first));
        ASSERT_NE(archive, nullptr) << first;
        EXPECT_EQ(join(ourListing(archive.get())), join(peerListing(fixture(first)))) << first;
        const std::string target = tmp.file(std::string("out-") + first);
        EXPECT_EQ(extractAll(archive.get(), target), kTreeItems);
        EXPECT_EQ(
            cvtest::compareTrees(peerExtract(fixture(first), std::string("peer-") + first), target),
            "");
    }
    ZtPtr<ZtExtractArchiveFile> set = open(fixture("vs.7z.001"));
    EXPECT_EQ(set->getSegmentCount(), 3u);
    EXPECT_TRUE(set->getArchiveFlags() & ZT_ARCHIVE_SEGMENTED);
}

TEST_F(SevenZipTest, TheVolumeStreamSeeksFromEveryOrigin) {
    ZtPtr<SevenZipMultiStream> stream =
        SevenZipMultiStream::create(nullptr, wide(fixture("vs.7z.001")).c_str(), 0);
    const std::string whole = cvtest::readFile(fixture("vs.7z.001")) +
                              cvtest::readFile(fixture("vs.7z.002")) +
                              cvtest::readFile(fixture("vs.7z.003"));
    EXPECT_EQ(stream->getTotalSize(), whole.size());
    EXPECT_EQ(stream->getSegmentCount(), 3u);
    EXPECT_EQ(stream->seek(-100, ZT_SEEK_END, ZT_SEGMENT_CURRENT), i64(whole.size() - 100));
    EXPECT_EQ(readAll(stream.get()), whole.substr(whole.size() - 100));
    // Across the first boundary.
    EXPECT_EQ(stream->seek(30720 - 10, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT), 30710);
    char buffer[20];
    ASSERT_EQ(stream->read(buffer, 20), 20u);
    EXPECT_EQ(std::string(buffer, 20), whole.substr(30710, 20));
    EXPECT_EQ(stream->seek(-20, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT), 30710);
    EXPECT_EQ(cvtest::errorCode([&] { stream->seek(-1, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT); }),
              u32{ZT_E_SEEK});
    ZtPtr<ZtStream> copy = stream->clone();
    EXPECT_EQ(readAll(copy.get()), whole);
}

TEST_F(SevenZipTest, AMissingVolumeAsksTheSplitListener) {
    const std::string folder = tmp.file("set");
    const std::string moved = tmp.file("moved");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(moved.c_str(), 0700), 0);
    for (const char* v : {"vs.7z.001", "vs.7z.002", "vs.7z.003"})
        cvtest::writeFile((std::string(v) == "vs.7z.002" ? moved : folder) + "/" + v,
                          cvtest::readFile(fixture(v)));
    ZtPtr<cvtest::RecordingSplitListener> split(ztNew<cvtest::RecordingSplitListener>());
    context->setSplitListener(split.get());
    const std::string first = folder + "/vs.7z.001";

    // Refused: the set cannot be opened (203); cancelled: 4.
    EXPECT_EQ(cvtest::errorCode([&] { open(first); }), u32{ZT_E_SEGMENT_OPEN});
    ASSERT_EQ(split->lines.size(), 1u);
    EXPECT_EQ(split->lines[0], "need 1 read vs.7z.001 " + folder + "/");
    split->need = [](u32, u32, ZtString&) -> u32 { return 4; };
    EXPECT_EQ(cvtest::errorCode([&] { open(first); }), 4u);

    // Found in the folder the listener names; the rest of the set is looked for there too.
    split->lines.clear();
    split->need = [&](u32, u32, ZtString& where) -> u32 {
        where = ZtString(wide(moved).c_str());
        return 0;
    };
    cvtest::writeFile(moved + "/vs.7z.003", cvtest::readFile(fixture("vs.7z.003")));
    ZtPtr<ZtExtractArchiveFile> archive = open(first);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(split->lines.size(), 1u);
    const std::string target = tmp.file("out");
    EXPECT_EQ(extractAll(archive.get(), target), kTreeItems);
    EXPECT_EQ(cvtest::compareTrees(peerExtract(fixture("vs.7z.001"), "peer"), target), "");
}

// ---- Disk images ----------------------------------------------------------------------------

TEST_F(SevenZipTest, IsoImagesHideTheirBootEntries) {
    REQUIRE_PEER("genisoimage");
    const std::string path = fixture("eltorito.iso");
    ZtPtr<ZtExtractArchiveFile> archive = open(path);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->getArchiveType(), ZT_ARCHIVE_ISO9660);
    // Joliet names, no modes in that tree: the times, sizes and names as 7zz lists them.
    Listing ours = ourListing(archive.get(), false);
    Listing peer = peerListing(path);
    for (auto& [name, line] : peer) line = line.substr(0, line.rfind(" | ") + 3);
    EXPECT_EQ(join(ours), join(peer));
    for (const auto& [name, line] : ours) EXPECT_EQ(name.find("[BOOT]"), std::string::npos);
    // Both boot images (BIOS and UEFI) are there for 7zz, and hidden here.
    const std::string all = cvtest::runShell("7zz l '" + path + "'").out;
    EXPECT_NE(all.find("[BOOT]/1-Boot-NoEmul.img"), std::string::npos);
    EXPECT_NE(all.find("[BOOT]/2-Boot-NoEmul.img"), std::string::npos);

    const std::string target = tmp.file("out");
    extractAll(archive.get(), target);
    const std::string expected = peerExtract(path, "peer");
    EXPECT_EQ(cvtest::runShell("rm -rf '" + expected + "/[BOOT]'").status, 0);
    EXPECT_EQ(cvtest::compareTrees(expected, target, cvtest::kTreeBytes), "");
}

// Rock Ridge's modes, symbolic links and whole names, which the module does not list, come from
// the image's own directories: each image extracts as bsdtar (which reads them) extracts it,
// with Joliet names beside them (cut to 64 characters, or long ones) or without.
TEST_F(SevenZipTest, RockRidgeImagesKeepModesLinksAndNames) {
    REQUIRE_PEER("genisoimage");
    REQUIRE_PEER("bsdtar");
    const std::string longName = std::string(80, 'n') + ".txt";
    for (const char* image : {"rock.iso", "rr.iso", "rr-joliet.iso", "rr-joliet-long.iso"}) {
        SCOPED_TRACE(image);
        const std::string path = fixture(image);
        ZtPtr<ZtExtractArchiveFile> archive = open(path);
        ASSERT_NE(archive, nullptr);
        const std::string target = tmp.file(std::string("ours-") + image);
        extractAll(archive.get(), target);
        const std::string peer = tmp.file(std::string("bsdtar-") + image);
        cvtest::runShell("mkdir -p '" + peer + "'");
        EXPECT_EQ(cvtest::run({"bsdtar", "-xf", path, "-C", peer}).status, 0);
        EXPECT_EQ(cvtest::compareTrees(peer, target, cvtest::kTreeContent), "");
        if (std::string(image) == "rock.iso") continue;
        ZtArchiveItem* link = archive->findItem(L"link", ZT_QUERY_ALL);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ((link->getAttributes() >> 16) & S_IFMT, u32{S_IFLNK});
        EXPECT_NE(archive->findItem(wide("open/" + longName).c_str(), ZT_QUERY_ALL), nullptr);
    }
}

// An image cut inside its directories, or whose Rock Ridge announcement lies about the bytes to
// skip, gives what can be read of it or fails: never a crash.
TEST_F(SevenZipTest, CutAndDamagedRockRidgeImages) {
    REQUIRE_PEER("genisoimage");
    const std::string whole = cvtest::readFile(fixture("rr-joliet.iso"));
    std::vector<std::string> images;
    for (size_t cut : {size_t{17 * 2048}, size_t{18 * 2048 + 100}, size_t{20 * 2048},
                       size_t{24 * 2048 + 7}, whole.size() / 2})
        images.push_back(whole.substr(0, std::min(cut, whole.size())));
    // The "SP" field's byte count to skip, in the root's own record, made as large as it goes.
    std::string lying = cvtest::readFile(fixture("rr.iso"));
    const size_t sp = lying.find(std::string("SP\x07\x01\xBE\xEF", 6));
    ASSERT_NE(sp, std::string::npos);
    lying[sp + 6] = '\xFF';
    images.push_back(lying);
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string path = tmp.file("damaged" + std::to_string(i) + ".iso");
        cvtest::writeFile(path, images[i]);
        ZtPtr<ZtExtractArchiveFile> archive;
        const u32 code = cvtest::errorCode([&] { archive = open(path, ZT_ARCHIVE_ISO9660); });
        if (code != 0 || !archive) continue;
        const std::string target = tmp.file("out" + std::to_string(i));
        cvtest::errorCode([&] { extractAll(archive.get(), target); });
    }
}

TEST_F(SevenZipTest, UdfImagesExtractLikeThePeer) {
    REQUIRE_PEER("genisoimage");
    const std::string path = fixture("image.udf");
    ZtPtr<ZtExtractArchiveFile> archive = open(path, ZT_ARCHIVE_UDF);
    ASSERT_NE(archive, nullptr);
    Listing peer = peerListing(path);
    for (auto& [name, line] : peer) line = line.substr(0, line.rfind(" | ") + 3);
    EXPECT_EQ(join(ourListing(archive.get(), false)), join(peer));
    const std::string target = tmp.file("out");
    extractAll(archive.get(), target);
    EXPECT_EQ(cvtest::compareTrees(peerExtract(path, "peer"), target, cvtest::kTreeBytes), "");
}

// genisoimage writes a UDF tree the module cannot read for a tree with a 255-byte name: the ISO
// 9660 tree beside it is read instead, detected or opened as UDF alike, and extracts as bsdtar
// extracts the image; the UDF tree's damage ends the extraction (1426), never a plain success.
TEST_F(SevenZipTest, AUdfImageWhoseUdfTreeBreaksIsReadByItsIso9660Tree) {
    REQUIRE_PEER("genisoimage");
    REQUIRE_PEER("bsdtar");
    const std::string tree = tmp.file("tree");
    cvtest::runShell("mkdir -p " + cvtest::shellQuote(tree + "/sub"));
    cvtest::writeFile(tree + "/" + std::string(251, 'n') + ".txt", "long\n");
    cvtest::writeFile(tree + "/ok.txt", "ok\n");
    cvtest::writeFile(tree + "/sub/a.txt", "a\n");
    const std::string path = tmp.file("image.iso");
    const cvtest::RunResult made = cvtest::run({"genisoimage", "-quiet", "-udf", "-o", path, tree});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string peer = tmp.file("peer");
    cvtest::runShell("mkdir -p " + cvtest::shellQuote(peer));
    ASSERT_EQ(cvtest::run({"bsdtar", "-xf", path, "-C", peer}).status, 0);
    for (const ZT_ARCHIVE_TYPE type : {ZT_ARCHIVE_DETECT, ZT_ARCHIVE_UDF}) {
        SCOPED_TRACE(type);
        ZtPtr<ZtExtractArchiveFile> archive;
        ASSERT_EQ(cvtest::errorCode([&] { archive = open(path, type); }), 0u);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive->getArchiveType(), ZT_ARCHIVE_UDF);
        const std::string target = tmp.file("out" + std::to_string(type));
        EXPECT_EQ(cvtest::errorCode([&] { extractAll(archive.get(), target); }),
                  u32{ZT_E_SEVEN_ZIP_DATA});
        EXPECT_EQ(cvtest::compareTrees(peer, target, cvtest::kTreeBytes), "");
    }
}

// An empty volume mkudffs makes on a file has no ISO 9660 descriptors: it is detected as UDF by
// its own marks and opens empty, in blocks of 512 bytes as in blocks of 2048.
TEST_F(SevenZipTest, AUdfVolumeWithoutIso9660DescriptorsOpensAsUdf) {
    REQUIRE_PEER("mkudffs");
    for (const char* block : {"512", "2048"}) {
        SCOPED_TRACE(block);
        const std::string path = tmp.file(std::string("volume-") + block + ".udf");
        cvtest::writeFile(path, std::string(2u << 20, '\0'));
        const cvtest::RunResult made =
            cvtest::run({"mkudffs", "--media-type=hd", std::string("--blocksize=") + block, path});
        ASSERT_EQ(made.status, 0) << made.err;
        ZtPtr<ZtExtractArchiveFile> archive;
        ASSERT_EQ(cvtest::errorCode([&] { archive = open(path); }), 0u);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive->getArchiveType(), ZT_ARCHIVE_UDF);
        EXPECT_EQ(archive->itemCount(ZT_QUERY_ALL, true), 0u);
    }
}

TEST_F(SevenZipTest, HfsImagesFromHfsutilsAreRefusedLikeThePeerRefusesThem) {
    REQUIRE_PEER("hformat");
    // The module reads HFS+ and HFSX volumes; the classic HFS that hfsutils writes it does not
    // take, and 7zz says so too.
    const std::string path = fixture("image.hfs");
    EXPECT_NE(cvtest::runShell("7zz l '" + path + "'").status, 0);
    EXPECT_EQ(cvtest::errorCode([&] { open(path, ZT_ARCHIVE_HFS); }), u32{ZT_E_UNKNOWN_ARCHIVE});
}

TEST_F(SevenZipTest, HfsPlusAndHfsxVolumesAreDetectedAndReadLikeThePeerReadsThem) {
    REQUIRE_PEER("mkfs.hfsplus");
    // The volume header's signature at 1024, "H+" version 4 or "HX" version 5, names the type
    // from the data alone.
    for (const char* file : {"image.hfsplus", "image.hfsx"}) {
        const std::string path = fixture(file);
        ZtPtr<ZtStream> stream = cvtest::fileStream(path);
        ASSERT_NE(stream, nullptr) << file;
        EXPECT_EQ(ztDetectArchiveFile(nullptr, nullptr, stream.get()), u32{ZT_ARCHIVE_HFS}) << file;
        ZtPtr<ZtExtractArchiveFile> archive = open(path);
        ASSERT_NE(archive, nullptr) << file;
        EXPECT_EQ(archive->getArchiveType(), ZT_ARCHIVE_HFS) << file;
        EXPECT_EQ(join(ourListing(archive.get(), false)), [&] {
            Listing peer = peerListing(path);
            for (auto& [name, line] : peer) line = line.substr(0, line.rfind(" | ") + 3);
            return join(peer);
        }()) << file;
        const std::string target = tmp.file(std::string("out-") + file);
        extractAll(archive.get(), target);
        EXPECT_EQ(cvtest::compareTrees(peerExtract(path, std::string("peer-") + file), target,
                                       cvtest::kTreeBytes),
                  "")
            << file;
    }
}

// The module finds an archive's directory by seeking: from a stream that only goes forward every
// type is refused (206) before anything is extracted, where the file gives every item.
TEST_F(SevenZipTest, AStreamThatOnlyGoesForwardIsRefused) {
    REQUIRE_PEER("genisoimage");
    const struct {
        const char* file;
        ZT_ARCHIVE_TYPE type;
        u32 items;
    } cases[] = {
        {"m-LZMA2.7z", ZT_ARCHIVE_7Z, kTreeItems},
        {"eltorito.iso", ZT_ARCHIVE_ISO9660, 7},
        {"image.udf", ZT_ARCHIVE_UDF, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        cvtest::expectForwardOnlyRefused(fixture(c.file), c.type, c.items, tmp.file(c.file));
    }
}

TEST_F(SevenZipTest, DataThatIsNoArchiveAndDamagedArchivesAreReported) {
    cvtest::writeFile(tmp.file("noise.7z"), cvtest::randomString(5000, 7));
    for (ZT_ARCHIVE_TYPE type : {ZT_ARCHIVE_7Z, ZT_ARCHIVE_HFS, ZT_ARCHIVE_ISO9660, ZT_ARCHIVE_UDF})
        EXPECT_EQ(cvtest::errorCode([&] { open(tmp.file("noise.7z"), type); }),
                  u32{ZT_E_UNKNOWN_ARCHIVE})
            << type;
    // A stored archive with one data byte changed: the item fails its CRC, alone and in a pass.
    std::string bytes = cvtest::readFile(fixture("n-Copy.7z"));
    const size_t at = bytes.find("hello, seven");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'J';
    cvtest::writeFile(tmp.file("damaged.7z"), bytes);
    ZtPtr<ZtExtractArchiveFile> archive = open(tmp.file("damaged.7z"));
    ZtArchiveItem* item = archive->findItem(L"src/a.txt", ZT_QUERY_ALL);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { archive->extractStream(context.get(), item, 14); }),
              u32{ZT_E_DATA_CHECK});
    ZtPtr<cvtest::RecordingProgressListener> progress(ztNew<cvtest::RecordingProgressListener>());
    const std::string target = tmp.file("out");
    progress->prefix = target + "/";
    context->addProgressListener(progress.get());
    extractAll(archive.get(), target);
    std::string joined;
    for (const std::string& e : progress->ends(ZT_PROGRESS_EXTRACT_ITEM)) joined += e + "\n";
    EXPECT_NE(joined.find("E13 src/a.txt 1002"), std::string::npos) << joined;
    EXPECT_NE(joined.find("E13 src/sub/long.txt 0"), std::string::npos) << joined;
    EXPECT_FALSE(cvtest::fileExists(target + "/src/a.txt"));
    // Cut short: the directory is gone.
    cvtest::writeFile(tmp.file("short.7z"), bytes.substr(0, bytes.size() / 2));
    EXPECT_NE(cvtest::errorCode([&] { open(tmp.file("short.7z"), ZT_ARCHIVE_7Z); }), 0u);
}

// ---- Hostile archives -----------------------------------------------------------------------

class SevenZipHostile : public SevenZipTest, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(SevenZipHostile, NothingLeavesTheTarget) {
    REQUIRE_PEER("fakeroot");
    REQUIRE_PEER("genisoimage");
    cvtest::HostileArea area;
    ZtPtr<ZtExtractArchiveFile> archive = open(fixture(GetParam().file));
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(area.run([&] { extractAll(archive.get(), area.target()); }), "");
    EXPECT_EQ(cvtest::readFile(area.outside() + "/secret"), "secret");
    // The same items one by one.
    cvtest::HostileArea single;
    ZtPtr<ZtItemOptions> options = ztCreateItemOptions(ZT_ARCHIVE_7Z);
    EXPECT_EQ(single.run([&] {
        ZtPtr<ZtIterator> it = archive->itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE, 0);
        while (ZtArchiveItem* item = it->next()) {
            try {
                archive->extractFile(context.get(), item, wide(single.target()).c_str(), nullptr,
                                     options.get(), nullptr, ZT_EXTRACT_USE_PATHS);
            } catch (const ZtException&) {
            }
        }
    }),
              "");
}

INSTANTIATE_TEST_SUITE_P(Archives, SevenZipHostile,
                         ::testing::Values(ArchiveCase{"hostile-links.7z"},
                                           ArchiveCase{"hostile-links.iso"},
                                           ArchiveCase{"hostile-names.7z"}),
                         [](const auto& info) {
                             std::string s = info.param.file;
                             for (char& c : s) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return s;
                         });

TEST_F(SevenZipTest, HostileItemsKeepTheirKindsInTheListing) {
    REQUIRE_PEER("fakeroot");
    ZtPtr<ZtExtractArchiveFile> archive = open(fixture("hostile-links.7z"));
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(join(ourListing(archive.get())), join(peerListing(fixture("hostile-links.7z"))));
    ZtPtr<ZtExtractArchiveFile> names = open(fixture("hostile-names.7z"));
    ASSERT_NE(names, nullptr);
    // The tree trims what climbs.
    EXPECT_NE(names->findItem(L"evil.txt", ZT_QUERY_ALL), nullptr);
    EXPECT_NE(names->findItem(L"abs.txt", ZT_QUERY_ALL), nullptr);
}

}  // namespace

}  // namespace seven_zip_extract_archive_test
}  // namespace
