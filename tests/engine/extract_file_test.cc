/*
 * Runs the extraction engine over small scripted archives and checks what it leaves on disk. A
 * test builds entries, wraps them in a reader, sets the fixture's options and filter listener,
 * extracts into the target folder, then compares files, modes, dates and links with what was
 * expected, along with the results that the progress listener recorded. Two tables drive the
 * overwrite and failure cases, and parameterised suites repeat their tests with different archive
 * flags, so that several ways of walking an archive must give the same outcome. Options, context,
 * recorded lines and target folder persist within a test, so a loop has to reset what an earlier
 * round could leave behind.
 */
#include "engine/extract_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <set>

#include "api/zt_item_filter.h"
#include "engine/extraction_fixture.h"
#include "support/tree_snapshot.h"

namespace {
namespace extract_file_test {
namespace {

using cvtest::ExtractionTest;
using cvtest::ScriptedArchiveReader;
using cvtest::ScriptedEntry;

// Seconds since the epoch, used as the modification date of dated items. Existing files are dated
// 100 seconds to either side of it, far enough apart that rounding in a file system cannot make
// two of the dates equal.
constexpr i64 kItemDate = 1000000000;

// ---- The overwrite x process mode x target state matrix -----------------------------------------

enum class Existing { Missing, Older, Same, Newer, ReadOnly };

// One case of the matrix: the settings and the file already there, followed by what must be true
// afterwards. When `renamed` is set, `file` still describes "f" itself, so a renamed item over an
// older file expects "old" in "f" and "new" under the other name.
struct MatrixRow {
    const char* what;
    ZT_OVERWRITE overwrite;
    ZT_PROCESS_MODE mode;
    Existing existing;
    // An empty optional and an answer of 0 are different cases: without a value no listener is
    // installed at all, while 0 is a real answer meaning replace.
    std::optional<u32> answer;  // the filter listener's onReplaceItem answer; none: no listener
    const wchar_t* newName;     // with answer 0
    u32 result;                 // the item's result (phase 13)
    const char* file;           // "f" afterwards: "new", "old" or "" (absent)
    const char* renamed;        // where the new data went instead, or null
    // The default lets the rows leave this last member out; the one row that needs it has an item
    // that fails under a name the listener supplied.
    const char* reportedAs = nullptr;  // the name the result is reported under, when not renamed
};

// clang-format off
const MatrixRow kMatrix[] = {
    {"never, missing", ZT_OVERWRITE_NEVER, ZT_PROCESS_ALL, Existing::Missing, {}, nullptr, 0, "new", nullptr},
    {"never, older", ZT_OVERWRITE_NEVER, ZT_PROCESS_ALL, Existing::Older, {}, nullptr, 13, "old", nullptr},
    {"never, newer", ZT_OVERWRITE_NEVER, ZT_PROCESS_ALL, Existing::Newer, {}, nullptr, 13, "old", nullptr},
    {"never (1), older", ZT_OVERWRITE_NEVER2, ZT_PROCESS_ALL, Existing::Older, {}, nullptr, 13, "old", nullptr},
    {"always, older", ZT_OVERWRITE_ALWAYS, ZT_PROCESS_ALL, Existing::Older, {}, nullptr, 0, "new", nullptr},
    {"always, newer", ZT_OVERWRITE_ALWAYS, ZT_PROCESS_ALL, Existing::Newer, {}, nullptr, 0, "new", nullptr},
    {"always, read-only", ZT_OVERWRITE_ALWAYS, ZT_PROCESS_ALL, Existing::ReadOnly, {}, nullptr, 0, "new", nullptr},
    {"always (2), older", ZT_OVERWRITE_ALWAYS2, ZT_PROCESS_ALL, Existing::Older, {}, nullptr, 0, "new", nullptr},
    {"always, with a listener", ZT_OVERWRITE_ALWAYS, ZT_PROCESS_ALL, Existing::Older, 1, nullptr, 0, "new", nullptr},
    {"prompt, missing", ZT_OVERWRITE_ASK, ZT_PROCESS_ALL, Existing::Missing, 1, nullptr, 0, "new", nullptr},
    {"prompt, nobody to ask", ZT_OVERWRITE_ASK, ZT_PROCESS_ALL, Existing::Older, {}, nullptr, 13, "old", nullptr},
    {"prompt, replace", ZT_OVERWRITE_ASK, ZT_PROCESS_ALL, Existing::Older, 0, nullptr, 0, "new", nullptr},
    {"prompt, new name", ZT_OVERWRITE_ASK, ZT_PROCESS_ALL, Existing::Older, 0, L"g", 0, "old", "g"},
    {"prompt, number", ZT_OVERWRITE_ASK, ZT_PROCESS_ALL, Existing::Older, 17, nullptr, 0, "old", "f(1)"},
    {"prompt, skip", ZT_OVERWRITE_ASK, ZT_PROCESS_ALL, Existing::Older, 1, nullptr, 13, "old", nullptr},
    {"prompt, cancel", ZT_OVERWRITE_ASK, ZT_PROCESS_ALL, Existing::Older, 4, nullptr, 4, "old", nullptr},
    {"prompt, name outside", ZT_OVERWRITE_ASK, ZT_PROCESS_ALL, Existing::Older, 0, L"../escape", 104, "old", nullptr, "../escape"},
    {"increment, nobody to ask", ZT_OVERWRITE_NUMBER, ZT_PROCESS_ALL, Existing::Older, {}, nullptr, 0, "old", "f(1)"},
    {"increment, missing", ZT_OVERWRITE_NUMBER, ZT_PROCESS_ALL, Existing::Missing, {}, nullptr, 0, "new", nullptr},
    {"increment, asked", ZT_OVERWRITE_NUMBER, ZT_PROCESS_ALL, Existing::Older, 17, nullptr, 0, "old", "f(1)"},
    {"freshen, missing", ZT_OVERWRITE_ASK, ZT_PROCESS_EXISTING, Existing::Missing, {}, nullptr, 12, "", nullptr},
    {"freshen, older", ZT_OVERWRITE_ASK, ZT_PROCESS_EXISTING, Existing::Older, {}, nullptr, 0, "new", nullptr},
    {"freshen, same date", ZT_OVERWRITE_ASK, ZT_PROCESS_EXISTING, Existing::Same, {}, nullptr, 15, "old", nullptr},
    {"freshen, newer", ZT_OVERWRITE_ASK, ZT_PROCESS_EXISTING, Existing::Newer, {}, nullptr, 14, "old", nullptr},
    {"update, missing", ZT_OVERWRITE_ASK, ZT_PROCESS_NEWER, Existing::Missing, {}, nullptr, 0, "new", nullptr},
    {"update, older", ZT_OVERWRITE_ASK, ZT_PROCESS_NEWER, Existing::Older, {}, nullptr, 0, "new", nullptr},
    {"update, same date", ZT_OVERWRITE_ASK, ZT_PROCESS_NEWER, Existing::Same, {}, nullptr, 15, "old", nullptr},
    {"update, newer", ZT_OVERWRITE_ASK, ZT_PROCESS_NEWER, Existing::Newer, {}, nullptr, 14, "old", nullptr},
    {"update never, older", ZT_OVERWRITE_NEVER, ZT_PROCESS_NEWER, Existing::Older, {}, nullptr, 0, "new", nullptr},
};
// clang-format on

class OverwriteMatrix : public ExtractionTest, public ::testing::WithParamInterface<u32> {};

// Each row works in a fresh folder of its own below the target, so no row sees another's files and
// the final listing can be compared exactly. The item is always "f" with the content "new", and a
// file that was there before holds "old", so the content alone tells which one survived.
TEST_P(OverwriteMatrix, EachRow) {
    u32 archiveFlags = GetParam();
    for (const MatrixRow& row : kMatrix) {
        SCOPED_TRACE(row.what);
        // mkdtemp overwrites the six X characters in place, which is why the string must be
        // writable and why its final value is read only after the call.
        std::string folder = target + "/rowXXXXXX";
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        // Strips the target and the slash after it: with target "/t" and folder "/t/rowab12cd"
        // this gives "rowab12cd", the path the archive entry and the reported result both start
        // with.
        std::string name = folder.substr(target.size() + 1);
        switch (row.existing) {
            case Existing::Missing: break;
            // 100 seconds before the item's date, so 999999900 against 1000000000; the freshen and
            // update modes replace this file.
            case Existing::Older: cvtest::writeDated(folder + "/f", "old", kItemDate - 100); break;
            // Exactly the item's date: freshen and update must leave it and report 15, not the 14
            // of a newer file.
            case Existing::Same: cvtest::writeDated(folder + "/f", "old", kItemDate); break;
            case Existing::Newer: cvtest::writeDated(folder + "/f", "old", kItemDate + 100); break;
            case Existing::ReadOnly:
                // The content goes in before the mode is changed, since a user other than root
                // could not open the file for writing afterwards.
                cvtest::writeDated(folder + "/f", "old", kItemDate - 100);
                ::chmod((folder + "/f").c_str(), 0444);
                break;
        }
        auto reader = ScriptedArchiveReader::create(
            {cvtest::scriptedFile(cvtest::wide(name + "/f").toWString(), "new", 0644, kItemDate)},
            archiveFlags);
        // Stays null for rows without an answer, which is how the "nobody to ask" cases are made.
        ZtPtr<cvtest::ScriptedFilterListener> asker;
        // Tests whether an answer is present, not its value, so the rows that answer 0 get a
        // listener as well.
        if (row.answer) {
            asker = ztNew<cvtest::ScriptedFilterListener>();
            asker->replaceAnswer = *row.answer;
            // The new name is handed over as a full path inside the row's folder, not as a bare
            // name.
            if (row.newName)
                asker->renameTo =
                    std::wstring(cvtest::wide(folder).toWString()) + L"/" + row.newName;
        }
        // Done for every row, null included, so that the listener of the previous row is not asked
        // again.
        context->setFilterListener(asker.get());
        options->setOverwrite(row.overwrite);
        options->setProcessMode(row.mode);
        // Keeps the lines printed when the result check fails to those of the current row.
        listener->lines.clear();
        u32 thrown = cvtest::errorCode([&] { extractAll(reader.get()); });
        // A skipped, refused or filtered item is reported but does not end the set. Of the results
        // in the table only 4, the cancel, reaches the caller as an error; a row with 13 or 104
        // expects no error here.
        EXPECT_EQ(thrown, row.result == 4 ? 4u : 0u);
        // The result is looked up under the name the item ended up with: "g" for the new name
        // answer, "f(1)" for a number, "../escape" where the supplied name was turned down, and
        // otherwise "f".
        std::string reported = name + "/" +
                               (row.renamed      ? row.renamed
                                : row.reportedAs ? row.reportedAs
                                                 : "f");
        EXPECT_EQ(resultOf(reported), std::to_string(row.result))
            << ::testing::PrintToString(listener->lines);
        // A missing file reads as "" here, and so would an empty one; the listing further down
        // tells the two apart, because it expects no "f" at all when the row says "".
        EXPECT_EQ(cvtest::fileExists(folder + "/f") ? cvtest::readFile(folder + "/f") : "",
                  row.file);
        if (row.renamed) {
            EXPECT_EQ(cvtest::readFile(folder + "/" + row.renamed), "new");
        }
        // Nothing else appeared beside it: no temporary file, no stray copy.
        std::string listing;
        // The snapshot has an entry "." for the folder itself, which is left out so that only its
        // contents are compared.
        for (const auto& [entry, description] : cvtest::snapshotTree(folder))
            if (entry != ".") listing += entry + " ";
        std::string expected;
        // "f" is put first because it sorts before both names a row can rename to, "f(1)" and "g".
        // For the number answer the expected text is "f f(1) ".
        if (*row.file) expected += "f ";
        if (row.renamed) expected += std::string(row.renamed) + " ";
        EXPECT_EQ(listing, expected);
        // Looks at rows where a question had to be put: a file was there, the answer was not 0 and
        // the overwrite mode was not "always". The row "always, with a listener" shows why that
        // mode is left out: its answer is 1, skip, and yet the new data must be written.
        if (row.answer && *row.answer != 0 && row.existing != Existing::Missing &&
            row.overwrite != ZT_OVERWRITE_ALWAYS) {
            ASSERT_FALSE(asker->asked.empty());
            // The question names the file that is in the way, by its full path, even when the
            // answer then sends the data to another name such as "f(1)".
            EXPECT_EQ(asker->asked.back(), folder + "/f");
        }
    }
    // The name outside the target made nothing there.
    EXPECT_FALSE(cvtest::fileExists(tmp.file("escape")));
}

// Runs the whole matrix twice, with no archive flags and with the solid flag; the expected values
// are shared, so both walks have to agree on every row.
INSTANTIATE_TEST_SUITE_P(Strategies, OverwriteMatrix, ::testing::Values(0u, u32{ZT_ARCHIVE_SOLID}),
                         [](const ::testing::TestParamInfo<u32>& info) {
                             // The returned text becomes part of the test's name, so it must be
                             // unique among the parameters and made of characters a test name
                             // allows.
                             return std::string(info.param ? "Solid" : "Normal");
                         });

// With "r.txt" and "r(1).txt" both taken, the first free name is "r(2).txt". The number goes
// before the extension, and the result is reported under the numbered name rather than the stored
// one.
TEST_F(ExtractionTest, IncrementTakesTheNextFreeNumber) {
    cvtest::writeFile(in("r.txt"), "0");
    cvtest::writeFile(in("r(1).txt"), "1");
    options->setOverwrite(ZT_OVERWRITE_NUMBER);
    auto reader = ScriptedArchiveReader::create({cvtest::scriptedFile(L"r.txt", "2")});
    EXPECT_EQ(extractAll(reader.get()), 1u);
    EXPECT_EQ(cvtest::readFile(in("r(2).txt")), "2");
    EXPECT_EQ(resultOf("r(2).txt"), "0");
}

// ---- Folders, dates, modes and owners ----------------------------------------------------------

class StrategyTest : public ExtractionTest, public ::testing::WithParamInterface<u32> {};

// A folder with mode 0555 does not let an ordinary user create entries in it, and creating one
// moves the folder's modification time on. Both mode and date therefore have to wait until
// everything below is written, and "ro" has to wait for "ro/sub" too.
TEST_P(StrategyTest, AReadOnlyFolderExtractsWithItsContents) {
    // The four dates lie one second apart, so a date put on the wrong item is noticed. The folders
    // come first, which is the order that would go wrong if their modes were set at once.
    auto reader =
        ScriptedArchiveReader::create({cvtest::scriptedFolder(L"ro", 0555, kItemDate),
                                       cvtest::scriptedFolder(L"ro/sub", 0555, kItemDate + 1),
                                       cvtest::scriptedFile(L"ro/a", "a", 0444, kItemDate + 2),
                                       cvtest::scriptedFile(L"ro/sub/b", "b", 0644, kItemDate + 3)},
                                      GetParam());
    options->setOverwrite(ZT_OVERWRITE_ALWAYS);
    EXPECT_EQ(extractAll(reader.get()), 4u);
    EXPECT_EQ(cvtest::readFile(in("ro/a")), "a");
    EXPECT_EQ(cvtest::readFile(in("ro/sub/b")), "b");
    // The folders got their modes and dates after their contents were written.
    for (auto [name, date] : {std::pair{"ro", kItemDate}, std::pair{"ro/sub", kItemDate + 1}}) {
        struct stat st = cvtest::lstatOf(in(name));
        // 07777 keeps the set-id and sticky bits in the comparison, so an extra bit beyond 0555
        // would fail as well.
        EXPECT_EQ(st.st_mode & 07777, 0555u) << name;
        EXPECT_EQ(st.st_mtime, date) << name;
    }
    EXPECT_EQ(cvtest::lstatOf(in("ro/a")).st_mtime, kItemDate + 2);
    EXPECT_EQ(cvtest::lstatOf(in("ro/sub/b")).st_mtime, kItemDate + 3);
    ::chmod(in("ro/sub").c_str(), 0755);
    ::chmod(in("ro").c_str(), 0755);
}

// Covers three sources of a mode: one stored by Unix, DOS attributes alone, and DOS attributes
// with the read-only bit. The last two depend on the process umask, so the test fixes it during
// the extraction.
TEST_P(StrategyTest, DatesAndModesAsStatShowsThem) {
    ScriptedEntry file = cvtest::scriptedFile(L"f", "data", 0640, kItemDate);
    // Differs from the modification date, so that the two times cannot be swapped unnoticed.
    file.accessed = kItemDate + 50;
    ScriptedEntry dos = cvtest::scriptedFile(L"dos", "d");
    dos.attributes = 0x20;  // DOS archive bit only: no Unix mode stored
    ScriptedEntry dosReadOnly = cvtest::scriptedFile(L"dosro", "d");
    // The archive bit 0x20 together with the DOS read-only bit 0x01.
    dosReadOnly.attributes = 0x21;
    auto reader = ScriptedArchiveReader::create({file, dos, dosReadOnly}, GetParam());
    // The umask belongs to the whole process, so the old value is kept and put back right after
    // the extraction for the tests that follow.
    mode_t mask = ::umask(022);
    extractAll(reader.get());
    ::umask(mask);
    struct stat st = cvtest::lstatOf(in("f"));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, kItemDate);
    // Nothing has read the file up to this point; reading it could move the access time on and
    // spoil the comparison.
    EXPECT_EQ(st.st_atime, kItemDate + 50);
    // Without a stored Unix mode the file gets the usual one for new files: 0666 with the bits of
    // umask 022 taken away is 0644.
    EXPECT_EQ(cvtest::lstatOf(in("dos")).st_mode & 07777, 0644u);
    // The read-only bit removes the write permissions from that default: 0644 without the owner's
    // 0200 is 0444.
    EXPECT_EQ(cvtest::lstatOf(in("dosro")).st_mode & 07777, 0444u);
}

// The same owner and group are stored in two items, one extracted with the restore options and one
// without. The second must belong to the running process, which shows that stored owners are
// ignored unless asked for.
TEST_P(StrategyTest, OwnersOnlyWithTheOptions) {
    // Giving a file to another user takes root's rights, so for anyone else there is nothing to
    // compare.
    if (::geteuid() != 0) GTEST_SKIP() << "owners can only be given as root";
    ScriptedEntry owned = cvtest::scriptedFile(L"owned", "x");
    owned.user = 1234;
    owned.group = 5678;
    // Copied after the owner was set, so this item carries 1234 and 5678 too and differs only in
    // its name.
    ScriptedEntry plain = owned;
    plain.name = L"plain";
    auto reader = ScriptedArchiveReader::create({owned}, GetParam());
    // The new bits are or'ed into the current flags, which leaves the other options of the fixture
    // as they are.
    options->setOptionFlags(options->getOptionFlags() | ZT_IOPT_RESTORE_OWNER |
                            ZT_IOPT_RESTORE_GROUP);
    extractAll(reader.get());
    struct stat st = cvtest::lstatOf(in("owned"));
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    options->setOptionFlags(options->getOptionFlags() &
                            ~(ZT_IOPT_RESTORE_OWNER | ZT_IOPT_RESTORE_GROUP));
    auto other = ScriptedArchiveReader::create({plain}, GetParam());
    extractAll(other.get());
    st = cvtest::lstatOf(in("plain"));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_gid, ::getegid());
}

// The entry is marked as text, and each "\n" becomes "\r\n" while writing: 8 stored bytes turn
// into 10 on disk. The size of the written file may therefore differ from the size of the data in
// the archive.
TEST_P(StrategyTest, LineEndsAreTranslatedOnTheWayToDisk) {
    cvtest::ScriptedEntry text = cvtest::scriptedFile(L"t.txt", "one\ntwo\n");
    text.extraFlags = ZT_ITEM_TEXT;
    auto reader = ScriptedArchiveReader::create({text}, GetParam());
    options->setEOLMode(ZT_EOL_CRLF);
    extractAll(reader.get());
    EXPECT_EQ(cvtest::readFile(in("t.txt")), "one\r\ntwo\r\n");
}

// With no date selected the file keeps the time at which it was written. The check takes anything
// later than 1100000000 as "now", so it relies on the clock of the machine being set sensibly.
TEST_P(StrategyTest, TimeMaskZeroLeavesTheSystemDates) {
    auto reader = ScriptedArchiveReader::create({cvtest::scriptedFile(L"f", "x", 0644, kItemDate)},
                                                GetParam());
    options->setTimeMask(0);
    extractAll(reader.get());
    EXPECT_GT(cvtest::lstatOf(in("f")).st_mtime, kItemDate + 100000000);
}

// ---- Failed items
// --------------------------------------------------------------------------------

struct FailureRow {
    const char* what;
    // 0 means that the data stream does not fail.
    u32 dataFailure;    // thrown by the data stream after 3 bytes
    // 0 means that the check passes; otherwise the complete data has already been copied when this
    // code is raised.
    u32 verifyFailure;  // thrown by the reader's check after the copy
    bool existing;      // an older "f" is there and may be replaced
    u32 result;
    const char* file;  // what "f" holds afterwards ("" absent)
    bool ends;         // the set ends with the code
};

// Three outcomes are told apart. A failed check leaves nothing of the new data, a decoder error
// keeps the part already decoded unless that would cost an existing file, and an error while
// writing leaves nothing new and can end the set. "new" is the first 3 bytes of "new data", not
// the full content.
const FailureRow kFailures[] = {
    {"CRC", 0, 1002, false, 1002, "", false},
    {"authentication", 0, 1107, false, 1107, "", false},
    {"CRC over an existing file", 0, 1002, true, 1002, "old", false},
    {"decoder error keeps what it got", 402, 0, false, 402, "new", false},
    {"truncated input keeps what it got", 405, 0, false, 405, "new", false},
    {"decoder error never costs the old file", 402, 0, true, 402, "old", false},
    {"disk full ends the set", 310, 0, false, 310, "", true},
    {"short write ends the set", 202, 0, true, 202, "old", true},
};

// Each row extracts a failing "f" followed by a good "later"; whether "later" arrives shows if the
// walk went on. The file "f" is judged by its content, since some rows keep a partial file and
// others must keep the old one.
TEST_P(StrategyTest, AFailedItemLeavesNoFileUnderItsName) {
    for (const FailureRow& row : kFailures) {
        SCOPED_TRACE(row.what);
        ::unlink(in("f").c_str());
        // The overwrite mode used below allows this file to be replaced, so when "old" survives it
        // is because of the failure and not because of the mode.
        if (row.existing) cvtest::writeDated(in("f"), "old", kItemDate - 100);
        ScriptedEntry entry = cvtest::scriptedFile(L"f", "new data", 0644, kItemDate);
        entry.dataFailure = row.dataFailure;
        // Set for every row, but it matters only where `dataFailure` is not 0.
        entry.failAfter = 3;
        entry.verifyFailure = row.verifyFailure;
        auto reader = ScriptedArchiveReader::create(
            {entry, cvtest::scriptedFile(L"later", "after")}, GetParam());
        options->setOverwrite(ZT_OVERWRITE_ALWAYS);
        // Both rounds and rows use the same names, so lines from an earlier row must not be taken
        // for this one's result.
        listener->lines.clear();
        ::unlink(in("later").c_str());
        u32 thrown = cvtest::errorCode([&] { extractAll(reader.get()); });
        // Only cancel ends a solid walk; the normal strategy ends on the ending codes.
        bool ended = row.ends && GetParam() == 0;
        // For the disk full row the normal walk throws 310, while the sequential one returns
        // without an error; the item's own result is 310 either way.
        EXPECT_EQ(thrown, ended ? row.result : 0u);
        EXPECT_EQ(resultOf("f"), std::to_string(row.result));
        EXPECT_EQ(cvtest::fileExists(in("f")) ? cvtest::readFile(in("f")) : "", row.file);
        // "later" must be there exactly when the set was not ended.
        EXPECT_EQ(cvtest::fileExists(in("later")), !ended);
        // ls -A lists names that begin with a dot, and grep counts those starting with ".Zt". None
        // may be left, whichever way the item failed. Only the printed count matters, as grep also
        // reports failure through its exit status when it counts 0.
        EXPECT_EQ(cvtest::runShell("ls -A '" + target + "' | grep -c '^\\.Zt'").out, "0\n");
    }
}

// Testing goes through the same walk but leaves the target empty, and its progress comes under
// phases with an extra flag, so a listener can tell a test from an extraction.
TEST_P(StrategyTest, TestModeWritesNothingAndReportsTheTestPhases) {
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFolder(L"d"), cvtest::scriptedFile(L"d/a", "aa"),
         cvtest::scriptedSymlink(L"l", L"d/a")},
        GetParam());
    EXPECT_EQ(extractAll(reader.get(), ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE | ZT_EXTRACT_TEST),
              3u);
    // With -A even hidden names would show up, so empty output means nothing at all was created.
    EXPECT_EQ(cvtest::runShell("ls -A '" + target + "'").out, "");
    // The folder has no data and is not read; the link is, although no link is made.
    EXPECT_EQ(reader->reads(), (std::vector<std::wstring>{L"d/a", L"l"}));
    EXPECT_EQ(listener->phase(ZT_PROGRESS_EXTRACT_ITEM), std::vector<std::string>{});
    // The folder, the file and the link each end one item, the folder included even though it is
    // not read.
    EXPECT_EQ(listener->ends(ZT_PROGRESS_EXTRACT_ITEM | ZT_PROGRESS_EXTRACT_FLAG).size(), 3u);
    // A recorded line holds B or E for begin or end, the phase as a decimal number, the path and
    // the result. 65548 is 65536 + 12, the set's phase with the test flag added.
    EXPECT_EQ(listener->ends(ZT_PROGRESS_EXTRACT_SET | ZT_PROGRESS_EXTRACT_FLAG),
              std::vector<std::string>{"E65548 " + target + " 0"});
}

// Every test of this suite runs once without flags and once with the sequential flag.
INSTANTIATE_TEST_SUITE_P(Strategies, StrategyTest,
                         ::testing::Values(0u, u32{ZT_ARCHIVE_SEQUENTIAL}),
                         [](const ::testing::TestParamInfo<u32>& info) {
                             return std::string(info.param ? "Sequential" : "Normal");
                         });

// ---- Links
// ---------------------------------------------------------------------------------------

struct stat statOf(const std::string& path) {
    // Zeroed first, so a path that cannot be read gives a link count of 0, which matches neither 1
    // nor 2. Unlike lstat, stat follows symbolic links. Two missing paths would give equal inode
    // numbers, so callers read the file as well before trusting such a match.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

// Extracts a file and a hard link to it one item at a time, in both orders. When the link comes
// first its target is not on disk yet, and still the two names must end up as one file.
TEST_F(ExtractionTest, HardLinksBecomeHardLinksInEitherOrder) {
    for (bool linkFirst : {false, true}) {
        SCOPED_TRACE(linkFirst ? "link first" : "target first");
        // A subfolder for each order keeps the second round clear of the first round's files.
        std::string sub = linkFirst ? "b" : "a";
        std::vector<ScriptedEntry> entries = {
            cvtest::scriptedFile(cvtest::wide(sub + "/data").toWString(), "shared"),
            cvtest::scriptedHardLink(cvtest::wide(sub + "/link").toWString(),
                                     cvtest::wide(sub + "/data").toWString())};
        if (linkFirst) std::swap(entries[0], entries[1]);
        auto reader = ScriptedArchiveReader::create(entries);
        // A set walks a folder's entries by name: "data" before "link"; one call per item shows
        // the order of the entries.
        auto archive = ExtractArchiveFile::create(reader.get());
        const wchar_t* order[2] = {L"data", L"link"};
        // Only the order of the calls matters for what is extracted first; swapping it together
        // with the entries keeps the two the same.
        if (linkFirst) std::swap(order[0], order[1]);
        for (const wchar_t* name : order) {
            ZtString path = cvtest::wide(sub + "/");
            path.append(name);
            // Both calls go through the same archive object and context, so the second can build
            // on what the first one did.
            archive->extractFile(context.get(), reader->item(path.c_str()),
                                 cvtest::wide(target).c_str(), nullptr, options.get(), nullptr,
                                 ZT_EXTRACT_USE_PATHS);
        }
        EXPECT_EQ(cvtest::readFile(in(sub + "/data")), "shared");
        EXPECT_EQ(cvtest::readFile(in(sub + "/link")), "shared");
        // Equal contents would also be true of two copies; the shared inode and the link count of
        // 2 show that it is one file.
        EXPECT_EQ(statOf(in(sub + "/data")).st_ino, statOf(in(sub + "/link")).st_ino);
        EXPECT_EQ(statOf(in(sub + "/data")).st_nlink, 2u);
    }
}

// With this option a hard link is written out as a file of its own: equal content, but a link
// count of 1 for both names.
TEST_F(ExtractionTest, FollowingHardLinksWritesSeparateCopies) {
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFile(L"data", "shared"), cvtest::scriptedHardLink(L"link", L"data")});
    options->setOptionFlags(options->getOptionFlags() | ZT_IOPT_HARD_LINKS);
    EXPECT_EQ(extractAll(reader.get()), 2u);
    EXPECT_EQ(cvtest::readFile(in("link")), "shared");
    EXPECT_EQ(statOf(in("data")).st_nlink, 1u);
    EXPECT_EQ(statOf(in("link")).st_nlink, 1u);
}

// The link stands after its target in both archives. Walking the archive in sequence must still
// give one shared file and not a second copy.
TEST_F(ExtractionTest, HardLinksWithoutAContextAndInASequentialArchive) {
    for (u32 flags : {0u, u32{ZT_ARCHIVE_SEQUENTIAL}}) {
        std::string sub = flags ? "seq" : "plain";
        auto reader = ScriptedArchiveReader::create(
            {cvtest::scriptedFile(cvtest::wide(sub + "/data").toWString(), "shared"),
             cvtest::scriptedHardLink(cvtest::wide(sub + "/link").toWString(),
                                      cvtest::wide(sub + "/data").toWString())},
            flags);
        extractAll(reader.get(), ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, flags != 0);
        EXPECT_EQ(cvtest::readFile(in(sub + "/link")), "shared") << sub;
        EXPECT_EQ(statOf(in(sub + "/data")).st_ino, statOf(in(sub + "/link")).st_ino) << sub;
    }
}

// With links followed, a link to a file becomes a regular file holding the target's content. The
// link "loop/self" leads to the folder that contains "loop", so copying what it points to would
// never end; it is treated like a link to nothing.
TEST_F(ExtractionTest, FollowedSymbolicLinks) {
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFile(L"real", "content"), cvtest::scriptedSymlink(L"tofile", L"real"),
         cvtest::scriptedFolder(L"loop"), cvtest::scriptedSymlink(L"loop/self", L".."),
         cvtest::scriptedSymlink(L"gone", L"missing")});
    options->setOptionFlags(options->getOptionFlags() | ZT_IOPT_FOLLOW_LINKS);
    extractAll(reader.get());
    // lstat does not follow links, so this shows that the name itself is a regular file and not a
    // link to one.
    struct stat st = cvtest::lstatOf(in("tofile"));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(cvtest::readFile(in("tofile")), "content");
    // A link to its own parent folder and a link to nothing: phase 39, result 5, nothing written.
    EXPECT_EQ(listener->phase(ZT_PROGRESS_LINK_TARGET_MISSING),
              (std::vector<std::string>{"B39 - 0", "E39 - 5", "B39 - 0", "E39 - 5"}));
    // A mode of 0 means that there is nothing under the name, since an existing file has type bits
    // in its mode.
    EXPECT_EQ(cvtest::lstatOf(in("loop/self")).st_mode, 0u);
    EXPECT_EQ(cvtest::lstatOf(in("gone")).st_mode, 0u);
}

// "b/c" leads to "d", whose "e" leads back to "b". Following them yields "b/c/f" and then has to
// stop somewhere; the test asks only that a link on the way is reported as missing, not at which
// depth.
TEST_F(ExtractionTest, FollowedLinksBetweenFoldersEndInsteadOfLooping) {
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFolder(L"b"), cvtest::scriptedSymlink(L"b/c", L"../d"),
         cvtest::scriptedFolder(L"d"), cvtest::scriptedSymlink(L"d/e", L"../b"),
         cvtest::scriptedFile(L"d/f", "f")});
    options->setOptionFlags(options->getOptionFlags() | ZT_IOPT_FOLLOW_LINKS);
    extractAll(reader.get());
    EXPECT_EQ(cvtest::readFile(in("b/c/f")), "f");
    EXPECT_FALSE(listener->phase(ZT_PROGRESS_LINK_TARGET_MISSING).empty());
}

// The link is the first entry, yet its target is in place at the end. The count of 3 is the link,
// the file and the folder "dir", which no entry names but the file's path implies.
TEST_F(ExtractionTest, SymbolicLinksAreMadeAfterTheFiles) {
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedSymlink(L"link", L"dir/file"), cvtest::scriptedFile(L"dir/file", "x")});
    EXPECT_EQ(extractAll(reader.get()), 3u);
    // readlink adds no terminating zero, so the buffer starts out zeroed and is longer than the 8
    // characters expected.
    char text[64] = {};
    ASSERT_GT(::readlink(in("link").c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, "dir/file");
    EXPECT_EQ(cvtest::readFile(in("link")), "x");
}

// The target comes from the item's data and so needs checking before a link is made from it.
// Absolute paths, paths that climb out, empty ones, ones with a zero byte and ones that are too
// long are refused one by one, without ending the set.
TEST_F(ExtractionTest, ALinkWithoutATargetRecordTakesItsDataUnderTheSameRules) {
    // The link type in the mode bits, the target as the entry's data (how ZIP keeps links).
    auto dataLink = [](std::wstring name, std::string data) {
        ScriptedEntry entry = cvtest::scriptedFile(std::move(name), std::move(data));
        // The upper 16 bits of the attributes hold the Unix mode, so the file type S_IFLNK is
        // shifted there along with the permissions.
        entry.attributes = (S_IFLNK | 0777u) << 16;
        return entry;
    };
    // "nul" is given its length because the zero byte would otherwise cut the string to "a".
    // PATH_MAX counts the terminating zero, so PATH_MAX - 1 characters is the longest target that
    // fits and PATH_MAX is one too many.
    auto reader = ScriptedArchiveReader::create({
        cvtest::scriptedFile(L"dir/file", "x"),
        dataLink(L"good", "dir/file"),
        dataLink(L"dangling", "missing"),
        dataLink(L"abs", "/etc"),
        dataLink(L"climbs", "../outside"),
        dataLink(L"empty", ""),
        dataLink(L"nul", std::string("a\0b", 3)),
        dataLink(L"long", std::string(PATH_MAX, 'a')),
        dataLink(L"longest", std::string(PATH_MAX - 1, 'a')),
    });
    // The five are "dir/file", its implied folder "dir", "good", "dangling" and "longest"; the
    // five refused links are not counted.
    EXPECT_EQ(extractAll(reader.get()), 5u);
    char text[PATH_MAX + 1] = {};
    ASSERT_GT(::readlink(in("good").c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, "dir/file");
    EXPECT_EQ(cvtest::readFile(in("good")), "x");
    // A target that does not exist is no reason to refuse: the link is made and points nowhere.
    EXPECT_EQ(resultOf("dangling"), "0");
    EXPECT_TRUE(S_ISLNK(cvtest::lstatOf(in("dangling")).st_mode));
    EXPECT_EQ(resultOf("longest"), "0");
    EXPECT_EQ(::readlink(in("longest").c_str(), text, sizeof text), PATH_MAX - 1);
    // Refused, each on its own: leaving the folder, not a path, too long for one.
    for (const char* refused : {"abs", "climbs", "empty", "nul", "long"}) {
        EXPECT_EQ(resultOf(refused), "312") << refused;
        EXPECT_EQ(cvtest::lstatOf(in(refused)).st_mode, 0u) << refused;
    }
    // Tested, the data is only checked.
    listener->lines.clear();
    // Starts again from an empty folder, so that a link found afterwards could only have come from
    // the test run.
    std::filesystem::remove_all(target);
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    extractAll(reader.get(), ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE | ZT_EXTRACT_TEST);
    EXPECT_EQ(cvtest::lstatOf(in("good")).st_mode, 0u);
    // The same item gave 312 when extracted. The rules about targets apply where a link would be
    // made, and testing makes none.
    EXPECT_EQ(resultOf("abs"), "0");
}

// ---- Special files and alternate streams --------------------------------------------------------

TEST_F(ExtractionTest, DataGoesIntoAnExistingFifoOnlyWhenAsked) {
    ASSERT_EQ(::mkfifo(in("pipe").c_str(), 0600), 0);
    // Opening a FIFO for reading without O_NONBLOCK would wait for a writer. This end must stay
    // open during the extraction, because a writer without a reader would wait in turn.
    int reading = ::open(in("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reading, 0);
    struct stat before = cvtest::lstatOf(in("pipe"));
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFile(L"pipe", "into the fifo", 0644, kItemDate)});
    options->setOptionFlags(options->getOptionFlags() | ZT_IOPT_SPECIAL_DATA);
    options->setOverwrite(ZT_OVERWRITE_NEVER);  // the special file is written whatever it says
    EXPECT_EQ(extractAll(reader.get()), 1u);
    char got[32] = {};
    // "into the fifo" is 13 bytes, few enough to stay in the pipe's buffer until they are read
    // here, after the extraction has returned.
    EXPECT_EQ(::read(reading, got, sizeof got), 13);
    EXPECT_STREQ(got, "into the fifo");
    ::close(reading);
    struct stat after = cvtest::lstatOf(in("pipe"));
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
    EXPECT_EQ(after.st_mode, before.st_mode);
    // Writing into a FIFO moves its own time on; the item's date is never put on it.
    EXPECT_GE(after.st_mtime, before.st_mtime);
    EXPECT_NE(after.st_mtime, kItemDate);

    // Without the option the FIFO is an ordinary existing target.
    options->setOptionFlags(options->getOptionFlags() & ~ZT_IOPT_SPECIAL_DATA);
    // The reading end is closed by now, so the item has to replace the FIFO rather than open it
    // and write into it.
    options->setOverwrite(ZT_OVERWRITE_ALWAYS);
    auto again = ScriptedArchiveReader::create({cvtest::scriptedFile(L"pipe", "a file now")});
    extractAll(again.get());
    EXPECT_TRUE(S_ISREG(cvtest::lstatOf(in("pipe")).st_mode));
    EXPECT_EQ(cvtest::readFile(in("pipe")), "a file now");
}

// The file type comes from the mode bits in the upper half of the attributes, so an entry without
// data becomes a FIFO with the stored permissions.
TEST_F(ExtractionTest, FifosFromTheArchiveAreMade) {
    ScriptedEntry fifo = cvtest::scriptedFile(L"made", "");
    fifo.attributes = (S_IFIFO | 0640u) << 16;
    auto reader = ScriptedArchiveReader::create({fifo});
    EXPECT_EQ(extractAll(reader.get()), 1u);
    struct stat st = cvtest::lstatOf(in("made"));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The resource fork is written in both rounds, as an extended attribute of the file. The named
// stream becomes a file beside it, and only with the flag for alternate streams. The doubled "@@"
// inside the stream's name stands for one "@", so "notes@@x" is stored on disk as "notes@x".
TEST_F(ExtractionTest, AlternateStreams) {
    ScriptedEntry file = cvtest::scriptedFile(L"doc", "main", 0644, kItemDate);
    file.streams = {cvtest::scriptedFile(L"doc@@MAC@RESOURCE-FORK@rsrc", "fork bytes"),
                    cvtest::scriptedFile(L"doc@@NTFS@STREAM@notes@@x", "named"),
                    cvtest::scriptedFile(L"doc@@NTFS@ACL@", "acl")};
    for (u32 flags : {u32{ZT_EXTRACT_RESOURCE_FORK}, u32{ZT_EXTRACT_ALT_STREAMS}}) {
        SCOPED_TRACE(flags);
        ::unlink(in("doc").c_str());
        ::unlink(in("doc@@NTFS@STREAM@notes@x").c_str());
        // Both rounds report under the same names, so the first round's results are dropped.
        listener->lines.clear();
        options->setOverwrite(ZT_OVERWRITE_ALWAYS);
        auto reader = ScriptedArchiveReader::create({file});
        extractAll(reader.get(), ZT_EXTRACT_USE_PATHS | flags);
        EXPECT_EQ(cvtest::readFile(in("doc")), "main");
        char fork[32] = {};
        ssize_t n = ::getxattr(in("doc").c_str(), "user.com.apple.ResourceFork", fork, sizeof fork);
        // Some file systems have no user attributes, which is no fault of the extraction. Any
        // other error leaves n negative, and the comparison below then fails on an empty string.
        if (n < 0 && errno == ENOTSUP) GTEST_SKIP() << "no user extended attributes here";
        EXPECT_EQ(std::string(fork, n > 0 ? n : 0), "fork bytes");
        EXPECT_EQ(resultOf("doc/..namedfork/rsrc"), "0");
        bool named = flags == ZT_EXTRACT_ALT_STREAMS;
        EXPECT_EQ(cvtest::fileExists(in("doc@@NTFS@STREAM@notes@x")), named);
        if (named) {
            EXPECT_EQ(cvtest::readFile(in("doc@@NTFS@STREAM@notes@x")), "named");
        }
        // The file's own date is set again after its streams were written.
        EXPECT_EQ(cvtest::lstatOf(in("doc")).st_mtime, kItemDate);
    }
}

// The attribute has to be written before the mode: the item's mode is 0444, and an ordinary user
// cannot set a user attribute on a file without write permission.
TEST_F(ExtractionTest, FinderInformationOfAnItem) {
    // The item's Finder information face (a ZIP entry's field 0x0010) gives the 32 bytes.
    cvtest::ScriptedEntry good = cvtest::scriptedFile(L"good", "g", 0444);
    good.finderInfo = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF";
    cvtest::ScriptedEntry none = cvtest::scriptedFile(L"none", "n");
    auto reader = ScriptedArchiveReader::create({good, none});
    extractAll(reader.get());
    // Larger than the 32 bytes expected, so a value that is a few bytes too long would show in the
    // comparison.
    char info[40] = {};
    ssize_t n = ::getxattr(in("good").c_str(), "user.com.apple.FinderInfo", info, sizeof info);
    if (n < 0 && errno == ENOTSUP) GTEST_SKIP() << "no user extended attributes here";
    EXPECT_EQ(std::string(info, n > 0 ? n : 0), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF");
    EXPECT_EQ(cvtest::lstatOf(in("good")).st_mode & 0777, 0444u);  // the status came after it
    // An item without the information must not get an empty attribute either; a negative return
    // means that there is none.
    EXPECT_LT(::getxattr(in("none").c_str(), "user.com.apple.FinderInfo", info, sizeof info), 0);
}

// ---- Names, filters and refusals
// -----------------------------------------------------------------

TEST_F(ExtractionTest, NamesWithoutPathsAndInOtherCase) {
    // The case option applies to folders as well as to the file name, including "Sub", which
    // exists only as part of the file's path.
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFolder(L"Dir"), cvtest::scriptedFile(L"Dir/Sub/File.TXT", "x")});
    options->setOptionFlags(options->getOptionFlags() | ZT_IOPT_LOWER_CASE);
    extractAll(reader.get());
    EXPECT_EQ(cvtest::readFile(in("dir/sub/file.txt")), "x");
    // Takes the lower case option away in the same step, so the two opposite options are not set
    // together.
    options->setOptionFlags((options->getOptionFlags() & ~ZT_IOPT_LOWER_CASE) | ZT_IOPT_UPPER_CASE);
    auto flat = ScriptedArchiveReader::create({cvtest::scriptedFile(L"Dir/Sub/File.txt", "y")});
    extractAll(flat.get(), ZT_EXTRACT_RECURSE);  // no paths: files straight into the target
    EXPECT_EQ(cvtest::readFile(in("FILE.TXT")), "y");
    EXPECT_FALSE(cvtest::fileExists(in("DIR")));
}

// A folder whose name the case options change is asked about where it exists under the changed
// name, on the folder walk and the solid one, as an entry and implied by a file's path: the
// listener renames it, and what it holds follows.
TEST_F(ExtractionTest, AFolderInOtherCaseIsAskedAboutUnderItsChangedName) {
    for (u32 archiveFlags : {0u, u32{ZT_ARCHIVE_SOLID}}) {
        for (bool entry : {true, false}) {
            SCOPED_TRACE(std::to_string(archiveFlags) + (entry ? " entry" : " implied"));
            // The first argument after the command string becomes $0, so the path reaches the
            // shell as an argument and needs no quoting of its own. This empties the target for
            // the next of the four rounds.
            ASSERT_EQ(cvtest::run({"sh", "-c", "rm -rf \"$0\"/*", target}).status, 0);
            ASSERT_EQ(::mkdir(in("dir").c_str(), 0755), 0);
            std::vector<ScriptedEntry> entries;
            // Without this entry the folder is known only through the path of the file in it.
            if (entry) entries.push_back(cvtest::scriptedFolder(L"Dir"));
            entries.push_back(cvtest::scriptedFile(L"Dir/File.TXT", "x"));
            ZtPtr<cvtest::ScriptedFilterListener> asker(ztNew<cvtest::ScriptedFilterListener>());
            // Answers only for the changed name "dir"; an empty string means no new name. If the
            // question came with the stored name "Dir", no rename would happen and the file check
            // below would fail.
            asker->folderRename = [&](const std::string& name) {
                return name == in("dir") ? in("dir copy") : std::string();
            };
            context->setFilterListener(asker.get());
            options->setOverwrite(ZT_OVERWRITE_ASK);
            options->setOptionFlags(options->getOptionFlags() | ZT_IOPT_LOWER_CASE);
            auto reader = ScriptedArchiveReader::create(entries, archiveFlags);
            extractAll(reader.get());
            // The context outlives this round's listener, so the listener is taken off before it
            // goes out of scope.
            context->setFilterListener(nullptr);
            // Exactly one question, although the folder is met both as an entry and as the parent
            // of the file.
            EXPECT_EQ(asker->asked, std::vector<std::string>{in("dir")});
            EXPECT_EQ(cvtest::readFile(in("dir copy/file.txt")), "x");
            EXPECT_FALSE(cvtest::fileExists(in("dir/file.txt")));
        }
    }
}

// Items can be left out for different reasons, and the result tells which: 1 for a volume label,
// 16 for a name the filter excludes or the listener refuses. Neither ends the set; a cancel does.
TEST_F(ExtractionTest, RefusedAndSkippedItems) {
    ScriptedEntry label = cvtest::scriptedFile(L"label", "");
    label.attributes |= 0x08;  // a volume label
    auto reader = ScriptedArchiveReader::create(
        {label, cvtest::scriptedFile(L"keep.txt", "k"), cvtest::scriptedFile(L"drop.bin", "d")});
    auto filter = ztCreateItemFilter();
    filter->addExcludePattern(L"*.bin");
    // Calls the engine directly in order to pass an item filter.
    auto archive = ExtractArchiveFile::create(reader.get());
    EXPECT_EQ(
        archive->extractFileSet(context.get(), nullptr, cvtest::wide(target).c_str(), nullptr,
                                options.get(), filter.get(), 3, ZT_QUERY_ALL, 0, ZT_SET_DEPTH_ALL),
        1u);
    EXPECT_EQ(resultOf("label"), "1");
    EXPECT_EQ(resultOf("drop.bin"), "16");
    EXPECT_EQ(resultOf("keep.txt"), "0");

    // The listener's refusal is 16 too; its cancel ends the set.
    ZtPtr<cvtest::ScriptedFilterListener> asker(ztNew<cvtest::ScriptedFilterListener>());
    // The listener's answer 1 refuses the item and the walk goes on, so the call returns normally
    // with a count of 0.
    asker->filterAnswer = 1;
    context->setFilterListener(asker.get());
    auto other = ScriptedArchiveReader::create({cvtest::scriptedFile(L"refused", "r")});
    EXPECT_EQ(extractAll(other.get()), 0u);
    EXPECT_EQ(resultOf("refused"), "16");
    // The answer 4 ends the set, and the caller sees it as an error with the same code.
    asker->filterAnswer = 4;
    EXPECT_EQ(cvtest::errorCode([&] { extractAll(other.get()); }), 4u);
    EXPECT_FALSE(cvtest::fileExists(in("refused")));
}

// An existing folder is kept and filled, while a file standing where a folder belongs is replaced
// by the folder; the listener is asked about both.
TEST_F(ExtractionTest, AnExistingFolderIsAskedAboutAndAFileInItsWayGoes) {
    ASSERT_EQ(::mkdir(in("folder").c_str(), 0755), 0);
    cvtest::writeFile(in("blocked"), "a file where a folder goes");
    ZtPtr<cvtest::ScriptedFilterListener> asker(ztNew<cvtest::ScriptedFilterListener>());
    context->setFilterListener(asker.get());
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFolder(L"folder"), cvtest::scriptedFile(L"folder/f", "1"),
         cvtest::scriptedFolder(L"blocked"), cvtest::scriptedFile(L"blocked/g", "2")});
    options->setOverwrite(ZT_OVERWRITE_ASK);
    extractAll(reader.get());
    // "blocked" comes first although "folder" is the first entry, because the walk takes the
    // entries of a folder by name.
    EXPECT_EQ(asker->asked, (std::vector<std::string>{in("blocked"), in("folder")}));
    EXPECT_EQ(cvtest::readFile(in("folder/f")), "1");
    EXPECT_EQ(cvtest::readFile(in("blocked/g")), "2");
}

TEST_F(ExtractionTest, TheNumberAnswerForAnExistingFolderTakesTheNextNumberedName) {
    // As for a file: the folder and what it holds go under the next free numbered name, on the
    // folder walk and the solid one; the folder there is left as it was.
    for (u32 archiveFlags : {0u, u32{ZT_ARCHIVE_SOLID}}) {
        SCOPED_TRACE(archiveFlags);
        ASSERT_EQ(cvtest::run({"sh", "-c", "rm -rf \"$0\"/*", target}).status, 0);
        ASSERT_EQ(::mkdir(in("folder").c_str(), 0755), 0);
        // With "folder" and "folder(1)" both taken, the next free name is "folder(2)".
        ASSERT_EQ(::mkdir(in("folder(1)").c_str(), 0755), 0);
        ZtPtr<cvtest::ScriptedFilterListener> asker(ztNew<cvtest::ScriptedFilterListener>());
        asker->folderAnswer = ZT_REPLACE_INCREMENT;
        context->setFilterListener(asker.get());
        auto reader = ScriptedArchiveReader::create(
            {cvtest::scriptedFolder(L"folder"), cvtest::scriptedFile(L"folder/f", "1")},
            archiveFlags);
        options->setOverwrite(ZT_OVERWRITE_ASK);
        // Both rounds report the same names, so the results of the first must not be found in the
        // second.
        listener->lines.clear();
        EXPECT_EQ(extractAll(reader.get()), 2u);
        EXPECT_EQ(asker->asked, std::vector<std::string>{in("folder")});
        // The folder and the file in it are both reported under the new name, which shows that the
        // rename carries over to what the folder holds.
        EXPECT_EQ(resultOf("folder(2)"), "0");
        EXPECT_EQ(resultOf("folder(2)/f"), "0");
        EXPECT_EQ(cvtest::readFile(in("folder(2)/f")), "1");
        EXPECT_FALSE(cvtest::fileExists(in("folder/f")));
    }
}

// Records the status each item is asked about with (its name, which is the item's full name in the
// archive, folders' with a '/' at the end); the statuses of the items named in `renamed` it gives
// another name, those in `added` it adds to in place, as a listener may change a status.
class StatusNameListener : public ZtObjectImpl<ZtItemFilterListener> {
public:
    // Gives out this object for the one interface it implements and null for any other id.
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_ITEM_FILTER_LISTENER ? static_cast<ZtItemFilterListener*>(this)
                                                 : nullptr;
    }
    // The name is copied and recorded before it is changed, so `names` holds what the engine
    // passed in. The answer 0 lets every item through.
    u32 onFilterItem(ZtArchiveRootFolder*, const wchar_t*, ZtStat& status, FILTER_ACTION) override {
        const std::string name = status.getName().toUtf8();
        names.push_back(name);
        if (renamed.count(name)) status.setName(L"another/name/");
        // Changes the string inside the status itself instead of setting a new one; if the engine
        // shared that text with its walk, the names of later items would show it.
        if (added.count(name)) status.getName().append(L"more");
        return 0;
    }
    u32 onReplaceItem(ZtArchiveRootFolder*, const wchar_t*, const ZtStat&, const ZtStat&,
                      FILTER_ACTION, ZtString&) override {
        return 0;
    }

    std::vector<std::string> names;
    std::set<std::string> renamed;
    std::set<std::string> added;
};

// The statuses a listener is asked about carry the items' full names, on the folder walk (where a
// folder's status carries the walk's own text for its name; the folders a path implies are asked
// about too) and the solid one (its entries alone), with folders as entries and implied: whatever
// the listener does to one status's name, the next ones carry theirs.
TEST_F(ExtractionTest, TheStatusesAListenerIsAskedAboutCarryTheFullNames) {
    const std::vector<std::string> files = {"a/b/c/f", "a/b/g/h/i", "a/j", "k/l/m"};
    const std::vector<std::string> stored = {"a/", "a/b/", "a/b/c/", "a/b/g/", "a/b/g/h/", "k/"};
    // This folder has no entry in any round, so only the folder walk asks about it.
    const std::vector<std::string> implied = {"k/l/"};
    for (u32 archiveFlags : {0u, u32{ZT_ARCHIVE_SOLID}}) {
        for (bool entries : {true, false}) {
            SCOPED_TRACE(std::to_string(archiveFlags) + (entries ? " entries" : " implied"));
            ASSERT_EQ(cvtest::run({"sh", "-c", "rm -rf \"$0\"/*", target}).status, 0);
            std::vector<ScriptedEntry> archive;
            std::vector<std::string> expected = files;
            if (entries) {
                for (const std::string& folder : stored) {
                    // Drops the trailing slash, since the statuses carry one but the entry is
                    // created without it: "a/b/" becomes "a/b".
                    archive.push_back(cvtest::scriptedFolder(
                        cvtest::wide(folder.substr(0, folder.size() - 1)).c_str()));
                }
            }
            for (const std::string& file : files)
                archive.push_back(cvtest::scriptedFile(cvtest::wide(file).c_str(), "x"));
            // The folder walk asks about 11 names, 4 files, 6 folders and "k/l/", whether or not
            // the folders are stored. The solid walk asks about its entries alone: 10 with folder
            // entries, 4 without.
            if (entries || archiveFlags == 0)
                expected.insert(expected.end(), stored.begin(), stored.end());
            if (archiveFlags == 0) expected.insert(expected.end(), implied.begin(), implied.end());
            std::sort(expected.begin(), expected.end());
            ZtPtr<StatusNameListener> asker(ztNew<StatusNameListener>());
            asker->renamed = {"a/b/"};
            asker->added = {"a/b/g/", "k/"};
            context->setFilterListener(asker.get());
            auto reader = ScriptedArchiveReader::create(archive, archiveFlags);
            extractAll(reader.get());
            context->setFilterListener(nullptr);
            std::vector<std::string> names = asker->names;
            // The two walks may ask in different orders, so both lists are sorted and only their
            // contents are compared; a name asked about twice would still show.
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, expected);
            // The files are found under their stored paths, so changing the name in a status does
            // not change where an item is written.
            for (const std::string& file : files)
                EXPECT_EQ(cvtest::readFile(in(file)), "x") << file;
        }
    }
}

// Also shows that the extraction works without a context, options or a filter, as these are passed
// as null.
TEST_F(ExtractionTest, AnEmptyTargetMeansTheCurrentFolder) {
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(target.c_str()), 0);
    auto reader = ScriptedArchiveReader::create({cvtest::scriptedFile(L"d/here", "h")});
    auto archive = ExtractArchiveFile::create(reader.get());
    u32 count = archive->extractFileSet(nullptr, nullptr, L"", nullptr, nullptr, nullptr, 3,
                                        ZT_QUERY_ALL, 0, ZT_SET_DEPTH_ALL);
    // The current folder belongs to the whole process, so it is put back before the results are
    // checked.
    ASSERT_EQ(::chdir(previous), 0);
    // The file and the folder "d" that its path implies.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(cvtest::readFile(in("d/here")), "h");
}

}  // namespace

}  // namespace extract_file_test
}  // namespace
