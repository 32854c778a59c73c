// The ZIP reader against the peers, on archives the peers make at test time from one small tree:
// Info-ZIP zip (plain, -fz, a -s 64k split set joined again, -A behind a stub), Python's
// zipfile (every method it writes), 7zz (every method it writes) and bsdtar. For each: the
// listing equals zipinfo's (names, sizes, compressed sizes, methods, Unix permissions), every
// entry's bytes equal unzip -p's or 7zz e -so's, and extracting everything gives the same tree as
// bsdtar -xf (7zz x for Deflate64, which bsdtar does not read).

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include "support/tree_snapshot.h"
#include "zip_reader_support.h"

namespace {
namespace zip_reader_peers_test {
namespace {

using cvtest::shellQuote;

// The tree every archive is made from: text, incompressible and empty files, nested and empty
// folders, a name with a space.
void makeTree(const std::string& root) {
    // Five files and three folders come out of this. EveryEntryHasThePeersBytes counts the five
    // files, so a file added here changes that number too.
    cvtest::runShell("mkdir -p " + shellQuote(root + "/d/e") + " " +
                     shellQuote(root + "/emptydir"));
    std::string text;
    // The numbers run 0, 919, 838 and so on, and start over after 1,000 lines, which gives the
    // compressors both variety and long repeats.
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    cvtest::writeFile(root + "/a.txt", text);
    // 70,000 bytes that do not compress are more than the 64 KB part size of zip_split_joined, so
    // that maker really has to split its archive.
    cvtest::writeFile(root + "/d/r.bin", cvtest::randomString(70000, 7));
    cvtest::writeFile(root + "/d/e/n.txt", text + text);
    cvtest::writeFile(root + "/empty.txt", "");
    cvtest::writeFile(root + "/sp ace.txt", "space\n");
}

struct Maker {
    const char* name;
    const char* peer;     // the program that must be there
    const char* command;  // run in the tree's folder; ARCH is the archive's path
};

// The joined set and the stub are built in steps, and the last zip call writes or repairs ARCH: -s
// 0 merges the parts, -A corrects the offsets that the bytes put in front have shifted. The Python
// maker deals out its four methods in turn, so a.txt is stored, empty.txt deflated, "sp ace.txt"
// bzip2, d/r.bin LZMA and d/e/n.txt stored again.
const Maker kMakers[] = {
    {"zip", "zip", "zip -q -r ARCH ."},
    {"zip_fz", "zip", "zip -q -fz -r ARCH ."},
    {"zip_split_joined", "zip",
     "zip -q -s 64k -r ARCH.split.zip . && zip -q -s 0 ARCH.split.zip --out ARCH"},
    {"zip_stub", "zip",
     "zip -q -r ARCH.inner.zip . && { printf '#!/bin/sh\\necho stub\\nexit 0\\n'; "
     "head -c 2000 /dev/zero; cat ARCH.inner.zip; } > ARCH && zip -q -A ARCH"},
    {"python", "python3",
     "python3 -c 'import os, sys, zipfile\n"
     "methods = [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA]\n"
     "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
     "    i = 0\n"
     "    for root, dirs, files in sorted(os.walk(\".\")):\n"
     "        for d in sorted(dirs): z.write(os.path.join(root, d))\n"
     "        for f in sorted(files):\n"
     "            z.write(os.path.join(root, f), compress_type=methods[i % 4]); i += 1\n"
     "' ARCH"},
    {"7zz_copy", "7zz", "7zz a -bd -tzip -mm=Copy ARCH . >/dev/null"},
    {"7zz_deflate", "7zz", "7zz a -bd -tzip -mm=Deflate ARCH . >/dev/null"},
    {"7zz_deflate64", "7zz", "7zz a -bd -tzip -mm=Deflate64 ARCH . >/dev/null"},
    {"7zz_bzip2", "7zz", "7zz a -bd -tzip -mm=BZip2 ARCH . >/dev/null"},
    {"7zz_lzma", "7zz", "7zz a -bd -tzip -mm=LZMA ARCH . >/dev/null"},
    {"7zz_ppmd", "7zz", "7zz a -bd -tzip -mm=PPMd ARCH . >/dev/null"},
    {"bsdtar", "bsdtar", "bsdtar --format zip -cf ARCH ."},
};

// The search goes on behind the inserted text, so a replacement that contains `from` does not
// loop: "a[b" with "[" to "[[]" gives "a[[]b" and stops. `from` must not be empty.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A stored name as the tree keeps it: "." components and a trailing '/' on folders as they are.
std::string treeName(const std::string& stored) {
    // Makers store the same file as "./d/r.bin" or "d/r.bin"; both become "d/r.bin". "./d/e/"
    // becomes "d/e/", keeping the slash that tells folders from files, and "./" becomes the empty
    // string.
    std::string out;
    std::stringstream parts(stored);
    std::string part;
    std::vector<std::string> kept;
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == ".") continue;
        kept.push_back(part);
    }
    for (size_t i = 0; i < kept.size(); ++i) out += (i ? "/" : "") + kept[i];
    if (!out.empty() && !stored.empty() && stored.back() == '/') out += '/';
    return out;
}

// The listing test compares `line`, while `stored` is needed to ask a peer for the entry, since it
// matches names as the archive holds them and not as treeName cleans them.
struct Listed {
    std::string stored;  // the name as the archive holds it
    std::string line;    // "name size csize method [perms]"
    bool unix = false;   // zipinfo shows Unix permissions
};

// zipinfo adds a letter for the deflate level (defN, defX), hence the match by prefix. A method
// not known here comes back with a "?" in front, which equals no number of ours, so the comparison
// fails and shows the name.
std::string methodFamily(const std::string& zipinfoMethod) {
    if (zipinfoMethod.rfind("def", 0) == 0) return "8";
    if (zipinfoMethod.rfind("d64", 0) == 0) return "9";
    static const std::map<std::string, std::string> names = {
        {"stor", "0"}, {"bzp2", "12"}, {"lzma", "14"}, {"ppmd", "98"}};
    auto it = names.find(zipinfoMethod);
    return it == names.end() ? "?" + zipinfoMethod : it->second;
}

// zipinfo -l's entries, by the name the tree gives them.
std::map<std::string, Listed> zipinfoListing(const std::string& archive) {
    cvtest::RunResult r = cvtest::run({"zipinfo", "-l", archive});
    EXPECT_EQ(r.status, 0) << r.err;
    // The groups are permissions, host system, size, compressed size, method and name. A single
    // blank is taken before the name and the rest of the line belongs to it, so "sp ace.txt" stays
    // whole. Heading and total lines do not match and are skipped.
    static const std::regex entry(
        R"(^(\S+)\s+\S+\s+(\S+)\s+(\d+)\s+\S\S\s+(\d+)\s+(\S+)\s+\S+\s+\S+\s(.*)$)");
    std::map<std::string, Listed> out;
    std::stringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, entry)) continue;
        const std::string name = treeName(m[6]);
        if (name.empty()) continue;  // "./": the top itself
        std::string text =
            name + " " + std::string(m[3]) + " " + std::string(m[4]) + " " + methodFamily(m[5]);
        // Permissions join the line just for entries zipinfo marks "unx"; for other hosts it shows
        // attributes in another form. ourListing follows the same flag, otherwise equal entries
        // would give different lines.
        const bool unix = m[2] == "unx";
        if (unix) text += " " + std::string(m[1]);
        out[name] = Listed{m[6], text, unix};
    }
    return out;
}

// The permission string zipinfo shows for a Unix mode.
std::string permissions(u32 mode) {
    std::string s;
    switch (mode & 0170000) {
        case 0040000: s = "d"; break;
        case 0100000: s = "-"; break;
        case 0120000: s = "l"; break;
        default: s = "?"; break;
    }
    // Nine bits are tested from 0400 down to 0001, so 0100644 gives "-rw-r--r--". The special bits
    // then overwrite the execute places, in capitals where the execute bit is missing: 0104755
    // gives "-rwsr-xr-x" and 0104644 "-rwSr--r--".
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) s += (mode & (0400 >> i)) ? rwx[i] : '-';
    if (mode & 04000) s[3] = (mode & 0100) ? 's' : 'S';
    if (mode & 02000) s[6] = (mode & 0010) ? 's' : 'S';
    if (mode & 01000) s[9] = (mode & 0001) ? 't' : 'T';
    return s;
}

std::map<std::string, std::string> ourListing(ZipExtractArchive* reader,
                                              const std::map<std::string, Listed>& peer) {
    std::map<std::string, std::string> out;
    ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    while (ZtArchiveItem* item = it->next()) {
        // Virtual items are left out because the maps are compared whole, and an item zipinfo does
        // not list would count as a difference.
        if (item->getFlags() & ZT_ITEM_VIRTUAL) continue;
        ZtString full;
        item->getFullName(full, nullptr, true);
        const std::string name = full.toUtf8();
        ZipArchiveItem* zip = ZipArchiveItem::from(item);
        // The text must keep the field order of zipinfoListing. An item that is no ZIP item gets
        // 999, which methodFamily does not return, so it shows up as a mismatch instead of a
        // crash.
        std::string text = name + " " + std::to_string(item->getSize()) + " " +
                           std::to_string(item->getCompressSize()) + " " +
                           std::to_string(zip ? zip->getMethodID() : 999);
        auto known = peer.find(name);
        if (known != peer.end() && known->second.unix && zip)
            text += " " + permissions(zip->getRawAttributes() >> 16);
        out[name] = text;
    }
    return out;
}

class ZipReaderPeers : public ::testing::TestWithParam<Maker> {
protected:
    void SetUp() override {
        REQUIRE_PEER(GetParam().peer);
        REQUIRE_PEER("zipinfo");
        tree = tmp.file("tree");
        makeTree(tree);
        // The archive lies beside the tree, not in it, so the makers, which pack the current
        // folder, do not pack their own output.
        archive = tmp.file(std::string(GetParam().name) + ".zip");
        cvtest::RunResult r =
            cvtest::runShell("cd " + shellQuote(tree) + " && " +
                             replaceAll(GetParam().command, "ARCH", shellQuote(archive)));
        ASSERT_EQ(r.status, 0) << r.err;
        // Helper files of the makers stay out of the tree the others see.
        cvtest::runShell("rm -f " + shellQuote(archive) + ".split.* " + shellQuote(archive) +
                         ".inner.zip");
        session = cvtest::fakeSession();
        context = ArchiveContext::create(session.get());
        stream = cvtest::fileStreamOf(archive);
        reader = cvtest::openZip(stream.get(), context.get(), session.get());
    }

    // Members are destroyed from the last to the first: the reader goes before the stream, context
    // and session it was opened with, and the folder with the archive goes at the end.
    cvtest::TempDir tmp;
    std::string tree;
    std::string archive;
    ZtPtr<cvtest::FakeSession> session;
    ZtPtr<ArchiveContext> context;
    ZtPtr<ZtStream> stream;
    ZtPtr<ZipExtractArchive> reader;
};

TEST_P(ZipReaderPeers, ListsWhatZipinfoLists) {
    std::map<std::string, Listed> peer = zipinfoListing(archive);
    // Two empty maps would be equal, so a zipinfo output that the pattern no longer matches has to
    // fail here.
    ASSERT_FALSE(peer.empty());
    std::map<std::string, std::string> expected;
    for (const auto& [name, listed] : peer) expected[name] = listed.line;
    EXPECT_EQ(ourListing(reader.get(), peer), expected);
    EXPECT_EQ(reader->getLoadResult(), 0u);
    if (std::string(GetParam().name) == "zip_stub") {
        // The stub is a 27-byte script and 2,000 zero bytes, so the archive proper begins at
        // 2,027.
        EXPECT_GT(reader->getRootFolder()->getSfxSize(), 2000u);
    } else {
        EXPECT_EQ(reader->getRootFolder()->getSfxSize(), 0u);
    }
}

TEST_P(ZipReaderPeers, EveryEntryHasThePeersBytes) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    std::map<std::string, Listed> peer = zipinfoListing(archive);
    u32 files = 0;
    for (const auto& [name, listed] : peer) {
        if (name.back() == '/') continue;
        SCOPED_TRACE(name);
        // Our reader is asked by the tree's name, the peers below by the stored one.
        ZtArchiveItem* item = reader->findItem(cvtest::wideOf(name).c_str(), ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr);
        ZipArchiveItem* zip = ZipArchiveItem::from(item);
        ASSERT_NE(zip, nullptr);
        // unzip reads the methods it knows; 7zz the rest.
        const u32 method = zip->getMethodID();
        cvtest::RunResult r =
            method == 14 || method == 98
                ? cvtest::run({"7zz", "e", "-so", archive, listed.stored})
                : cvtest::run({"unzip", "-p", archive, replaceAll(listed.stored, "[", "[[]")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(cvtest::contentOf(reader.get(), item, context.get()), r.out);
        ++files;
    }
    // Guards the loop itself: entries that are missing from the listing would otherwise go
    // unchecked without a failure.
    EXPECT_EQ(files, 5u);
}

TEST_P(ZipReaderPeers, ExtractsTheTreeBsdtarExtracts) {
    REQUIRE_PEER("bsdtar");
    std::string ours = tmp.file("ours");
    std::string theirs = tmp.file("theirs");
    ::mkdir(ours.c_str(), 0755);
    ::mkdir(theirs.c_str(), 0755);
    cvtest::RunResult r = cvtest::run({"bsdtar", "-xf", archive, "-C", theirs});
    // One message leads to the second peer; a failure of another kind stays in `r` and stops the
    // test below. -y lets 7zz replace, without asking, what bsdtar may have left in the folder.
    if (r.status != 0 && r.err.find("Unsupported ZIP compression method") != std::string::npos) {
        // bsdtar knows no Deflate64; 7zz extracts what it wrote.
        REQUIRE_PEER("7zz");
        r = cvtest::run({"7zz", "x", "-bd", "-y", "-o" + theirs, archive});
    }
    ASSERT_EQ(r.status, 0) << r.err;
    ZtPtr<cvtest::RecordingProgressListener> listener(ztNew<cvtest::RecordingProgressListener>());
    context->addProgressListener(listener.get());
    // The tree has five files, so a count above five takes the folders as well.
    EXPECT_GT(cvtest::extractEverything(reader.get(), context.get(), ours), 5u);
    EXPECT_EQ(cvtest::compareTrees(ours, theirs), "");
    // Each line ends with the entry's result, and " 0" with its blank keeps a code such as 10 from
    // passing as success.
    for (const std::string& line : listener->ends(ZT_PROGRESS_EXTRACT_ITEM))
        EXPECT_EQ(line.substr(line.size() - 2), " 0") << line;
    // Empty folders come along.
    struct stat st {};
    EXPECT_EQ(::stat((ours + "/emptydir").c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Makers, ZipReaderPeers, ::testing::ValuesIn(kMakers),
                         [](const ::testing::TestParamInfo<Maker>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// unzip's overwrite modes against the same settings of the item options, on one target that
// holds older and newer copies of some entries and files of its own.
struct OverwriteCase {
    const char* unzipFlags;
    ZT_OVERWRITE overwrite;
    ZT_PROCESS_MODE mode;
};

class ZipReaderOverwrite : public ::testing::TestWithParam<OverwriteCase> {};

// The times lie a year apart, so the two-second steps of ZIP's DOS times cannot turn the order
// round. The archive's old.txt (2020) is older than the target's (2021) and its new.txt (2022)
// newer; fresh.txt and sub/deep.txt are in the archive alone, keep.txt in the target alone.
TEST_P(ZipReaderOverwrite, ExistingFilesFareAsUnzipLeavesThem) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    cvtest::TempDir tmp;
    const std::string tree = tmp.file("tree");
    ASSERT_EQ(cvtest::runShell(
                  "mkdir -p " + shellQuote(tree + "/sub") + " && cd " + shellQuote(tree) +
                  " && echo archive old > old.txt && touch -d 2020-01-01T00:00:00 old.txt"
                  " && echo archive new > new.txt && touch -d 2022-01-01T00:00:00 new.txt"
                  " && echo archive only > fresh.txt && touch -d 2022-01-01T00:00:00 fresh.txt"
                  " && echo deep > sub/deep.txt && touch -d 2022-01-01T00:00:00 sub/deep.txt")
                  .status,
              0);
    const std::string archive = tmp.file("a.zip");
    ASSERT_EQ(
        cvtest::runShell("cd " + shellQuote(tree) + " && zip -q -r " + shellQuote(archive) + " .")
            .status,
        0);
    // Both targets come from the same commands, so a difference at the end is due to the
    // extraction.
    auto prepare = [&](const std::string& folder) {
        return cvtest::runShell(
                   "mkdir -p " + shellQuote(folder + "/sub") + " && cd " + shellQuote(folder) +
                   " && echo target old > old.txt && touch -d 2021-01-01T00:00:00 old.txt"
                   " && echo target new > new.txt && touch -d 2021-01-01T00:00:00 new.txt"
                   " && echo mine > keep.txt")
                   .status == 0;
    };
    const std::string theirs = tmp.file("theirs");
    const std::string ours = tmp.file("ours");
    ASSERT_TRUE(prepare(theirs));
    ASSERT_TRUE(prepare(ours));
    cvtest::RunResult r = cvtest::runShell("unzip -q " + std::string(GetParam().unzipFlags) + " " +
                                           shellQuote(archive) + " -d " + shellQuote(theirs));
    ASSERT_EQ(r.status, 0) << r.err;

    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ZtStream> stream = cvtest::fileStreamOf(archive);
    ZtPtr<ZipExtractArchive> reader = cvtest::openZip(stream.get(), nullptr, session.get());
    ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
    options->setOverwrite(GetParam().overwrite);
    options->setProcessMode(GetParam().mode);
    cvtest::extractEverything(reader.get(), nullptr, ours, options.get());
    EXPECT_EQ(cvtest::compareTrees(ours, theirs), "");
}

// With -o both old.txt and new.txt are replaced, with -n neither. -fo replaces new.txt and adds
// nothing; -uo replaces new.txt and adds fresh.txt and sub/deep.txt. The "o" in the last two keeps
// unzip from asking, which would hang or fail a test without a terminal.
INSTANTIATE_TEST_SUITE_P(
    Modes, ZipReaderOverwrite,
    ::testing::Values(OverwriteCase{"-o", ZT_OVERWRITE_ALWAYS, ZT_PROCESS_ALL},
                      OverwriteCase{"-n", ZT_OVERWRITE_NEVER, ZT_PROCESS_ALL},
                      OverwriteCase{"-fo", ZT_OVERWRITE_ALWAYS, ZT_PROCESS_EXISTING},
                      OverwriteCase{"-uo", ZT_OVERWRITE_ALWAYS, ZT_PROCESS_NEWER}),
    [](const ::testing::TestParamInfo<OverwriteCase>& info) {
        // Skips the dash, which GoogleTest does not accept in a test name: "-fo" becomes "fo".
        return std::string(info.param.unzipFlags + 1);
    });

}  // namespace

}  // namespace zip_reader_peers_test
}  // namespace
