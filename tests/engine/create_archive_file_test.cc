// The disk front end of the writers: adding files and folder trees by name and by pattern, with
// what a recording progress listener sees, naming rules, filters, the failure rule (a failing file
// is reported and skipped, a stopping failure aborts and removes the output), cancel at each
// phase, and a full disk. The writer is the recording writer of tests/support; the ZIP writer's
// tests run the end-to-end cases again on real ZIP files.

#include "engine/create_archive_file.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "engine/archive_context.h"
#include "engine/item_options.h"
#include "fs/file_stream.h"
#include "support/fake_session.h"
#include "support/recording_archive_writer.h"
#include "support/recording_listener.h"
#include "support/scripted_archive_reader.h"
#include "support/test_support.h"

namespace {
namespace create_archive_file_test {
namespace {

using cvtest::RecordedItem;
using cvtest::RecordingArchiveWriter;
using cvtest::RecordingProgressListener;

// The result is a temporary, so a `c_str()` taken from it stays valid only until the end of the
// full expression. The tests therefore write `wide(x).c_str()` inside the argument list of the
// call that uses it.
ZtString wide(const std::string& path) { return ZtString(path.c_str(), ZT_ALL, 0); }

// Shared fixture: one session, context and recording listener live for the whole test, while
// makeFront replaces `writer` and `archivePath` each time it is called. The helpers read the
// listener's text lines to learn what was reported, and the writer's items to learn what was
// stored.
class CreateArchiveFileTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        ::chmod(tmp.path().c_str(), 0755);  // readable for the unprivileged reader (AsNobody)
        // The recorder takes this prefix off the paths it records, so expected lines can be
        // written as "src/missing" whatever the temporary folder is called.
        recorder->prefix = tmp.path() + "/";
        // The lambda goes through the whole rule list at each call and does not stop at the first
        // match, so several hooks may run for one call. The answer stays 0 unless a matching rule
        // still has its cancel pending.
        recorder->answerWith = [this](const std::string& kind, u32 phase, const std::string& text) {
            u32 answer = 0;
            for (Rule& rule : rules) {
                // An empty suffix matches any text, which lets a rule pick a phase alone, as the
                // cancel test does for the writer's own entries.
                if (rule.kind != kind || rule.phase != phase || !endsWith(text, rule.suffix))
                    continue;
                // A hook must not call hookAt or cancelAt: growing `rules` here could move the
                // vector while this loop is walking it.
                if (rule.hook) rule.hook();
                if (rule.cancel) {
                    rule.cancel = false;  // once
                    answer = ZT_ANSWER_CANCEL;
                }
            }
            return answer;
        };
        // Attached once per test and shared by the fronts made in it. Lines pile up over several
        // fronts, so tests that loop over cases clear `lines` before each one.
        context->addProgressListener(recorder.get());
    }

    // The length test comes first because the subtraction is unsigned: a text of 2 characters and
    // a suffix of 4 would otherwise give a huge start position, and `compare` would throw.
    static bool endsWith(const std::string& text, const std::string& suffix) {
        return text.size() >= suffix.size() &&
               text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    // Runs `hook` at every call of `kind` ("B", "P", "E") and `phase` whose text ends with
    // `suffix`; cancelAt answers 4 to the first such call.
    void hookAt(const std::string& kind, u32 phase, const std::string& suffix,
                std::function<void()> hook) {
        // Unlike a cancel rule, this one is never used up; the hook runs again at each later match
        // until `rules` is cleared.
        rules.push_back({kind, phase, suffix, std::move(hook), false});
    }
    void cancelAt(const std::string& kind, u32 phase, const std::string& suffix) {
        // The rule is marked as spent when it fires, so calls made after the cancel are answered 0
        // again.
        rules.push_back({kind, phase, suffix, nullptr, true});
    }
    // The phase-8 End lines as (own name, result).
    std::vector<std::pair<std::string, long long>> ends() const {
        std::vector<std::pair<std::string, long long>> out;
        for (const std::string& line : recorder->ends(ZT_PROGRESS_ADD_FILE)) {
            size_t first = line.find(' ');
            size_t last = line.rfind(' ');
            // Takes the text between the first and the last space, so a path that contains spaces
            // stays whole. For "E8 src/missing 302" the spaces are at 2 and 14, which leaves
            // "src/missing" and the result 302.
            std::string text = line.substr(first + 1, last - first - 1);
            // Keeps what follows the last slash. Without a slash `rfind` returns npos, and npos +
            // 1 wraps to 0, so the whole text is kept.
            out.emplace_back(text.substr(text.rfind('/') + 1), std::stoll(line.substr(last + 1)));
        }
        return out;
    }
    // The first phase-8 End result for the path ending with `suffix`, or -1.
    long long endResult(const std::string& suffix) const {
        // The first match wins, so lines left from an earlier case would answer for the current
        // one. The codes are unsigned, so -1 cannot be mistaken for a reported result.
        for (const std::string& line : recorder->ends(ZT_PROGRESS_ADD_FILE)) {
            size_t first = line.find(' ');
            size_t last = line.rfind(' ');
            // Texts below the temporary folder lose it; "/" keeps "/name" matching them too.
            std::string text = "/" + line.substr(first + 1, last - first - 1);
            if (endsWith(text, suffix)) return std::stoll(line.substr(last + 1));
        }
        return -1;
    }

    // A front end over a recording writer that writes `archive` (default: out.rec).
    ZtPtr<CreateArchiveFile> makeFront(const std::string& archive = std::string()) {
        // Remembered in the fixture so that a test can check afterwards whether the output is
        // still there. The default path is the same on each call, so a later front writes over the
        // archive of an earlier one.
        archivePath = archive.empty() ? tmp.file("out.rec") : archive;
        ZtPtr<ZtStream> out = FileStream::create(wide(archivePath).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                 ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        // The fixture keeps its own reference because the tests inspect items and the aborted
        // state through `writer`, not through the front. After a second makeFront these checks see
        // the new writer only.
        writer = RecordingArchiveWriter::create(session.get(), out.get());
        return CreateArchiveFile::create(writer.get());
    }
    // The default storage 1 keeps names relative to the selected folder, such as "src/sub/b.txt";
    // 0 stores "b.txt" alone. PathStorageFlattensOrKeepsTheTree shows both.
    ZtPtr<ItemOptions> options(u16 flags, ZT_PATH_STORE storage = 1) {
        ZtPtr<ItemOptions> o = ItemOptions::create(ZT_ARCHIVE_ZIP);
        o->setOptionFlags(flags);
        o->setPathStorage(storage);
        return o;
    }
    std::string src(const std::string& name = std::string()) {
        return name.empty() ? tmp.file("src") : tmp.file("src/" + name);
    }
    // The phase-8 End result per file name, and how many Ends reported a failure.
    std::map<std::string, long long> results() const {
        std::map<std::string, long long> out;
        // A later End for the same own name overwrites an earlier one, the reverse of endResult.
        // Use it where own names do not repeat, or where the last result is the one wanted.
        for (const auto& [name, result] : ends()) out[name] = result;
        return out;
    }
    size_t failures() const {
        size_t n = 0;
        for (const auto& end : ends())
            if (end.second != 0) ++n;
        return n;
    }
    // Looks up the exact stored name, including the folder part; folder entries end in a slash.
    // The result is null when nothing was stored under that name.
    const RecordedItem* recorded(const std::wstring& fullName) const {
        return writer->find(fullName);
    }

    // Declaration order matters here: members are initialised from top to bottom, and the context
    // is created from the session.
    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<RecordingProgressListener> recorder{ztNew<RecordingProgressListener>()};
    // The first three fields select a listener call, the last two say what to do then. hookAt and
    // cancelAt fill the struct by position, so the field order must match theirs.
    struct Rule {
        std::string kind;
        u32 phase;
        std::string suffix;
        std::function<void()> hook;
        bool cancel;
    };
    std::vector<Rule> rules;
    // Null until makeFront has run, so recorded() and the direct checks need a front first.
    ZtPtr<RecordingArchiveWriter> writer;
    std::string archivePath;
};

// ---- A tree with every kind of file -------------------------------------------------------------

// src/ holds a file, an empty file, two hard links of one file, a symbolic link to the file, a
// dangling link, a FIFO, a file nobody may read and a file that vanishes between listing and
// reading.
class TreeTest : public CreateArchiveFileTest {
protected:
    // The base SetUp runs first because it opens the temporary folder to other users and installs
    // the listener that the vanish hook at the end relies on.
    void SetUp() override {
        CreateArchiveFileTest::SetUp();
        ASSERT_EQ(::mkdir(src().c_str(), 0755), 0);
        ::chmod(src().c_str(), 0777);  // the vanishing file goes while reading as nobody
        cvtest::writeFile(src("regular.txt"), "hello");
        cvtest::writeFile(src("empty"), "");
        cvtest::writeFile(src("hard1"), "linked");
        // Both names now lead to the same inode. Neither is the original, so which one counts as
        // the link depends on which is met first.
        ASSERT_EQ(::link(src("hard1").c_str(), src("hard2").c_str()), 0);
        // The target is relative and is stored as written: the tests expect the link name
        // "regular.txt", not a path below src/.
        ASSERT_EQ(::symlink("regular.txt", src("sym").c_str()), 0);
        ASSERT_EQ(::symlink("nowhere", src("dangling").c_str()), 0);
        // Opening a FIFO for reading blocks until someone opens it for writing, so a test that
        // asks for its data must call feedFifo first.
        ASSERT_EQ(::mkfifo(src("fifo").c_str(), 0644), 0);
        cvtest::writeFile(src("unreadable"), "secret");
        // Mode 0 does not stop root, so tests that expect this file to fail add it inside an
        // AsNobody scope.
        ASSERT_EQ(::chmod(src("unreadable").c_str(), 0), 0);
        cvtest::writeFile(src("vanish"), "soon gone");
        // Between the listing and the open of its data.
        hookAt("B", ZT_PROGRESS_ADD_FILE, "/vanish", [this] { ::unlink(src("vanish").c_str()); });
    }
    void TearDown() override {
        // Destroying a std::thread that is still joinable ends the process. In tests that never
        // started the feeder it is not joinable, and nothing happens here.
        if (feeder.joinable()) feeder.join();
    }
    // Writes into the FIFO once someone opens it for reading.
    void feedFifo() {
        // The thread starts at the FIFO's Begin call, just before its data is wanted. Writing
        // directly in the hook would hang: the open waits for a reader, and the reader is the very
        // thread that is running the hook.
        hookAt("B", ZT_PROGRESS_ADD_FILE, "/fifo", [this] {
            feeder = std::thread([this] {
                // Blocks until the adding thread opens the FIFO for reading. The close after the
                // write then gives that reader its end of file, so the entry's data is exactly
                // "piped".
                int fd = ::open(src("fifo").c_str(), O_WRONLY);
                if (fd < 0) return;
                ssize_t n = ::write(fd, "piped", 5);
                (void)n;
                ::close(fd);
            });
        });
    }

    // One row per file in src/. For a row with `stored` false the fields after it are not
    // compared, so their values there are fillers.
    struct Expect {
        std::wstring name;
        long long result;  // the phase-8 End result; -1: no report
        bool stored;
        bool hasData;
        std::string data;
        std::wstring linkName;
        u32 kind;  // the stored mode's file type
    };
    void check(const std::vector<Expect>& table) {
        std::map<std::string, long long> got = results();
        for (const Expect& e : table) {
            std::string name = ZtString(e.name.c_str()).toUtf8();
            SCOPED_TRACE(name);
            // `count` is asked first because `operator[]` on a missing name would insert 0, and a
            // file that was never reported would look like a success.
            EXPECT_EQ(got.count(name) ? got[name] : -1, e.result);
            const RecordedItem* item = recorded(L"src/" + e.name);
            // The assertion guards the dereferences below. A failure returns from check() only, so
            // the remaining rows are skipped but the calling test goes on.
            ASSERT_EQ(item != nullptr, e.stored);
            if (!item) continue;
            EXPECT_EQ(item->hasData, e.hasData);
            EXPECT_EQ(item->data, e.data);
            EXPECT_EQ(item->linkName, e.linkName);
            // The Unix mode sits in the upper 16 bits of the attributes. A mode of 0100666 masked
            // with S_IFMT gives 0100000, which is S_IFREG.
            EXPECT_EQ((item->attributes >> 16) & S_IFMT, e.kind);
        }
    }

    std::thread feeder;
};

TEST_F(TreeTest, AddsEveryKindOfFileAsTheListenerSeesIt) {
    ZtPtr<CreateArchiveFile> front = makeFront();
    // With these options, links and special files are stored as what they are: the second hard
    // link refers to the first, symbolic links keep their target text, and the FIFO becomes an
    // entry without data.
    ZtPtr<ItemOptions> o = options(ZT_IOPT_REAL_FOLDERS | ZT_IOPT_HARD_LINKS);
    // Declared outside the block because the block exists to limit the change of user; the result
    // is checked after it ends.
    ZtArchiveItem* top;
    {
        cvtest::AsNobody nobody;
        top = front->addFile(context.get(), wide(src()).c_str(), nullptr, nullptr, o.get(), nullptr,
                             ZT_ADD_FILE_RECURSE);
    }
    ASSERT_NE(top, nullptr);
    // Which of the two hard links comes first is the listing's order: that one holds the data.
    bool firstIsOne =
        std::find_if(writer->items().begin(), writer->items().end(),
                     [](const RecordedItem& r) { return r.fullName == L"src/hard1"; }) <
        std::find_if(
            writer->items().begin(), writer->items().end(),
            [](const RecordedItem& r) { return r.fullName == L"src/hard2"; });
    // The expected table is built from the order found in the writer, since a folder listing
    // promises none. The second link's target is the first one's full archive name, "src/hard1" or
    // "src/hard2".
    std::wstring first = firstIsOne ? L"hard1" : L"hard2";
    std::wstring second = firstIsOne ? L"hard2" : L"hard1";
    check({
        {L"regular.txt", 0, true, true, "hello", L"", S_IFREG},
        {L"empty", 0, true, false, "", L"", S_IFREG},
        {first, 0, true, true, "linked", L"", S_IFREG},
        {second, 0, true, false, "", L"src/" + first, S_IFREG},
        {L"sym", 0, true, false, "", L"regular.txt", S_IFLNK},
        {L"dangling", 0, true, false, "", L"nowhere", S_IFLNK},
        {L"fifo", 0, true, false, "", L"", S_IFIFO},
        {L"unreadable", ZT_E_ACCESS_DENIED, false, false, "", L"", 0},
        {L"vanish", ZT_E_FILE_NOT_FOUND, false, false, "", L"", 0},
    });
    EXPECT_EQ(results()["src"], 0);
    // The failures are counted: the job cannot report success.
    EXPECT_EQ(failures(), 2u);
    // Each stored entry was reported as one begin and one end of phase 9.
    size_t begins = 0;
    // A phase-9 line may be a begin or an end, and only begins are counted. The total equals the
    // number of stored items, so the unreadable and the vanished file must fail before the writer
    // begins an entry for them.
    for (const std::string& line : recorder->phase(ZT_PROGRESS_ADD_ITEM))
        if (line[0] == 'B') ++begins;
    EXPECT_EQ(begins, writer->items().size());
    EXPECT_EQ(writer->items().size(), 8u);  // the folder and seven of the nine entries
    EXPECT_FALSE(writer->aborted());
}

TEST_F(TreeTest, FollowsLinksAndReadsSpecialFilesOnlyWhenAsked) {
    // Must come before addFile: the hook has to be in place when the walk reaches the FIFO, or the
    // read would wait for a writer that never comes.
    feedFifo();
    ZtPtr<CreateArchiveFile> front = makeFront();
    ZtPtr<ItemOptions> o =
        options(ZT_IOPT_REAL_FOLDERS | ZT_IOPT_FOLLOW_LINKS | ZT_IOPT_SPECIAL_DATA);
    // This test does not switch to another user, so the file is made readable to give the same
    // result for root and for an ordinary account.
    ASSERT_EQ(::chmod(src("unreadable").c_str(), 0644), 0);
    ASSERT_NE(front->addFile(context.get(), wide(src()).c_str(), nullptr, nullptr, o.get(), nullptr,
                             ZT_ADD_FILE_RECURSE),
              nullptr);
    check({
        {L"sym", 0, true, true, "hello", L"", S_IFREG},
        // Followed, a link that leads nowhere is a file that cannot be found.
        {L"dangling", ZT_E_FILE_NOT_FOUND, false, false, "", L"", 0},
        {L"fifo", 0, true, true, "piped", L"", S_IFREG},
        // Without the hard-link option both links carry the data.
        {L"hard1", 0, true, true, "linked", L"", S_IFREG},
        {L"hard2", 0, true, true, "linked", L"", S_IFREG},
        {L"unreadable", 0, true, true, "secret", L"", S_IFREG},
    });
    // Once its data is read, the FIFO is stored as a regular file with mode 0666, not with the
    // 0644 that was passed to mkfifo.
    EXPECT_EQ(recorded(L"src/fifo")->attributes >> 16, 0100666u);
}

TEST_F(TreeTest, SelectedPathsThatCannotBeReadAreReportedNotDropped) {
    ZtPtr<CreateArchiveFile> front = makeFront();
    ZtPtr<ItemOptions> o = options(ZT_IOPT_REAL_FOLDERS);
    {
        // Only the two failing calls run unprivileged. Both return null instead of throwing, which
        // is what lets the caller go on with regular.txt.
        cvtest::AsNobody nobody;
        EXPECT_EQ(front->addFile(context.get(), wide(src("missing")).c_str(), nullptr, nullptr,
                                 o.get(), nullptr, 0),
                  nullptr);
        EXPECT_EQ(front->addFile(context.get(), wide(src("unreadable")).c_str(), nullptr, nullptr,
                                 o.get(), nullptr, 0),
                  nullptr);
    }
    // The job goes on after them.
    EXPECT_NE(front->addFile(context.get(), wide(src("regular.txt")).c_str(), nullptr, nullptr,
                             o.get(), nullptr, 0),
              nullptr);
    // On a B line the last number is the file's size, on an E line the result. The unreadable file
    // still shows 6, the length of "secret", because reading its size needs no right to open it;
    // the missing file shows 0.
    EXPECT_EQ(recorder->phase(ZT_PROGRESS_ADD_FILE),
              (std::vector<std::string>{"B8 src/missing 0", "E8 src/missing 302",
                                        "B8 src/unreadable 6", "E8 src/unreadable 307",
                                        "B8 src/regular.txt 5", "E8 src/regular.txt 0"}));
    ASSERT_EQ(writer->items().size(), 1u);
    // A file that is selected itself is stored under its own name; the "src/" part appears only
    // when the folder is what was added.
    EXPECT_EQ(writer->items()[0].fullName, L"regular.txt");
}

// A folder whose entries cannot be listed keeps its entry and is reported with it, so that what
// lies below it is known to be left out.
TEST_F(TreeTest, AFolderThatCannotBeListedIsReportedWithItsEntry) {
    ASSERT_EQ(::mkdir(src("locked").c_str(), 0755), 0);
    cvtest::writeFile(src("locked/inside.txt"), "inside");
    // The folder is locked after its content is written, since with mode 0 an ordinary user could
    // no longer create the file inside.
    ASSERT_EQ(::chmod(src("locked").c_str(), 0), 0);
    std::vector<std::string> reported;
    // The text lines do not show which item came with a report, so this callback notes it. A
    // failure that carries a folder item gives that item's name, and one without gives "-".
    recorder->onEnd = [&](u32 phase, ZtArchiveItem* item, const std::string& text, u32 result) {
        if (phase != ZT_PROGRESS_ADD_FILE || result == 0) return;
        const bool folder = item && (item->getFlags() & ZT_ITEM_FOLDER);
        reported.push_back(text + " " + std::to_string(result) + " " +
                           (folder ? ZtString(item->getName()).toUtf8() : std::string("-")));
    };
    ZtPtr<CreateArchiveFile> front = makeFront();
    ZtPtr<ItemOptions> o = options(ZT_IOPT_REAL_FOLDERS);
    {
        cvtest::AsNobody nobody;
        EXPECT_NE(front->addFile(context.get(), wide(src("locked")).c_str(), nullptr, nullptr,
                                 o.get(), nullptr, ZT_ADD_FILE_RECURSE),
                  nullptr);
    }
    // Access is restored so that an ordinary user can list and empty the folder again.
    ASSERT_EQ(::chmod(src("locked").c_str(), 0755), 0);
    // A single failure line is expected: the folder's own End carries 307 and its item. inside.txt
    // gets no report of its own, because it was never listed.
    EXPECT_EQ(reported, (std::vector<std::string>{"src/locked 307 locked"}));
    ASSERT_EQ(writer->items().size(), 1u);
    EXPECT_EQ(writer->items()[0].fullName, L"locked/");
}

TEST_F(TreeTest, ALinkLoopIsNotFollowedForever) {
    // A relative target is resolved from the folder that holds the link, so src/up leads to the
    // temporary folder, which contains src again.
    ASSERT_EQ(::symlink("..", src("up").c_str()), 0);
    ZtPtr<CreateArchiveFile> front = makeFront();
    ZtPtr<ItemOptions> o = options(ZT_IOPT_REAL_FOLDERS | ZT_IOPT_FOLLOW_LINKS);
    ::unlink(src("fifo").c_str());
    ASSERT_NE(front->addFile(context.get(), wide(src()).c_str(), nullptr, nullptr, o.get(), nullptr,
                             ZT_ADD_FILE_RECURSE),
              nullptr);
    // src/up leads to the folder above src, whose src entry is src itself: reported, not entered.
    EXPECT_EQ(endResult("/up/src"), 316);
    // A loose upper bound: the exact count depends on what else the temporary folder holds, while
    // a walk that kept going round would soon pass 40.
    EXPECT_LT(writer->items().size(), 40u);
}

// ---- Names --------------------------------------------------------------------------------------

TEST_F(CreateArchiveFileTest, BackslashesEscapeTheNextCharacter) {
    ASSERT_EQ(::mkdir(src().c_str(), 0755), 0);
    // The doubled backslash is C++ escaping, so the file on disk has one. The selected names below
    // are escaped once more on top of that: four in the source are two in the string and name one
    // in the file.
    cvtest::writeFile(src("back\\slash"), "one");
    cvtest::writeFile(src("ab"), "two");
    // This file exists so that the last case proves something: selecting "x\y" must look for "xy"
    // and fail, although a file with exactly the typed name is there.
    cvtest::writeFile(src("x\\y"), "three");
    ZtPtr<CreateArchiveFile> front = makeFront();
    ZtPtr<ItemOptions> o = options(ZT_IOPT_REAL_FOLDERS);
    struct Case {
        std::string selected;
        bool added;
        std::string data;
    } cases[] = {
        {src("back\\\\slash"), true, "one"},  // a doubled backslash names one backslash
        {src("a\\b"), true, "two"},           // a single one is dropped
        {src("x\\y"), false, ""},             // so "x\y" names "xy", which is not there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        ZtArchiveItem* item = front->addFile(context.get(), wide(c.selected).c_str(), nullptr,
                                             nullptr, o.get(), nullptr, 0);
        EXPECT_EQ(item != nullptr, c.added);
        if (item) {
            EXPECT_EQ(writer->items().back().data, c.data);
        }
    }
    // The report carries the name after unescaping, so it is found under "/xy".
    EXPECT_EQ(endResult("/xy"), ZT_E_FILE_NOT_FOUND);
}

TEST_F(CreateArchiveFileTest, PathStorageFlattensOrKeepsTheTree) {
    ASSERT_EQ(::mkdir(src().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(src("sub").c_str(), 0755), 0);
    cvtest::writeFile(src("a.txt"), "a");
    cvtest::writeFile(src("sub/b.txt"), "b");
    struct Case {
        ZT_PATH_STORE storage;
        std::vector<std::wstring> names;
    } cases[] = {
        {0, {L"src/", L"a.txt", L"sub/", L"b.txt"}},
        {1, {L"src/", L"src/a.txt", L"src/sub/", L"src/sub/b.txt"}},
    };
    for (const Case& c : cases) {
        // A new front per case gives an empty writer, so the names compared below come from this
        // storage mode alone.
        ZtPtr<CreateArchiveFile> front = makeFront();
        ZtPtr<ItemOptions> o = options(ZT_IOPT_REAL_FOLDERS, c.storage);
        ASSERT_NE(front->addFile(context.get(), wide(src()).c_str(), nullptr, nullptr, o.get(),
                                 nullptr, ZT_ADD_FILE_RECURSE),
                  nullptr);
        std::vector<std::wstring> names;
        for (const RecordedItem& r : writer->items()) names.push_back(r.fullName);
        // Both lists are sorted because the order in which a folder lists its entries is not
        // fixed.
        std::sort(names.begin(), names.end());
        std::vector<std::wstring> expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << c.storage;
    }
}

TEST_F(CreateArchiveFileTest, NamesFromTheCallerThePathOrTheFile) {
    ASSERT_EQ(::mkdir(src().c_str(), 0755), 0);
    cvtest::writeFile(src("f.txt"), "f");
    ZtString full;
    g_pFileSystem->getFullPathNoResolveLinks(full, wide(src("f.txt")).c_str());
    // Drops the leading slash, as the stored name does: "/tmp/x/src/f.txt" is expected as
    // "tmp/x/src/f.txt".
    std::wstring fullNoSlash = full.toWString().substr(1);
    // The rows go from strongest to weakest source: a name given by the caller is used as it is,
    // the full path needs both the store-paths flag and storage 3, and otherwise the file's own
    // name remains. The writer flag in the last row overrides the full path.
    struct Case {
        const wchar_t* name;
        u32 flags;
        ZT_PATH_STORE storage;
        u32 archiveFlags;
        std::wstring expected;
    } cases[] = {
        {L"given/name.txt", 0, 1, 0, L"given/name.txt"},
        {nullptr, 0, 1, 0, L"f.txt"},
        {nullptr, ZT_ADD_FILE_STORE_PATHS, 3, 0, fullNoSlash},  // the tree drops the leading '/'
        {nullptr, ZT_ADD_FILE_STORE_PATHS, 2, 0, L"f.txt"},
        {nullptr, ZT_ADD_FILE_STORE_PATHS, 3, ZT_WRITER_OWN_NAMES, L"f.txt"},
    };
    for (const Case& c : cases) {
        ZtPtr<CreateArchiveFile> front = makeFront();
        // makeFront takes no writer flags, so writer and front are built again here over the
        // archivePath it has just set. `writer` must be replaced too, since the check below reads
        // its items.
        if (c.archiveFlags) {
            // The flag word of the writer itself; setArchiveFlags changes only bits 0x01 and 0x40.
            ZtPtr<ZtStream> out =
                FileStream::create(wide(archivePath).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                   ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
            writer = RecordingArchiveWriter::create(session.get(), out.get(), ZT_ARCHIVE_ZIP,
                                                    nullptr, c.archiveFlags);
            front = CreateArchiveFile::create(writer.get());
        }
        ZtPtr<ItemOptions> o = options(ZT_IOPT_REAL_FOLDERS, c.storage);
        ASSERT_NE(front->addFile(context.get(), wide(src("f.txt")).c_str(), nullptr, c.name,
                                 o.get(), nullptr, c.flags),
                  nullptr);
        EXPECT_EQ(writer->items().back().fullName, c.expected);
    }
}

// ---- Filters ------------------------------------------------------------------------------------

TEST_F(CreateArchiveFileTest, FilterListenerSkipsSilentlyOrCancels) {
    ASSERT_EQ(::mkdir(src().c_str(), 0755), 0);
    cvtest::writeFile(src("keep.txt"), "k");
    cvtest::writeFile(src("skip.txt"), "s");
    ZtPtr<cvtest::ScriptedFilterListener> filter(ztNew<cvtest::ScriptedFilterListener>());
    // Answer 1 leaves the file out and lets the job go on; the cancel answer ends the job with an
    // exception. A file without an entry here, such as keep.txt, is added.
    filter->filterAnswers["skip.txt"] = 1;
    filter->filterAnswers["stop.txt"] = ZT_ANSWER_CANCEL;
    context->setFilterListener(filter.get());
    ZtPtr<CreateArchiveFile> front = makeFront();
    EXPECT_EQ(front->addFile(context.get(), wide(src("skip.txt")).c_str(), nullptr, nullptr,
                             nullptr, nullptr, 0),
              nullptr);
    EXPECT_NE(front->addFile(context.get(), wide(src("keep.txt")).c_str(), nullptr, nullptr,
                             nullptr, nullptr, 0),
              nullptr);
    // A refused file is no failure: nothing is reported for it.
    EXPECT_EQ(endResult("/skip.txt"), -1);
    // The listener was asked once for each of the two files, the refused one included.
    ASSERT_EQ(filter->filtered.size(), 2u);
    cvtest::writeFile(src("stop.txt"), "x");
    EXPECT_EQ(cvtest::errorCode([&] {
                  front->addFile(context.get(), wide(src("stop.txt")).c_str(), nullptr, nullptr,
                                 nullptr, nullptr, 0);
              }),
              ZT_E_CANCEL);
    // A cancel from the filter has the same effect as one from a progress listener: the writer is
    // aborted and the output file is gone.
    EXPECT_TRUE(writer->aborted());
    EXPECT_FALSE(cvtest::fileExists(archivePath));
}

TEST_F(CreateArchiveFileTest, ItemFilterTestsTheStatusAndTheFullPath) {
    ASSERT_EQ(::mkdir(src().c_str(), 0755), 0);
    cvtest::writeFile(src("a.txt"), "a");
    ZtPtr<CreateArchiveFile> front = makeFront();
    // The status test compares the file's own name, the path test the full path.
    ZtPtr<ZtItemFilter> byName = ztCreateItemFilter();
    // "*.txt" passes both tests, as it fits the bare name "a.txt" as well as the full path.
    byName->addIncludePattern(L"*.txt");
    EXPECT_NE(front->addFile(context.get(), wide(src("a.txt")).c_str(), nullptr, nullptr, nullptr,
                             byName.get(), 0),
              nullptr);
    ZtPtr<ZtItemFilter> withFolder = ztCreateItemFilter();
    // With the folder in front the pattern fits the full path but not the bare name "a.txt". One
    // refusal is enough, so the file is left out.
    withFolder->addIncludePattern(wide(src("*.txt")).c_str());
    EXPECT_EQ(front->addFile(context.get(), wide(src("a.txt")).c_str(), nullptr, nullptr, nullptr,
                             withFolder.get(), 0),
              nullptr);
}

TEST_F(CreateArchiveFileTest, AddFilePatternCountsWhatItMade) {
    ASSERT_EQ(::mkdir(src().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(src("sub").c_str(), 0755), 0);
    cvtest::writeFile(src("a.txt"), "a");
    cvtest::writeFile(src("b.txt"), "b");
    cvtest::writeFile(src("c.dat"), "c");
    cvtest::writeFile(src("sub/d.txt"), "d");
    ZtPtr<CreateArchiveFile> front = makeFront();
    // A pattern that matches nothing is not an error: the count is 0 and no entry is made.
    EXPECT_EQ(front->addFilePattern(context.get(), wide(src("*.none")).c_str(), nullptr, nullptr,
                                    nullptr, 0),
              0u);
    EXPECT_TRUE(writer->items().empty());
    // Counts a.txt and b.txt. c.dat does not match, and sub/d.txt is not reached without the
    // recurse flag.
    EXPECT_EQ(front->addFilePattern(context.get(), wide(src("*.txt")).c_str(), nullptr, nullptr,
                                    nullptr, 0),
              2u);
    // Recursing, the search finds sub/d.txt too (the folder itself does not match "*.txt").
    EXPECT_EQ(front->addFilePattern(context.get(), wide(src("*.txt")).c_str(), nullptr, nullptr,
                                    nullptr, ZT_ADD_FILE_RECURSE),
              3u);
    std::vector<std::wstring> names;
    for (const RecordedItem& r : writer->items()) names.push_back(r.fullName);
    std::sort(names.begin(), names.end());  // in the order the folder lists them
    // The two pattern calls made 2 + 3 entries. a.txt and b.txt were stored a second time, so
    // their names got "(1)" to stay unique. In the sorted list "a(1).txt" precedes "a.txt" because
    // '(' has a lower code than '.'.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a(1).txt", L"a.txt", L"b(1).txt", L"b.txt",
                                                L"sub/d.txt"}));
}

// ---- The failure rule ---------------------------------------------------------------------------

TEST_F(CreateArchiveFileTest, StoppingFailuresAbortAndRemoveTheOutputOthersSkipTheEntry) {
    ASSERT_EQ(::mkdir(src().c_str(), 0755), 0);
    cvtest::writeFile(src("first.txt"), "first entry");
    cvtest::writeFile(src("bad.txt"), std::string(10000, 'x'));
    cvtest::writeFile(src("last.txt"), "last entry");
    // Each code is injected while bad.txt is written. `stops` says whether the call must throw and
    // destroy the archive, or return so that the next file can be added.
    struct Case {
        u32 code;  // 0: an exception that is no ZtException
        bool stops;
    } cases[] = {
        {ZT_E_CANCEL, true},
        {ZT_E_SHORT_WRITE, true},
        {ZT_E_DISK_FULL, true},
        {ZT_E_QUOTA, true},
        {318, true},
        {ZT_E_DESCRIPTOR_TIMEOUT, true},
        {ZT_E_ZIP_HASH_MISMATCH, true},
        {0, true},
        {ZT_E_FILE_NOT_FOUND, false},
        {ZT_E_ACCESS_DENIED, false},
        {ZT_E_DATA_CHECK, false},
        {ZT_E_BAD_DATA, false},
        {ZT_E_OTHER, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // endResult returns the first matching line, so the bad.txt report of the previous case
        // has to go before this one runs.
        recorder->lines.clear();
        rules.clear();
        ZtPtr<CreateArchiveFile> front = makeFront();
        // Set after makeFront, because each call creates a new writer that knows nothing of
        // earlier failOn calls.
        writer->failOn(L"bad.txt", c.code);
        bool threw = false;
        try {
            // In the stopping cases the exception leaves this loop at bad.txt and last.txt is
            // never tried. In the others addFile returns and the loop reaches last.txt.
            for (const char* name : {"first.txt", "bad.txt", "last.txt"}) {
                front->addFile(context.get(), wide(src(name)).c_str(), nullptr, nullptr, nullptr,
                               nullptr, 0);
            }
        } catch (const ZtException& e) {
            threw = true;
            EXPECT_EQ(e.code, c.code);
        } catch (const std::exception&) {
            threw = true;
            EXPECT_EQ(c.code, 0u);
        }
        EXPECT_EQ(threw, c.stops);
        EXPECT_EQ(writer->aborted(), c.stops);
        EXPECT_EQ(cvtest::fileExists(archivePath), !c.stops);
        // The listener hears of the failure in both kinds of case. An exception that is no
        // ZtException has no code of its own and is reported as ZT_RESULT_FOREIGN_EXCEPTION.
        EXPECT_EQ(endResult("/bad.txt"), c.code == 0 ? ZT_RESULT_FOREIGN_EXCEPTION : c.code);
        if (!c.stops) {
            // The bad entry is undone, the others are whole.
            ASSERT_EQ(writer->items().size(), 2u);
            // last.txt holds the second place, so the failed entry left no gap in the list.
            EXPECT_EQ(writer->items()[1].fullName, L"last.txt");
            writer->save(context.get());
            std::string written = cvtest::readFile(archivePath);
            EXPECT_EQ(written.find("bad.txt"), std::string::npos);
            // The END numbers are the data lengths, 11 for "first entry" and 10 for "last entry",
            // and the final 2 is the entry count. Comparing the whole text shows that none of
            // bad.txt's 10000 bytes stayed in the output.
            EXPECT_EQ(written,
                      "BEGIN first.txt\nfirst entry\nEND 11\nBEGIN last.txt\nlast entry\nEND "
                      "10\nEND OF ARCHIVE 2\n");
        }
    }
}

TEST_F(CreateArchiveFileTest, CancelAtEachPhaseLeavesNoOutput) {
    ASSERT_EQ(::mkdir(src().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(src("sub").c_str(), 0755), 0);
    cvtest::writeFile(src("a.txt"), "a");
    cvtest::writeFile(src("sub/b.txt"), "b");
    // `kind`, `phase` and `text` go to cancelAt, and `pattern` chooses the call under test. The
    // third row's empty text cancels at the first phase-9 Begin, whatever its name.
    struct Case {
        const char* what;
        const char* kind;
        u32 phase;
        const char* text;
        bool pattern;
    } cases[] = {
        {"begin of adding a file", "B", ZT_PROGRESS_ADD_FILE, "/b.txt", false},
        {"begin of adding a folder", "B", ZT_PROGRESS_ADD_FILE, "/sub", false},
        {"begin of the writer's entry", "B", ZT_PROGRESS_ADD_ITEM, "", false},
        {"begin of adding a found file", "B", ZT_PROGRESS_ADD_FILE, "/b.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder->lines.clear();
        rules.clear();
        ZtPtr<CreateArchiveFile> front = makeFront();
        // Added after the clear above, so exactly one cancel is pending in each case.
        cancelAt(c.kind, c.phase, c.text);
        u32 code = cvtest::errorCode([&] {
            if (c.pattern) {
                front->addFilePattern(context.get(), wide(src("*.txt")).c_str(), nullptr, nullptr,
                                      nullptr, ZT_ADD_FILE_RECURSE);
            } else {
                front->addFile(context.get(), wide(src()).c_str(), nullptr, nullptr, nullptr,
                               nullptr, ZT_ADD_FILE_RECURSE);
            }
        });
        EXPECT_EQ(code, ZT_E_CANCEL);
        EXPECT_TRUE(writer->aborted());
        EXPECT_FALSE(cvtest::fileExists(archivePath));
    }
    // The search's own listener (the item-filter listener) cancels a pattern search.
    ZtPtr<cvtest::ScriptedFilterListener> filter(ztNew<cvtest::ScriptedFilterListener>());
    // The rule of the last case was spent when it fired, so this cancel can come only from the
    // filter listener. b.txt lies in sub/, so the search has to recurse to meet it.
    filter->filterAnswers["b.txt"] = ZT_ANSWER_CANCEL;
    context->setFilterListener(filter.get());
    ZtPtr<CreateArchiveFile> front = makeFront();
    EXPECT_EQ(cvtest::errorCode([&] {
                  front->addFilePattern(context.get(), wide(src("*.txt")).c_str(), nullptr, nullptr,
                                        nullptr, ZT_ADD_FILE_RECURSE);
              }),
              ZT_E_CANCEL);
    EXPECT_FALSE(cvtest::fileExists(archivePath));
}

TEST_F(CreateArchiveFileTest, FullDiskAbortsWith310AndLeavesNothing) {
    // 200000 bytes are well above the 64k (65536 bytes) of the tmpfs used below, so the write must
    // fail part of the way through.
    cvtest::writeFile(tmp.file("big"), cvtest::randomString(200000, 7));
    // /dev/full: every write fails with "no space". The device itself is never removed.
    {
        ZtPtr<ZtStream> out = FileStream::create(L"/dev/full", ZT_ACCESS_WRITE, 0, ZT_OPEN_EXISTING,
                                                 nullptr, nullptr, 0);
        writer = RecordingArchiveWriter::create(session.get(), out.get());
        ZtPtr<CreateArchiveFile> front = CreateArchiveFile::create(writer.get());
        EXPECT_EQ(cvtest::errorCode([&] {
                      front->addFile(context.get(), wide(tmp.file("big")).c_str(), nullptr, nullptr,
                                     nullptr, nullptr, 0);
                  }),
                  ZT_E_DISK_FULL);
        EXPECT_TRUE(writer->aborted());
        // Abort removes a regular output file, but the device node has to survive it.
        EXPECT_TRUE(cvtest::fileExists("/dev/full"));
    }
    // A small tmpfs: the partial archive on it is removed.
    std::string mountPoint = tmp.file("small");
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    // Mounting needs privileges. Without them the test is marked as skipped, but the checks on
    // /dev/full above have already run.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "no tmpfs mount here (needs root); /dev/full covered the case";
    }
    // Unmounts in its destructor, so an assertion that returns early does not leave the mount
    // behind. It is declared before `front`, which is therefore destroyed first.
    struct Unmount {
        std::string path;
        // MNT_DETACH lets the unmount succeed while the file system is still in use, which matters
        // because the fixture's `writer` outlives this scope.
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    // The first half has already reported an End for "big", and endResult would return that one
    // instead of the report from the tmpfs.
    recorder->lines.clear();
    ZtPtr<CreateArchiveFile> front = makeFront(mountPoint + "/out.rec");
    cvtest::writeFile(tmp.file("small.txt"), "fits");
    // This entry fits, so the archive already holds a complete entry when the next one fills the
    // disk; the whole file must still go.
    ASSERT_NE(front->addFile(context.get(), wide(tmp.file("small.txt")).c_str(), nullptr, nullptr,
                             nullptr, nullptr, 0),
              nullptr);
    EXPECT_EQ(cvtest::errorCode([&] {
                  front->addFile(context.get(), wide(tmp.file("big")).c_str(), nullptr, nullptr,
                                 nullptr, nullptr, 0);
              }),
              ZT_E_DISK_FULL);
    EXPECT_EQ(endResult("/big"), ZT_E_DISK_FULL);
    EXPECT_TRUE(writer->aborted());
    // Checked while the tmpfs is still mounted. After the unmount the path would be missing in any
    // case and would prove nothing.
    EXPECT_FALSE(cvtest::fileExists(mountPoint + "/out.rec"));
}

// ---- The rest of the interface ------------------------------------------------------------------

TEST_F(CreateArchiveFileTest, ForwardsToTheWriterAndAnswersItsOwnIds) {
    ZtPtr<CreateArchiveFile> front = makeFront();
    // The cast goes through ZtCreateArchiveFile so that the pointer compared is the ZtObject base
    // reached by that interface.
    EXPECT_EQ(front->getInterface(11),
              static_cast<ZtObject*>(static_cast<ZtCreateArchiveFile*>(front.get())));
    EXPECT_EQ(front->getInterface(119), front->getInterface(11));
    // Ids 11 and 119 are answered by the front itself, while 118 returns the wrapped writer and 5
    // the writer's options object.
    EXPECT_EQ(front->getInterface(118),
              static_cast<ZtObject*>(static_cast<ZtCreateArchive*>(writer.get())));
    EXPECT_EQ(front->getInterface(5), static_cast<ZtObject*>(writer->getArchiveOptions()));
    EXPECT_EQ(front->getArchiveType(), ZT_ARCHIVE_ZIP);
    front->setComment(L"note");
    // Read back from the writer to show that the front passed the comment on.
    EXPECT_STREQ(writer->getComment(), L"note");
    EXPECT_EQ(cvtest::errorCode([] { CreateArchiveFile::create(nullptr); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] {
                  front->addFile(context.get(), nullptr, nullptr, nullptr, nullptr, nullptr, 0);
              }),
              ZT_E_CANNOT_EDIT);
    EXPECT_FALSE(writer->aborted());  // a bad call is no reason to throw the archive away
    // A second argument other than 0 is refused before the archive is harmed: the same front can
    // still save in the next step.
    EXPECT_EQ(cvtest::errorCode([&] { front->saveFile(context.get(), 1); }), ZT_E_BAD_ARGUMENT);
    // A writer that does not read its archive back: no reader.
    EXPECT_EQ(front->saveFile(context.get(), 0), nullptr);
    EXPECT_TRUE(cvtest::fileExists(archivePath));

    // The reader a writer hands back comes wrapped for extraction to disk.
    ZtPtr<CreateArchiveFile> second = makeFront();
    // makeFront has just replaced `writer`, so the reader set below belongs to the second front's
    // writer. It has to be set before saveFile asks for it.
    ZtPtr<cvtest::ScriptedArchiveReader> reader = cvtest::ScriptedArchiveReader::create(
        {cvtest::scriptedFile(L"a.txt", "a")}, 0, ZT_ARCHIVE_ZIP);
    writer->setSaveResult(reader.get());
    ZtPtr<ZtExtractArchiveFile> file = second->saveFile(context.get(), 0);
    ASSERT_NE(file, nullptr);
    // The wrapper hands out the very reader it was given for this id, not a copy, and findItem on
    // the wrapper finds that reader's entry.
    EXPECT_EQ(file->getInterface(ZT_IID_EXTRACT_ARCHIVE),
              static_cast<ZtObject*>(static_cast<ZtExtractArchive*>(reader.get())));
    EXPECT_NE(file->findItem(L"a.txt", ZT_QUERY_ALL), nullptr);
}

}  // namespace

}  // namespace create_archive_file_test
}  // namespace
