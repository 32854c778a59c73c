// The progress listener and its window, offscreen: which phase sequences show the window, what it
// shows, what the job's result counts, what the listener answers, the throttle, and that Cancel,
// Escape and the close box cancel only their own job while the window stays until the phase ends.
// Also the engine-string conversion every window uses.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <string>
#include <vector>

#include "app/entry_groups.h"
#include "app/progress_listener.h"
#include "app/progress_window_controller.h"
#include "app/string_conversion.h"
#include "app_test_support.h"
#include "support/fake_session.h"
#include "support/scripted_archive_reader.h"

namespace {

using Clock = ProgressListener::Clock;

// One engine call: 'B' begin (value = total), 'P' progress (value = done, total), 'E' end
// (value = result).
struct Call {
    char kind;
    u32 phase;
    u64 value;
    u64 total = 0;
    std::wstring text = L"";
};

struct Outcome {
    std::vector<u32> answers;
};

// Runs `calls` on a worker thread, as the engine does, each a second after the one before (so
// the throttle lets every update through).
Outcome play(ProgressListener* listener, const std::vector<Call>& calls) {
    Outcome out;
    auto at = std::make_shared<Clock::time_point>(Clock::now());
    listener->now = [at] {
        *at += std::chrono::seconds(1);
        return *at;
    };
    apptest::onWorker([&] {
        for (const Call& c : calls) {
            const wchar_t* text = c.text.empty() ? nullptr : c.text.c_str();
            const ZT_PROGRESS phase = static_cast<ZT_PROGRESS>(c.phase);
            u32 answer = 0;
            if (c.kind == 'B')
                answer = listener->onProgressBegin(nullptr, nullptr, phase, text, c.value);
            if (c.kind == 'P')
                answer = listener->onProgress(nullptr, nullptr, phase, text, c.value, c.total);
            if (c.kind == 'E')
                answer = listener->onProgressEnd(nullptr, nullptr, phase, text, u32(c.value));
            out.answers.push_back(answer);
        }
    });
    return out;
}

TEST(ProgressListener, PhaseSequences) {
    const std::wstring longName = L"folder/" + std::wstring(33, L'n');  // 40 characters
    const struct Row {
        const char* what;
        bool signRequired;
        std::vector<Call> calls;
        bool shown;           // the window, after the calls
        const char* title;    // when shown
        const char* percent;  // the percentage text ("" when never written)
        std::string item;     // the item text
        i64 errors, total, warnings;
        bool signFailed;
        std::vector<u32> answers;  // the non-zero answers, by call index; empty: all 0
    } rows[] = {
        {"a load of 1000 entries shows nothing",
         false,
         {{'B', 10, 1000}, {'P', 10, 500, 1000}},
         false,
         "",
         "",
         "",
         0,
         0,
         0,
         false,
         {}},
        {"a load of 1001 entries shows the window",
         false,
         {{'B', 10, 1001}, {'P', 10, 500, 1001}},
         true,
         "Loading archive",
         "49%",
         " ",
         0,
         0,
         0,
         false,
         {}},
        {"the load closes its window at its end",
         false,
         {{'B', 10, 5000}, {'E', 10, 0}},
         false,
         "",
         "0%",
         " ",
         0,
         0,
         0,
         false,
         {}},
        {"a load without a total counts as one of one",
         false,
         {{'B', 10, 5000}, {'P', 10, 1, 0}},
         true,
         "Loading archive",
         "100%",
         " ",
         0,
         0,
         0,
         false,
         {}},
        {"an extraction without a byte total divides by one",
         false,
         {{'B', 12, 0},
          {'B', 42, 0},
          {'B', 13, 0, 0, L"a.txt"},
          {'P', 5, 0, 0, L"a.txt"},
          {'E', 13, 0, 0, L"a.txt"}},
         true,
         "Extracting archive",
         "0%",
         "a.txt",
         0,
         1,
         0,
         false,
         {}},
        {"extraction bytes make the percentage",
         false,
         {{'B', 12, 0}, {'B', 42, 200}, {'B', 13, 100, 0, L"a.txt"}, {'P', 5, 50, 100, L"a.txt"}},
         true,
         "Extracting archive",
         "25%",
         "a.txt",
         0,
         0,
         0,
         false,
         {}},
        {"an item's end counts its bytes and the item",
         false,
         {{'B', 12, 0},
          {'B', 42, 200},
          {'B', 13, 100, 0, L"a.txt"},
          {'P', 5, 50, 100, L"a.txt"},
          {'E', 13, 0, 0, L"a.txt"},
          {'B', 0x1000D, 100, 0, L"b.txt"},
          {'E', 0x1000D, 1002, 0, L"b.txt"}},
         true,
         "Extracting archive",
         "100%",
         "b.txt",
         1,
         2,
         0,
         false,
         {}},
        {"the end of the extraction closes the window",
         false,
         {{'B', 0x1000C, 0}, {'E', 0x1000C, 0}},
         false,
         "",
         "0%",
         " ",
         0,
         0,
         0,
         false,
         {}},
        {"a save counts failed and saved items",
         false,
         {{'B', 14, 3}, {'B', 15, 0}, {'E', 15, 0}, {'B', 15, 0}, {'E', 15, 1002}},
         true,
         "Creating archive",
         "0%",
         " ",
         1,
         2,
         0,
         false,
         {}},
        {"items count without a window too",
         false,
         {{'B', 15, 10}, {'E', 15, 0}, {'B', 13, 0, 0, L"x"}, {'E', 13, 5, 0, L"x"}},
         false,
         "",
         "",
         "",
         1,
         2,
         0,
         false,
         {}},
        {"checksum and signature warnings",
         false,
         {{'E', 18, 1002, 0, L"a.txt"},
          {'E', 50, 0},
          {'E', 50, 1002},
          {'E', 20, 5},
          {'E', 21, 0},
          {'E', 21, 1}},
         false,
         "",
         "",
         "",
         0,
         0,
         4,
         false,
         {}},
        {"a failed signing step without a requirement is one warning",
         false,
         {{'E', 30, 5}, {'E', 29, 5}, {'E', 44, 0}},
         false,
         "",
         "",
         "",
         0,
         0,
         1,
         true,
         {}},
        {"a failed signing step with the requirement cancels",
         true,
         {{'E', 44, 0}, {'E', 29, 5}, {'E', 49, 7}},
         false,
         "",
         "",
         "",
         0,
         0,
         0,
         true,
         {0, 4, 4}},
        {"a pass over an item that begins again restarts the item's share",
         false,
         {{'B', 14, 0},
          {'B', 42, 200},
          {'B', 15, 100},
          {'B', 2, 100},
          {'P', 2, 100, 100},
          {'B', 6, 100},
          {'P', 6, 50, 100}},
         true,
         "Creating archive",
         "25%",
         " ",
         0,
         0,
         0,
         false,
         {}},
        {"the item's end counts the rest of its share once",
         false,
         {{'B', 14, 0},
          {'B', 42, 200},
          {'B', 15, 100},
          {'B', 2, 100},
          {'P', 2, 100, 100},
          {'B', 6, 100},
          {'P', 6, 50, 100},
          {'E', 15, 0}},
         true,
         "Creating archive",
         "50%",
         " ",
         0,
         1,
         0,
         false,
         {}},
        {"a report that goes back takes the share back",
         false,
         {{'B', 12, 0},
          {'B', 42, 100},
          {'B', 13, 100, 0, L"a"},
          {'P', 5, 80, 100, L"a"},
          {'P', 5, 30, 100, L"a"}},
         true,
         "Extracting archive",
         "30%",
         "a",
         0,
         0,
         0,
         false,
         {}},
        {"more bytes than the total never show more than the whole",
         false,
         {{'B', 12, 0}, {'B', 42, 10}, {'B', 13, 10, 0, L"a"}, {'P', 5, 25, 10, L"a"}},
         true,
         "Extracting archive",
         "100%",
         "a",
         0,
         0,
         0,
         false,
         {}},
        {"entries the engine refused are warnings",
         false,
         {{'B', 28, 0, 0, L"../up.txt"},
          {'E', 28, 1101, 0, L"../up.txt"},
          {'B', 28, 0, 0, L"ok.txt"},
          {'E', 28, 0, 0, L"ok.txt"},
          {'E', 28, 1104}},
         false,
         "",
         "",
         "",
         0,
         0,
         2,
         false,
         {}},
        {"a check that failed on an item that failed is its failure, not a warning",
         false,
         {{'B', 13, 10, 0, L"x"}, {'E', 18, 1002}, {'E', 13, 1002, 0, L"x"}},
         false,
         "",
         "",
         "",
         1,
         1,
         0,
         false,
         {}},
        {"a check that failed on an item that was written is a warning",
         false,
         {{'B', 13, 10, 0, L"x"}, {'E', 50, 1107}, {'E', 13, 0, 0, L"x"}},
         false,
         "",
         "",
         "",
         0,
         1,
         1,
         false,
         {}},
        {"names the load changed are no warnings, except one that led out of the folder",
         false,
         {{'E', 28, 1010, 0, L"d/a.txt"},
          {'E', 28, 1010, 0, L"d/c/"},
          {'E', 28, 1010, 0, L"../up.txt"},
          {'E', 28, 1010, 0, L"/abs.txt"}},
         false,
         "",
         "",
         "",
         0,
         0,
         2,
         false,
         {}},
        {"a long name shows its last 25 characters",
         false,
         {{'B', 12, 0}, {'B', 42, 10}, {'B', 13, 10, 0, longName}, {'P', 5, 5, 10, longName}},
         true,
         "Extracting archive",
         "50%",
         "..." + std::string(25, 'n'),
         0,
         0,
         0,
         false,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProgressWindowController window;
        ZtPtr<ProgressListener> listener(ztNew<ProgressListener>(&window, "/d/archive.zip"));
        listener->signRequired = row.signRequired;
        const Outcome out = play(listener.get(), row.calls);
        EXPECT_EQ(window.isVisible(), row.shown);
        EXPECT_EQ(listener->isWindowShown(), row.shown);
        if (row.shown) {
            EXPECT_EQ(window.windowTitle().toStdString(), row.title);
        }
        EXPECT_EQ(window.textPercent()->text().toStdString(), row.percent);
        EXPECT_EQ(window.textItem()->text().toStdString(), row.item);
        EXPECT_EQ(listener->errorCount, row.errors);
        EXPECT_EQ(listener->totalCount, row.total);
        EXPECT_EQ(listener->warningCount, row.warnings);
        EXPECT_EQ(listener->signFailed, row.signFailed);
        std::vector<u32> expected = row.answers;
        expected.resize(out.answers.size(), 0);
        EXPECT_EQ(out.answers, expected);
        window.hide();
    }
}

// Files and folders are counted apart (a failed folder among the failed items too), and what a
// zip left out is kept in order: what its saving could not read, and what adding from disk
// reported, a file it could not read (also a failed item) or a folder whose files it could not
// list (reported with the folder's entry, which is saved, so no failed item).
TEST(ProgressListener, CountsFoldersApartAndKeepsWhatAZipLeftOut) {
    ZtPtr<cvtest::ScriptedArchiveReader> source(ztNew<cvtest::ScriptedArchiveReader>(
        std::vector<cvtest::ScriptedEntry>{cvtest::scriptedFolder(L"d/"),
                                           cvtest::scriptedFile(L"d/a", "a"),
                                           cvtest::scriptedFolder(L"d/locked/")},
        ZT_ARCHIVE_ZIP));
    source->initialize(cvtest::fakeSession().get(), nullptr, nullptr, nullptr, nullptr);
    source->loadDirectory(nullptr);
    ZtArchiveItem* folder = source->item(L"d");
    ZtArchiveItem* file = source->item(L"d/a");
    ZtArchiveItem* locked = source->item(L"d/locked");
    ASSERT_TRUE(folder && file && locked);
    ZtPtr<ProgressListener> listener(ztNew<ProgressListener>(nullptr, "/d/archive.zip"));
    apptest::onWorker([&] {
        const struct {
            ZtArchiveItem* item;
            u32 phase;
            const wchar_t* text;
            u32 result;
        } ends[] = {
            {nullptr, ZT_PROGRESS_ADD_FILE, L"/d/missing", 302},
            {locked, ZT_PROGRESS_ADD_FILE, L"/d/locked", 307},
            {nullptr, ZT_PROGRESS_ADD_FILE, L"/d/a", 0},
            {folder, ZT_PROGRESS_SAVE_ITEM, L"d/", 0},
            {file, ZT_PROGRESS_SAVE_ITEM, L"d/a", 1002},
            {locked, ZT_PROGRESS_SAVE_ITEM, L"d/locked/", 0},
            {locked, ZT_PROGRESS_EXTRACT_ITEM, L"/out/d/locked", 309},
        };
        for (const auto& end : ends) {
            listener->onProgressBegin(nullptr, end.item, static_cast<ZT_PROGRESS>(end.phase),
                                      end.text, 0);
            listener->onProgressEnd(nullptr, end.item, static_cast<ZT_PROGRESS>(end.phase),
                                    end.text, end.result);
        }
    });
    EXPECT_EQ(listener->totalCount, 5);
    EXPECT_EQ(listener->errorCount, 3);
    EXPECT_EQ(listener->folderCount, 3);
    EXPECT_EQ(listener->folderErrorCount, 1);
    std::vector<std::string> leftOut;
    for (const LeftOutFile& left : listener->leftOut)
        leftOut.push_back(left.path + " " + std::to_string(left.code) +
                          (left.folder ? " folder" : " file"));
    EXPECT_EQ(leftOut, (std::vector<std::string>{"/d/missing 302 file", "/d/locked 307 folder",
                                                 "d/a 1002 file"}));
}

// An extraction's entries are grouped by what became of them, each group counted and its first
// three named: the failures by cause (damaged, a wrong passphrase, none given, refused as unsafe,
// a folder moved away while unpacking, another code), the warnings (a name that led out of the
// folder, an entry refused, a check that failed on an item written) and the names the load changed
// (one the archive holds twice, none at all). A file that failed once begun is kept for the job to
// look at, a folder made too. The log says each in words, naming the entry or, for the archive as a
// whole, the archive.
TEST(ProgressListener, GroupsAnExtractionsEntriesByWhatBecameOfThem) {
    ZtPtr<ProgressListener> listener(ztNew<ProgressListener>(nullptr, "/d/archive.zip"));
    testing::internal::CaptureStderr();
    play(listener.get(), {{'E', 28, 1010, 0, L"d/a.txt"},
                          {'E', 28, 1010, 0, L"d/a.txt"},
                          {'E', 28, 1010, 0, L"./"},
                          {'E', 28, 1010, 0, L"../up.txt"},
                          {'E', 28, 1101, 0, L"local.txt"},
                          {'E', 18, 203},
                          {'B', 13, 0, 0, L"/out/d"},
                          {'E', 13, 0, 0, L"/out/d"},
                          {'B', 13, 5, 0, L"/out/d/f1"},
                          {'E', 18, 1002},
                          {'E', 13, 1002, 0, L"/out/d/f1"},
                          {'B', 13, 5, 0, L"/out/d/f2"},
                          {'E', 13, 405, 0, L"/out/d/f2"},
                          {'B', 13, 5, 0, L"/out/d/f3"},
                          {'E', 13, 404, 0, L"/out/d/f3"},
                          {'B', 13, 5, 0, L"/out/d/f4"},
                          {'E', 13, 1002, 0, L"/out/d/f4"},
                          {'E', 13, 6, 0, L"/out/d/locked"},
                          {'E', 13, 11, 0, L"/out/d/skipped"},
                          {'E', 13, 312, 0, L"/out/d/link"},
                          {'E', 13, 1106, 0, L"/out/d/method"},
                          {'E', 13, 304, 0, L"/out/d/moved"},
                          {'B', 13, 5, 0, L"/out/d/checked"},
                          {'E', 50, 1107},
                          {'E', 13, 0, 0, L"/out/d/checked"}});
    const std::string log = testing::internal::GetCapturedStderr();
    std::vector<std::string> groups;
    for (const EntryGroup& g : listener->entries) {
        std::string line = std::to_string(static_cast<int>(g.cause)) + " " +
                           std::to_string(g.code) + " " + std::to_string(g.count) + ":";
        for (const RenamedEntry& entry : g.first) line += " " + entry.from;
        groups.push_back(line);
    }
    const auto cause = [](EntryCause c, const char* rest) {
        return std::to_string(static_cast<int>(c)) + " " + rest;
    };
    EXPECT_EQ(groups, (std::vector<std::string>{
                          cause(EntryCause::NameTwice, "0 2: d/a.txt d/a.txt"),
                          cause(EntryCause::NoName, "0 1: ./"),
                          cause(EntryCause::NameOutside, "0 1: ../up.txt"),
                          cause(EntryCause::Refused, "1101 1: local.txt"),
                          cause(EntryCause::Damaged, "0 4: /out/d/f1 /out/d/f2 /out/d/f3"),
                          cause(EntryCause::WrongPassphrase, "0 1: /out/d/locked"),
                          cause(EntryCause::NoPassphrase, "0 1: /out/d/skipped"),
                          cause(EntryCause::Unsafe, "0 1: /out/d/link"),
                          cause(EntryCause::Failed, "1106 1: /out/d/method"),
                          cause(EntryCause::FolderMoved, "0 1: /out/d/moved"),
                          cause(EntryCause::Unverified, "0 1: /out/d/checked"),
                      }));
    // The warnings: the name that led out, the entry refused, the archive as a whole, the check
    // on an item written; the failed check of f1 is f1's failure.
    EXPECT_EQ(listener->warningCount, 4);
    EXPECT_EQ(listener->errorCount, 9);
    std::vector<std::string> begun;
    for (const auto& failed : listener->begunFailures) begun.push_back(failed.path);
    EXPECT_EQ(begun,
              (std::vector<std::string>{"/out/d/f1", "/out/d/f2", "/out/d/f3", "/out/d/f4"}));
    // Forgetting the warnings of the opening keeps the load's reports on entries.
    listener->forgetOpeningWarnings();
    EXPECT_EQ(listener->warningCount, 2);
    for (const char* line : {
             "Renamed entry d/a.txt of /d/archive.zip to : the archive holds the name more than "
             "once\n",
             "Renamed entry ./ of /d/archive.zip to : it has no name\n",
             "Renamed entry ../up.txt of /d/archive.zip to : its name leads out of the folder\n",
             "Warning: Refused entry local.txt in /d/archive.zip code 1101\n",
             "Warning: /d/archive.zip is damaged or incomplete, code 203\n",
             "Warning: CRC32 error on file /out/d/f1\n",
             "Not unzipped: /out/d/f1, it is damaged (code 1002)\n",
             "Not unzipped: /out/d/locked, the passphrase was wrong (code 6)\n",
             "Not unzipped: /out/d/link, it was refused as unsafe (code 312)\n",
             "Not unzipped: /out/d/moved, the folder it was going into was moved or removed (code "
             "304)\n",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("Refused entry d/a.txt"), std::string::npos) << log;
}

// The window is updated at most once per 0.05 seconds, and the percentage text only when the
// whole percentage changes.
TEST(ProgressListener, ThrottlesUpdates) {
    ProgressWindowController window;
    ZtPtr<ProgressListener> listener(ztNew<ProgressListener>(&window, "/d/a.zip"));
    Clock::time_point at = Clock::now();
    listener->now = [&] { return at; };
    apptest::onWorker([&] { listener->displayProgress(10.0, "first"); });
    EXPECT_EQ(window.textItem()->text(), "first");
    EXPECT_EQ(window.textPercent()->text(), "10%");
    at += std::chrono::milliseconds(40);
    apptest::onWorker([&] { listener->displayProgress(20.0, "second"); });
    EXPECT_EQ(window.textItem()->text(), "first");
    EXPECT_EQ(window.textPercent()->text(), "10%");
    EXPECT_EQ(window.progress()->value(), 10);
    at += std::chrono::milliseconds(20);
    apptest::onWorker([&] { listener->displayProgress(20.9, "third"); });
    EXPECT_EQ(window.textItem()->text(), "third");
    EXPECT_EQ(window.textPercent()->text(), "21%");
    EXPECT_EQ(window.progress()->value(), 20);
    // The same whole percentage writes the name only.
    window.setPercentText("kept");
    at += std::chrono::milliseconds(60);
    apptest::onWorker([&] { listener->displayProgress(20.2, "fourth"); });
    EXPECT_EQ(window.textItem()->text(), "fourth");
    EXPECT_EQ(window.textPercent()->text(), "kept");
}

// Cancel in one job's window and the close box of another's cancel each its own job only; a
// cancelled window stays until its phase ends; a new window starts uncancelled.
TEST(ProgressWindow, CancelReachesItsOwnJobOnly) {
    ProgressWindowController first, second;
    ZtPtr<ProgressListener> a(ztNew<ProgressListener>(&first, "/d/a.zip"));
    ZtPtr<ProgressListener> b(ztNew<ProgressListener>(&second, "/d/b.zip"));
    play(a.get(), {{'B', 14, 2}});
    play(b.get(), {{'B', 14, 2}});
    ASSERT_TRUE(first.isVisible());
    ASSERT_TRUE(second.isVisible());

    QTest::mouseClick(first.buttonCancel(), Qt::LeftButton);
    EXPECT_TRUE(first.isAborted());
    EXPECT_FALSE(second.isAborted());
    EXPECT_EQ(play(a.get(), {{'B', 15, 1}, {'P', 6, 1, 1}}).answers, (std::vector<u32>{4, 4}));
    EXPECT_EQ(play(b.get(), {{'B', 15, 1}}).answers, (std::vector<u32>{0}));
    EXPECT_TRUE(first.isVisible());

    // The close box: cancels, and the window stays open until the save ends.
    second.close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(second.isAborted());
    EXPECT_TRUE(second.isVisible());
    EXPECT_EQ(play(b.get(), {{'E', 14, 4}}).answers, (std::vector<u32>{4}));
    EXPECT_FALSE(second.isVisible());
    EXPECT_EQ(second.progress()->value(), 100);

    ProgressWindowController third;
    EXPECT_FALSE(third.isAborted());
    EXPECT_TRUE(first.isAborted());
    first.hide();
}

// The log says which job a Cancel (the button, Escape, the close box) stops, by its archive.
TEST(ProgressWindow, CancelIsLoggedWithTheArchive) {
    ProgressWindowController window;
    window.setArchivePath(QStringLiteral("/d/photos.zip"));
    window.showWithTitle(QStringLiteral("Extracting archive"));
    testing::internal::CaptureStderr();
    QTest::mouseClick(window.buttonCancel(), Qt::LeftButton);
    window.close();
    QCoreApplication::processEvents();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Cancel pressed: extracting archive /d/photos.zip stops\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Window closed: extracting archive /d/photos.zip stops\n"),
              std::string::npos)
        << log;
    window.hide();
}

// Jobs running at once open their windows in a cascade: the first centred on the screen, the
// next a step down and right; a closed window's place goes to the next window that opens.
TEST(ProgressWindow, WindowsOfJobsAtOnceCascade) {
    ProgressWindowController first, second, third;
    first.showWithTitle("Creating archive");
    second.showWithTitle("Extracting archive");
    ASSERT_TRUE(apptest::waitFor([&] { return first.isVisible() && second.isVisible(); }, 5000));
    EXPECT_EQ(first.cascadePlace(), 0);
    EXPECT_EQ(second.cascadePlace(), 1);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((first.frameGeometry().center() - screen.center()).manhattanLength(), 2);
    const QPoint step = second.pos() - first.pos();
    EXPECT_GT(step.x(), 10);
    EXPECT_GT(step.y(), 10);
    EXPECT_TRUE(screen.contains(second.frameGeometry()));

    first.closeWindow();
    EXPECT_EQ(first.cascadePlace(), -1);
    third.showWithTitle("Loading archive");
    EXPECT_EQ(third.cascadePlace(), 0);
    EXPECT_EQ(third.pos(), first.pos());
    EXPECT_EQ(second.cascadePlace(), 1);
    second.closeWindow();
    third.closeWindow();
}

TEST(ProgressWindow, OutletsAndAccessibility) {
    ProgressWindowController window;
    EXPECT_EQ(window.objectName(), "ProgressPanel");
    EXPECT_EQ(window.findChild<QProgressBar*>("progress"), window.progress());
    EXPECT_EQ(window.findChild<QPushButton*>("buttonCancel"), window.buttonCancel());
    EXPECT_EQ(window.findChild<QLabel*>("textPercent"), window.textPercent());
    EXPECT_EQ(window.findChild<QLabel*>("textItem"), window.textItem());
    EXPECT_EQ(apptest::accessibilityProblems(&window, [&] { return window.isAborted(); }), "");
    // Escape cancels like the button, and the window stays.
    EXPECT_TRUE(window.isAborted());
    EXPECT_TRUE(window.isVisible());
    window.hide();
}

TEST(CollapseFrontofStringToLength, KeepsTheEnd) {
    EXPECT_EQ(CollapseFrontofStringToLength(QString(25, 'x'), 25), QString(25, 'x'));
    EXPECT_EQ(CollapseFrontofStringToLength("a" + QString(25, 'x'), 25), "..." + QString(25, 'x'));
    const QString forty = QString(15, 'a') + QString(25, 'b');
    EXPECT_EQ(CollapseFrontofStringToLength(forty, 25), "..." + QString(25, 'b'));
    // A character outside the basic plane is kept whole.
    const QString smile = QString::fromUcs4(U"\U0001F600");
    EXPECT_EQ(CollapseFrontofStringToLength("ab" + smile + "cd", 3), "..." + QString("cd"));
}

TEST(ZtCSTR2NSString, ConvertsLengthsAndZeros) {
    const wchar_t text[] = {L'a', 0, L'b', 0x1F600, 0};
    const QString whole = ZtCSTR2NSString(text, 4);
    ASSERT_EQ(whole.size(), 5);  // the last character is a pair
    EXPECT_EQ(whole.at(0), QChar('a'));
    EXPECT_EQ(whole.at(1), QChar(0));
    EXPECT_EQ(whole.at(2), QChar('b'));
    EXPECT_EQ(whole.mid(3).toUcs4().front(), 0x1F600u);
    EXPECT_EQ(ZtCSTR2NSString(text), "a");
    EXPECT_EQ(ZtCSTR2NSString(text, 1), "a");
    EXPECT_EQ(ZtCSTR2NSString(nullptr), "");
    EXPECT_EQ(ZtCSTR2NSString(L"J\u00FCrgen"), QString::fromUtf8("J\xC3\xBCrgen"));
}

}  // namespace
