/*
 * Checks the extraction of several entries in one call: the count returned, the listener's lines
 * and their order, and what lies on disk afterwards. A test scripts entries into a
 * ScriptedArchiveReader and extracts them with extractAll or through a front end from
 * ExtractArchiveFile::create. Listener lines start with B, P or E (begin, progress, end) and the
 * phase number, and close with a total, a done/total pair or a result code. SetStrategy's tests
 * hold two kinds of walk to the same expectations. The fixture's context, options and listener
 * carry over between calls within a test, so what one call sets still holds at the next.
 */
#include "engine/extract_file_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "api/zt_item_filter.h"
#include "engine/extraction_fixture.h"
#include "support/tree_snapshot.h"

namespace {

using cvtest::ExtractionTest;
using cvtest::ScriptedArchiveReader;

// Three items and 5 bytes of data (2 + 3), numbers the tests below rely on. The folder d has an
// entry of its own, so no folder made only by a path adds to the counts, and the stored order is
// also the order of a walk folder by folder.
std::vector<cvtest::ScriptedEntry> smallArchive() {
    return {cvtest::scriptedFolder(L"d"), cvtest::scriptedFile(L"d/a", "aa"),
            cvtest::scriptedFile(L"b", "bbb")};
}

// The parameter is the archive's flags, handed to the scripted reader. An expectation written here
// must therefore hold for the folder walk and the solid one alike.
class SetStrategy : public ExtractionTest, public ::testing::WithParamInterface<u32> {};

// The full sequence for a set without trouble. The data total of 5 comes before the first item; an
// item's P12 line follows its E13 line, so the running count names finished items. The folder d
// has no B5/E5 pair because it has no data.
TEST_P(SetStrategy, PhasesResultsAndTheRunningCount) {
    auto reader = ScriptedArchiveReader::create(smallArchive(), GetParam());
    EXPECT_EQ(extractAll(reader.get()), 3u);
    EXPECT_EQ(listener->lines,
              (std::vector<std::string>{"B12 " + target + " 3", "B42 - 5", "E42 - 0", "B13 d 0",
                                        "E13 d 0", "P12 d 1/3", "B13 d/a 2", "B5 d/a 2", "E5 d/a 0",
                                        "E13 d/a 0", "P12 d/a 2/3", "B13 b 3", "B5 b 3", "E5 b 0",
                                        "E13 b 0", "P12 b 3/3", "E12 " + target + " 0"}));
    EXPECT_EQ(cvtest::readFile(in("d/a")), "aa");
    EXPECT_EQ(cvtest::readFile(in("b")), "bbb");
}

// A failed item counts towards the progress but not towards the returned count: three items are
// gone through and 1 is returned. The set itself still ends with 0, so a caller learns of the
// failures only from the items' own results.
TEST_P(SetStrategy, FailedItemsAreReportedAndTheSetGoesOn) {
    cvtest::ScriptedEntry broken = cvtest::scriptedFile(L"broken", "xxxx");
    broken.verifyFailure = 1002;
    auto reader = ScriptedArchiveReader::create(
        {broken, cvtest::scriptedFile(L"fine", "f"), cvtest::scriptedSymlink(L"out", L"/etc")},
        GetParam());
    EXPECT_EQ(extractAll(reader.get()), 1u);
    EXPECT_EQ(listener->ends(ZT_PROGRESS_EXTRACT_ITEM),
              (std::vector<std::string>{"E13 broken 1002", "E13 fine 0", "E13 out 312"}));
    EXPECT_EQ(listener->phase(ZT_PROGRESS_EXTRACT_SET).back(), "E12 " + target + " 0");
    // The lines of this phase are B12 and then one P12 per item, so index 3 is the third item's,
    // the refused link's.
    EXPECT_EQ(listener->phase(ZT_PROGRESS_EXTRACT_SET)[3], "P12 out 3/3");
}

// The listener answers 4 to the progress line of d/a, which comes after that item's own end. That
// answer becomes the code of the exception and of the E12 line, and b, next in order, is not
// written.
TEST_P(SetStrategy, CancelEndsTheSetAfterTheItemsEnd) {
    auto reader = ScriptedArchiveReader::create(smallArchive(), GetParam());
    listener->answerWith = [](const std::string& kind, u32 phase, const std::string& text) -> u32 {
        return kind == "P" && phase == ZT_PROGRESS_EXTRACT_SET && text == "d/a" ? 4 : 0;
    };
    EXPECT_EQ(cvtest::errorCode([&] { extractAll(reader.get()); }), 4u);
    EXPECT_EQ(listener->lines.back(), "E12 " + target + " 4");
    EXPECT_FALSE(cvtest::fileExists(in("b")));
}

// The listener throws when the data total is announced, after B12 and before any item. The set
// still closes its phase, with 109 as the code, and the caller gets the exception with its own
// type rather than a ZtException.
TEST_P(SetStrategy, AForeignExceptionIsReportedThenPassedOn) {
    auto reader = ScriptedArchiveReader::create(smallArchive(), GetParam());
    listener->answerWith = [](const std::string& kind, u32 phase, const std::string&) -> u32 {
        if (kind == "B" && phase == ZT_PROGRESS_EXTRACT_TOTAL) throw std::logic_error("listener");
        return 0;
    };
    EXPECT_THROW(extractAll(reader.get()), std::logic_error);
    EXPECT_EQ(listener->lines.back(), "E12 " + target + " 109");
}

// However a set ends (done, cancelled, or stopped by an exception of another kind), the folders
// it made have the modes and times their entries store, and what stopped it is passed on.
TEST_P(SetStrategy, TheFoldersMadeGetTheirStatusHoweverTheSetEnds) {
    constexpr i64 kStored = 981173106;  // 2001-02-03 04:05:06 UTC
    // umask can only be read by setting it, so it is put back at once; the folders below must be
    // made under the process's real mask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const struct {
        const char* ending;
        u32 answer;    // the listener's answer at the first file
        bool foreign;  // the listener throws there instead
        u32 code;      // what the set ends with
    } rows[] = {{"done", 0, false, 0},
                {"cancel", ZT_E_CANCEL, false, ZT_E_CANCEL},
                {"foreign", 0, true, ZT_E_OTHER}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ending);
        // A top folder of its own for each row lets the three rows share one target without
        // meeting an existing folder.
        const std::wstring top = cvtest::wide(row.ending).c_str();
        auto reader = ScriptedArchiveReader::create(
            {cvtest::scriptedFolder(top, 0751, kStored),
             cvtest::scriptedFolder(top + L"/sub", 0705, kStored),
             cvtest::scriptedFile(top + L"/sub/a", "aa"), cvtest::scriptedFile(top + L"/b", "bbb")},
            GetParam());
        // The stop comes at the progress line of the first file: both folders are made by then and
        // sub has had a file written into it, while top/b is still to come.
        const std::string stopAt = std::string(row.ending) + "/sub/a";
        listener->answerWith = [&](const std::string& kind, u32 phase,
                                   const std::string& text) -> u32 {
            if (kind != "P" || phase != ZT_PROGRESS_EXTRACT_SET || text != stopAt) return 0;
            if (row.foreign) throw std::logic_error("listener");
            return row.answer;
        };
        u32 code = 0;
        // The test turns the foreign exception into ZT_E_OTHER itself, so that one comparison with
        // row.code serves all three endings.
        try {
            extractAll(reader.get());
        } catch (const ZtException& e) {
            code = e.code;
        } catch (const std::logic_error&) {
            code = ZT_E_OTHER;
        }
        EXPECT_EQ(code, row.code);
        const struct {
            std::string path;
            mode_t mode;
        } folders[] = {{row.ending, 0751}, {std::string(row.ending) + "/sub", 0705}};
        for (const auto& folder : folders) {
            struct stat st {};
            ASSERT_EQ(::stat(in(folder.path).c_str(), &st), 0) << folder.path;
            // The stored mode is cut by the umask: under 027, 0751 becomes 0750 and 0705 becomes
            // 0700.
            EXPECT_EQ(st.st_mode & 07777, folder.mode & ~mask) << folder.path;
            // Making a file in a folder moves the folder's time to now, so the stored time is
            // found here only if it was set after the folder's last change.
            EXPECT_EQ(st.st_mtime, kStored) << folder.path;
        }
    }
}

// A set that is given but empty selects nothing, unlike a null set, which takes the archive's
// items (see DepthZeroTakesTheTopLevelOnly). Not even the B12 and E12 lines are sent, so a
// listener cannot count on a begin for a call that returns 0.
TEST_P(SetStrategy, AnEmptySelectionReportsNothing) {
    auto reader = ScriptedArchiveReader::create(smallArchive(), GetParam());
    auto archive = ExtractArchiveFile::create(reader.get());
    auto set = ztCreateArchiveItemSet();
    EXPECT_EQ(
        archive->extractFileSet(context.get(), set.get(), cvtest::wide(target).c_str(), nullptr,
                                options.get(), nullptr, 3, ZT_QUERY_ALL, 0, ZT_SET_DEPTH_ALL),
        0u);
    EXPECT_EQ(listener->lines, std::vector<std::string>{});
    EXPECT_EQ(reader->reads(), std::vector<std::wstring>{});
}

// The totals are those of the selection, 2 and not 4. The entry a lies before the wanted ones and
// d after them, so the check of the reads covers both passing over an entry and stopping early.
TEST_P(SetStrategy, ASelectionTakesOnlyItsItems) {
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFile(L"a", "1"), cvtest::scriptedFile(L"b", "2"),
         cvtest::scriptedFile(L"c", "3"), cvtest::scriptedFile(L"d", "4")},
        GetParam());
    auto archive = ExtractArchiveFile::create(reader.get());
    auto set = ztCreateArchiveItemSet();
    set->addItem(reader->item(L"b"));
    set->addItem(reader->item(L"c"));
    EXPECT_EQ(
        archive->extractFileSet(context.get(), set.get(), cvtest::wide(target).c_str(), nullptr,
                                options.get(), nullptr, 3, ZT_QUERY_ALL, 0, ZT_SET_DEPTH_ALL),
        2u);
    EXPECT_EQ(listener->ends(ZT_PROGRESS_EXTRACT_ITEM),
              (std::vector<std::string>{"E13 b 0", "E13 c 0"}));
    EXPECT_EQ(listener->phase(ZT_PROGRESS_EXTRACT_SET),
              (std::vector<std::string>{"B12 " + target + " 2", "P12 b 1/2", "P12 c 2/2",
                                        "E12 " + target + " 0"}));
    EXPECT_FALSE(cvtest::fileExists(in("a")));
    EXPECT_FALSE(cvtest::fileExists(in("d")));
    // The solid walk stops after the last wanted item; the normal strategy reads only those.
    EXPECT_EQ(reader->reads(), (std::vector<std::wstring>{L"b", L"c"}));
}

// The pattern and the caller's filter work together: y.bin fails *.txt, z.txt passes it but is
// excluded by z*, and x.txt alone is left. The parameter serves only as a switch here, choosing
// ZT_ARCHIVE_SEQUENTIAL in place of the solid flag.
TEST_P(SetStrategy, PatternsNeverChangeTheCallersFilter) {
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFile(L"x.txt", "1"), cvtest::scriptedFile(L"y.bin", "2"),
         cvtest::scriptedFile(L"z.txt", "3")},
        GetParam() ? u32{ZT_ARCHIVE_SEQUENTIAL} : 0u);
    auto archive = ExtractArchiveFile::create(reader.get());
    auto filter = ztCreateItemFilter();
    filter->addExcludePattern(L"z*");
    const wchar_t* before = filter->getIncludePattern();
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(archive->extractFilePattern(context.get(), L"*.txt", cvtest::wide(target).c_str(),
                                          nullptr, options.get(), filter.get(), 3),
              1u);
    // The call's *.txt must not stay behind in the filter as its include pattern, or the caller's
    // next use of the same filter would be narrowed by it.
    EXPECT_EQ(filter->getIncludePattern(), nullptr);
    EXPECT_EQ(cvtest::readFile(in("x.txt")), "1");
    EXPECT_FALSE(cvtest::fileExists(in("y.bin")));
    EXPECT_FALSE(cvtest::fileExists(in("z.txt")));
}

// A folder that exists on disk is asked about on every road, whether the archive names it before
// its contents, after them or not at all; its contents follow the name the listener gives it, in
// the same folder or in another one.
TEST_P(SetStrategy, AnExistingFolderIsAskedAboutAndItsContentsFollowItsNewName) {
    // The same two files in each row; only the place of the entry for d differs. In the second row
    // the clash has to be settled at d/x, before the walk has met the folder's own entry.
    const struct {
        const char* what;
        std::vector<cvtest::ScriptedEntry> entries;
    } rows[] = {
        {"folder first",
         {cvtest::scriptedFolder(L"d"), cvtest::scriptedFile(L"d/x", "new"),
          cvtest::scriptedFile(L"d/e/y", "deeper")}},
        {"folder after its contents",
         {cvtest::scriptedFile(L"d/x", "new"), cvtest::scriptedFile(L"d/e/y", "deeper"),
          cvtest::scriptedFolder(L"d")}},
        {"no folder entry",
         {cvtest::scriptedFile(L"d/x", "new"), cvtest::scriptedFile(L"d/e/y", "deeper")}},
    };
    for (const auto& row : rows) {
        for (const std::string to : {"d copy", "elsewhere/d moved"}) {
            SCOPED_TRACE(std::string(row.what) + " to " + to);
            // Each case starts from a target that holds nothing but d, since the case before left
            // its renamed folder there.
            ASSERT_EQ(
                cvtest::runShell("rm -rf '" + target + "' && mkdir -p '" + target + "/d'").status,
                0);
            // The old data tells a file that was left alone from one that was overwritten with
            // "new".
            cvtest::writeFile(in("d/x"), "old");
            ZtPtr<cvtest::ScriptedFilterListener> asker(ztNew<cvtest::ScriptedFilterListener>());
            // Only the full path of d gets a new name; for other names the answer is an empty
            // string, which gives none.
            asker->folderRename = [&](const std::string& name) {
                return name == in("d") ? in(to) : std::string();
            };
            context->setFilterListener(asker.get());
            options->setOverwrite(ZT_OVERWRITE_ASK);
            auto reader = ScriptedArchiveReader::create(row.entries, GetParam());
            extractAll(reader.get());
            // One question for the whole folder, although two files and perhaps an entry of its
            // own lead to it. The folder d/e is not on disk and so raises none.
            EXPECT_EQ(asker->asked, std::vector<std::string>{in("d")});
            EXPECT_EQ(cvtest::readFile(in(to + "/x")), "new");
            EXPECT_EQ(cvtest::readFile(in(to + "/e/y")), "deeper");
            EXPECT_EQ(cvtest::readFile(in("d/x")), "old");
            EXPECT_EQ(cvtest::snapshotTree(in("d")).size(), 2u);  // "." and x: nothing went in
            EXPECT_EQ(resultOf(to + "/x"), "0");
            // The context outlives this round, but the lambda refers to the round's own `to`, so
            // the listener is taken off before they go.
            context->setFilterListener(nullptr);
        }
    }
}

// A folder the listener puts outside the folder that holds it takes what it holds along, and the
// folder that holds it keeps its own place: the files and folders after it there, and deeper
// chains, go where they belong.
TEST_P(SetStrategy, AFolderPutElsewhereLeavesWhatFollowsItInPlace) {
    // Both a and a/d exist beforehand, but only a/d is given a new place. The folder a/d/e on disk
    // must gain nothing either: the archive's a/d/e/y goes to other/moved/e/y.
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + target + "/a/d/e'").status, 0);
    ZtPtr<cvtest::ScriptedFilterListener> asker(ztNew<cvtest::ScriptedFilterListener>());
    asker->folderRename = [&](const std::string& name) {
        return name == in("a/d") ? in("other/moved") : std::string();
    };
    context->setFilterListener(asker.get());
    options->setOverwrite(ZT_OVERWRITE_ASK);
    // The entries after a/d are the point: a/f is a stored folder, a/f/g is made only by a path,
    // and a/z is a plain file. If the move of a/d also moved the place where a's contents go, they
    // would turn up below other/moved.
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFolder(L"a"), cvtest::scriptedFolder(L"a/d"),
         cvtest::scriptedFile(L"a/d/x", "x"), cvtest::scriptedFile(L"a/d/e/y", "y"),
         cvtest::scriptedFolder(L"a/f"), cvtest::scriptedFile(L"a/f/g/w", "w"),
         cvtest::scriptedFile(L"a/z", "z")},
        GetParam());
    extractAll(reader.get());
    context->setFilterListener(nullptr);
    EXPECT_EQ(cvtest::readFile(in("other/moved/x")), "x");
    EXPECT_EQ(cvtest::readFile(in("other/moved/e/y")), "y");
    EXPECT_EQ(cvtest::readFile(in("a/f/g/w")), "w");
    EXPECT_EQ(cvtest::readFile(in("a/z")), "z");
    EXPECT_EQ(cvtest::snapshotTree(in("a/d")).size(), 2u);  // "." and e, as it was
    EXPECT_FALSE(cvtest::fileExists(in("other/moved/z")));
    EXPECT_FALSE(cvtest::fileExists(in("other/moved/f")));
}

// An entry deeper than the tree takes (1024 components, see ArchiveFolder's tests for the bound)
// is refused with an item error of its own (1016), never dropped without a word, and the rest is
// extracted.
TEST_P(SetStrategy, AnEntryDeeperThanTheTreeTakesIsAFailedItem) {
    // The loop adds 1024 folders and the name after it makes 1025 components, the smallest excess;
    // `far` has 10001, well past the bound. Their top folders differ, d and f, so the checks on
    // disk can tell the two apart.
    std::wstring over;  // 1025 components: one more than the tree takes
    for (u32 i = 0; i < ZT_TREE_MAX_DEPTH; ++i) over += L"d/";
    over += L"over";
    std::wstring far;
    for (int i = 0; i < 10000; ++i) far += L"f/";
    far += L"far";
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFile(L"ok", "ok"), cvtest::scriptedFile(over, "over"),
         cvtest::scriptedFile(far, "far"), cvtest::scriptedFile(L"last", "last")},
        GetParam());
    // Only ok and last count. last stands after both refused entries, so its result shows that the
    // walk went on.
    EXPECT_EQ(extractAll(reader.get()), 2u);
    auto utf8 = [](const std::wstring& w) { return ZtString(w.c_str()).toUtf8(); };
    EXPECT_EQ(resultOf("ok"), "0");
    EXPECT_EQ(resultOf("last"), "0");
    EXPECT_EQ(resultOf(utf8(over)), std::to_string(ZT_E_PATH_TOO_DEEP));
    EXPECT_EQ(resultOf(utf8(far)), std::to_string(ZT_E_PATH_TOO_DEEP));
    // The refusal comes before anything is made: not even the first folder of either path is left
    // on disk.
    EXPECT_FALSE(cvtest::fileExists(in("d")));
    EXPECT_FALSE(cvtest::fileExists(in("f")));
}

// The suffix tells only zero from non-zero flags. A further non-zero value would need a name of
// its own here, because googletest demands unique names within a suite.
INSTANTIATE_TEST_SUITE_P(Strategies, SetStrategy, ::testing::Values(0u, u32{ZT_ARCHIVE_SOLID}),
                         [](const ::testing::TestParamInfo<u32>& info) {
                             return std::string(info.param ? "Solid" : "Normal");
                         });

// The pattern is matched against the whole stored path, folder included. A pattern that matches
// nothing behaves like an empty selection: 0 is returned and the listener hears nothing.
TEST_F(ExtractionTest, PatternsMatchFullNames) {
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFile(L"dir/Keep.TXT", "1"), cvtest::scriptedFile(L"other", "2")});
    auto archive = ExtractArchiveFile::create(reader.get());
    EXPECT_EQ(archive->extractFilePattern(context.get(), L"nothing*", cvtest::wide(target).c_str(),
                                          nullptr, options.get(), nullptr, 3),
              0u);
    EXPECT_EQ(listener->lines, std::vector<std::string>{});
    // Only the matched file counts, though the folder dir has to be made for it.
    EXPECT_EQ(archive->extractFilePattern(context.get(), L"dir/*.TXT", cvtest::wide(target).c_str(),
                                          nullptr, options.get(), nullptr, 3),
              1u);
    EXPECT_EQ(cvtest::readFile(in("dir/Keep.TXT")), "1");
    // A null pattern takes everything.
    options->setOverwrite(ZT_OVERWRITE_ALWAYS);
    // The 3 are the two files and the folder dir, which has no entry. The overwrite rule was
    // changed first because the call before already put dir/Keep.TXT in the target.
    EXPECT_EQ(archive->extractFilePattern(context.get(), nullptr, cvtest::wide(target).c_str(),
                                          nullptr, options.get(), nullptr, 3),
              3u);
    EXPECT_EQ(cvtest::readFile(in("other")), "2");
}

// Asked for the reader's interface or class id, the front end hands out the reader itself, not a
// wrapper; only its own interface id leads back to it. The item found is likewise the reader's own
// object.
TEST_F(ExtractionTest, TheFrontEndForwardsToTheReader) {
    auto reader = ScriptedArchiveReader::create(smallArchive());
    auto archive = ExtractArchiveFile::create(reader.get());
    ZtExtractArchive* asReader = reader.get();
    EXPECT_EQ(archive->getInterface(ZT_IID_EXTRACT_ARCHIVE), asReader);
    EXPECT_EQ(archive->getInterface(ZT_CID_EXTRACT_ARCHIVE), asReader);
    EXPECT_EQ(archive->getInterface(ZT_IID_EXTRACT_ARCHIVE_FILE),
              static_cast<ZtExtractArchiveFile*>(archive.get()));
    EXPECT_EQ(archive->getArchiveType(), ZT_ARCHIVE_TAR_PAX);
    EXPECT_EQ(archive->itemCount(ZT_QUERY_ALL, true), 3u);
    EXPECT_EQ(archive->getSize(), 5u);
    EXPECT_EQ(archive->findItem(L"d/a", ZT_QUERY_ALL), reader->item(L"d/a"));
    // A missing reader is refused at creation and missing arguments at the call, both with an
    // exception of code 104 rather than a returned count of 0.
    EXPECT_EQ(cvtest::errorCode([] { ExtractArchiveFile::create(nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] {
                  archive->extractFile(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3);
              }),
              104u);
}

// Naming a folder item takes its whole subtree, down to folders that only a path makes, and
// nothing beside it.
TEST_F(ExtractionTest, OneFolderCountsItselfAndItsContents) {
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFolder(L"d"), cvtest::scriptedFile(L"d/a", "a"),
         cvtest::scriptedFile(L"d/s/b", "b"), cvtest::scriptedFile(L"other", "o")});
    auto archive = ExtractArchiveFile::create(reader.get());
    EXPECT_EQ(archive->extractFile(context.get(), reader->item(L"d"), cvtest::wide(target).c_str(),
                                   nullptr, options.get(), nullptr, 3),
              4u);  // d, d/a, d/s (virtual, made and counted) and d/s/b
    EXPECT_EQ(cvtest::readFile(in("d/s/b")), "b");
    EXPECT_FALSE(cvtest::fileExists(in("other")));
}

// The null set stands for the whole archive, and depth 0 then cuts it to d and top. The folder is
// made but stays empty, and the announced total follows the depth: 2, the same as the count
// returned.
TEST_F(ExtractionTest, DepthZeroTakesTheTopLevelOnly) {
    auto reader = ScriptedArchiveReader::create({cvtest::scriptedFolder(L"d"),
                                                 cvtest::scriptedFile(L"d/a", "a"),
                                                 cvtest::scriptedFile(L"top", "t")});
    auto archive = ExtractArchiveFile::create(reader.get());
    EXPECT_EQ(archive->extractFileSet(context.get(), nullptr, cvtest::wide(target).c_str(), nullptr,
                                      options.get(), nullptr, 3, ZT_QUERY_ALL, 8, 0),
              2u);
    EXPECT_TRUE(S_ISDIR(cvtest::lstatOf(in("d")).st_mode));
    EXPECT_FALSE(cvtest::fileExists(in("d/a")));
    EXPECT_EQ(cvtest::readFile(in("top")), "t");
    EXPECT_EQ(listener->lines.front(), "B12 " + target + " 2");
}

// Here the limit comes from the flags, not from the depth, and the announced total does not follow
// it: 3 are announced (d, d/a and top) but 2 are extracted. The total at the begin is thus no
// promise of the count returned.
TEST_F(ExtractionTest, WithoutDescendingTheAnnouncedCountStillCoversTheTree) {
    auto reader = ScriptedArchiveReader::create({cvtest::scriptedFolder(L"d"),
                                                 cvtest::scriptedFile(L"d/a", "a"),
                                                 cvtest::scriptedFile(L"top", "t")});
    EXPECT_EQ(extractAll(reader.get(), ZT_EXTRACT_USE_PATHS), 2u);
    EXPECT_EQ(listener->lines.front(), "B12 " + target + " 3");
    EXPECT_FALSE(cvtest::fileExists(in("d/a")));
}

// The entries are stored out of name order on purpose: a walk sorted by name would read a/in, b
// and z/last, while the reads must come in stored order, each entry once.
TEST_F(ExtractionTest, ASplitArchiveIsReadFrontToBackOnce) {
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFile(L"z/last", "1"), cvtest::scriptedFolder(L"a"),
         cvtest::scriptedFile(L"a/in", "2"), cvtest::scriptedFile(L"b", "3")},
        ZT_ARCHIVE_SEGMENTED);
    EXPECT_EQ(extractAll(reader.get()), 5u);  // the virtual folder "z" counts too
    EXPECT_EQ(reader->reads(), (std::vector<std::wstring>{L"z/last", L"a/in", L"b"}));
    EXPECT_EQ(cvtest::readFile(in("z/last")), "1");
    EXPECT_EQ(cvtest::readFile(in("a/in")), "2");
}

}  // namespace
