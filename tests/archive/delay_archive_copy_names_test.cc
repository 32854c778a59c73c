// A copy into another type (saveCopy into a file, saveCopyStream into a pipe) carries every entry
// under the name it was read with: a tree of a file at the top, files two folders deep and an
// empty folder, put into an archive by each peer that makes a type the engine reads, copied into
// ZIP (also by the multi-threaded writer), tar, .tar.gz, .tar.bz2 and a tar inside OpenPGP, lists
// with a peer exactly the source's names (never a folder's file one folder too deep) and unpacks
// to the same tree, bytes and all; the copy of a passphrase-encrypted source (gpg -c), into ZIP
// with AES asked or into OpenPGP, the same and only with the passphrase. A tar inside a
// passphrase-encrypted message updated in place keeps its names too. Link rows: a tree with a
// hard link and symbolic links, put into an archive by each peer that writes links (and the
// shared RAR 4 fixture), copied into the same targets, lists and unpacks with every link a link
// with its target and every hard link a hard link or its file's data; a hard link whose file is
// left out of a save or copy, replaced or renamed keeps that file's data.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "api/zt_item_options.h"
#include "engine/archive_context.h"
#include "fs/file_stream.h"
#include "support/chunked_stream.h"
#include "support/pgp_test_keys.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace delay_archive_copy_names_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

constexpr const char* kPassphrase = "pw";

// The names every source holds, folders without their closing '/'.
const std::set<std::string> kNames = {"top.txt",          "sub", "sub/c.txt", "sub/deeper",
                                      "sub/deeper/d.txt", "e"};

// The names a listing prints, one a line: a folder's closing '/', a leading "./" and the top
// folder itself ("."), which some listings print, left out.
std::set<std::string> namesOf(const std::string& listing) {
    std::set<std::string> names;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("./", 0) == 0) line.erase(0, 2);
        while (!line.empty() && line.back() == '/') line.pop_back();
        if (!line.empty() && line != ".") names.insert(line);
    }
    return names;
}

std::string joined(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += name + "\n";
    return out;
}

// `command` with ARCH, OUT and GPG put in (the archive, a folder, gpg in the test's own home),
// and MAKE_LINKS (the script that writes the link archives no archiver's command line writes).
std::string fill(std::string command, const std::string& archive, const std::string& out,
                 const std::string& gpg) {
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{
              "MAKE_LINKS",
              cvtest::shellQuote(cvtest::sourceDir() + "/tests/fixtures/links/make_links.py")},
          std::pair<std::string, std::string>{"ARCH", cvtest::shellQuote(archive)},
          std::pair<std::string, std::string>{"OUT", cvtest::shellQuote(out)},
          std::pair<std::string, std::string>{"GPG", gpg}}) {
        for (size_t at = command.find(key); at != std::string::npos;
             at = command.find(key, at + value.size()))
            command.replace(at, key.size(), value);
    }
    return command;
}

struct Source {
    const char* name;
    std::vector<const char*> peers;
    const char* file;
    const char* make;     // run in the tree's folder
    const char* listing;  // the peer's listing of ARCH, one name a line
    bool encrypted;       // with the passphrase: its copies must be encrypted as well
};

const Source kSources[] = {
    {"7z",
     {"7zz"},
     "s.7z",
     "7zz a -bd -bso0 ARCH top.txt sub e",
     "7zz l -slt -ba ARCH | sed -n 's/^Path = //p'",
     false},
    {"RAR", {"rar", "unrar"}, "s.rar", "rar a -r -idq ARCH top.txt sub e", "unrar lb ARCH", false},
    {"tar", {"tar", "bsdtar"}, "s.tar", "tar -cf ARCH top.txt sub e", "bsdtar -tf ARCH", false},
    {".tar.gz",
     {"tar", "gzip", "bsdtar"},
     "s.tar.gz",
     "tar -czf ARCH top.txt sub e",
     "bsdtar -tf ARCH",
     false},
    {"LHA",
     {"jlha", "7zz"},
     "s.lzh",
     "jlha aq ARCH top.txt sub e",
     "7zz l -slt -ba ARCH | sed -n 's/^Path = //p'",
     false},
    {"ARJ",
     {"arj", "7zz"},
     "s.arj",
     "arj a -r -y -a1 ARCH '*' >/dev/null",
     "7zz l -slt -ba ARCH | sed -n 's/^Path = //p'",
     false},
    {"ISO",
     {"xorriso", "bsdtar"},
     "s.iso",
     "xorriso -as mkisofs -quiet -R -o ARCH .",
     "bsdtar -tf ARCH",
     false},
    {"ZIP", {"zip", "unzip"}, "s.zip", "zip -qr ARCH top.txt sub e", "unzip -Z1 ARCH", false},
    {"tar inside OpenPGP",
     {"gpg", "tar", "bsdtar"},
     "s.tar.gpg",
     "tar -cf - top.txt sub e | GPG --store --set-filename s.tar -o ARCH",
     "GPG -d ARCH 2>/dev/null | bsdtar -tf -",
     false},
    {"tar inside OpenPGP, gpg -c",
     {"gpg", "tar", "bsdtar"},
     "c.tar.gpg",
     "tar -cf - top.txt sub e | GPG --s2k-count 65536 --passphrase pw --set-filename s.tar -c "
     "-o ARCH",
     "GPG --passphrase pw -d ARCH 2>/dev/null | bsdtar -tf -",
     true},
};

struct Target {
    const char* name;
    ZT_ARCHIVE_TYPE type;
    bool threaded;        // the update archive's multi-threaded ZIP save (flag 0x100)
    const char* listing;  // the peer's listing of ARCH
    const char* unpack;   // the peer's extraction of ARCH into OUT (with the passphrase if asked)
    // For a type that takes an encrypted source's copy (the others refuse it with 1008): the
    // peer's reading of ARCH with a wrong passphrase, which must fail.
    const char* locked = nullptr;
};

const Target kTargets[] = {
    {"ZIP", ZT_ARCHIVE_ZIP, false, "unzip -Z1 ARCH", "7zz x -bd -bso0 -y -ppw -oOUT ARCH",
     "7zz t -bd -pnot-pw ARCH"},
    {"ZIP, multi-threaded", ZT_ARCHIVE_ZIP, true, "unzip -Z1 ARCH",
     "7zz x -bd -bso0 -y -ppw -oOUT ARCH", "7zz t -bd -pnot-pw ARCH"},
    {"tar", ZT_ARCHIVE_TAR_USTAR, false, "bsdtar -tf ARCH", "bsdtar -xf ARCH -C OUT"},
    {"GNU tar", ZT_ARCHIVE_TAR_GNU, false, "bsdtar -tf ARCH", "bsdtar -xf ARCH -C OUT"},
    {"pax tar", ZT_ARCHIVE_TAR_PAX, false, "bsdtar -tf ARCH", "bsdtar -xf ARCH -C OUT"},
    {".tar.gz", ZT_ARCHIVE_TAR_IN_GZIP, false, "bsdtar -tf ARCH", "bsdtar -xf ARCH -C OUT"},
    {".tar.bz2", ZT_ARCHIVE_TAR_IN_BZIP2, false, "bsdtar -tf ARCH", "bsdtar -xf ARCH -C OUT"},
    {"tar inside OpenPGP", ZT_ARCHIVE_TAR_IN_OPENPGP, false,
     "GPG --passphrase pw -d ARCH 2>/dev/null | bsdtar -tf -",
     "GPG --passphrase pw -d ARCH 2>/dev/null | bsdtar -xf - -C OUT",
     "GPG --passphrase not-pw -d ARCH"},
};

class CopyNamesTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        tree = tmp.file("in");
        ASSERT_EQ(cvtest::runShell("mkdir -p " + tree + "/sub/deeper " + tree + "/e").status, 0);
        cvtest::writeFile(tree + "/top.txt", "at the top\n");
        cvtest::writeFile(tree + "/sub/c.txt", std::string(3000, 'c'));
        cvtest::writeFile(tree + "/sub/deeper/d.txt", cvtest::randomString(70000, 103));
        gpg = "gpg --homedir " + cvtest::shellQuote(home.path()) +
              " --batch --yes --no-tty --pinentry-mode loopback";
        passwords->script.assign(64, {kPassphrase, 0});
        context->setPasswordListener(passwords.get());
    }

    std::string run(const char* command, const std::string& archive,
                    const std::string& out = std::string()) {
        const cvtest::RunResult result = cvtest::runShell(fill(command, archive, out, gpg));
        EXPECT_EQ(result.status, 0) << command << "\n" << result.err;
        return result.out;
    }

    // What the peer unpacks of `archive` compared with the tree: empty when the same.
    std::string unpacked(const Target& target, const std::string& archive) {
        const std::string out = tmp.file("out");
        cvtest::runShell("rm -rf " + out + " && mkdir " + out);
        run(target.unpack, archive, out);
        return cvtest::compareTrees(tree, out, cvtest::kTreeBytes);
    }

    ZtPtr<ZtDelayArchive> open(const std::string& path) {
        passwords->next = 0;
        return ztOpenDelayFile(session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT,
                               nullptr);
    }

    // A copy of `archive` as `target` into the file `out`, or into a pipe whose reader writes
    // what it gets there; the code of the copy.
    u32 copy(ZtDelayArchive* archive, const Target& target, bool encrypted, const std::string& out,
             bool pipe) {
        if (target.threaded)
            archive->setArchiveFlags(archive->getArchiveFlags() | ZT_ARCHIVE_MULTI_THREADED);
        // An encrypted source's copy is encrypted too: AES entries in ZIP, the passphrase in
        // OpenPGP (the copy's passphrase is asked through the listener).
        ZtPtr<ZtItemOptions> options;
        if (encrypted && target.type == ZT_ARCHIVE_ZIP) {
            options = ztCreateItemOptions(target.type);
            options->setEncryptMethod(ZT_ENCRYPT_AE2, 256, 0);
        }
        ::unlink(out.c_str());
        if (!pipe) {
            return cvtest::errorCode([&] {
                archive->saveCopy(context.get(), wide(out).c_str(), nullptr, target.type, nullptr,
                                  options.get(), ZT_SORT_NONE);
            });
        }
        FILE* reader = ::popen(("cat > " + cvtest::shellQuote(out)).c_str(), "w");
        EXPECT_NE(reader, nullptr);
        if (!reader) return ZT_E_OTHER;
        u32 code = 0;
        {
            ZtPtr<ZtStream> stream =
                ztCreateFileStreamFromDescriptor(::dup(::fileno(reader)), 0, 0, 0, "w");
            code = cvtest::errorCode([&] {
                archive->saveCopyStream(context.get(), stream.get(), target.type, nullptr,
                                        options.get(), ZT_SORT_NONE);
            });
            if (stream) stream->close();
        }
        EXPECT_EQ(::pclose(reader), 0);
        return code;
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::ScriptedPasswordListener> passwords{ztNew<cvtest::ScriptedPasswordListener>()};
    cvtest::GpgHome home;
    std::string tree, gpg;
};

TEST_F(CopyNamesTest, ACopyIntoAnotherTypeKeepsEveryNameOfTheSource) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("gpg");
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.name);
        for (const char* peer : source.peers) REQUIRE_PEER(peer);
        const std::string archive = tmp.file(source.file);
        ASSERT_EQ(
            cvtest::runShell("cd " + tree + " && " + fill(source.make, archive, "", gpg)).status, 0)
            << source.make;
        ASSERT_EQ(joined(namesOf(run(source.listing, archive))), joined(kNames));
        for (const Target& target : kTargets) {
            if (source.encrypted && !target.locked) continue;
            for (const bool pipe : {false, true}) {
                SCOPED_TRACE(std::string("into ") + target.name + (pipe ? ", a pipe" : ""));
                ZtPtr<ZtDelayArchive> update = open(archive);
                ASSERT_NE(update, nullptr);
                const std::string out = tmp.file("copy");
                ASSERT_EQ(copy(update.get(), target, source.encrypted, out, pipe), 0u);
                update.reset();
                EXPECT_EQ(joined(namesOf(run(target.listing, out))), joined(kNames));
                EXPECT_EQ(unpacked(target, out), "");
                if (source.encrypted)
                    EXPECT_NE(
                        cvtest::runShell(fill(target.locked, out, "", gpg) + " >/dev/null 2>&1")
                            .status,
                        0);
            }
        }
    }
}

// ---- Links
// ---------------------------------------------------------------------------------------

// The link rows: a file, a hard link of it (where the peer keeps hard links; others store its
// data twice), a symbolic link beside it and one in a folder that climbs to it, put into an
// archive by each peer that writes links the engine reads; RAR 4 from the shared fixture (no tool
// here writes it), whose link is its data; ZIP link entries whose target is deflated or
// BZip2-compressed (Python's zipfile, tests/fixtures/links/make_links.py); a hard link to a
// symbolic link (GNU tar), copied whole, without that symbolic link and without the file it leads
// to; a chain of hard links (c.bin to hard.bin to data.bin, Python's tarfile) copied without its
// file.
struct LinkSource {
    const char* id;  // the case's name
    std::vector<const char*> peers;
    const char* file;
    const char* make;       // run in the tree's folder, or null for the shared RAR 4 fixture
    const char* reference;  // null: the tree; else the peer's extraction of ARCH into OUT
    // What the tree holds besides data.bin, hard.bin, link and sub/up: "hardsym", a hard link of
    // the symbolic link "link"; "c.bin", one more hard link of data.bin.
    std::vector<const char*> more = {};
    // The entries removed before each copy, and from the tree the copy is compared with.
    std::vector<const char*> leftOut = {};
    // Whether bsdtar lists a ZIP copy's link targets: a ZIP copy keeps a link entry compressed
    // as it was, and bsdtar decodes no BZip2 link entry (its extraction by unzip is the check).
    bool zipListed = true;
};

constexpr const char* kTarHardToSymbolic = "tar -cf ARCH data.bin hard.bin link hardsym sub";

const LinkSource kLinkSources[] = {
    {"Ustar", {"tar"}, "l.tar", "tar --format=ustar -cf ARCH data.bin hard.bin link sub", nullptr},
    {"Pax", {"tar"}, "l.tar", "tar --format=pax -cf ARCH data.bin hard.bin link sub", nullptr},
    {"GnuTar", {"tar"}, "l.tar", "tar --format=gnu -cf ARCH data.bin hard.bin link sub", nullptr},
    {"Tgz", {"tar", "gzip"}, "l.tgz", "tar -czf ARCH data.bin hard.bin link sub", nullptr},
    {"Tbz2", {"tar", "bzip2"}, "l.tbz2", "tar -cjf ARCH data.bin hard.bin link sub", nullptr},
    {"TarInsideOpenPgp",
     {"tar", "gpg"},
     "l.tar.gpg",
     "tar -cf - data.bin hard.bin link sub | GPG --store --set-filename l.tar -o ARCH",
     nullptr},
    {"Iso", {"xorriso"}, "l.iso", "xorriso -as mkisofs -quiet -R -o ARCH .", nullptr},
    {"SevenZip", {"7zz"}, "l.7z", "7zz a -snl -bd -bso0 ARCH data.bin hard.bin link sub", nullptr},
    {"Rar5", {"rar"}, "l.rar", "rar a -ol -oh -idq ARCH data.bin hard.bin link sub", nullptr},
    {"Rar4", {"unrar"}, "rar.rar", nullptr, "unrar x -idq ARCH OUT/"},
    {"Zip", {"zip"}, "l.zip", "zip -qry ARCH data.bin hard.bin link sub", nullptr},
    {"ZipDeflated", {"python3"}, "l.zip", "python3 MAKE_LINKS zip ZIP_DEFLATED ARCH", nullptr},
    {"ZipBzip2",
     {"python3"},
     "l.zip",
     "python3 MAKE_LINKS zip ZIP_BZIP2 ARCH",
     nullptr,
     {},
     {},
     false},
    {"HardLinkToSymbolicLink", {"tar"}, "l.tar", kTarHardToSymbolic, nullptr, {"hardsym"}},
    {"HardLinkToSymbolicLinkLeftOut",
     {"tar"},
     "l.tar",
     kTarHardToSymbolic,
     nullptr,
     {"hardsym"},
     {"link"}},
    {"HardLinkToSymbolicLinkWithoutItsFile",
     {"tar"},
     "l.tar",
     kTarHardToSymbolic,
     nullptr,
     {"hardsym"},
     {"data.bin"}},
    {"ChainOfHardLinksWithoutItsFile",
     {"python3", "tar"},
     "l.tar",
     "python3 MAKE_LINKS chain ARCH",
     nullptr,
     {"c.bin"},
     {"data.bin"}},
};

struct LinkTarget {
    const char* name;
    ZT_ARCHIVE_TYPE type;
    bool threaded;
    const char* listing;  // the peer's verbose listing of ARCH ("NAME -> TARGET" for a link)
    const char* unpack;   // the peer's extraction of ARCH into OUT
};

const LinkTarget kLinkTargets[] = {
    {"ZIP", ZT_ARCHIVE_ZIP, false, "bsdtar -tvf ARCH", "unzip -qo ARCH -d OUT"},
    {"ZIP, multi-threaded", ZT_ARCHIVE_ZIP, true, "bsdtar -tvf ARCH", "unzip -qo ARCH -d OUT"},
    {"tar", ZT_ARCHIVE_TAR_USTAR, false, "bsdtar -tvf ARCH", "tar -xf ARCH -C OUT"},
    {".tar.gz", ZT_ARCHIVE_TAR_IN_GZIP, false, "bsdtar -tvf ARCH", "tar -xzf ARCH -C OUT"},
    {".tar.bz2", ZT_ARCHIVE_TAR_IN_BZIP2, false, "bsdtar -tvf ARCH", "tar -xjf ARCH -C OUT"},
    {"tar inside OpenPGP", ZT_ARCHIVE_TAR_IN_OPENPGP, false,
     "GPG --passphrase pw -d ARCH 2>/dev/null | bsdtar -tvf -",
     "GPG --passphrase pw -d ARCH 2>/dev/null | tar -xf - -C OUT"},
};

// The types that hold no links: a symbolic link copied into one fails with 1008, whatever the
// source and its compression, and leaves no file.
const LinkTarget kOneFileTargets[] = {
    {"GZip", ZT_ARCHIVE_GZIP, false, nullptr, nullptr},
    {"BZip2", ZT_ARCHIVE_BZIP2, false, nullptr, nullptr},
    {"UU", ZT_ARCHIVE_UU, false, nullptr, nullptr},
    {"OpenPGP", ZT_ARCHIVE_OPENPGP, false, nullptr, nullptr},
};

// `folder` made anew, empty.
void emptyFolder(const std::string& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
}

// The symbolic links below `folder` as a listing shows them, "NAME -> TARGET"; with `single`
// only those of one name (a tar listing shows a second name of a link as a hard link to the
// first).
std::vector<std::string> linksOf(const std::string& folder, bool single = false) {
    std::vector<std::string> links;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_symlink()) continue;
        struct stat status {};
        if (single && (::lstat(entry.path().c_str(), &status) != 0 || status.st_nlink != 1))
            continue;
        links.push_back(entry.path().lexically_relative(folder).string() + " -> " +
                        std::filesystem::read_symlink(entry.path()).string());
    }
    return links;
}

// The item `path` of `archive` marked removed.
void removeItem(ZtDelayArchive* archive, ZtArchiveContext* context, const std::string& path) {
    ZtArchiveItem* item = archive->findItem(wide(path).c_str(), ZT_QUERY_ALL);
    ASSERT_NE(item, nullptr) << path;
    archive->modifyItemFlags(context, item, ZT_ITEM_REMOVED, ZT_ITEM_REMOVED, false);
}

// Every item of `archive` marked removed but `path` and the folders it lies in.
void keepOnly(ZtDelayArchive* archive, ZtArchiveContext* context, const std::string& path) {
    std::vector<ZtArchiveItem*> others;
    ZtPtr<ZtIterator> it = archive->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    ASSERT_NE(it, nullptr);
    while (ZtArchiveItem* item = it->next()) {
        ZtString name;
        item->getFullName(name, nullptr, true);
        const std::string full = name.toUtf8();
        if (full == path || path.rfind(full + "/", 0) == 0) continue;
        others.push_back(item);
    }
    for (ZtArchiveItem* item : others)
        archive->modifyItemFlags(context, item, ZT_ITEM_REMOVED, ZT_ITEM_REMOVED, false);
}

class CopyLinksTest : public CopyNamesTest, public ::testing::WithParamInterface<LinkSource> {};

// A copy of an archive that holds links carries each symbolic link as a link with its target
// (as the writer adds one from disk: into ZIP its Unix type and the target as its data) and each
// hard link as a hard link (tar) or the data of the file it stands for (ZIP), never as an empty
// file: every peer's listing names each link with its target, and its extraction makes the tree
// the source holds, links, bytes and all. A hard link stands for the entry it was read from: to
// a symbolic link it is that link again (a hard link to it, a symbolic link where it was left
// out, a Unix link entry in ZIP), never the data of the file the link leads to; a chain of hard
// links whose file was left out is that file's data under the first name, the others linked to
// it after it. A copy of each symbolic link alone into a type that holds no links (GZip, BZip2,
// UU, OpenPGP; into a file and a pipe) fails with 1008 and leaves no file, whatever the source
// compressed the link's target with.
TEST_P(CopyLinksTest, ACopyIntoAnotherTypeCarriesItsLinks) {
    const LinkSource& source = GetParam();
    for (const char* peer : {"bsdtar", "tar", "unzip", "gpg", "bzip2", "gzip"}) REQUIRE_PEER(peer);
    for (const char* peer : source.peers) REQUIRE_PEER(peer);
    std::string reference = tmp.file("links");
    std::string archive = tmp.file(source.file);
    if (source.make) {
        ASSERT_TRUE(std::filesystem::create_directories(reference + "/sub"));
        cvtest::writeFile(reference + "/data.bin", cvtest::randomString(20000, 110));
        ASSERT_EQ(::link((reference + "/data.bin").c_str(), (reference + "/hard.bin").c_str()), 0);
        ASSERT_EQ(::symlink("data.bin", (reference + "/link").c_str()), 0);
        ASSERT_EQ(::symlink("../data.bin", (reference + "/sub/up").c_str()), 0);
        for (const std::string more : source.more) {
            // A hard link of the symbolic link itself, or one more of the file.
            const std::string of = reference + (more == "hardsym" ? "/link" : "/data.bin");
            ASSERT_EQ(::linkat(AT_FDCWD, of.c_str(), AT_FDCWD, (reference + "/" + more).c_str(), 0),
                      0);
        }
        ASSERT_EQ(cvtest::runShell("cd " + reference + " && " + fill(source.make, archive, "", gpg))
                      .status,
                  0)
            << source.make;
        for (const std::string gone : source.leftOut)
            ASSERT_TRUE(std::filesystem::remove(reference + "/" + gone));
    } else {
        archive = cvtest::sharedDir() + "/fixtures/rar/" + source.file;
        if (!cvtest::fileExists(archive)) {
            if (cvtest::underCi()) FAIL() << "missing under CI: " << archive;
            GTEST_SKIP() << "missing: " << archive;
        }
    }
    if (source.reference) {
        emptyFolder(reference);
        run(source.reference, archive, reference);
    }
    const std::vector<std::string> links = linksOf(reference);
    ASSERT_FALSE(links.empty());
    const std::vector<std::string> listed = linksOf(reference, true);
    const std::string out = tmp.file("copy");
    const std::string unpacked = tmp.file("out");
    for (const LinkTarget& target : kLinkTargets) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string("into ") + target.name + (pipe ? ", a pipe" : ""));
            ZtPtr<ZtDelayArchive> update = open(archive);
            ASSERT_NE(update, nullptr);
            for (const std::string gone : source.leftOut)
                removeItem(update.get(), context.get(), gone);
            const Target as{target.name, target.type, target.threaded, nullptr, nullptr};
            EXPECT_EQ(copy(update.get(), as, false, out, pipe), 0u);
            update.reset();
            const bool lists = source.zipListed || target.type != ZT_ARCHIVE_ZIP;
            const std::string listing = lists ? run(target.listing, out) : std::string();
            for (const std::string& link : lists ? listed : std::vector<std::string>())
                EXPECT_NE(listing.find(" " + link + "\n"), std::string::npos) << link << "\n"
                                                                              << listing;
            emptyFolder(unpacked);
            run(target.unpack, out, unpacked);
            EXPECT_EQ(cvtest::compareTrees(reference, unpacked,
                                           cvtest::kTreeBytes | cvtest::kTreeLinkTarget),
                      "");
        }
    }
    // Each symbolic link at the top, alone, into the types that hold no links: through the
    // writer's own copy, and as the update archive's copy with the other entries removed (but
    // into OpenPGP, where an archive of several entries, removed ones too, is saved as a tar
    // inside OpenPGP, which holds links).
    for (const std::string& link : links) {
        const std::string name = link.substr(0, link.find(" -> "));
        if (name.find('/') != std::string::npos) continue;
        for (const LinkTarget& target : kOneFileTargets) {
            for (const bool pipe : {false, true}) {
                SCOPED_TRACE(name + " alone into " + target.name + (pipe ? ", a stream" : ""));
                ZtPtr<ZtDelayArchive> update = open(archive);
                ASSERT_NE(update, nullptr);
                ZtArchiveItem* item = update->findItem(wide(name).c_str(), ZT_QUERY_ALL);
                ASSERT_NE(item, nullptr);
                ::unlink(out.c_str());
                ZtPtr<ZtCreateArchive> writer;
                ZtPtr<cvtest::ChunkedStream> sink =
                    cvtest::ChunkedStream::create(std::string(), {}, false);
                if (pipe) {
                    writer = ztCreateArchiveStream(session.get(), context.get(), sink.get(),
                                                   target.type, nullptr);
                } else {
                    writer = ztCreateArchiveFile(session.get(), context.get(), wide(out).c_str(),
                                                 target.type, nullptr, nullptr);
                }
                ASSERT_NE(writer, nullptr);
                EXPECT_EQ(cvtest::errorCode([&] {
                              writer->addExistingItem(context.get(), update.get(), item, nullptr,
                                                      nullptr, nullptr);
                          }),
                          u32(ZT_E_CANNOT_SAVE));
                writer->abort(context.get());
                writer.reset();
                if (target.type == ZT_ARCHIVE_OPENPGP) continue;
                keepOnly(update.get(), context.get(), name);
                ::unlink(out.c_str());
                const Target as{target.name, target.type, false, nullptr, nullptr};
                EXPECT_EQ(copy(update.get(), as, false, out, pipe), u32(ZT_E_CANNOT_SAVE));
                if (!pipe) {
                    EXPECT_FALSE(cvtest::fileExists(out));
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, CopyLinksTest, ::testing::ValuesIn(kLinkSources),
                         [](const ::testing::TestParamInfo<LinkSource>& info) {
                             return std::string(info.param.id);
                         });

// A hard link whose file is left out of a save or copy still has that file's data: a tar saved
// in place or copied into a tar on a pipe writes it as a file, and a GZip copy of it alone is its
// data; a symbolic link, which no GZip file can hold, fails that copy (1008) and leaves nothing.
TEST_F(CopyNamesTest, AHardLinkWhoseFileIsLeftOutKeepsItsData) {
    for (const char* peer : {"tar", "gzip"}) REQUIRE_PEER(peer);
    const std::string in = tmp.file("hard");
    ASSERT_TRUE(std::filesystem::create_directory(in));
    const std::string data = cvtest::randomString(20000, 111);
    cvtest::writeFile(in + "/data.bin", data);
    ASSERT_EQ(::link((in + "/data.bin").c_str(), (in + "/hard.bin").c_str()), 0);
    ASSERT_EQ(::symlink("data.bin", (in + "/link").c_str()), 0);
    const std::string archive = tmp.file("h.tar");
    ASSERT_EQ(
        cvtest::runShell("cd " + in + " && tar -cf " + archive + " data.bin hard.bin link").status,
        0);
    // `archive` opened with the entries `names` removed.
    auto without = [&](std::initializer_list<const wchar_t*> names) {
        ZtPtr<ZtDelayArchive> update = open(archive);
        EXPECT_NE(update, nullptr);
        for (const wchar_t* name : names) {
            ZtArchiveItem* item = update ? update->findItem(name, ZT_QUERY_ALL) : nullptr;
            EXPECT_NE(item, nullptr);
            if (item)
                update->modifyItemFlags(context.get(), item, ZT_ITEM_REMOVED, ZT_ITEM_REMOVED,
                                        false);
        }
        return update;
    };
    const std::string out = tmp.file("out");
    auto unpackedHard = [&](const std::string& tar) {
        emptyFolder(out);
        run("tar -xf ARCH -C OUT", tar, out);
        return cvtest::readFile(out + "/hard.bin");
    };

    const Target pipeTar{"tar", ZT_ARCHIVE_TAR_PAX, false, nullptr, nullptr};
    ZtPtr<ZtDelayArchive> update = without({L"data.bin"});
    ASSERT_EQ(copy(update.get(), pipeTar, false, tmp.file("piped.tar"), true), 0u);
    EXPECT_EQ(unpackedHard(tmp.file("piped.tar")), data);
    ASSERT_EQ(cvtest::errorCode([&] {
                  update->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
              }),
              0u);
    update.reset();
    EXPECT_EQ(unpackedHard(archive), data);

    const std::string gz = tmp.file("one.gz");
    update = without({L"link"});
    EXPECT_EQ(cvtest::errorCode([&] {
                  update->saveCopy(context.get(), wide(gz).c_str(), nullptr, ZT_ARCHIVE_GZIP,
                                   nullptr, nullptr, ZT_SORT_NONE);
              }),
              0u);
    EXPECT_EQ(run("gzip -dc ARCH", gz), data);
    ::unlink(gz.c_str());
    ASSERT_EQ(cvtest::runShell("cd " + in + " && tar -cf " + archive + " data.bin link").status, 0);
    update = without({L"data.bin"});
    EXPECT_EQ(cvtest::errorCode([&] {
                  update->saveCopy(context.get(), wide(gz).c_str(), nullptr, ZT_ARCHIVE_GZIP,
                                   nullptr, nullptr, ZT_SORT_NONE);
              }),
              u32(ZT_E_CANNOT_SAVE));
    EXPECT_FALSE(cvtest::fileExists(gz));
}

// A tar hard link (hard.bin, 30 000 bytes) stands for the entry it was read from, never for a
// name, through every edit of that entry's name or of the names around it. Where the entry
// leaves the archive and a new file of its name (29 bytes) takes its place, removed first and
// added again, or added over it with the listener's "replace" answer, the link keeps the entry's
// 30 000 bytes (written as the file, since the entry is gone) and data.bin is the new file.
// Where the entry is renamed (to a name written before the link or after it, by a rename or by
// a change of its status), moved into a folder, its folder renamed, renamed and a new file
// added under its old name, where another file beside it is renamed, or the link itself, the
// link still has the entry's bytes: in tar a hard link to the entry's name now, written after
// it, in ZIP the entry's data. On every road: the tar saved in place (plain and .tar.gz),
// copied into each tar form, .tar.gz, .tar.bz2 and a tar inside OpenPGP (into a file and a
// pipe), and into ZIP (by either writer, into a file and a pipe), as GNU tar and unzip unpack
// them, and the edited update archive extracted as it stands, unsaved (where it moves no entry
// into another folder).
TEST_F(CopyNamesTest, AHardLinkKeepsItsEntrysDataWhenANewFileTakesItsName) {
    for (const char* peer : {"tar", "gzip", "bzip2", "gpg", "unzip"}) REQUIRE_PEER(peer);
    const std::string in = tmp.file("hard");
    ASSERT_TRUE(std::filesystem::create_directory(in));
    const std::string data = cvtest::randomString(30000, 112);
    cvtest::writeFile(in + "/data.bin", data);
    ASSERT_EQ(::link((in + "/data.bin").c_str(), (in + "/hard.bin").c_str()), 0);
    // A third name of the file, in a folder, for the rows whose file lies in one, and a file of
    // its own beside them, whose name sorts first.
    ASSERT_TRUE(std::filesystem::create_directory(in + "/dir"));
    ASSERT_EQ(::link((in + "/data.bin").c_str(), (in + "/dir/data.bin").c_str()), 0);
    const std::string beside = "beside the link\n";
    cvtest::writeFile(in + "/a.txt", beside);
    const std::string fresh = "a new file of twenty-nine b.\n";
    ASSERT_EQ(fresh.size(), 29u);
    ASSERT_TRUE(std::filesystem::create_directory(tmp.file("new")));
    cvtest::writeFile(tmp.file("new/data.bin"), fresh);
    ZtPtr<cvtest::ScriptedFilterListener> replace(ztNew<cvtest::ScriptedFilterListener>());
    auto addFresh = [&](ZtDelayArchive* update, bool asked) {
        context->setFilterListener(asked ? replace.get() : nullptr);
        EXPECT_NE(update->addFile(context.get(), wide(tmp.file("new/data.bin")).c_str(), nullptr,
                                  nullptr, nullptr, nullptr, 0),
                  nullptr);
        context->setFilterListener(nullptr);
    };
    auto rename = [&](ZtDelayArchive* update, const char* from, const char* to) {
        ZtArchiveItem* item = update->findItem(wide(from).c_str(), ZT_QUERY_ALL);
        ASSERT_NE(item, nullptr) << from;
        EXPECT_NE(update->renameItem(context.get(), item, nullptr, wide(to).c_str()), nullptr);
    };
    // A file's name in the unpacked tree and its bytes (null: no file of that name).
    struct Unpacked {
        const char* name;
        const std::string* bytes;
    };
    const struct Edit {
        const char* what;
        std::function<void(ZtDelayArchive*)> change;
        std::vector<Unpacked> files;
        // Two names a tar copy unpacks as one file (the link and the name it links to), or none.
        std::pair<const char*, const char*> linked = {nullptr, nullptr};
        // What GNU tar puts into the source, from the tree's folder.
        const char* members = "data.bin hard.bin";
        // The edit moves an entry into another folder, which an unsaved update archive's
        // extraction does not follow (it extracts the entry in its old folder): that road is
        // left out.
        bool moves = false;
    } edits[] = {
        {"removed, then added again",
         [&](ZtDelayArchive* update) {
             removeItem(update, context.get(), "data.bin");
             addFresh(update, false);
         },
         {{"hard.bin", &data}, {"data.bin", &fresh}}},
        {"replaced through the listener's answer",
         [&](ZtDelayArchive* update) { addFresh(update, true); },
         {{"hard.bin", &data}, {"data.bin", &fresh}}},
        {"renamed to a name after the link's",
         [&](ZtDelayArchive* update) { rename(update, "data.bin", "moved.bin"); },
         {{"hard.bin", &data}, {"moved.bin", &data}, {"data.bin", nullptr}},
         {"hard.bin", "moved.bin"}},
        {"renamed to a name before the link's",
         [&](ZtDelayArchive* update) { rename(update, "data.bin", "a.bin"); },
         {{"hard.bin", &data}, {"a.bin", &data}, {"data.bin", nullptr}},
         {"hard.bin", "a.bin"}},
        {"renamed by a change of its status",
         [&](ZtDelayArchive* update) {
             ZtArchiveItem* item = update->findItem(L"data.bin", ZT_QUERY_ALL);
             ASSERT_NE(item, nullptr);
             ZtStat status;
             item->getStat(status, 0, nullptr);
             status.setName(L"moved.bin");
             status.setAttributes(((S_IFREG | 0600u) << 16) | (status.getAttributes() & 0xFFFFu));
             status.setUsageMask(ZtStat::USE_NAME | ZtStat::USE_ATTRIBUTES);
             EXPECT_NE(update->modifyItem(context.get(), item, &status, nullptr, nullptr, nullptr),
                       nullptr);
         },
         {{"hard.bin", &data}, {"moved.bin", &data}, {"data.bin", nullptr}},
         {"hard.bin", "moved.bin"}},
        {"moved into a folder",
         [&](ZtDelayArchive* update) { rename(update, "data.bin", "sub/data.bin"); },
         {{"hard.bin", &data}, {"sub/data.bin", &data}, {"data.bin", nullptr}},
         {"hard.bin", "sub/data.bin"},
         "data.bin hard.bin",
         true},
        {"its folder renamed",
         [&](ZtDelayArchive* update) { rename(update, "dir", "moved"); },
         {{"hard.bin", &data}, {"moved/data.bin", &data}, {"dir/data.bin", nullptr}},
         {"hard.bin", "moved/data.bin"},
         "dir hard.bin",
         true},
        {"renamed, then a new file added under its old name",
         [&](ZtDelayArchive* update) {
             rename(update, "data.bin", "moved.bin");
             addFresh(update, false);
         },
         {{"hard.bin", &data}, {"moved.bin", &data}, {"data.bin", &fresh}},
         {"hard.bin", "moved.bin"}},
        {"a file beside it renamed",
         [&](ZtDelayArchive* update) { rename(update, "a.txt", "z.txt"); },
         {{"hard.bin", &data}, {"data.bin", &data}, {"z.txt", &beside}, {"a.txt", nullptr}},
         {"hard.bin", "data.bin"},
         "a.txt data.bin hard.bin"},
        {"the link renamed before it",
         [&](ZtDelayArchive* update) { rename(update, "hard.bin", "a.bin"); },
         {{"a.bin", &data}, {"data.bin", &data}, {"hard.bin", nullptr}},
         {"a.bin", "data.bin"}},
    };
    const struct Road {
        const char* what;
        const char* source;  // made by GNU tar
        bool inPlace;
        ZT_ARCHIVE_TYPE type;
        bool threaded;
        bool pipe;
        // Of ARCH into OUT; null: the update archive extracts itself there, edited and unsaved.
        const char* unpack;
    } roads[] = {
        {"tar saved in place", "h.tar", true, ZT_ARCHIVE_TAR_GNU, false, false,
         "tar -xf ARCH -C OUT"},
        {".tar.gz saved in place", "h.tar.gz", true, ZT_ARCHIVE_TAR_IN_GZIP, false, false,
         "tar -xzf ARCH -C OUT"},
        {"copied into ustar", "h.tar", false, ZT_ARCHIVE_TAR_USTAR, false, false,
         "tar -xf ARCH -C OUT"},
        {"copied into GNU tar", "h.tar", false, ZT_ARCHIVE_TAR_GNU, false, false,
         "tar -xf ARCH -C OUT"},
        {"copied into pax", "h.tar", false, ZT_ARCHIVE_TAR_PAX, false, false,
         "tar -xf ARCH -C OUT"},
        {"copied into a tar pipe", "h.tar", false, ZT_ARCHIVE_TAR_PAX, false, true,
         "tar -xf ARCH -C OUT"},
        {"copied into .tar.gz", "h.tar", false, ZT_ARCHIVE_TAR_IN_GZIP, false, false,
         "tar -xzf ARCH -C OUT"},
        {"copied into a .tar.gz pipe", "h.tar", false, ZT_ARCHIVE_TAR_IN_GZIP, false, true,
         "tar -xzf ARCH -C OUT"},
        {"copied into .tar.bz2", "h.tar", false, ZT_ARCHIVE_TAR_IN_BZIP2, false, false,
         "tar -xjf ARCH -C OUT"},
        {"copied into a tar inside OpenPGP", "h.tar", false, ZT_ARCHIVE_TAR_IN_OPENPGP, false,
         false, "GPG -d ARCH 2>/dev/null | tar -xf - -C OUT"},
        {"copied into ZIP", "h.tar", false, ZT_ARCHIVE_ZIP, false, false, "unzip -qo ARCH -d OUT"},
        {"copied into ZIP by the threaded writer", "h.tar", false, ZT_ARCHIVE_ZIP, true, false,
         "unzip -qo ARCH -d OUT"},
        {"copied into a ZIP pipe", "h.tar", false, ZT_ARCHIVE_ZIP, false, true,
         "unzip -qo ARCH -d OUT"},
        {"extracted unsaved", "h.tar", false, ZT_ARCHIVE_TAR_GNU, false, false, nullptr},
    };
    const std::string out = tmp.file("out");
    for (const Edit& edit : edits) {
        for (const Road& road : roads) {
            if (edit.moves && !road.unpack) continue;
            SCOPED_TRACE(std::string(edit.what) + ", " + road.what);
            const std::string archive = tmp.file(road.source);
            const std::string make =
                std::string("tar -c") +
                (road.type == ZT_ARCHIVE_TAR_IN_GZIP && road.inPlace ? "z" : "") + "f " +
                cvtest::shellQuote(archive) + " " + edit.members;
            ASSERT_EQ(cvtest::runShell("cd " + in + " && " + make).status, 0);
            ZtPtr<ZtDelayArchive> update = open(archive);
            ASSERT_NE(update, nullptr);
            edit.change(update.get());
            emptyFolder(out);
            std::string written = archive;
            if (!road.unpack) {
                EXPECT_EQ(cvtest::errorCode([&] {
                              update->extractFileSet(context.get(), nullptr, wide(out).c_str(),
                                                     nullptr, nullptr, nullptr, ZT_EXTRACT_RECURSE,
                                                     ZT_QUERY_ALL, ZT_ITEM_REMOVED,
                                                     ZT_SET_DEPTH_ALL);
                          }),
                          0u);
            } else if (road.inPlace) {
                EXPECT_EQ(cvtest::errorCode([&] {
                              update->save(context.get(), nullptr, nullptr, nullptr, nullptr,
                                           ZT_SORT_NONE);
                          }),
                          0u);
            } else {
                written = tmp.file("copy");
                const Target as{road.what, road.type, road.threaded, nullptr, nullptr};
                EXPECT_EQ(copy(update.get(), as, false, written, road.pipe), 0u);
            }
            update.reset();
            if (road.unpack) run(road.unpack, written, out);
            for (const Unpacked& file : edit.files) {
                const std::string path = out + "/" + file.name;
                const bool there = std::filesystem::is_regular_file(path);
                EXPECT_EQ(there, file.bytes != nullptr) << file.name;
                if (there && file.bytes) {
                    EXPECT_EQ(cvtest::readFile(path), *file.bytes) << file.name;
                }
            }
            // The tar written links the names; an extraction may write each with the data.
            if (edit.linked.first && road.unpack && road.type != ZT_ARCHIVE_ZIP) {
                struct stat one {};
                struct stat other {};
                const bool both = ::stat((out + "/" + edit.linked.first).c_str(), &one) == 0 &&
                                  ::stat((out + "/" + edit.linked.second).c_str(), &other) == 0;
                EXPECT_TRUE(both && one.st_ino == other.st_ino)
                    << edit.linked.first << " is no link of " << edit.linked.second;
            }
        }
    }
    EXPECT_EQ(replace->asked.size(), std::size(roads));
}

// A tar inside a message gpg encrypted with a passphrase, a file added and saved over itself:
// gpg decrypts it with the passphrase, and the tar it holds lists every name it held, and the
// added file.
TEST_F(CopyNamesTest, AnEncryptedTarInsideOpenPgpUpdatedInPlaceKeepsItsNames) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bsdtar");
    const Source& source = kSources[std::size(kSources) - 1];
    ASSERT_TRUE(source.encrypted);
    const std::string archive = tmp.file(source.file);
    ASSERT_EQ(cvtest::runShell("cd " + tree + " && " + fill(source.make, archive, "", gpg)).status,
              0);
    cvtest::writeFile(tmp.file("added.txt"), "added by the update\n");
    ZtPtr<ZtDelayArchive> update = open(archive);
    ASSERT_NE(update, nullptr);
    ASSERT_NE(update->addFile(context.get(), wide(tmp.file("added.txt")).c_str(), nullptr, nullptr,
                              nullptr, nullptr, 0),
              nullptr);
    ASSERT_EQ(cvtest::errorCode([&] {
                  update->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
              }),
              0u);
    update.reset();
    std::set<std::string> names = kNames;
    names.insert("added.txt");
    EXPECT_EQ(joined(namesOf(run(source.listing, archive))), joined(names));
    // Still encrypted: without the passphrase gpg reads nothing of it.
    EXPECT_NE(cvtest::runShell(gpg + " --passphrase not-pw -d " + cvtest::shellQuote(archive) +
                               " >/dev/null 2>&1")
                  .status,
              0);
    cvtest::writeFile(tree + "/added.txt", "added by the update\n");
    const std::string out = tmp.file("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    run("GPG --passphrase pw -d ARCH 2>/dev/null | bsdtar -xf - -C OUT", archive, out);
    EXPECT_EQ(cvtest::compareTrees(tree, out, cvtest::kTreeBytes), "");
}

}  // namespace
}  // namespace delay_archive_copy_names_test
}  // namespace
