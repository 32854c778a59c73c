// A folder of the target that another process takes away between two entries of one archive:
// moved out of the target, renamed aside inside it, replaced by a new folder of its name, or moved
// out with the folder above it. Whatever the road (the folder walk of an archive read from its
// file, the in-order walk of a tar or ZIP from a pipe and of a solid 7z) and whatever the entry (a
// small file, a large one, an encrypted one, a folder and what it holds, a hard link, a symbolic
// link made at the end, the folders' statuses applied at the end), nothing goes where the folder
// went, and each entry that can no longer be placed is a failure named in the result, with 304.
// The archives are made by the peers (GNU tar, Info-ZIP zip, 7zz); the folder is taken away when
// the listener hears the end of the entry before.

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "engine/archive_context.h"
#include "engine/item_options.h"
#include "fs/contained_root.h"
#include "support/fake_session.h"
#include "support/format_reader.h"
#include "support/pipe_feed.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace extract_moved_folder_test {

enum class Road { TarFile, TarPipe, ZipFile, ZipPipe, SevenZip };
enum class Move { Out, Aside, Replaced, AncestorOut };

struct Case {
    std::string name;
    Road road;
    Move move;
    // Files written beside their names instead of unnamed (a file system without unnamed files).
    bool writtenBeside = false;
    // As the desktop extracts: a filter listener set, existing entries asked about.
    bool desktop = false;
    // How the target's folders are confirmed at their places: as extraction has it (for these
    // shallow trees, every folder resolved from the target again at each step), or watched.
    ContainedRoot::FolderChecks checks = ContainedRoot::FolderChecks::Auto;
};

// The tree the archives hold, in the order they hold it (7zz puts the folders first and sorts the
// files). The folder is taken away once "a/d/0first/src.txt" is extracted: every later entry below
// it is one that can no longer be placed.
const char* const kTrigger = "a/d/0first/src.txt";
const char* const kOrder[] = {"a",
                              "a/d",
                              "a/d/0first",
                              kTrigger,
                              "a/d/sub",
                              "a/d/sub/inner.txt",
                              "a/d/small.txt",
                              "a/d/big.bin",
                              "a/d/hard",
                              "a/d/link",
                              "a/after.txt",
                              "keep.txt"};
const char* const kSecret = "a/d/secret.txt";  // ZIP: encrypted (ZipCrypto)
const char* const kPassphrase = "moved away";

class FolderTakenAwayDuringExtraction : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        src = tmp.file("src");
        target = tmp.file("target");
        outside = tmp.file("outside");
        for (const std::string& folder : {src, target, outside, src + "/a", src + "/a/d",
                                          src + "/a/d/0first", src + "/a/d/sub"})
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
        ASSERT_EQ(::chmod((src + "/a/d").c_str(), 0750), 0);
        cvtest::writeFile(src + "/" + kTrigger, "source");
        cvtest::writeFile(src + "/a/d/sub/inner.txt", "inner");
        cvtest::writeFile(src + "/a/d/small.txt", "small");
        std::string big(100000, '\0');
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
        cvtest::writeFile(src + "/a/d/big.bin", big);
        cvtest::writeFile(src + "/" + kSecret, "secret");
        cvtest::writeFile(src + "/a/after.txt", "after");
        cvtest::writeFile(src + "/keep.txt", "keep");
        ASSERT_EQ(::link((src + "/" + kTrigger).c_str(), (src + "/a/d/hard").c_str()), 0);
        ASSERT_EQ(::symlink("small.txt", (src + "/a/d/link").c_str()), 0);
        ASSERT_EQ(cvtest::runShell("touch -h -d '2001-02-03 04:05:06' " +
                                   cvtest::shellQuote(src + "/a/d"))
                      .status,
                  0);
    }

    // The archive of the case's road, made by its peer; empty when the peer failed.
    std::string makeArchive(Road road) {
        const std::string in = "cd " + cvtest::shellQuote(src) + " && ";
        const std::set<std::string> folders = {"a", "a/d", "a/d/0first", "a/d/sub"};
        std::string listed;
        for (const char* name : kOrder) {
            const std::string entry = name;
            // Hard links are a tar's own; a folder's ZIP entry ends in '/'.
            if (entry == "a/d/hard" && road != Road::TarFile && road != Road::TarPipe) continue;
            const bool slash =
                folders.count(entry) && (road == Road::ZipFile || road == Road::ZipPipe);
            listed += " " + cvtest::shellQuote(entry + (slash ? "/" : ""));
        }
        std::string archive;
        std::string command;
        switch (road) {
            case Road::TarFile:
            case Road::TarPipe:
                archive = tmp.file("a.tar");
                command = in + "tar --format=pax --no-recursion -cf " +
                          cvtest::shellQuote(archive) + listed;
                break;
            case Road::ZipFile:
            case Road::ZipPipe:
                // The encrypted entry among the others: added on its own, with a passphrase.
                archive = tmp.file("a.zip");
                command = in + "zip -q -y " + cvtest::shellQuote(archive) + listed +
                          " && zip -q -P " + cvtest::shellQuote(kPassphrase) + " " +
                          cvtest::shellQuote(archive) + " " + kSecret;
                break;
            case Road::SevenZip:
                archive = tmp.file("a.7z");
                // 7zz takes the folders whole; it orders the entries its own way.
                command = in + "7zz a -bd -snl -ms=on " + cvtest::shellQuote(archive) +
                          " a keep.txt '-x!a/d/hard' '-x!" + kSecret + "' > /dev/null";
                break;
        }
        const cvtest::RunResult made = cvtest::runShell(command);
        if (made.status != 0) {
            ADD_FAILURE() << command << ": " << made.out << made.err;
            return std::string();
        }
        return archive;
    }

    cvtest::TempDir tmp;
    std::string src;
    std::string target;
    std::string outside;
};

const char* peerOf(Road road) {
    switch (road) {
        case Road::TarFile:
        case Road::TarPipe: return "tar";
        case Road::ZipFile:
        case Road::ZipPipe: return "zip";
        case Road::SevenZip: return "7zz";
    }
    return "";
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

TEST_P(FolderTakenAwayDuringExtraction, NothingGoesWhereItWentAndWhatCannotBePlacedFails) {
    const Case& c = GetParam();
    REQUIRE_PEER(peerOf(c.road));
    const std::string archive = makeArchive(c.road);
    ASSERT_FALSE(archive.empty());
    const bool tar = c.road == Road::TarFile || c.road == Road::TarPipe;

    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingProgressListener> listener(ztNew<cvtest::RecordingProgressListener>());
    listener->prefix = target + "/";
    context->addProgressListener(listener.get());
    ZtPtr<cvtest::ScriptedPasswordListener> passwords(ztNew<cvtest::ScriptedPasswordListener>());
    passwords->script = {{kPassphrase}, {kPassphrase}, {kPassphrase}};
    context->setPasswordListener(passwords.get());
    ZtPtr<cvtest::ScriptedFilterListener> filter(ztNew<cvtest::ScriptedFilterListener>());
    if (c.desktop) context->setFilterListener(filter.get());
    ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
    options->setOverwrite(c.desktop ? ZT_OVERWRITE_ASK : ZT_OVERWRITE_ALWAYS);

    // The folder goes when the entry before is extracted; what is outside then, and in the folder
    // renamed aside, must stay as it is.
    const std::string d = target + "/a/d";
    bool moved = false;
    size_t movedAt = 0;
    cvtest::TreeSnapshot outsideThen;
    cvtest::TreeSnapshot asideThen;
    listener->onEnd = [&](u32 phase, ZtArchiveItem*, const std::string& text, u32 result) {
        if (moved || phase != ZT_PROGRESS_EXTRACT_ITEM || text != kTrigger) return;
        ASSERT_EQ(result, 0u);
        moved = true;
        // This entry's own End is recorded after this call.
        movedAt = listener->ends(ZT_PROGRESS_EXTRACT_ITEM).size() + 1;
        switch (c.move) {
            case Move::Out: ASSERT_EQ(::rename(d.c_str(), (outside + "/d").c_str()), 0); break;
            case Move::Aside:
                ASSERT_EQ(::rename(d.c_str(), (target + "/a/aside").c_str()), 0);
                asideThen = cvtest::snapshotTree(target + "/a/aside");
                break;
            case Move::Replaced:
                ASSERT_EQ(::rename(d.c_str(), (outside + "/d").c_str()), 0);
                ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
                break;
            case Move::AncestorOut:
                ASSERT_EQ(::rename((target + "/a").c_str(), (outside + "/a").c_str()), 0);
                break;
        }
        outsideThen = cvtest::snapshotTree(outside);
    };

    if (c.writtenBeside) ContainedRoot::setDefaultUnnamedFiles(ContainedRoot::UnnamedFiles::Never);
    ContainedRoot::setDefaultFolderChecks(c.checks);
    const u32 code = cvtest::errorCode([&] {
        ZtPtr<ZtExtractArchive> opened;
        if (c.road == Road::TarPipe || c.road == Road::ZipPipe) {
            cvtest::PipeFeed feed(cvtest::readFile(archive));
            opened = ztOpenArchiveStream(session.get(), context.get(), feed.stream(),
                                         tar ? ZT_ARCHIVE_TAR_PAX : ZT_ARCHIVE_ZIP, nullptr);
            if (!opened) throw ZtException(ZT_E_NO_OBJECT);
            cvtest::extractAll(opened.get(), context.get(), target, options.get());
            return;
        }
        opened = ztOpenArchiveFile(session.get(), context.get(),
                                   ZtString(archive.c_str(), ZT_ALL, 0).c_str(), ZT_ARCHIVE_DETECT,
                                   nullptr);
        if (!opened) throw ZtException(ZT_E_NO_OBJECT);
        cvtest::extractAll(opened.get(), context.get(), target, options.get());
    });
    ContainedRoot::setDefaultUnnamedFiles(ContainedRoot::UnnamedFiles::Auto);
    ContainedRoot::setDefaultFolderChecks(ContainedRoot::FolderChecks::Auto);
    EXPECT_EQ(code, 0u);
    ASSERT_TRUE(moved) << "the entry before the folder went was not extracted";

    // Nothing went where the folder went, outside the target or aside in it.
    EXPECT_EQ(cvtest::diffTrees(outsideThen, cvtest::snapshotTree(outside)), "");
    if (c.move == Move::Aside) {
        EXPECT_EQ(cvtest::diffTrees(asideThen, cvtest::snapshotTree(target + "/a/aside")), "");
    }

    // Each entry's result: an entry below the folder taken away, extracted after it went, fails
    // with 304; with a new folder in its place the entries go into that one, but for what lay in
    // a folder the old one held (a hard link to a file in it, an entry of a folder made in it
    // before it went).
    const std::string below = c.move == Move::AncestorOut ? "a/" : "a/d/";
    const std::vector<std::string> ends = listener->ends(ZT_PROGRESS_EXTRACT_ITEM);
    std::set<std::string> before;
    std::map<std::string, std::string> results;
    for (size_t i = 0; i < ends.size(); ++i) {
        const std::string& line = ends[i];
        const size_t space = line.rfind(' ');
        std::string path = line.substr(4, space - 4);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const std::string result = line.substr(space + 1);
        results[path] = result;
        if (i < movedAt) {
            EXPECT_EQ(result, "0") << path;
            before.insert(path);
            continue;
        }
        std::string expected = "0";
        if (path.rfind(below, 0) == 0) {
            expected = "304";
            if (c.move == Move::Replaced) {
                const bool inOld = (tar && path == "a/d/hard") ||
                                   (parentOf(path) != "a/d" && before.count(parentOf(path)));
                expected = inOld ? "304" : "0";
            }
        }
        EXPECT_EQ(result, expected) << path;
    }
    // Every kind came after the folder went, and is named in the result.
    std::vector<std::string> named = {"a/d/small.txt", "a/d/big.bin", "a/d/link", "keep.txt"};
    if (tar) named.push_back("a/d/hard");
    if (c.road == Road::ZipFile || c.road == Road::ZipPipe) named.push_back(kSecret);
    for (const std::string& path : named) {
        EXPECT_TRUE(results.count(path)) << path << " has no result";
        EXPECT_FALSE(before.count(path)) << path << " came before the folder went";
    }
    EXPECT_TRUE(results.count("a/d/sub/inner.txt") || results.count("a/d/sub"));
    EXPECT_EQ(cvtest::readFile(target + "/keep.txt"), "keep");

    struct stat st;
    if (c.move == Move::Replaced) {
        // The new folder took what was to go into the old one.
        EXPECT_EQ(cvtest::readFile(d + "/small.txt"), "small");
        // (A ZIP read from a pipe knows no link: its local headers hold no Unix mode.)
        EXPECT_EQ(::lstat((d + "/link").c_str(), &st), 0);
        if (c.road != Road::ZipPipe) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        EXPECT_NE(::lstat((d + "/hard").c_str(), &st), 0);
    } else {
        // No new folder at the old one's place.
        EXPECT_NE(::lstat((c.move == Move::AncestorOut ? target + "/a" : d).c_str(), &st), 0);
    }
    EXPECT_EQ(cvtest::unsafeEntries(target), "");
}

// Each road with each way the folder goes, the folders confirmed as extraction has it and
// watched; and some with files written beside their names, or as the desktop extracts.
std::vector<Case> cases() {
    struct Named {
        const char* name;
        Road road;
    };
    const Named roads[] = {{"TarFile", Road::TarFile},
                           {"TarPipe", Road::TarPipe},
                           {"ZipFile", Road::ZipFile},
                           {"ZipPipe", Road::ZipPipe},
                           {"SevenZip", Road::SevenZip}};
    struct NamedMove {
        const char* name;
        Move move;
    };
    const NamedMove moves[] = {{"Out", Move::Out},
                               {"Aside", Move::Aside},
                               {"Replaced", Move::Replaced},
                               {"AncestorOut", Move::AncestorOut}};
    std::vector<Case> list;
    auto add = [&](std::string name, Road road, Move move, bool beside, bool desktop,
                   ContainedRoot::FolderChecks checks) {
        list.push_back(Case{std::move(name), road, move, beside, desktop, checks});
    };
    for (const auto checks :
         {ContainedRoot::FolderChecks::Auto, ContainedRoot::FolderChecks::Watched}) {
        for (const Named& road : roads) {
            for (const NamedMove& move : moves)
                add(std::string(road.name) + move.name +
                        (checks == ContainedRoot::FolderChecks::Watched ? "Watched" : ""),
                    road.road, move.move, false, false, checks);
        }
    }
    add("TarPipeOutWrittenBeside", Road::TarPipe, Move::Out, true, false,
        ContainedRoot::FolderChecks::Auto);
    add("ZipFileReplacedWrittenBesideWatched", Road::ZipFile, Move::Replaced, true, false,
        ContainedRoot::FolderChecks::Watched);
    add("TarFileAncestorOutDesktop", Road::TarFile, Move::AncestorOut, false, true,
        ContainedRoot::FolderChecks::Auto);
    add("SevenZipAsideDesktopWatched", Road::SevenZip, Move::Aside, false, true,
        ContainedRoot::FolderChecks::Watched);
    return list;
}

INSTANTIATE_TEST_SUITE_P(Roads, FolderTakenAwayDuringExtraction, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

}  // namespace extract_moved_folder_test
}  // namespace
