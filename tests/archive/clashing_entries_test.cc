// Two entries of one archive that reach one path in the tree ("./c" and "c", "e//f" and "e/f", a
// plain ISO 9660 image's folder LICENSE beside its file license): each reader keeps both, the
// later under a name made unique ("c(1)"), and reports that rename with the entry under its stored
// name (phase 28, 1010) before anything is extracted, on the file road and, where the type reads
// in one pass, through a pipe. Each archive is made by a peer. The same on every walk an archive
// is extracted by (the folder walk, the solid walk, one pass over a pipe or a file, a split set
// read front to back, a ZIP archive read by its local headers), for each shape of clash and each
// kind of entry the format holds (a symbolic or hard link beside a file of its name, a symbolic
// link then a folder of its name, encrypted duplicates), onto ext4 and onto a FAT volume, under
// each rule; and for what only a ZIP archive read in one pass meets: an older copy of a name its
// directory leaves out, and folder entries whose mode is a file's.
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_archive_options.h"
#include "api/zt_delay_archive.h"
#include "engine/archive_context.h"
#include "support/format_reader.h"
#include "support/recording_listener.h"
#include "support/scoped_fat_volume.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace clashing_entries_test {
namespace {

struct Row {
    const char* name;
    std::vector<const char*> peers;
    const char* file;
    // Run in a folder holding one/ (c, e/f), two/ (the same names, other data), one.tar ("./c",
    // "e//f") and two.tar ("c", "e/f") made by GNU tar, and iso/ (a file license and a folder
    // LICENSE holding z); ARCH is the archive.
    const char* make;
    bool pipe;  // the engine reads the type in one pass, from a pipe too
    // The image holding iso/, whose plain ISO 9660 names are upper case: LICENSE twice.
    bool iso = false;
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

class ClashingEntries : public cvtest::TempDirTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        for (const char* peer : GetParam().peers) REQUIRE_PEER(peer);
        REQUIRE_PEER("tar");
        const std::string work = tmp.file("work");
        const cvtest::RunResult made = cvtest::runShell(
            "mkdir -p " + cvtest::shellQuote(work) + " && cd " + cvtest::shellQuote(work) +
            " && mkdir -p one/e two/e iso/LICENSE && printf 'one\\n' > one/c &&"
            " printf 'f one\\n' > one/e/f && printf 'two, longer\\n' > two/c &&"
            " printf 'f two, longer\\n' > two/e/f && printf 'licence\\n' > iso/license &&"
            " printf 'z\\n' > iso/LICENSE/z && (cd one && tar -cf ../one.tar ./c e//f) &&"
            " (cd two && tar -cf ../two.tar c e/f) && " +
            fill(GetParam().make));
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        expected = tmp.file("expected");
        if (GetParam().iso) {
            expectedRenames = {"LICENSE -> LICENSE(1) 1010"};
            files = {{"LICENSE/Z", "z\n"}, {"LICENSE(1)", "licence\n"}};
        } else {
            expectedRenames = {"c -> c(1) 1010", "e/f -> e/f(1) 1010"};
            files = {{"c", "one\n"},
                     {"c(1)", "two, longer\n"},
                     {"e/f", "f one\n"},
                     {"e/f(1)", "f two, longer\n"}};
        }
        for (const auto& [name, data] : files) {
            ASSERT_EQ(cvtest::runShell("mkdir -p \"$(dirname " +
                                       cvtest::shellQuote(expected + "/" + name) + ")\"")
                          .status,
                      0);
            cvtest::writeFile(expected + "/" + name, data);
        }
        type =
            ztDetectArchiveFile(nullptr, ZtString(archive().c_str(), ZT_ALL, 0).c_str(), nullptr);
        listener =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        // Each rename as "stored -> name in the tree result", from the item it came with.
        listener->onEnd = [this](u32 phase, ZtArchiveItem* item, const std::string& text,
                                 u32 result) {
            if (phase != ZT_PROGRESS_ENTRY_REFUSED) return;
            ZtString name;
            if (item) item->getFullName(name, nullptr, true);
            renames.push_back(text + " -> " + name.toUtf8() + " " + std::to_string(result));
        };
        context->addProgressListener(listener.get());
    }

    std::string archive() const { return tmp.file("work/" + std::string(GetParam().file)); }

    std::string fill(std::string command) const {
        for (size_t at; (at = command.find("ARCH")) != std::string::npos;)
            command.replace(at, 4, cvtest::shellQuote(archive()));
        return command;
    }

    // Opens the archive from its file or a pipe, extracts everything into a folder of its own,
    // and checks the renames reported and the tree on disk.
    void expectBothKept(bool pipe) {
        renames.clear();
        const std::string out = tmp.file(pipe ? "piped" : "out");
        u32 extracted = 0;
        ASSERT_EQ(cvtest::openAndExtract(session.get(), context.get(), archive(), type, pipe, out,
                                         &extracted),
                  0u);
        EXPECT_EQ(std::set<std::string>(renames.begin(), renames.end()), expectedRenames);
        EXPECT_EQ(renames.size(), expectedRenames.size());
        EXPECT_EQ(cvtest::compareTrees(expected, out, cvtest::kTreeBytes), "");
        EXPECT_GE(extracted, files.size());
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingProgressListener> listener;
    std::vector<std::string> renames;
    std::set<std::string> expectedRenames;
    std::vector<std::pair<std::string, std::string>> files;
    std::string expected;
    ZT_ARCHIVE_TYPE type = ZT_ARCHIVE_DETECT;
};

TEST_P(ClashingEntries, EachRenameIsReportedWithItsEntryAndBothAreKept) {
    expectBothKept(false);
    if (GetParam().pipe) expectBothKept(true);
}

const Row kRows[] = {
    Row{"tar_ustar",
        {"tar"},
        "x.tar",
        "tar --format=ustar -cf ARCH -C one ./c e//f && tar --format=ustar -rf ARCH -C two c e/f",
        true},
    Row{"tar_pax",
        {"tar"},
        "x.tar",
        "tar --format=pax -cf ARCH -C one ./c e//f && tar --format=pax -rf ARCH -C two c e/f",
        true},
    Row{"tar_gnu",
        {"tar"},
        "x.tar",
        "tar --format=gnu -cf ARCH -C one ./c e//f && tar --format=gnu -rf ARCH -C two c e/f",
        true},
    Row{"zip", {"bsdtar"}, "x.zip", "bsdtar --format zip -cf ARCH @one.tar @two.tar", false},
    Row{"seven_zip", {"bsdtar"}, "x.7z", "bsdtar --format 7zip -cf ARCH @one.tar @two.tar", false},
    Row{"iso9660_plain", {"genisoimage"}, "x.iso", "genisoimage -quiet -o ARCH iso", false, true},
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Peers, ClashingEntries, ::testing::ValuesIn(kRows), rowName);

// An archive holding one name a thousand and one times: the tree numbers x(1) to x(999) and has no
// name left for the last. That entry is named as failed (1005) when the archive loads and again
// when it is extracted, on every reader and road, where it used to be left out without a word
// while the extraction said nothing of it.
// x.tar, x.zip and x.7z in `work`, each holding x a thousand and one times.
class ClashingEntriesBeyondTheNumbers : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("tar");
        REQUIRE_PEER("bsdtar");
        std::string names;
        for (int i = 0; i < 1001; ++i) names += " x";
        const cvtest::RunResult made = cvtest::runShell(
            "mkdir -p " + cvtest::shellQuote(work) + " && cd " + cvtest::shellQuote(work) +
            " && printf 'same\\n' > x && tar --hard-dereference -cf x.tar" + names +
            " && bsdtar --format zip -cf x.zip @x.tar && bsdtar --format 7zip -cf x.7z @x.tar");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
    }
    const std::string work = tmp.file("work");
};

TEST_F(ClashingEntriesBeyondTheNumbers, TheEntryNoNameIsLeftForIsNamedAsFailed) {
    struct Road {
        const char* file;
        bool pipe;
    };
    for (const Road& road :
         {Road{"x.tar", false}, Road{"x.tar", true}, Road{"x.zip", false}, Road{"x.7z", false}}) {
        SCOPED_TRACE(std::string(road.file) + (road.pipe ? " through a pipe" : ""));
        ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
        ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        ZtPtr<cvtest::RecordingProgressListener> listener{
            ztNew<cvtest::RecordingProgressListener>()};
        std::vector<std::string> loaded;  // refusals as the load reports them
        std::vector<std::string> failed;  // failures of the extraction
        const std::string out =
            tmp.file(std::string("out-") + road.file + (road.pipe ? "-pipe" : ""));
        listener->onEnd = [&](u32 phase, ZtArchiveItem*, const std::string& text, u32 result) {
            if (result != ZT_E_SINGLE_ITEM) return;
            if (phase == ZT_PROGRESS_ENTRY_REFUSED) {
                loaded.push_back(text);
            } else {
                failed.push_back(text);
            }
        };
        context->addProgressListener(listener.get());
        const std::string archive = work + "/" + road.file;
        const ZT_ARCHIVE_TYPE type =
            ztDetectArchiveFile(nullptr, ZtString(archive.c_str(), ZT_ALL, 0).c_str(), nullptr);
        cvtest::openAndExtract(session.get(), context.get(), archive, type, road.pipe, out);
        EXPECT_EQ(loaded, std::vector<std::string>{"x"});
        EXPECT_EQ(failed, std::vector<std::string>{out + "/x"});
        const cvtest::RunResult listed =
            cvtest::runShell("ls " + cvtest::shellQuote(out) + " | wc -l");
        EXPECT_EQ(listed.out, "1000\n");
        EXPECT_EQ(cvtest::readFile(out + "/x(999)"), "same\n");
    }
}

// The same archive opened as the desktop opens it (the update archive): a whole extraction writes
// what it can and ends with the refused entry's own code (1005), and so does a save of the
// archive; 1016 is a path past the depth bound's alone.
TEST_F(ClashingEntriesBeyondTheNumbers, TheUpdateArchiveEndsWithTheRefusedEntrysCode) {
    for (const char* file : {"x.tar", "x.zip"}) {
        SCOPED_TRACE(file);
        ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
        ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        const std::string archive = work + "/" + file;
        const std::string out = tmp.file(std::string("out-") + file);
        ZtPtr<ZtDelayArchive> opened = ztOpenDelayFile(session.get(), context.get(),
                                                       ZtString(archive.c_str(), ZT_ALL, 0).c_str(),
                                                       ZT_ARCHIVE_DETECT, nullptr);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(cvtest::errorCode([&] {
                      opened->extractFileSet(
                          context.get(), nullptr, ZtString(out.c_str(), ZT_ALL, 0).c_str(), nullptr,
                          nullptr, nullptr, ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, ZT_QUERY_ALL,
                          ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
                  }),
                  u32{ZT_E_SINGLE_ITEM});
        EXPECT_EQ(cvtest::runShell("ls " + cvtest::shellQuote(out) + " | wc -l").out, "1000\n");
        const std::string copy = tmp.file(std::string("copy-") + file);
        EXPECT_EQ(cvtest::errorCode([&] {
                      opened->save(context.get(), ZtString(copy.c_str(), ZT_ALL, 0).c_str(),
                                   nullptr, nullptr, nullptr, ZT_SORT_NONE);
                  }),
                  u32{ZT_E_SINGLE_ITEM});
        EXPECT_FALSE(cvtest::fileExists(copy));
    }
}

// ---- Every walk, every shape of clash ----------------------------------------------------------

// The shapes of clash each walk meets, as stored in this order.
enum class Clash {
    kDuplicates,      // c, c
    kDotSlash,        // ./c, c
    kFileThenFolder,  // p (a file), p/ (a folder), p/q
    kFileThenPath,    // g (a file), g/h: no folder entry
    kFolderThenFile,  // d/, d/x, d (a file)
    kCaseOnly,        // Dir/x, dir/y: apart in the tree, one name on FAT
    kFileThenLink,    // c (a file), c (a symbolic link to c)
    kFileThenHard,    // c (a file), t (a file), c (a hard link to t)
    kEncrypted,       // c, c, both encrypted with kPassphrase
    // other, c, c (appended), the directory listing other and the later c alone: the one-pass
    // walk met the first c before the directory that leaves it out
    kStaleCopy,
    // n/, m/ and w/ as python's zipfile writes a folder entry (from a bare name, with a file's
    // mode; by mkdir; from a folder on disk), each with a file in it
    kPythonFolders,
    kLinkThenFolder,  // l (a symbolic link to t), l/ (a folder), l/x
};

constexpr const char* kPassphrase = "clash secret";

enum class Road {
    kFile,      // opened from its file, the directory loaded
    kPipe,      // from a stream that cannot seek
    kOnePass,   // from its file, read in one pass (ZT_AOPT_STREAM)
    kSplitSet,  // a ZIP set split by zip -s, read front to back
    kLocal,     // a ZIP archive from its file, read by its local headers (ZT_ARCHIVE_ZIP_LOCAL)
};

struct Walk {
    const char* name;
    std::vector<const char*> peers;
    Road road;
    // The archive made from the clash's tar (TAR) at ARCH, run in the work folder; or, with
    // `own`, the command that makes the clash's archive from the work folder's trees ("" where
    // the format cannot hold the clash).
    const char* fromTar;
    std::string (*own)(Clash) = nullptr;
    bool upperCase = false;  // plain ISO 9660 names
    // The image stores dir before Dir (their ISO 9660 names sort so): on FAT, Dir is numbered.
    bool lowerFirst = false;
    // The tar's links the format keeps as links (`own` answers for its walk itself).
    bool symbolicLinks = false;
    bool hardLinks = false;
    // The command that makes the encrypted duplicates from one/c and two/c (the split set's
    // filler between them), nullptr where the walk's format cannot encrypt or `own` makes them.
    const char* encrypted = nullptr;
    // A ZIP archive read without its directory, which alone holds an entry's Unix mode: a link
    // is not known as one and lands as a file holding its target.
    bool linksAsData = false;
    // Entries are met folder by folder in name order: of a hard link c(1) and its target t the
    // link comes first, is written with t's data, and t is linked to it.
    bool hardLinksByName = false;
    // The walk's archive made from the ZIP archive python's zipfile wrote at PY (the split sets'
    // filler stored in it), nullptr where the walk reads no ZIP archive.
    const char* fromPython = nullptr;
};

const char* clashName(Clash clash) {
    switch (clash) {
        case Clash::kDuplicates: return "duplicates";
        case Clash::kDotSlash: return "dot_slash";
        case Clash::kFileThenFolder: return "file_then_folder";
        case Clash::kFileThenPath: return "file_then_path";
        case Clash::kFolderThenFile: return "folder_then_file";
        case Clash::kCaseOnly: return "case_only";
        case Clash::kFileThenLink: return "file_then_link";
        case Clash::kFileThenHard: return "file_then_hard_link";
        case Clash::kEncrypted: return "encrypted_duplicates";
        case Clash::kStaleCopy: return "stale_copy";
        case Clash::kPythonFolders: return "python_folders";
        case Clash::kLinkThenFolder: return "link_then_folder";
    }
    return "";
}

// py.py stale|folders OUT [filler], run in a folder holding pyd/z (and filler): the stale copy,
// or the folder entries, as python's zipfile writes them (the filler between the first folder's
// file and the second folder).
constexpr const char* kPythonZips =
    "import sys, zipfile\n"
    "kind, out = sys.argv[1], sys.argv[2]\n"
    "if kind == 'stale':\n"
    "    with zipfile.ZipFile(out, 'w') as z:\n"
    "        z.writestr('other', 'other\\n')\n"
    "        z.writestr('c', 'one\\n')\n"
    "    # c again, appended, and a directory that lists it alone, as a writer that\n"
    "    # replaces an entry by appending its new copy leaves it.\n"
    "    with zipfile.ZipFile(out, 'a') as z:\n"
    "        z.writestr('c', 'two, longer\\n')\n"
    "        z.filelist = [i for i in z.filelist[:-1] if i.filename != 'c'] + "
    "z.filelist[-1:]\n"
    "else:\n"
    "    with zipfile.ZipFile(out, 'w') as z:\n"
    "        z.writestr(zipfile.ZipInfo('n/'), b'')\n"
    "        z.writestr('n/x', 'x\\n')\n"
    "        if len(sys.argv) > 3:\n"
    "            z.write('filler')\n"
    "        z.mkdir('m')\n"
    "        z.writestr('m/y', 'y\\n')\n"
    "        z.write('pyd', 'w')\n"
    "        z.write('pyd/z', 'w/z')\n";

// GNU tar's archive of the clash at TAR, the split sets' filler stored between the two halves.
std::string tarOf(Clash clash, bool filler) {
    const std::string between = filler ? " && tar -rf TAR filler" : "";
    auto two = [&](const std::string& first, const std::string& second) {
        return "tar -cf TAR " + first + between + " && tar -rf TAR " + second;
    };
    switch (clash) {
        case Clash::kDuplicates: return two("-C one c", "-C two c");
        case Clash::kDotSlash: return two("-C one ./c", "-C two c");
        case Clash::kFileThenFolder: return two("-C a p", "-C b p");
        case Clash::kFileThenPath: return two("-C ga g", "-C gb g/h");
        case Clash::kFolderThenFile: return two("-C b d", "-C a d");
        case Clash::kCaseOnly: return two("-C cs Dir", "-C cs dir");
        case Clash::kFileThenLink: return two("-C one c", "-C ln c");
        case Clash::kFileThenHard: return two("-C one c", "-C hl t c");
        case Clash::kLinkThenFolder: return two("-C lk l", "-C lf l");
        case Clash::kEncrypted:
        case Clash::kStaleCopy:
        case Clash::kPythonFolders: return "";
    }
    return "";
}

// rar 7 writes format 5 and stores "./c" as "c"; a folder it was given after its contents; links
// as links (-ol, -oh).
std::string rarOf(Clash clash) {
    switch (clash) {
        case Clash::kDuplicates: return "rar a -idq -ep1 ARCH one/c two/c";
        case Clash::kDotSlash: return "";
        case Clash::kFileThenFolder: return "rar a -idq -ep1 -r ARCH a/p b/p";
        case Clash::kFileThenPath:
            return "(cd ga && rar a -idq ARCH g) && (cd gb && rar a -idq ARCH g/h)";
        case Clash::kFolderThenFile: return "rar a -idq -ep1 -r ARCH b/d a/d";
        case Clash::kCaseOnly: return "(cd cs && rar a -idq -r ARCH Dir dir)";
        case Clash::kFileThenLink: return "rar a -idq -ep1 -ol ARCH one/c ln/c";
        case Clash::kFileThenHard: return "rar a -idq -ep1 -oh ARCH one/c hl/t hl/c";
        case Clash::kEncrypted: return "rar a -idq -ep1 -p'clash secret' ARCH one/c two/c";
        case Clash::kLinkThenFolder: return "rar a -idq -ep1 -ol -r ARCH lk/l lf/l";
        case Clash::kStaleCopy:
        case Clash::kPythonFolders: return "";
    }
    return "";
}

// An image with Rock Ridge names whose name field of one entry is made another's afterwards (the
// ISO 9660 names, which sort the records, stay apart): c twice, the file p before the folder p
// (stored as r), the folder d before the file d (stored as e), the file c before the link c to it
// (stored as e), the link l before the folder l (stored as m).
std::string rockRidgeOf(Clash clash) {
    auto image = [](const std::string& tree, const std::string& from, const std::string& to) {
        return "genisoimage -quiet -R -o ARCH rr/" + tree + " && python3 nm.py ARCH " + from + " " +
               to;
    };
    switch (clash) {
        case Clash::kDuplicates: return image("duplicates", "e", "c");
        case Clash::kFileThenFolder: return image("file_then_folder", "r", "p");
        case Clash::kFolderThenFile: return image("folder_then_file", "e", "d");
        case Clash::kCaseOnly: return "genisoimage -quiet -R -o ARCH cs";
        case Clash::kFileThenLink: return image("file_then_link", "e", "c");
        case Clash::kLinkThenFolder: return image("link_then_folder", "m", "l");
        default: return "";
    }
}

// A plain ISO 9660 image: the folder d and the file D are both named D there, the folder first.
std::string plainIsoOf(Clash clash) {
    return clash == Clash::kFolderThenFile ? "genisoimage -quiet -o ARCH plain" : "";
}

#define ZIP_ENCRYPTED(OUT, FILLER)                                                          \
    "bsdtar --format zip --options zip:encryption=traditional --passphrase 'clash secret' " \
    "-cf " OUT " -C one c -C .. " FILLER "-C two c"

const Walk kWalks[] = {
    {.name = "tar_file",
     .peers = {"tar"},
     .road = Road::kFile,
     .fromTar = "cp TAR ARCH",
     .symbolicLinks = true,
     .hardLinks = true,
     .hardLinksByName = true},
    {.name = "tar_pipe",
     .peers = {"tar"},
     .road = Road::kPipe,
     .fromTar = "cp TAR ARCH",
     .symbolicLinks = true,
     .hardLinks = true},
    {.name = "zip_file",
     .peers = {"bsdtar"},
     .road = Road::kFile,
     .fromTar = "bsdtar --format zip -cf ARCH @TAR",
     .symbolicLinks = true,
     .encrypted = ZIP_ENCRYPTED("ARCH", ""),
     .fromPython = "cp PY ARCH"},
    {.name = "zip_pipe",
     .peers = {"bsdtar"},
     .road = Road::kPipe,
     .fromTar = "bsdtar --format zip -cf ARCH @TAR",
     .symbolicLinks = true,
     .encrypted = ZIP_ENCRYPTED("ARCH", ""),
     .linksAsData = true,
     .fromPython = "cp PY ARCH"},
    {.name = "zip_one_pass",
     .peers = {"bsdtar"},
     .road = Road::kOnePass,
     .fromTar = "bsdtar --format zip -cf ARCH @TAR",
     .symbolicLinks = true,
     .encrypted = ZIP_ENCRYPTED("ARCH", ""),
     .linksAsData = true,
     .fromPython = "cp PY ARCH"},
    {.name = "zip_local_headers",
     .peers = {"bsdtar"},
     .road = Road::kLocal,
     .fromTar = "bsdtar --format zip -cf ARCH @TAR",
     .symbolicLinks = true,
     .encrypted = ZIP_ENCRYPTED("ARCH", ""),
     .linksAsData = true,
     .fromPython = "cp PY ARCH"},
    {.name = "zip_split_set",
     .peers = {"bsdtar", "zip"},
     .road = Road::kSplitSet,
     .fromTar = "bsdtar --format zip -cf ARCH.whole @TAR && zip -q -s 64k ARCH.whole --out ARCH &&"
                " rm ARCH.whole",
     .symbolicLinks = true,
     .encrypted = ZIP_ENCRYPTED("ARCH.whole", "filler ") " && zip -q -s 64k ARCH.whole --out ARCH"
                                                         " && rm ARCH.whole",
     .fromPython = "zip -q -s 64k PY --out ARCH"},
    // 7zz keeps one of two names alike: the second is added as e and named c afterwards.
    {.name = "seven_zip",
     .peers = {"bsdtar", "7zz", "python3"},
     .road = Road::kFile,
     .fromTar = "bsdtar --format 7zip -cf ARCH @TAR",
     .symbolicLinks = true,
     .encrypted = "mkdir sz && cp two/c sz/e && (cd one && 7zz a -bso0 -mhc=off -p'clash secret'"
                  " ARCH c) && (cd sz && 7zz a -bso0 -mhc=off -p'clash secret' ARCH e) &&"
                  " python3 PATCH7Z ARCH ARCH e=c"},
    {.name = "rar4",
     .peers = {"python3", "unrar"},
     .road = Road::kFile,
     .fromTar = "python3 RAR4 TAR ARCH && unrar t -idq ARCH",
     .symbolicLinks = true},
    {.name = "rar5", .peers = {"rar"}, .road = Road::kFile, .fromTar = nullptr, .own = rarOf},
    {.name = "iso_rock_ridge",
     .peers = {"genisoimage", "python3"},
     .road = Road::kFile,
     .fromTar = nullptr,
     .own = rockRidgeOf,
     .lowerFirst = true},
    {.name = "iso_plain",
     .peers = {"genisoimage"},
     .road = Road::kFile,
     .fromTar = nullptr,
     .own = plainIsoOf,
     .upperCase = true},
};

#undef ZIP_ENCRYPTED

// The command that makes the clash's archive for the walk, "" where its format cannot hold it.
std::string makeCommand(const Walk& walk, Clash clash) {
    if (walk.own) return walk.own(clash);
    switch (clash) {
        case Clash::kFileThenLink:
        case Clash::kLinkThenFolder:
            if (!walk.symbolicLinks) return "";
            break;
        case Clash::kFileThenHard:
            if (!walk.hardLinks) return "";
            break;
        case Clash::kEncrypted: return walk.encrypted ? walk.encrypted : "";
        case Clash::kStaleCopy:
            // A set split anew, as a local-header walk, reads no directory that leaves one out.
            if (!walk.fromPython || walk.road == Road::kSplitSet || walk.road == Road::kLocal)
                return "";
            return std::string("python3 -W ignore py.py stale PY && ") + walk.fromPython;
        case Clash::kPythonFolders:
            if (!walk.fromPython) return "";
            return std::string("python3 py.py folders PY") +
                   (walk.road == Road::kSplitSet ? " filler" : "") + " && " + walk.fromPython;
        default: break;
    }
    return tarOf(clash, walk.road == Road::kSplitSet) + " && " + walk.fromTar;
}

struct Cell {
    Walk walk;
    Clash clash;
};

std::ostream& operator<<(std::ostream& out, const Cell& cell) {
    return out << cell.walk.name << "/" << clashName(cell.clash);
}

// Every clash of every walk whose format can hold it.
std::vector<Cell> cells() {
    std::vector<Cell> out;
    for (const Walk& walk : kWalks) {
        for (Clash clash : {Clash::kDuplicates, Clash::kDotSlash, Clash::kFileThenFolder,
                            Clash::kFileThenPath, Clash::kFolderThenFile, Clash::kCaseOnly,
                            Clash::kFileThenLink, Clash::kFileThenHard, Clash::kEncrypted,
                            Clash::kStaleCopy, Clash::kPythonFolders, Clash::kLinkThenFolder}) {
            if (makeCommand(walk, clash).empty()) continue;
            out.push_back({walk, clash});
        }
    }
    return out;
}

class ClashingEntriesOnEveryWalk : public ::testing::TestWithParam<Cell> {
protected:
    // One FAT volume for the suite; each extraction gets a folder of its own on it.
    static void SetUpTestSuite() {
        if (!cvtest::havePeer("fusefat") || !cvtest::havePeer("mkfs.vfat")) return;
        fatFolder = new cvtest::TempDir();
        fat =
            new cvtest::ScopedFatVolume(fatFolder->file("fat.img"), fatFolder->file("fat"), "32M");
    }
    static void TearDownTestSuite() {
        delete fat;
        fat = nullptr;
        delete fatFolder;
        fatFolder = nullptr;
    }

    void SetUp() override {
        for (const char* peer : GetParam().walk.peers) REQUIRE_PEER(peer);
        REQUIRE_PEER("tar");
        REQUIRE_PEER("fusefat");
        REQUIRE_PEER("mkfs.vfat");
        const std::string work = tmp.file("work");
        const Walk& walk = GetParam().walk;
        const Clash clash = GetParam().clash;
        if (clash == Clash::kStaleCopy || clash == Clash::kPythonFolders) REQUIRE_PEER("python3");
        archive = work + (walk.road == Road::kSplitSet ? "/set/x.zip" : "/x.arc");
        std::string make = makeCommand(walk, clash);
        replaceAll(make, "TAR", cvtest::shellQuote(work + "/x.tar"));
        replaceAll(make, "ARCH", cvtest::shellQuote(archive));
        replaceAll(
            make, "RAR4",
            cvtest::shellQuote(cvtest::sourceDir() + "/tests/fixtures/rar/rar4_from_tar.py"));
        replaceAll(
            make, "PATCH7Z",
            cvtest::shellQuote(cvtest::sourceDir() + "/tests/fixtures/sevenzip/patch_names.py"));
        replaceAll(make, "PY", cvtest::shellQuote(work + "/py.zip"));
        cvtest::writeFile(
            tmp.file("nm.py"),
            "import sys\n"
            "data = open(sys.argv[1], 'rb').read()\n"
            "field = b'NM\\x06\\x01\\x00' + sys.argv[2].encode()\n"
            "assert data.count(field) == 1, field\n"
            "data = data.replace(field, b'NM\\x06\\x01\\x00' + sys.argv[3].encode())\n"
            "open(sys.argv[1], 'wb').write(data)\n");
        cvtest::writeFile(tmp.file("py.py"), kPythonZips);
        const cvtest::RunResult made = cvtest::runShell(
            "mkdir -p " + cvtest::shellQuote(work) + " && cd " + cvtest::shellQuote(work) +
            " && mv ../nm.py ../py.py . && mkdir -p set one two a b/p b/d ga gb/g cs/Dir cs/dir ln"
            " hl rr/duplicates rr/file_then_folder/r rr/folder_then_file/d rr/file_then_link"
            " rr/link_then_folder/m plain/d lk lf/l pyd &&"
            " printf 'one\\n' > one/c && printf 'two, longer\\n' > two/c &&"
            " printf 'file p\\n' > a/p && printf 'q\\n' > b/p/q && printf 'file g\\n' > ga/g &&"
            " printf 'h\\n' > gb/g/h && printf 'x\\n' > b/d/x && printf 'file d\\n' > a/d &&"
            " printf 'x in Dir\\n' > cs/Dir/x && printf 'y in dir\\n' > cs/dir/y &&"
            " cp one/c rr/duplicates/c && cp two/c rr/duplicates/e &&"
            " cp a/p rr/file_then_folder/p && cp b/p/q rr/file_then_folder/r/q &&"
            " cp b/d/x rr/folder_then_file/d/x && cp a/d rr/folder_then_file/e &&"
            " cp b/d/x plain/d/x && cp a/d plain/D && ln -s c ln/c &&"
            " printf 't\\n' > hl/t && ln hl/t hl/c && cp one/c rr/file_then_link/c &&"
            " ln -s c rr/file_then_link/e && ln -s t lk/l && printf 'x\\n' > lf/l/x &&"
            " ln -s t rr/link_then_folder/l && cp lf/l/x rr/link_then_folder/m/x &&"
            " printf 'z\\n' > pyd/z &&"
            " head -c 100000 /dev/urandom > filler && " +
            make);
        ASSERT_EQ(made.status, 0) << make << "\n" << made.out << made.err;
        type = walk.road == Road::kLocal
                   ? ZT_ARCHIVE_ZIP_LOCAL
                   : ztDetectArchiveFile(nullptr, ZtString(archive.c_str(), ZT_ALL, 0).c_str(),
                                         nullptr);
        filler = cvtest::readFile(work + "/filler");
    }

    static void replaceAll(std::string& text, const std::string& from, const std::string& to) {
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    }

    // What the clash leaves on disk, each file with its data, and the renames the load reports
    // ("stored -> name in the tree", trailing '/' dropped).
    std::map<std::string, std::string> expectedFiles(bool caseFolds) const {
        const Clash clash = GetParam().clash;
        std::map<std::string, std::string> files;
        switch (clash) {
            case Clash::kDuplicates:
            case Clash::kDotSlash:
            case Clash::kEncrypted: files = {{"c", "one\n"}, {"c(1)", "two, longer\n"}}; break;
            case Clash::kFileThenLink:
                files = {{"c", "one\n"}};
                if (GetParam().walk.linksAsData) files["c(1)"] = "c";
                break;
            case Clash::kFileThenHard:
                // The volume makes no hard links: the second of t and c(1) met is named as failed.
                files = {{"c", "one\n"}, {"t", "t\n"}, {"c(1)", "t\n"}};
                if (caseFolds) files.erase(GetParam().walk.hardLinksByName ? "t" : "c(1)");
                break;
            case Clash::kFileThenFolder: files = {{"p", "file p\n"}, {"p(1)/q", "q\n"}}; break;
            case Clash::kFileThenPath: files = {{"g", "file g\n"}, {"g(1)/h", "h\n"}}; break;
            case Clash::kFolderThenFile: files = {{"d/x", "x\n"}, {"d(1)", "file d\n"}}; break;
            case Clash::kCaseOnly:
                // The volume holds one of Dir and dir: the second stored takes a numbered name.
                if (caseFolds && GetParam().walk.lowerFirst) {
                    files = {{"Dir(1)/x", "x in Dir\n"}, {"dir/y", "y in dir\n"}};
                } else {
                    files = {{"Dir/x", "x in Dir\n"},
                             {caseFolds ? "dir(1)/y" : "dir/y", "y in dir\n"}};
                }
                break;
            case Clash::kStaleCopy: files = {{"other", "other\n"}, {"c", "two, longer\n"}}; break;
            case Clash::kPythonFolders:
                files = {{"n/x", "x\n"}, {"m/y", "y\n"}, {"w/z", "z\n"}};
                break;
            case Clash::kLinkThenFolder:
                files = {{"l(1)/x", "x\n"}};
                if (!linkKept()) files["l"] = "t";
                break;
        }
        if (GetParam().walk.road == Road::kSplitSet) files["filler"] = filler;
        return upper(files);
    }
    // Whether the clash's symbolic link lands as one. A ZIP archive read without its directory
    // writes it as a file holding its target; read by its local headers, a central header met
    // later takes the place of the entry its name finds, which the link l is (c(1) is no c).
    bool linkKept() const {
        return !GetParam().walk.linksAsData ||
               (GetParam().walk.road == Road::kLocal && GetParam().clash == Clash::kLinkThenFolder);
    }
    // The symbolic links the clash leaves, each with its target.
    std::map<std::string, std::string> expectedLinks(bool caseFolds) const {
        if (!linkKept() || caseFolds) return {};
        if (GetParam().clash == Clash::kFileThenLink) return {{"c(1)", "c"}};
        if (GetParam().clash == Clash::kLinkThenFolder) return {{"l", "t"}};
        return {};
    }
    // The entries named as failed (a result other than 0, whichever the volume's refusal maps
    // to): a link FAT cannot make, neither a symbolic nor a hard one.
    std::set<std::string> expectedFailures(bool caseFolds) const {
        if (!caseFolds) return {};
        if (GetParam().clash == Clash::kFileThenLink && !GetParam().walk.linksAsData)
            return {"c(1)"};
        if (GetParam().clash == Clash::kLinkThenFolder && linkKept()) return {"l"};
        if (GetParam().clash == Clash::kFileThenHard)
            return {GetParam().walk.hardLinksByName ? "t" : "c(1)"};
        return {};
    }
    // With the code each is reported with: 1010 a rename, 1101 a local entry the directory read
    // at the walk's end does not list (the one-pass walk renamed the later c when it met it, and
    // gives it back its name once the directory leaves out the first).
    std::set<std::string> expectedRenames() const {
        std::set<std::string> renames;
        switch (GetParam().clash) {
            case Clash::kDuplicates:
            case Clash::kDotSlash:
            case Clash::kFileThenLink:
            case Clash::kFileThenHard:
            case Clash::kEncrypted: renames = {"c -> c(1) 1010"}; break;
            case Clash::kFileThenFolder: renames = {"p -> p(1) 1010"}; break;
            case Clash::kFileThenPath: renames = {"g -> g(1) 1010"}; break;
            case Clash::kFolderThenFile: renames = {"d -> d(1) 1010"}; break;
            case Clash::kLinkThenFolder: renames = {"l -> l(1) 1010"}; break;
            case Clash::kStaleCopy:
                if (GetParam().walk.road != Road::kFile)
                    renames = {"c -> c(1) 1010", "c -> c 1101"};
                break;
            case Clash::kCaseOnly:
            case Clash::kPythonFolders: break;
        }
        std::set<std::string> out;
        for (const std::string& r : renames) out.insert(upper(r));
        return out;
    }
    std::string upper(std::string text) const {
        if (!GetParam().walk.upperCase) return text;
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }
    std::map<std::string, std::string> upper(
        const std::map<std::string, std::string>& files) const {
        std::map<std::string, std::string> out;
        for (const auto& [name, data] : files) out[upper(name)] = data;
        return out;
    }

    // Opens the archive on the walk's road with a listener attached before the open, extracts
    // everything into `target` under `rule`, and checks the call's code, the renames the load
    // reported, each item's result and the files on disk.
    void expectPlaced(const std::string& target, ZT_OVERWRITE rule, bool caseFolds) {
        ASSERT_EQ(::mkdir(target.c_str(), 0755), 0) << target;
        const Road road = GetParam().walk.road;
        ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
        ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        ZtPtr<cvtest::RecordingProgressListener> listener(
            ztNew<cvtest::RecordingProgressListener>());
        listener->prefix = target + "/";
        std::vector<std::string> renames;
        std::map<std::string, u32> results;  // each item's result by the path it names
        auto bare = [](std::string name) {
            while (name.size() > 1 && name.back() == '/') name.pop_back();
            return name;
        };
        listener->onEnd = [&](u32 phase, ZtArchiveItem* item, const std::string& text, u32 result) {
            if (phase == ZT_PROGRESS_ENTRY_REFUSED) {
                ZtString name;
                if (item) item->getFullName(name, nullptr, true);
                renames.push_back(bare(text) + " -> " + bare(name.toUtf8()) + " " +
                                  std::to_string(result));
            } else if (phase == ZT_PROGRESS_EXTRACT_ITEM) {
                results[text] = result;
            }
        };
        context->addProgressListener(listener.get());
        // One passphrase for each encrypted entry, and a cancel past them.
        ZtPtr<cvtest::ScriptedPasswordListener> passwords(
            ztNew<cvtest::ScriptedPasswordListener>());
        if (GetParam().clash == Clash::kEncrypted) passwords->script.assign(2, {kPassphrase, 0});
        context->setPasswordListener(passwords.get());
        // A split set is read as a set where a split listener could be asked for its parts, as
        // the desktop's jobs have one.
        ZtPtr<cvtest::RecordingSplitListener> split(ztNew<cvtest::RecordingSplitListener>());
        context->setSplitListener(split.get());
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        options->setOverwrite(rule);
        ZtPtr<ZtArchiveOptions3> archiveOptions;
        if (road == Road::kOnePass) {
            archiveOptions = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
            archiveOptions->setFlags(archiveOptions->getFlags() | ZT_AOPT_STREAM);
        }
        u32 extracted = 0;
        EXPECT_EQ(
            cvtest::openAndExtract(session.get(), context.get(), archive, type, road == Road::kPipe,
                                   target, &extracted, options.get(), archiveOptions.get()),
            0u);
        context->removeProgressListener(listener.get());

        const std::set<std::string> wanted = expectedRenames();
        EXPECT_EQ(std::multiset<std::string>(renames.begin(), renames.end()),
                  std::multiset<std::string>(wanted.begin(), wanted.end()));
        const std::map<std::string, std::string> files = expectedFiles(caseFolds);
        const std::set<std::string> failures = expectedFailures(caseFolds);
        for (const auto& [path, code] : results) {
            if (failures.count(path)) {
                EXPECT_NE(code, 0u) << path << " is not named as failed";
            } else {
                EXPECT_EQ(code, 0u) << path;
            }
        }
        for (const std::string& name : failures)
            EXPECT_TRUE(results.count(name)) << name << " has no result";
        if (GetParam().clash == Clash::kEncrypted) {
            EXPECT_FALSE(passwords->requests.empty()) << "no passphrase was asked for";
        }
        for (const auto& [name, data] : files) {
            EXPECT_TRUE(results.count(name)) << name << " has no result";
            const std::string got = cvtest::readFileBelow(target, name);
            EXPECT_TRUE(got == data)
                << name << " holds " << got.size() << " bytes: " << got.substr(0, 40);
        }
        const std::map<std::string, std::string> links = expectedLinks(caseFolds);
        for (const auto& [name, to] : links) {
            EXPECT_TRUE(results.count(name)) << name << " has no result";
            char text[256];
            const ssize_t n = ::readlink((target + "/" + name).c_str(), text, sizeof text);
            EXPECT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0), to)
                << name << " is no symbolic link to " << to;
        }
        EXPECT_GE(extracted, files.size() + links.size());
        // Nothing else: no file under a name that was not reported, no folder written empty.
        const cvtest::RunResult found = cvtest::run(
            {"sh", "-c", "cd \"$0\" && find . -mindepth 1 | sed 's|^\\./||' | sort", target});
        std::set<std::string> present;
        std::string line;
        for (char c : found.out) {
            if (c != '\n') {
                line += c;
            } else {
                present.insert(line);
                line.clear();
            }
        }
        std::set<std::string> expectedPaths;
        for (const auto& [name, data] : files) {
            for (size_t slash = name.find('/'); slash != std::string::npos;
                 slash = name.find('/', slash + 1))
                expectedPaths.insert(name.substr(0, slash));
            expectedPaths.insert(name);
        }
        for (const auto& [name, to] : links) expectedPaths.insert(name);
        EXPECT_EQ(present, expectedPaths);
    }

    static cvtest::TempDir* fatFolder;
    static cvtest::ScopedFatVolume* fat;
    cvtest::TempDir tmp;
    std::string archive;
    std::string filler;
    ZT_ARCHIVE_TYPE type = ZT_ARCHIVE_DETECT;
};

cvtest::TempDir* ClashingEntriesOnEveryWalk::fatFolder = nullptr;
cvtest::ScopedFatVolume* ClashingEntriesOnEveryWalk::fat = nullptr;

TEST_P(ClashingEntriesOnEveryWalk, EveryEntryLandsUnderItsNameOrAReportedOne) {
    static u32 cases = 0;
    struct Rule {
        const char* name;
        ZT_OVERWRITE rule;
    };
    for (const Rule& rule : {Rule{"always", ZT_OVERWRITE_ALWAYS}, Rule{"never", ZT_OVERWRITE_NEVER},
                             Rule{"numbered", ZT_OVERWRITE_NUMBER}}) {
        SCOPED_TRACE(rule.name);
        {
            SCOPED_TRACE("onto ext4");
            expectPlaced(tmp.file(std::string("out-") + rule.name), rule.rule, false);
        }
        if (fat && fat->mounted()) {
            SCOPED_TRACE("onto FAT");
            const std::string target = fat->path() + "/case" + std::to_string(++cases);
            expectPlaced(target, rule.rule, true);
            // Every name made on the volume searches its root: a case's folder goes once it is
            // checked, so that a cell does not pay for the ones before it.
            EXPECT_EQ(cvtest::run({"rm", "-rf", target}).status, 0) << target;
        }
    }
    if (!fat || !fat->mounted()) GTEST_SKIP() << "no FAT volume can be mounted through FUSE here";
}

INSTANTIATE_TEST_SUITE_P(Walks, ClashingEntriesOnEveryWalk, ::testing::ValuesIn(cells()),
                         [](const ::testing::TestParamInfo<Cell>& info) {
                             return std::string(info.param.walk.name) + "_" +
                                    clashName(info.param.clash);
                         });

// The stale copy read in one pass (through a pipe, and from its file with ZT_AOPT_STREAM) onto a
// target that holds a c of the user's own. The older copy never stays, and never costs the user's
// c: under "never" the older copy is refused and the directory's c keeps the numbered name the
// walk gave it; under "numbered" the older copy took c(1) and gives it up to the directory's c,
// as the file road numbers it; under "always" the directory's c replaces the user's, as it does on
// the file road.
class ClashingStaleCopyOntoTheUsersFile : public cvtest::TempDirTest {};

TEST_F(ClashingStaleCopyOntoTheUsersFile, TheOlderCopyGoesAndTheUsersFileStays) {
    REQUIRE_PEER("python3");
    const std::string work = tmp.file("work");
    cvtest::writeFile(tmp.file("py.py"), kPythonZips);
    const cvtest::RunResult made =
        cvtest::runShell("mkdir -p " + cvtest::shellQuote(work) + " && cd " +
                         cvtest::shellQuote(work) + " && python3 -W ignore ../py.py stale x.zip");
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    struct Rule {
        const char* name;
        ZT_OVERWRITE rule;
        std::map<std::string, std::string> files;
    };
    const std::map<std::string, std::string> kept = {
        {"c", "mine\n"}, {"c(1)", "two, longer\n"}, {"other", "other\n"}};
    const Rule rules[] = {
        {"never", ZT_OVERWRITE_NEVER, kept},
        {"numbered", ZT_OVERWRITE_NUMBER, kept},
        {"always", ZT_OVERWRITE_ALWAYS, {{"c", "two, longer\n"}, {"other", "other\n"}}},
    };
    for (const bool pipe : {true, false}) {
        for (const Rule& rule : rules) {
            SCOPED_TRACE(std::string(pipe ? "through a pipe, " : "in one pass, ") + rule.name);
            const std::string target = tmp.file(std::string(pipe ? "pipe-" : "pass-") + rule.name);
            ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
            cvtest::writeFile(target + "/c", "mine\n");
            ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
            ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
            ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
            options->setOverwrite(rule.rule);
            ZtPtr<ZtArchiveOptions3> archiveOptions = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
            archiveOptions->setFlags(archiveOptions->getFlags() | ZT_AOPT_STREAM);
            cvtest::openAndExtract(session.get(), context.get(), work + "/x.zip", ZT_ARCHIVE_ZIP,
                                   pipe, target, nullptr, options.get(),
                                   pipe ? nullptr : archiveOptions.get());
            std::set<std::string> present;
            std::string line;
            for (char c : cvtest::run({"ls", "-A", target}).out) {
                if (c != '\n') {
                    line += c;
                } else {
                    present.insert(line);
                    line.clear();
                }
            }
            std::set<std::string> wanted;
            for (const auto& [name, data] : rule.files) {
                wanted.insert(name);
                EXPECT_EQ(cvtest::readFile(target + "/" + name), data) << name;
            }
            EXPECT_EQ(present, wanted);
        }
    }
}

}  // namespace
}  // namespace clashing_entries_test
}  // namespace
