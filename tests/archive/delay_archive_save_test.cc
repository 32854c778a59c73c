// The update archive's save end to end with the ZIP writer and reader: a tree on disk becomes a
// ZIP archive that the peers accept and that extracts back to the same tree; an archive saved over
// itself after adding, removing or renaming entries keeps every other entry's stored bytes; a
// failed or cancelled save at any point leaves the old archive byte for byte and no temporary file
// behind; moved source files go only once the new archive is in place.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "archive/archive_session_services.h"
#include "archive/delay_archive.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/item_options.h"
#include "engine/session.h"
#include "fs/file_stream.h"
#include "support/recording_listener.h"
#include "support/session_services_stand_in.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace delay_archive_save_test {
namespace {

// Converts a byte path or entry name to the library's string type. Call sites pass wide(x).c_str()
// straight into a call, which works because the temporary lives until the end of that full
// expression. A pointer stored from it for a later statement would dangle.
ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// Every name in a folder (not . and ..).
std::vector<std::string> namesIn(const std::string& folder) {
    // Stays empty when the folder cannot be opened, so a comparison with a list of expected names
    // then fails on its own. Names that start with a dot are kept, which lets a hidden temporary
    // file show up as a leftover.
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        ::closedir(d);
    }
    // readdir gives names in no set order, so the callers can compare with a literal list only
    // after sorting.
    std::sort(out.begin(), out.end());
    return out;
}

// Sets access and modification time alike and, for a symbolic link, acts on the link itself. The
// ASSERT returns from this helper alone: the test is marked as failed, but its caller runs on.
void setTimes(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Per member of a ZIP archive (by the name Python's zipfile gives it): a digest of its local
// header and of its stored data (with its data descriptor), read as raw byte ranges.
const char* kRawMembers = R"(
import hashlib, struct, sys, zipfile
data = open(sys.argv[1], 'rb').read()
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    at = info.header_offset
    assert data[at:at + 4] == b'PK\x03\x04'
    n, m = struct.unpack('<HH', data[at + 26:at + 30])
    header = data[at:at + 30 + n + m]
    end = at + 30 + n + m + info.compress_size
    if info.flag_bits & 8:
        end += 16 if data[end:end + 4] == b'PK\x07\x08' else 12
    body = data[at + 30 + n + m:end]
    print(info.filename.encode('utf-8', 'surrogateescape').hex(),
          hashlib.sha256(header).hexdigest(), hashlib.sha256(body).hexdigest())
)";

// Two SHA-256 digests in hex. They are kept apart because a rename has to change the local header,
// which contains the name, while the stored data must stay the same.
struct RawMember {
    std::string header;
    std::string data;
};

// Runs the script and turns its lines into a map by member name. A name that occurs twice would
// collapse into one element, so callers also compare the size of the map with the number of
// members they expect.
std::map<std::string, RawMember> rawMembers(const std::string& path) {
    auto result = cvtest::run({"python3", "-c", kRawMembers, path});
    EXPECT_EQ(result.status, 0) << result.err;
    std::map<std::string, RawMember> out;
    size_t start = 0;
    while (start < result.out.size()) {
        size_t end = result.out.find('\n', start);
        if (end == std::string::npos) end = result.out.size();
        std::string line = result.out.substr(start, end - start);
        start = end + 1;
        // A line has three fields with a space between them, and the name is in hex so that spaces
        // or line breaks in it cannot split the line. For a.txt the name is 612e747874, so a is 10
        // and b is 75: the header digest is the 64 characters from 11, the data digest those from
        // 76. A line with fewer than two spaces is skipped.
        const size_t a = line.find(' '), b = line.rfind(' ');
        if (a == std::string::npos || a == b) continue;
        const auto bytes = cvtest::fromHex(line.substr(0, a));
        out[std::string(bytes.begin(), bytes.end())] = {line.substr(a + 1, b - a - 1),
                                                        line.substr(b + 1)};
    }
    return out;
}

// Common ground of the save tests. A test adds sources to an update archive with itemOptions,
// saves it through context, and then judges the file with outside tools and the run by what
// listener recorded. The derived fixtures add an archive to protect from failures, a parameter for
// edits, or control over how worker threads start.
class SaveTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        // From here on the listener sees the callbacks of operations run with this context. Its
        // recorded lines start with a kind letter and the phase number, as in "E14 - 0", and what
        // its answerWith returns can cancel a save.
        context->addProgressListener(listener.get());
        itemOptions->setCompressMethod(ZT_COMPRESS_DEFLATE, 9, 0);
        // With this path storage and real folders, adding a folder gives names that start at that
        // folder, such as "tree/nested/", and folders become entries of their own. The listings
        // the tests expect rely on both settings.
        itemOptions->setPathStorage(1);
        itemOptions->setOptionFlags(itemOptions->getOptionFlags() | ZT_IOPT_REAL_FOLDERS);
    }

    // The tree the acceptance asks for, below `root`/tree.
    std::string makeTree(const std::string& root) {
        // Returns the path of the tree. Failures in here are reported with EXPECT because an
        // ASSERT cannot be used in a function that returns a value.
        const std::string t = root + "/tree";
        ::mkdir(root.c_str(), 0755);
        ::mkdir(t.c_str(), 0755);
        ::mkdir((t + "/nested").c_str(), 0750);
        ::mkdir((t + "/nested/deeper").c_str(), 0755);
        ::mkdir((t + "/empty folder").c_str(), 0700);
        ::mkdir((t + "/gr\xC3\xBC\xC3\x9F"
                     "e")
                    .c_str(),
                0755);  // "grüße"
        ::mkdir((t + "/read-only").c_str(), 0755);
        cvtest::writeFile(t + "/top.txt", "top level text\n");
        // Long runs of one byte compress well, while the 3 MiB of random.bin further down hardly
        // compress at all, so both kinds of data pass through the deflater.
        cvtest::writeFile(t + "/nested/deeper/deep.txt", std::string(5000, 'd') + "end\n");
        cvtest::writeFile(t + "/nested/mode.sh", "#!/bin/sh\necho hi\n");
        ::chmod((t + "/nested/mode.sh").c_str(), 0754);
        cvtest::writeFile(t + "/empty", "");
        cvtest::writeFile(t + "/gr\xC3\xBC\xC3\x9F"
                              "e/na\xC3\xAFve \xE2\x82\xAC.txt",
                          "utf-8\n");
        // The bytes FF and FE cannot occur in UTF-8, so this name has no valid UTF-8 reading. It
        // has to come back byte for byte after the trip through the library's wide strings and the
        // archive.
        cvtest::writeFile(t + "/bad\xFF\xFEname.bin", "not utf-8 at all\n");
        // The file goes in while its folder is still writable, since the folder becomes 0555
        // below. Extraction faces the same order: a user without root rights can put the file
        // there only before the folder gets its final mode.
        cvtest::writeFile(t + "/read-only/inside.txt", "inside\n");
        cvtest::writeFile(t + "/random.bin", cvtest::randomString(3 << 20, 11));
        EXPECT_EQ(::symlink("top.txt", (t + "/link-to-top").c_str()), 0);
        // A link to a folder must come back as a link. If it were followed, the tree would gain a
        // second copy of nested/deeper and the comparison would show it.
        EXPECT_EQ(::symlink("nested/deeper", (t + "/link-to-folder").c_str()), 0);
        // Times: files first, then folders innermost first (writing into a folder moves its
        // time).
        long when = 1500000000;
        // Each entry gets a time one hour after the one before, so a time that lands on the wrong
        // entry is noticed: top.txt gets 1500003600, deep.txt 1500007200.
        for (const char* f : {"/top.txt", "/nested/deeper/deep.txt", "/nested/mode.sh", "/empty",
                              "/gr\xC3\xBC\xC3\x9F"
                              "e/na\xC3\xAFve \xE2\x82\xAC.txt",
                              "/bad\xFF\xFEname.bin", "/read-only/inside.txt", "/random.bin"})
            setTimes(t + f, when += 3600);
        // The empty string stands for the tree folder itself. It comes last because it is the
        // outermost one.
        for (const char* d : {"/nested/deeper", "/nested", "/empty folder",
                              "/gr\xC3\xBC\xC3\x9F"
                              "e",
                              "/read-only", ""})
            setTimes(t + d, when += 3600);
        ::chmod((t + "/read-only").c_str(), 0555);
        // The read-only folder and the root get their final times here, in steps 15 and 16 of the
        // count. The root therefore ends at 1500000000 + 16 * 3600 = 1500057600.
        setTimes(t + "/read-only", when += 3600);
        setTimes(t, when += 3600);
        return t;
    }

    // An archive without a file behind it. Its save needs a target path, whereas an archive from
    // openArchive can be saved with a null path, which writes over the file it was opened from.
    ZtPtr<ZtDelayArchive> newArchive() {
        return ztOpenDelayFile(session.get(), context.get(), nullptr, ZT_ARCHIVE_ZIP, nullptr);
    }
    ZtPtr<ZtDelayArchive> openArchive(const std::string& path) {
        return ztOpenDelayFile(session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT,
                               nullptr);
    }

    // A new archive of `tree` saved as `target`.
    void saveTree(const std::string& tree, const std::string& target) {
        // The ASSERT below leaves only this helper. When adding fails, no target is written and
        // the caller goes on, so the calling test fails again where it first reads the target.
        ZtPtr<ZtDelayArchive> archive = newArchive();
        ASSERT_NE(archive->addFile(context.get(), wide(tree).c_str(), nullptr, nullptr,
                                   itemOptions.get(), nullptr, ZT_DELAY_ADD_RECURSE),
                  nullptr);
        archive->save(context.get(), wide(target).c_str(), nullptr, nullptr, nullptr, ZT_SORT_NONE);
    }

    // The engine's listing: full names, folders ending in '/'.
    static std::vector<std::string> listing(ZtArchiveRootFolder* archive) {
        // Builds names in the form zipinfo prints, so that the two listings can be compared
        // directly. This shows that the engine and an independent reader see the same entries in
        // the archive.
        std::vector<std::string> out;
        ZtPtr<ZtIterator> it = archive->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
        while (ZtArchiveItem* item = it->next()) {
            ZtString name;
            item->getFullName(name, nullptr, true);
            std::string text = name.toFileSystem();
            // The slash is added only where the name lacks it, so a folder name that already ends
            // in one does not get two.
            if ((item->getFlags() & ZT_ITEM_FOLDER) && text.back() != '/') text += "/";
            out.push_back(text);
        }
        // Sorted, as zipinfoListing is, so that a comparison depends on the set of names and not
        // on the order in which entries are walked or stored.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The order of the members in the archive is lost here. A test that cares about the order has
    // to run zipinfo itself, as the sorting test does.
    static std::vector<std::string> zipinfoListing(const std::string& path) {
        auto listed = cvtest::run({"zipinfo", "-1", path});
        EXPECT_EQ(listed.status, 0) << listed.err;
        std::vector<std::string> out;
        size_t start = 0;
        while (start < listed.out.size()) {
            size_t end = listed.out.find('\n', start);
            if (end == std::string::npos) end = listed.out.size();
            if (end > start) out.push_back(listed.out.substr(start, end - start));
            start = end + 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Every peer's test of the archive.
    static void peersAccept(const std::string& path) {
        // The unzip and 7zz tests decompress the members and check their CRCs, while bsdtar with
        // -tf lists the archive. Tool output goes into the failure message, since the archive lies
        // in a temporary folder.
        auto unzip = cvtest::run({"unzip", "-t", "-qq", path});
        EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
        auto sevenZip = cvtest::run({"7zz", "t", path});
        EXPECT_EQ(sevenZip.status, 0) << sevenZip.out << sevenZip.err;
        auto bsdtar = cvtest::run({"bsdtar", "-tf", path});
        EXPECT_EQ(bsdtar.status, 0) << bsdtar.err;
        auto python = cvtest::run({"python3", "-m", "zipfile", "-t", path});
        EXPECT_EQ(python.status, 0) << python.out << python.err;
    }

    // Members are initialized in the order of declaration, and context is created from session, so
    // session has to stay above it.
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingProgressListener> listener =
        ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
    ZtPtr<ItemOptions> itemOptions = ItemOptions::create(ZT_ARCHIVE_ZIP);
};

TEST_F(SaveTest, ATreeSavedAsZipPassesThePeersAndExtractsBackTheSame) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("zipinfo");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    const std::string tree = makeTree(tmp.file("in"));
    const std::string target = tmp.file("out.zip");
    saveTree(tree, target);
    // Checked before anything else is created in the folder: besides the input there is just the
    // finished archive, so the save left no temporary file next to its target.
    EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"in", "out.zip"}));
    peersAccept(target);

    ZtPtr<ZtDelayArchive> archive = openArchive(target);
    ASSERT_NE(archive, nullptr);
    // The archive is opened again from disk, so this compares what was really written and not the
    // tree of entries that saveTree held in memory.
    EXPECT_EQ(listing(archive.get()), zipinfoListing(target));

    const std::string back = tmp.file("back");
    ASSERT_EQ(::mkdir(back.c_str(), 0755), 0);
    // Fresh options, so that nothing set for adding, such as the path storage, has a part in the
    // extraction.
    ZtPtr<ItemOptions> extractOptions = ItemOptions::create(ZT_ARCHIVE_ZIP);
    archive->extractFileSet(
        context.get(), nullptr, wide(back).c_str(), nullptr, extractOptions.get(), nullptr,
        ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, ZT_QUERY_ALL, ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
    // Names, kinds, bytes, link targets, modes and modification times (a link's own time is not
    // what an archive keeps).
    EXPECT_EQ(
        cvtest::compareTrees(tree, back + "/tree", cvtest::kTreeContent | cvtest::kTreeSeconds),
        "");
    ::chmod((back + "/tree/read-only").c_str(), 0755);
    ::chmod((tree + "/read-only").c_str(), 0755);
}

TEST_F(SaveTest, TheSavedFileTakesItsModeAndDatesFromTheOptions) {
    const std::string t = tmp.file("dated");
    ::mkdir(t.c_str(), 0755);
    // The two files get dates 100000000 seconds apart, while their folder keeps the present time.
    // Since the folder is also an entry, an expected 1500000000 for the newest date holds the save
    // to leaving folder times out.
    cvtest::writeFile(t + "/old.txt", "old");
    cvtest::writeFile(t + "/new.txt", "new");
    setTimes(t + "/old.txt", 1400000000);
    setTimes(t + "/new.txt", 1500000000);
    // The mask is fixed so that the expected mode does not depend on who runs the test: 0666
    // without the bits of 022 is 0644.
    const mode_t mask = ::umask(022);
    struct Case {
        ZT_ARCHIVE_DATE date;
        long mtime;  // 0: the time of writing
    };
    for (const Case& c : {Case{ZT_ARCHIVE_DATE_NONE, 0}, Case{ZT_ARCHIVE_DATE_NEWEST, 1500000000},
                          Case{ZT_ARCHIVE_DATE_OLDEST, 1400000000}}) {
        const std::string target = tmp.file("dated" + std::to_string(c.date) + ".zip");
        ZtPtr<ZtDelayArchive> archive = newArchive();
        ASSERT_NE(archive->addFile(context.get(), wide(t).c_str(), nullptr, nullptr,
                                   itemOptions.get(), nullptr, ZT_DELAY_ADD_RECURSE),
                  nullptr);
        ZtPtr<ArchiveOptions> options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        options->setArchiveDate(c.date);
        // Taken before the save as a lower bound for the time of writing. The comparison below
        // allows one more second, for a file system clock that runs slightly behind this one.
        const time_t before = ::time(nullptr);
        archive->save(context.get(), wide(target).c_str(), nullptr, options.get(), nullptr,
                      ZT_SORT_NONE);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // No status given: 0666 less the creation mask.
        EXPECT_EQ(st.st_mode & 07777, 0644u) << c.date;
        if (c.mtime) {
            EXPECT_EQ(st.st_mtime, c.mtime) << c.date;
        } else {
            EXPECT_GE(st.st_mtime, before - 1) << c.date;
        }
    }
    ::umask(mask);
}

TEST_F(SaveTest, MovedSourcesGoOnlyAfterTheSaveAndAFailureToRemoveOneIsReported) {
    const std::string t = tmp.file("moving");
    ::mkdir(t.c_str(), 0755);
    ::mkdir((t + "/keep").c_str(), 0755);
    // Once the save is done, a.txt and keep/b.txt can be deleted. The folder keep cannot, because
    // of the file written after the add, and so its parent cannot either.
    cvtest::writeFile(t + "/a.txt", "a");
    cvtest::writeFile(t + "/keep/b.txt", "b");
    // Separate options, because the save action makes the save delete the sources. They start from
    // the defaults, so the path storage and real folder settings of SetUp are repeated here.
    ZtPtr<ItemOptions> move = ItemOptions::create(ZT_ARCHIVE_ZIP);
    move->setPathStorage(1);
    move->setOptionFlags(move->getOptionFlags() | ZT_IOPT_REAL_FOLDERS);
    move->setSaveActions(ZT_SAVE_ACTION_DELETE);
    ZtPtr<ZtDelayArchive> archive = newArchive();
    ASSERT_NE(archive->addFile(context.get(), wide(t).c_str(), nullptr, nullptr, move.get(),
                               nullptr, ZT_DELAY_ADD_RECURSE),
              nullptr);
    // Something the archive does not hold keeps "keep" from being removed.
    cvtest::writeFile(t + "/keep/later.txt", "later");
    const std::string target = tmp.file("moved.zip");
    archive->save(context.get(), wide(target).c_str(), nullptr, nullptr, nullptr, ZT_SORT_NONE);
    // The file later.txt is not listed: the add walked the folder before that file existed, and
    // the save does not walk it again.
    EXPECT_EQ(
        zipinfoListing(target),
        (std::vector<std::string>{"moving/", "moving/a.txt", "moving/keep/", "moving/keep/b.txt"}));
    EXPECT_FALSE(cvtest::fileExists(t + "/a.txt"));
    EXPECT_FALSE(cvtest::fileExists(t + "/keep/b.txt"));
    EXPECT_EQ(namesIn(t + "/keep"), std::vector<std::string>{"later.txt"});
    // Phase 14, the save as a whole, ends last and with 0. A source that cannot be removed is
    // reported but does not turn the finished save into a failed one.
    EXPECT_EQ(listener->lines.back(), "E14 - 0");
    // The folders that could not go were reported, with phase 31, and the save stood.
    std::vector<std::string> reported;
    // Keeps the lines of phase 31 and cuts off their last field, the result code, so that the
    // comparison does not depend on the particular error.
    for (const std::string& line : listener->lines)
        if (line.rfind("E31", 0) == 0) reported.push_back(line.substr(0, line.rfind(' ')));
    // The inner folder is reported before the outer one. That is the order removal needs, since a
    // folder can go only once it is empty.
    EXPECT_EQ(reported, (std::vector<std::string>{"E31 " + t + "/keep", "E31 " + t}));
}

TEST_F(SaveTest, APipeWhoseReaderHasGoneFailsTheSaveInsteadOfEndingTheProcess) {
    // A megabyte of random data does not shrink noticeably, so the output is far larger than a
    // stdio buffer and writes reach the pipe while the save is running.
    cvtest::writeFile(tmp.file("data.bin"), cvtest::randomString(1 << 20, 3));
    int fds[2];
    // The read end is closed before the first write, so a write fails with EPIPE and raises
    // SIGPIPE, whose default action ends the process. Just getting past the save shows that the
    // signal was held back.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    FILE* out = ::fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    ZtPtr<FileStream> stream = FileStream::create(out, 0, L"pipe");
    ZtPtr<ZtDelayArchive> archive = newArchive();
    ASSERT_NE(archive->addFile(context.get(), wide(tmp.file("data.bin")).c_str(), nullptr, nullptr,
                               itemOptions.get(), nullptr, 0),
              nullptr);
    const u32 code = cvtest::errorCode([&] {
        archive->saveCopyStream(context.get(), stream.get(), ZT_ARCHIVE_ZIP, nullptr, nullptr,
                                ZT_SORT_NONE);
    });
    EXPECT_NE(code, 0u);
    // Nothing of the blocked signal is left over for the thread.
    sigset_t pending;
    // A blocked signal stays pending until it is taken. If the save left SIGPIPE pending, it could
    // strike later, when something unblocks it, so it has to be gone by now.
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(SaveTest, ASortedSaveWritesTheEntriesInThatOrder) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("zipinfo");
    ZtPtr<ZtDelayArchive> archive = newArchive();
    ZtPtr<ItemOptions> flat = ItemOptions::create(ZT_ARCHIVE_ZIP);
    // The sizes are chosen so that descending size (d 400, b 300, c 200, a 100) differs from the
    // order of adding (b, a, d, c) and from the names in either direction. A save that ignored or
    // misread the sort could not pass.
    for (const auto& [name, size] : std::vector<std::pair<std::string, size_t>>{
             {"b.txt", 300}, {"a.txt", 100}, {"d.txt", 400}, {"c.txt", 200}}) {
        cvtest::writeFile(tmp.file(name), std::string(size, name[0]));
        ASSERT_NE(archive->addFile(context.get(), wide(tmp.file(name)).c_str(), nullptr, nullptr,
                                   flat.get(), nullptr, 0),
                  nullptr);
    }
    const std::string target = tmp.file("sorted.zip");
    archive->save(context.get(), wide(target).c_str(), nullptr, nullptr, nullptr,
                  static_cast<ZT_ITEM_SORT>(ZT_SORT_SIZE | ZT_SORT_DESCENDING));
    // Calls zipinfo directly because zipinfoListing sorts the names and would hide the order being
    // tested.
    auto listed = cvtest::run({"zipinfo", "-1", target});
    EXPECT_EQ(listed.out, "d.txt\nb.txt\nc.txt\na.txt\n");
    auto unzip = cvtest::run({"unzip", "-t", "-qq", target});
    EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
}

// ---- Editing an existing archive keeps the stored bytes of every other member ----------------

enum class Edit { Add, Delete, Rename };

// findItem returns an item, but addFile takes its parent as a folder interface, so this asks the
// item for that interface.
ZtArchiveFolder* folderOf(ZtArchiveItem* entry) {
    return ztGetInterface<ZtArchiveFolder>(entry, ZT_IID_ARCHIVE_FOLDER);
}

// The parameter pairs who made the archive (true for the zip tool, false for this library) with
// the kind of edit, which gives six runs of the test.
class SaveEditTest : public SaveTest,
                     public ::testing::WithParamInterface<std::tuple<bool, Edit>> {};

TEST_P(SaveEditTest, OtherMembersKeepTheirLocalHeaderAndData) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("python3");
    const auto [madeByZip, edit] = GetParam();
    const std::string root = tmp.file("in");
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/tree").c_str(), 0755);
    ::mkdir((root + "/tree/sub").c_str(), 0755);
    cvtest::writeFile(root + "/tree/a.txt", std::string(3000, 'a'));
    // Random bytes make this the member with the largest stored data, which also serves the rename
    // case: its data has to move to another name without being compressed again.
    cvtest::writeFile(root + "/tree/sub/b.bin", cvtest::randomString(20000, 5));
    cvtest::writeFile(root +
                          "/tree/sub/gr\xC3\xBC\xC3\x9F"
                          "e.txt",
                      "utf-8 name\n");
    cvtest::writeFile(root + "/tree/empty", "");
    cvtest::writeFile(root + "/tree/stored.txt", "x");
    const std::string target = tmp.file("edit.zip");
    if (madeByZip) {
        // The tool runs inside root so that its names start with "tree/", as those from saveTree
        // do. From here on both branches can use the same member names.
        ASSERT_EQ(
            cvtest::runShell("cd '" + root + "' && zip -q -r -9 '" + target + "' tree").status, 0);
    } else {
        saveTree(root + "/tree", target);
    }
    const auto before = rawMembers(target);
    // Five files plus the folder entries tree/ and tree/sub/. Checking the count here keeps the
    // loop below from passing over an archive with too few members.
    ASSERT_EQ(before.size(), 7u);

    ZtPtr<ZtDelayArchive> archive = openArchive(target);
    ASSERT_NE(archive, nullptr);
    std::string changed;  // the member the edit is about
    switch (edit) {
        case Edit::Add:
            cvtest::writeFile(tmp.file("new.txt"), "a new file\n");
            ASSERT_NE(archive->addFile(context.get(), wide(tmp.file("new.txt")).c_str(),
                                       folderOf(archive->findItem(L"tree/sub", ZT_QUERY_FOLDERS)),
                                       nullptr, itemOptions.get(), nullptr, 0),
                      nullptr);
            changed = "tree/sub/new.txt";
            break;
        case Edit::Delete:
            // Marks the entry as removed and returns how many items changed, here one. The file on
            // disk still has the member until the save below.
            ASSERT_EQ(archive->modifyItemFlags(context.get(),
                                               archive->findItem(L"tree/a.txt", ZT_QUERY_ALL),
                                               ZT_ITEM_REMOVED, 0, false),
                      1u);
            changed = "tree/a.txt";
            break;
        case Edit::Rename:
            // The new name is a full path, so the entry leaves tree/sub as well as changing its
            // own name.
            ASSERT_NE(archive->renameItem(context.get(),
                                          archive->findItem(L"tree/sub/b.bin", ZT_QUERY_ALL),
                                          nullptr, L"tree/renamed.bin"),
                      nullptr);
            changed = "tree/sub/b.bin";
            break;
    }
    // The null path saves over the opened file. The archive object is both the source of the
    // copied members and the description of the new file.
    archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
    // Saved over itself: the old name holds the new archive and nothing else is left beside it.
    const std::vector<std::string> expected =
        edit == Edit::Add ? std::vector<std::string>{"edit.zip", "in", "new.txt"}
                          : std::vector<std::string>{"edit.zip", "in"};
    // For an added file, new.txt is still there too, because its options ask for no deletion of
    // the source.
    EXPECT_EQ(namesIn(tmp.path()), expected);
    peersAccept(target);

    const auto after = rawMembers(target);
    for (const auto& [name, member] : before) {
        // The deleted or renamed member is left to the switch below. An added member does not
        // occur in before, so in that case all seven old members are compared.
        if (name == changed) continue;
        auto found = after.find(name);
        ASSERT_NE(found, after.end()) << name;
        EXPECT_EQ(found->second.header, member.header) << name;
        EXPECT_EQ(found->second.data, member.data) << name;
    }
    switch (edit) {
        case Edit::Add:
            EXPECT_EQ(after.size(), 8u);
            EXPECT_EQ(after.count(changed), 1u);
            break;
        case Edit::Delete:
            EXPECT_EQ(after.size(), 6u);
            EXPECT_EQ(after.count(changed), 0u);
            break;
        case Edit::Rename:
            EXPECT_EQ(after.size(), 7u);
            EXPECT_EQ(after.count(changed), 0u);
            ASSERT_EQ(after.count("tree/renamed.bin"), 1u);
            // Only the data is compared for the renamed member, since its local header contains
            // the new name and so cannot be equal.
            EXPECT_EQ(after.at("tree/renamed.bin").data, before.at(changed).data);
            break;
    }
    // The update archive goes on over the new file.
    EXPECT_EQ(listing(archive.get()), zipinfoListing(target));
}

std::string editName(const ::testing::TestParamInfo<std::tuple<bool, Edit>>& info) {
    // In the order of Edit, since the enumerator's value is the index. The pair (false, Delete)
    // becomes OursDelete and (true, Add) becomes ZipAdd. Test names have to be unique and made of
    // letters, digits or underscores.
    static const char* const kEdits[] = {"Add", "Delete", "Rename"};
    return std::string(std::get<0>(info.param) ? "Zip" : "Ours") +
           kEdits[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    MadeByUsAndByZip, SaveEditTest,
    ::testing::Combine(::testing::Bool(), ::testing::Values(Edit::Add, Edit::Delete, Edit::Rename)),
    editName);

// ---- Failures and cancels leave the old archive as it was ---------------------------------------

class SaveFailureTest : public SaveTest {
protected:
    void SetUp() override {
        SaveTest::SetUp();
        const std::string root = tmp.file("in");
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/tree").c_str(), 0755);
        ::mkdir((root + "/tree/sub").c_str(), 0755);
        cvtest::writeFile(root + "/tree/a.txt", std::string(3000, 'a'));
        cvtest::writeFile(root + "/tree/sub/b.bin", cvtest::randomString(70000, 5));
        cvtest::writeFile(root + "/tree/c.txt", "c");
        // The archive gets a folder of its own, with the sources kept outside, so that in
        // expectUntouched a second name in that folder can only come from the save.
        target = tmp.file("work/old.zip");
        ::mkdir(tmp.file("work").c_str(), 0755);
        saveTree(root + "/tree", target);
        // The reference for "byte for byte". Tests also write it back to disk, which gives them
        // the same starting archive without building it again.
        original = cvtest::readFile(target);
        ASSERT_FALSE(original.empty());
        // A file that moves into the archive (save action 2).
        cvtest::writeFile(tmp.file("moved.txt"), std::string(10000, 'm'));
        // Drops the lines of the save that made the archive, so that what a test reads there comes
        // from its own operations.
        listener->lines.clear();
    }

    // The archive over `target` with one file added, one moved in and one removed.
    ZtPtr<ZtDelayArchive> editedArchive() {
        // The edits exist only in the returned object until it is saved. Such a save has to copy
        // a.txt and b.bin, compress two new files, drop c.txt and delete moved.txt, so one run
        // passes through each of these paths. The caller has to have moved.txt on disk before
        // calling.
        ZtPtr<ZtDelayArchive> archive = openArchive(target);
        EXPECT_NE(archive, nullptr);
        ZtPtr<ItemOptions> move = ItemOptions::create(ZT_ARCHIVE_ZIP);
        move->setCompressMethod(ZT_COMPRESS_DEFLATE, 9, 0);
        // The deletion this asks for is what makes moved.txt a probe: if the file is gone after a
        // failed save, the source was removed too early.
        move->setSaveActions(ZT_SAVE_ACTION_DELETE);
        cvtest::writeFile(tmp.file("added.txt"), std::string(20000, 'n'));
        EXPECT_NE(archive->addFile(context.get(), wide(tmp.file("added.txt")).c_str(), nullptr,
                                   nullptr, itemOptions.get(), nullptr, 0),
                  nullptr);
        EXPECT_NE(archive->addFile(context.get(), wide(tmp.file("moved.txt")).c_str(), nullptr,
                                   nullptr, move.get(), nullptr, 0),
                  nullptr);
        // An entry removed by the edit shows whether a failed save has already altered the old
        // file, which must still contain it.
        archive->modifyItemFlags(context.get(), archive->findItem(L"tree/c.txt", ZT_QUERY_ALL),
                                 ZT_ITEM_REMOVED, 0, false);
        return archive;
    }

    // The old archive is byte for byte what it was, nothing else is in its folder, and the
    // moved file is still there.
    void expectUntouched(const std::string& when) {
        // Compares the content, not the date or the size, so a file rewritten with other bytes of
        // the same length is noticed too.
        EXPECT_EQ(cvtest::readFile(target), original) << when;
        EXPECT_EQ(namesIn(tmp.file("work")), std::vector<std::string>{"old.zip"}) << when;
        EXPECT_TRUE(cvtest::fileExists(tmp.file("moved.txt"))) << when;
    }

    std::string target;
    std::string original;
};

TEST_F(SaveFailureTest, ACancelAtAnyCallbackLeavesTheOldArchiveAndTheSourcesAsTheyWere) {
    // How many callbacks a save makes.
    u32 calls = 0;
    // The first pass cancels nothing and counts the callbacks. The second pass then repeats the
    // same save once per callback and cancels at a different one each time.
    listener->answerWith = [&](const std::string&, u32, const std::string&) -> u32 {
        ++calls;
        return 0;
    };
    {
        ZtPtr<ZtDelayArchive> archive = editedArchive();
        // Building the edited archive may call the listener as well. Resetting here makes the
        // count start with the save, just as the loop installs its own answer only after
        // editedArchive returns.
        calls = 0;
        archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
    }
    // Copied out because the counting lambda stays installed until the first pass of the loop
    // replaces it, so calls can still grow.
    const u32 total = calls;
    ASSERT_GT(total, 20u);
    EXPECT_FALSE(cvtest::fileExists(tmp.file("moved.txt")));
    // What an undisturbed save produces, as the reference for runs in which the cancel comes too
    // late.
    const std::string saved = cvtest::readFile(target);
    const std::vector<std::string> savedListing = zipinfoListing(target);

    u32 cancelled = 0;
    for (u32 n = 1; n <= total; ++n) {
        // A run whose cancel came too late has replaced the archive and deleted moved.txt, so both
        // are put back before the next archive is opened.
        cvtest::writeFile(target, original);
        cvtest::writeFile(tmp.file("moved.txt"), std::string(10000, 'm'));
        ZtPtr<ZtDelayArchive> archive = editedArchive();
        u32 seen = 0;
        std::string at;
        listener->lines.clear();
        listener->answerWith = [&](const std::string& kind, u32 phase, const std::string& text) {
            // The answer differs from 0 exactly once, at call n. With n = 3, calls 1 and 2 return
            // 0, call 3 notes where it happened and returns 4, and later calls return 0 again.
            if (++seen != n) return 0u;
            at = kind + std::to_string(phase) + " " + text;
            return 4u;
        };
        const u32 code = cvtest::errorCode([&] {
            archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
        });
        // Two outcomes are allowed. Either the cancel counted and nothing on disk has changed, or
        // the new archive was already in place and is complete; a mixture of the two fails in
        // either branch.
        if (code != 0) {
            EXPECT_EQ(code, ZT_E_CANCEL) << "call " << n << ": " << at;
            expectUntouched("cancelled at call " + std::to_string(n) + ": " + at);
            // Phase 14 always ends, with the cancel.
            EXPECT_EQ(listener->lines.back(), "E14 - 4") << n;
            ++cancelled;
        } else {
            // Only what comes after the new archive is in place can no longer cancel the save;
            // the archive then holds the same entries as an undisturbed save.
            EXPECT_EQ(zipinfoListing(target), savedListing) << at;
            EXPECT_EQ(cvtest::readFile(target).size(), saved.size()) << at;
            // Lists the callbacks that may be too late to cancel: ends of a phase and those named
            // here. If fewer than n callbacks came, at is still empty, at[0] is the null character
            // and the check fails.
            EXPECT_TRUE(at[0] == 'E' || at.rfind("P14", 0) == 0 || at.rfind("B16", 0) == 0 ||
                        at.rfind("P16", 0) == 0)
                << "call " << n << " was not cancellable: " << at;
        }
        // The lambda refers to n, seen and at, which belong to this pass. Left installed, it would
        // be called with dangling references when the next pass builds its archive.
        listener->answerWith = nullptr;
    }
    // Keeps the test from passing through the second branch alone: with 40 callbacks, at least 21
    // must really have cancelled the save.
    EXPECT_GT(cancelled, total / 2);
}

TEST_F(SaveFailureTest, AFolderThatTakesNoTemporaryFileLeavesTheOldArchiveAndTheSources) {
    if (::geteuid() != 0) {
        ZtPtr<ZtDelayArchive> archive = editedArchive();
        // Without write permission on the folder no file can be created in it, while the archive
        // inside stays readable. The mode is restored right after the save, before the checks and
        // the clean-up of the temporary folder.
        ASSERT_EQ(::chmod(tmp.file("work").c_str(), 0555), 0);
        const u32 code = cvtest::errorCode([&] {
            archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
        });
        ::chmod(tmp.file("work").c_str(), 0755);
        EXPECT_EQ(code, ZT_E_ACCESS_DENIED);
        expectUntouched("read-only folder");
        return;
    }
    // Root writes into any folder: the archive lies on a file system mounted read-only instead.
    const std::string mountPoint = tmp.file("readonly");
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs mount here";
    // Unmounts on each way out of the test, a failed ASSERT included, before the fixture cleans up
    // its folder. The archive is declared later and so destroyed first, and MNT_DETACH works even
    // if something still has a file open there.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    // editedArchive opens whatever target names, so it has to point into the mount before the call
    // below.
    target = mountPoint + "/old.zip";
    cvtest::writeFile(target, original);
    ZtPtr<ZtDelayArchive> archive = editedArchive();
    // The remount comes after the old archive has been written and opened, since nothing can be
    // written there afterwards.
    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
    const u32 code = cvtest::errorCode(
        [&] { archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE); });
    // The exact code is left open here, unlike in the branch above, but the end of phase 14 has to
    // report the same one that the caller gets.
    EXPECT_NE(code, 0u);
    EXPECT_EQ(listener->lines.back(), "E14 - " + std::to_string(code));
    EXPECT_EQ(cvtest::readFile(target), original);
    // expectUntouched is not used because it lists the work folder, and the archive of this branch
    // lies in the mount.
    EXPECT_EQ(namesIn(mountPoint), std::vector<std::string>{"old.zip"});
    EXPECT_TRUE(cvtest::fileExists(tmp.file("moved.txt")));
}

TEST_F(SaveFailureTest, ADiskFullSaveReports310AndLeavesTheOldArchive) {
    const std::string mountPoint = tmp.file("small");
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    // 256k is 262144 bytes. The old archive takes over 70000 of them, for the random b.bin, so the
    // 200000 random bytes added below cannot be stored while the old archive still exists.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "no tmpfs mount here (needs root)";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    const std::string old = mountPoint + "/old.zip";
    cvtest::writeFile(old, original);
    // Read now, while the file is known to be the original, for the check of the object's entries
    // at the end.
    std::vector<std::string> expected = zipinfoListing(old);
    expected.push_back("big.bin");
    std::sort(expected.begin(), expected.end());
    ZtPtr<ZtDelayArchive> archive = openArchive(old);
    ASSERT_NE(archive, nullptr);
    // Incompressible data that does not fit beside the old archive.
    cvtest::writeFile(tmp.file("big.bin"), cvtest::randomString(200000, 9));
    ZtPtr<ItemOptions> move = ItemOptions::create(ZT_ARCHIVE_ZIP);
    // With the source marked for deletion, big.bin still being there afterwards shows that the
    // failed save did not get as far as removing sources.
    move->setSaveActions(ZT_SAVE_ACTION_DELETE);
    ASSERT_NE(archive->addFile(context.get(), wide(tmp.file("big.bin")).c_str(), nullptr, nullptr,
                               move.get(), nullptr, 0),
              nullptr);
    EXPECT_EQ(cvtest::errorCode([&] {
                  archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
              }),
              ZT_E_DISK_FULL);
    EXPECT_EQ(cvtest::readFile(old), original);
    EXPECT_EQ(namesIn(mountPoint), std::vector<std::string>{"old.zip"});
    EXPECT_TRUE(cvtest::fileExists(tmp.file("big.bin")));
    EXPECT_EQ(listener->lines.back(), "E14 - 310");
    // The tree is as it was before the save: the old entries and the one added.
    EXPECT_EQ(listing(archive.get()), expected);
}

}  // namespace

// ---- The threaded save --------------------------------------------------------------------------

// Per member: name (hex), CRC, size, method, as Python's zipfile reads them.
const char* kMembers = R"(
import sys, zipfile
for info in sorted(zipfile.ZipFile(sys.argv[1]).infolist(), key=lambda i: i.filename):
    print(info.filename.encode('utf-8', 'surrogateescape').hex(), info.CRC, info.file_size,
          info.compress_type, oct(info.external_attr >> 16), info.date_time)
)";

// Returns the script's output as one text, so two archives match only if each line does. The
// script sorts by name and prints no offsets, so a different order of members, as worker threads
// may produce, makes no difference.
std::string members(const std::string& path) {
    auto result = cvtest::run({"python3", "-c", kMembers, path});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

// The archive layer's services with the start of a save worker replaced.
class StarterServices : public ArchiveSessionServices {
public:
    int startSaveThread(pthread_t* thread, void* (*entry)(void*), void* argument) override {
        // Without a replacement the normal start is used, so installing these services changes
        // nothing until a test sets start.
        return start ? start(thread, entry, argument)
                     : ArchiveSessionServices::startSaveThread(thread, entry, argument);
    }
    // A plain function pointer, so the lambdas that tests assign cannot capture anything. That is
    // why their counters are static, and are set to zero at the start of the test in case it is
    // repeated in one process.
    int (*start)(pthread_t* thread, void* (*entry)(void*), void* argument) = nullptr;
};

class ThreadedSaveTest : public SaveTest {
protected:
    StarterServices services;
    // Declared after services so that it is built once they exist and destroyed before them: the
    // session is never left with services that are already gone.
    cvtest::ScopedSessionServices installed{session.get(), &services};

    // 1 000 files in 20 folders, of sizes from empty to a few kilobytes, some incompressible.
    std::string makeManyFiles() {
        const std::string t = tmp.file("many");
        ::mkdir(t.c_str(), 0755);
        for (int d = 0; d < 20; ++d) {
            const std::string folder = t + "/folder" + std::to_string(d);
            ::mkdir(folder.c_str(), 0755);
            for (int f = 0; f < 50; ++f) {
                // Numbers the files from 0 to 999 across the folders, so file150.dat lies in
                // folder3 (150 = 3 * 50 + 0).
                const int n = d * 50 + f;
                const std::string name = folder + "/file" + std::to_string(n) + ".dat";
                // Size and content both depend on n, so data stored under the wrong name shows in
                // the CRC. File 0 is empty, file 28 has 140 times the letter c (28 % 26 = 2), and
                // the largest has 998 * 5 = 4990 bytes.
                cvtest::writeFile(name, n % 3 == 0 ? cvtest::randomString(n * 3, n)
                                                   : std::string(n * 5, char('a' + n % 26)));
                // A minute apart, so that a date written to the wrong entry shows in the
                // comparison of members.
                setTimes(name, 1600000000 + n * 60);
            }
        }
        return t;
    }

    void saveWithFlags(const std::string& tree, const std::string& target, u32 extraFlags) {
        ZtPtr<ZtDelayArchive> archive = newArchive();
        // Adds to the flags the archive already has. Zero keeps the defaults, which gives the
        // single-threaded archive to compare with.
        archive->setArchiveFlags(archive->getArchiveFlags() | extraFlags);
        ASSERT_NE(archive->addFile(context.get(), wide(tree).c_str(), nullptr, nullptr,
                                   itemOptions.get(), nullptr, ZT_DELAY_ADD_RECURSE),
                  nullptr);
        archive->save(context.get(), wide(target).c_str(), nullptr, nullptr, nullptr, ZT_SORT_NONE);
    }
};

TEST_F(ThreadedSaveTest, AThousandFilesOnWorkersPassThePeersAndMatchASingleThreadedSave) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("zipinfo");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    const std::string tree = makeManyFiles();
    saveWithFlags(tree, tmp.file("single.zip"), 0);
    static std::atomic<int> workers{0};
    workers = 0;
    services.start = [](pthread_t* thread, void* (*entry)(void*), void* argument) -> int {
        ++workers;
        return pthread_create(thread, nullptr, entry, argument);
    };
    saveWithFlags(tree, tmp.file("threaded.zip"), ZT_ARCHIVE_MULTI_THREADED);
    // Shows that the save really started a thread. Without this, a save that ignored the flag
    // would pass the comparisons that follow.
    EXPECT_GE(workers.load(), 1);
    peersAccept(tmp.file("threaded.zip"));
    const std::vector<std::string> names = zipinfoListing(tmp.file("threaded.zip"));
    // 1000 files, 20 folders and the top folder "many" make 1021 entries.
    EXPECT_EQ(names.size(), 1000u + 20u + 1u);
    EXPECT_EQ(names, zipinfoListing(tmp.file("single.zip")));
    // Compares CRC, size, method, mode and date per member, so an entry that a worker mixed up
    // with another is found even though the lists of names agree.
    EXPECT_EQ(members(tmp.file("threaded.zip")), members(tmp.file("single.zip")));
    // Phase 14 counted every entry once, whichever thread wrote it.
    EXPECT_EQ(listener->lines.back(), "E14 - 0");

    // Updating the threaded archive on workers again: the unchanged entries are copied by the
    // saving thread, the added one is written by a worker, the removed one goes.
    cvtest::writeFile(tmp.file("extra.txt"), "extra\n");
    ZtPtr<ZtDelayArchive> archive = openArchive(tmp.file("threaded.zip"));
    ASSERT_NE(archive, nullptr);
    // Set again because this object was opened from the file, and the flag set on the earlier one
    // belonged to that object.
    archive->setArchiveFlags(archive->getArchiveFlags() | ZT_ARCHIVE_MULTI_THREADED);
    ASSERT_NE(archive->addFile(context.get(), wide(tmp.file("extra.txt")).c_str(), nullptr, nullptr,
                               itemOptions.get(), nullptr, 0),
              nullptr);
    archive->modifyItemFlags(context.get(),
                             archive->findItem(L"many/folder3/file150.dat", ZT_QUERY_ALL),
                             ZT_ITEM_REMOVED, 0, false);
    archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
    peersAccept(tmp.file("threaded.zip"));
    auto extra = cvtest::run({"unzip", "-p", tmp.file("threaded.zip"), "extra.txt"});
    EXPECT_EQ(extra.out, "extra\n");
    std::vector<std::string> expected = names;
    // Needs the name to be in the list, as erasing the end iterator is undefined. The listing
    // holds the entry because file 150 lies in folder3.
    expected.erase(std::find(expected.begin(), expected.end(), "many/folder3/file150.dat"));
    expected.push_back("extra.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(zipinfoListing(tmp.file("threaded.zip")), expected);
}

TEST_F(ThreadedSaveTest, AWorkerThatCannotStartFailsTheSaveWith5AndLeavesNothing) {
    const std::string tree = makeManyFiles();
    static std::atomic<int> calls{0};
    calls = 0;
    services.start = [](pthread_t* thread, void* (*entry)(void*), void* argument) -> int {
        // The second worker cannot start; the first stops at once.
        if (++calls == 2) return EAGAIN;
        return pthread_create(thread, nullptr, entry, argument);
    };
    EXPECT_EQ(cvtest::errorCode([&] {
                  saveWithFlags(tree, tmp.file("threaded.zip"), ZT_ARCHIVE_MULTI_THREADED);
              }),
              5u);
    // Makes sure the failing start was really reached, so that the 5 comes from it.
    EXPECT_GE(calls.load(), 2);
    // Neither the target nor a temporary file exists, although one worker had started.
    EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"many"});
    EXPECT_EQ(listener->lines.back(), "E14 - 5");
}

TEST_F(ThreadedSaveTest, ACancelOnAWorkerKeepsTheOldArchive) {
    const std::string tree = makeManyFiles();
    const std::string target = tmp.file("threaded.zip");
    cvtest::writeFile(tmp.file("one.txt"), "one\n");
    // Gives the old archive a single entry, so a save that replaced it too early would be noticed
    // at once.
    saveWithFlags(tmp.file("one.txt"), target, 0);
    const std::string original = cvtest::readFile(target);
    // The 1 000 files added and saved over the archive on workers, cancelled midway.
    ZtPtr<ZtDelayArchive> archive = openArchive(target);
    ASSERT_NE(archive, nullptr);
    archive->setArchiveFlags(archive->getArchiveFlags() | ZT_ARCHIVE_MULTI_THREADED);
    ASSERT_NE(archive->addFile(context.get(), wide(tree).c_str(), nullptr, nullptr,
                               itemOptions.get(), nullptr, ZT_DELAY_ADD_RECURSE),
              nullptr);
    std::atomic<int> progress{0};
    listener->answerWith = [&](const std::string& kind, u32 phase, const std::string&) -> u32 {
        // The counter goes up only for progress calls of phase 14, because of the short-circuit,
        // and exactly one of them gets the 4. It is atomic because the callbacks of a threaded
        // save may come from more than one thread.
        return kind == "P" && phase == 14 && ++progress == 300 ? 4u : 0u;
    };
    EXPECT_EQ(cvtest::errorCode([&] {
                  archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
              }),
              ZT_E_CANCEL);
    // The lambda refers to the local counter, so it is taken out before that goes out of scope.
    listener->answerWith = nullptr;
    EXPECT_EQ(cvtest::readFile(target), original);
    EXPECT_EQ(namesIn(tmp.path()), (std::vector<std::string>{"many", "one.txt", "threaded.zip"}));
    EXPECT_EQ(listener->lines.back(), "E14 - 4");
}

// An updated signed archive: the entries it keeps are copied with their signatures (and their
// signers' certificates), and its directory is signed anew over the new directory, or not at
// all when the options no longer ask for it.
TEST_F(SaveTest, AnUpdatedSignedArchiveKeepsEntrySignaturesAndSignsOnlyItsNewDirectory) {
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("python3");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    ZtPtr<ZtCertificate> alice = cvtest::testPkiSigner("alice");
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        cvtest::writeFile(tmp.file(name), std::string(2000, name[0]) + "\n");
    ZtPtr<ItemOptions> signing = ItemOptions::create(ZT_ARCHIVE_ZIP);
    signing->setAuthMethod(0x02);
    // 0x800C is 32780 in decimal, the value expected as "alg" in the verifier's output below.
    signing->addSignature(alice.get(), 0x800C, nullptr, 0);
    ZtPtr<ArchiveOptions> signedDirectory = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    signedDirectory->setAuthMethod(0x04);
    signedDirectory->addSignature(alice.get(), 0x800C, nullptr, 0);
    // Passes the entry name explicitly, so the entry is called a.txt whichever options and path
    // settings are used.
    auto add = [&](ZtDelayArchive* archive, const char* name, ItemOptions* options) {
        ASSERT_NE(archive->addFile(context.get(), wide(tmp.file(name)).c_str(), nullptr,
                                   wide(name).c_str(), options, nullptr, 0),
                  nullptr);
    };
    auto check = [&](const std::string& path) {
        auto r = cvtest::run(
            {"python3", cvtest::sourceDir() + "/tests/zip/zip_signature_verifier.py", path});
        // The verifier's output is searched as plain text, so the expected strings below depend on
        // its key order and spacing.
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string target = tmp.file("signed.zip");
    ZtPtr<ZtDelayArchive> archive = newArchive();
    add(archive.get(), "a.txt", signing.get());
    add(archive.get(), "b.txt", signing.get());
    archive->save(context.get(), wide(target).c_str(), nullptr, signedDirectory.get(), nullptr,
                  ZT_SORT_NONE);
    // The object is released before the file is opened again, so what the next save knows about
    // signatures has to come from the file itself.
    archive.reset();

    // One signed entry goes, an unsigned one comes; the directory is signed again.
    archive = openArchive(target);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(archive->modifyItemFlags(context.get(), archive->findItem(L"b.txt", ZT_QUERY_ALL),
                                       ZT_ITEM_REMOVED, 0, false),
              1u);
    // Uses options without a signature. The verifier must later show an empty list for c.txt, so
    // the signing of other entries does not spread to it.
    add(archive.get(), "c.txt", itemOptions.get());
    // The directory options are passed again because signing is decided per save, as the last save
    // of this test shows by leaving them out.
    archive->save(context.get(), nullptr, nullptr, signedDirectory.get(), nullptr, ZT_SORT_NONE);
    archive.reset();
    peersAccept(target);
    std::string checked = check(target);
    const std::string aSigned =
        "{\"name\": \"a.txt\", \"signatures\": [{\"alg\": 32780, \"verdict\": \"ok\"}]}";
    EXPECT_NE(checked.find(aSigned), std::string::npos) << checked;
    EXPECT_NE(checked.find("{\"name\": \"c.txt\", \"signatures\": []}"), std::string::npos)
        << checked;
    EXPECT_NE(checked.find("\"central\": {\"alg\": 32780, \"evidence\": null, \"verdict\": \"ok\""),
              std::string::npos)
        << checked;

    // Saved once more without directory signing: the old directory signature is not carried
    // over, the entry's signature still names its signer.
    archive = openArchive(target);
    ASSERT_NE(archive, nullptr);
    add(archive.get(), "d.txt", itemOptions.get());
    archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
    archive.reset();
    peersAccept(target);
    checked = check(target);
    // The signature of a.txt has now been copied through two saves, neither of which was given the
    // options that made it, and it still verifies.
    EXPECT_NE(checked.find(aSigned), std::string::npos) << checked;
    EXPECT_NE(
        checked.find("\"central\": {\"alg\": null, \"evidence\": null, \"verdict\": \"none\""),
        std::string::npos)
        << checked;
}

}  // namespace delay_archive_save_test
}  // namespace
