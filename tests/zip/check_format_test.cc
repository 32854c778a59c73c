/*
 * Checks whether a volume is accepted for a new archive segment, using a simulated drive and a
 * listener that records its questions. The fixture installs a fake file system, and each test sets
 * the drive type, label, free space or existing files before it runs the checker. The results are
 * judged twice: by ACCEPTED or REJECTED, and by the exact questions in `listener->lines`. A
 * listener answer of 0 means yes and 1 means no. One answer-for-all flag belongs to the fixture
 * and carries over between checks within a test.
 */
#include "zip/check_format.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <string>
#include <vector>

#include "support/fake_volumes.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {

using cvtest::FakeVolumes;
using cvtest::RecordingSplitListener;

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

class CheckFormatTest : public cvtest::TempDirTest {
protected:
    // The fake volumes must exist before they are installed as the file system. The target segment
    // lies directly in the simulated drive, so its folder exists unless a test changes `segment`.
    void SetUp() override {
        volumes = ZtPtr<FakeVolumes>(ztNew<FakeVolumes>(tmp.file("drive"), tmp.file("shelf")));
        scoped = std::make_unique<cvtest::ScopedFileSystem>(volumes.get());
        listener = ZtPtr<RecordingSplitListener>(ztNew<RecordingSplitListener>());
        segment = tmp.file("drive") + "/x.zip";
    }
    void TearDown() override {
        scoped.reset();
        // The write probe never stays, whatever the check answered.
        EXPECT_FALSE(cvtest::fileExists(tmp.file("drive") + "/" + probe()));
    }
    static std::string probe() { return ZtString(CheckFormat::kProbeName).toUtf8(); }

    // Makes a fresh checker for every call, so the only answer that survives from one call to the
    // next is the one in `answerForAll`. Tests that need `overwriteAgreed()` afterwards build
    // their own checker instead.
    u32 check(u32 option, const ZtDate& previous = ZtDate()) {
        CheckFormat checker(nullptr, listener.get(), nullptr, option);
        return checker.doCheck(wide(segment).c_str(), answerForAll, previous);
    }
    // Gives `path` the modify date `seconds`.
    static void dated(const std::string& path, u64 seconds) {
        // The write comes before the date change, because utime needs an existing file and a later
        // write would set the modify time to the present again.
        cvtest::writeFile(path, "old segment");
        utimbuf times{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
        // A failed assertion returns from this helper only; the test is marked as failed but its
        // body goes on.
        ASSERT_EQ(::utime(path.c_str(), &times), 0);
    }

    // Declared before `scoped`, which was given a plain pointer to it, so that members destroyed
    // in reverse order release the volumes last.
    ZtPtr<FakeVolumes> volumes;
    std::unique_ptr<cvtest::ScopedFileSystem> scoped;
    ZtPtr<RecordingSplitListener> listener;
    std::string segment;
    bool answerForAll = false;
};

TEST_F(CheckFormatTest, AFixedDriveIsTakenWithoutAQuestion) {
    volumes->driveType = 0;
    // With the default drive type an unreadable label raises problem 3 under option 0, as the next
    // test shows. The empty list therefore proves that drive type 0 ends the check before the
    // label matters.
    volumes->label(1).reset();
    EXPECT_EQ(check(0), CheckFormat::ACCEPTED);
    EXPECT_TRUE(listener->lines.empty());
}

// Problem 3 is the unreadable label. Under options 0 and 3 the listener's answer decides the
// result; the rows for options 1 and 2 answer no and are still accepted, since nobody is asked.
TEST_F(CheckFormatTest, AnUnreadableLabelIsTheListenersCall) {
    volumes->label(1).reset();
    struct Case {
        u32 option;
        u32 answer;
        u32 result;
        std::vector<std::string> lines;
    } cases[] = {
        {0, 1, CheckFormat::REJECTED, {"problem 3"}},
        {0, 0, CheckFormat::ACCEPTED, {"problem 3"}},
        {3, 0, CheckFormat::ACCEPTED, {"problem 3"}},
        // Options 1 and 2 take such a volume without asking.
        {1, 1, CheckFormat::ACCEPTED, {}},
        {2, 1, CheckFormat::ACCEPTED, {}},
    };
    for (const Case& c : cases) {
        listener->lines.clear();
        listener->problem = [&](u32) { return c.answer; };
        EXPECT_EQ(check(c.option), c.result) << c.option << " " << c.answer;
        EXPECT_EQ(listener->lines, c.lines) << c.option << " " << c.answer;
    }
}

TEST_F(CheckFormatTest, AVolumeWithoutRoomIsFullUnlessTheOptionSkipsTheTest) {
    // The listener answers yes here, yet the full volume below is still rejected: problem 0 is a
    // report that the answer cannot overturn.
    listener->problem = [](u32) { return 0; };
    volumes->freeSpace(1) = 65535;
    EXPECT_EQ(check(0), CheckFormat::REJECTED);
    EXPECT_EQ(listener->lines, (std::vector<std::string>{"problem 0"}));
    listener->lines.clear();
    // The limit is inclusive: 65535 free bytes are too few, 65536 are enough.
    volumes->freeSpace(1) = 65536;
    EXPECT_EQ(check(0), CheckFormat::ACCEPTED);
    volumes->freeSpace(1) = 10;
    EXPECT_EQ(check(1), CheckFormat::ACCEPTED);
    EXPECT_EQ(check(2), CheckFormat::ACCEPTED);
    // Covers the three checks since the list was last cleared, so neither the exact limit nor the
    // skipped test reports anything.
    EXPECT_TRUE(listener->lines.empty());
}

TEST_F(CheckFormatTest, ThePreviousVolumeIsRefusedBeforeAnyOverwriteQuestion) {
    // The fourth volume of a set, its label in lower case, still holding the previous segment.
    volumes->label(1) = "pkback# 004";
    dated(segment, 1700000000);
    // A yes to overwriting is on offer, so a rejection shows that the question was not reached.
    // The file's date equals the `previous` argument, which is what marks it as the preceding
    // segment.
    listener->overwrite = [](const std::string&, bool&) { return 0; };
    EXPECT_EQ(check(0, ZtDate(u64(1700000000))), CheckFormat::REJECTED);
    EXPECT_EQ(listener->lines, (std::vector<std::string>{"problem 1"}));
}

TEST_F(CheckFormatTest, AnotherSetsVolumeNeedsTheListenersYesOnceForAll) {
    volumes->label(1) = "PKBACK# 002";
    // This date differs from the previous segment's 1700000000, so the file counts as another
    // set's and the overwrite question is asked.
    dated(segment, 1600000000);
    listener->overwrite = [](const std::string&, bool&) { return 1; };
    CheckFormat refusing(nullptr, listener.get(), nullptr, 0);
    EXPECT_EQ(refusing.doCheck(wide(segment).c_str(), answerForAll, ZtDate(u64(1700000000))),
              CheckFormat::REJECTED);
    EXPECT_FALSE(refusing.overwriteAgreed());
    EXPECT_EQ(listener->lines, (std::vector<std::string>{"overwrite PKBACK# 002"}));

    listener->lines.clear();
    // Sets the flag through the reference as well as answering yes. The flag ends up in the
    // fixture's `answerForAll`, which the last check of this test passes to a new checker.
    listener->overwrite = [](const std::string&, bool& forAll) {
        forAll = true;
        return 0;
    };
    CheckFormat agreeing(nullptr, listener.get(), nullptr, 0);
    EXPECT_EQ(agreeing.doCheck(wide(segment).c_str(), answerForAll, ZtDate(u64(1700000000))),
              CheckFormat::ACCEPTED);
    EXPECT_TRUE(agreeing.overwriteAgreed());
    EXPECT_TRUE(answerForAll);
    // The file stays until the stream removes it.
    EXPECT_TRUE(cvtest::fileExists(segment));

    // Later volumes of other sets are not asked about again.
    listener->lines.clear();
    volumes->label(1) = "PKBACK# 009";
    EXPECT_EQ(check(0, ZtDate(u64(1700000000))), CheckFormat::ACCEPTED);
    EXPECT_TRUE(listener->lines.empty());
}

TEST_F(CheckFormatTest, AnEmptySetVolumeWithoutRoomIsFullWithoutAnOverwriteQuestion) {
    volumes->label(1) = "PKBACK# 001";
    // No segment file exists at the path, so there is nothing to overwrite, and 100 bytes is below
    // the 65536 limit.
    volumes->freeSpace(1) = 100;
    EXPECT_EQ(check(0), CheckFormat::REJECTED);
    EXPECT_EQ(listener->lines, (std::vector<std::string>{"problem 0"}));
}

TEST_F(CheckFormatTest, AFolderThatCannotBeWrittenIsRefused) {
    segment = tmp.file("drive") + "/missing/x.zip";
    EXPECT_EQ(check(0), CheckFormat::REJECTED);
    EXPECT_EQ(listener->lines, (std::vector<std::string>{"problem 2"}));
    // A probe that someone left behind is not ours: it stays, and the volume counts as not
    // writable.
    segment = tmp.file("drive") + "/x.zip";
    cvtest::writeFile(tmp.file("drive") + "/" + probe(), "left behind");
    listener->lines.clear();
    EXPECT_EQ(check(0), CheckFormat::REJECTED);
    EXPECT_EQ(listener->lines, (std::vector<std::string>{"problem 2"}));
    // The test has to delete this file itself, because TearDown expects no probe in the drive.
    EXPECT_EQ(cvtest::readFile(tmp.file("drive") + "/" + probe()), "left behind");
    ::unlink((tmp.file("drive") + "/" + probe()).c_str());
}

TEST_F(CheckFormatTest, WipingAsksForTheMountPointAndNeverActsWithoutAYes) {
    const std::string drive = tmp.file("drive");
    cvtest::writeFile(drive + "/old.txt", "old");
    // A nested file and a hidden one make sure that the wipe descends into folders and also takes
    // names starting with a dot.
    cvtest::runShell("mkdir -p '" + drive + "/sub' && echo x > '" + drive +
                     "/sub/f' && echo h > '" + drive + "/.hidden'");
    cvtest::writeFile(tmp.file("outside.txt"), "outside");
    volumes->freeSpace(1) = 10;

    // No: nothing is wiped and the volume is refused.
    EXPECT_EQ(check(3), CheckFormat::REJECTED);
    // The listener has no `remove` answer set yet, and its default counts as a refusal. No problem
    // report follows the refused question.
    EXPECT_EQ(listener->lines, (std::vector<std::string>{"remove 2 " + drive}));
    EXPECT_TRUE(cvtest::fileExists(drive + "/old.txt"));
    EXPECT_TRUE(cvtest::fileExists(drive + "/sub/f"));

    // Yes: every entry of the mount point goes, the mount point and what lies outside stay; a
    // nearly full volume is then taken.
    listener->lines.clear();
    listener->remove = [](u32, const std::string&) { return 0; };
    EXPECT_EQ(check(3), CheckFormat::ACCEPTED);
    EXPECT_EQ(listener->lines, (std::vector<std::string>{"remove 2 " + drive}));
    // The -A option lists hidden entries too, so an empty output means that `.hidden` has gone as
    // well.
    EXPECT_EQ(cvtest::runShell("ls -A '" + drive + "'").out, "");
    EXPECT_TRUE(cvtest::fileExists(tmp.file("outside.txt")));
}

TEST_F(CheckFormatTest, AFailedWipeIsReasonFive) {
    listener->remove = [](u32, const std::string&) { return 0; };
    // A mount point that has gone away between the question and the wipe.
    const std::string gone = tmp.file("drive") + "/gone";
    // The question names the mount point reported by the volumes, not the segment's folder. As
    // this path was never created, the wipe fails after the yes and problem 5 follows the
    // question.
    volumes->mountPoint = gone;
    EXPECT_EQ(check(3), CheckFormat::REJECTED);
    EXPECT_EQ(listener->lines, (std::vector<std::string>{"remove 2 " + gone, "problem 5"}));
}

TEST_F(CheckFormatTest, WithoutAListenerAQuestionIsAMissingObject) {
    // An unreadable label forces a question under option 0, and with a null listener that ends in
    // an error rather than in a silent yes or no.
    volumes->label(1).reset();
    CheckFormat checker(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(
        cvtest::errorCode([&] { checker.doCheck(wide(segment).c_str(), answerForAll, ZtDate()); }),
        ZT_E_NO_OBJECT);
    CheckFormat quiet(nullptr, nullptr, nullptr, 0);
    // With a readable label no question arises, so the same null listener does no harm.
    volumes->label(1) = "";
    EXPECT_EQ(quiet.doCheck(wide(segment).c_str(), answerForAll, ZtDate()), CheckFormat::ACCEPTED);
    EXPECT_FALSE(quiet.doFormat(wide(segment).c_str(), true));
}

// Uses no fixture, so no fake volumes are installed and the look-up of the label reports failure
// by returning false.
TEST(CheckFormatPlatform, TheRealFileSystemCannotReadALabel) {
    CheckFormat checker(nullptr, nullptr, nullptr, 0);
    ZtString label;
    EXPECT_FALSE(checker.getVolumeName(label, L"/"));
}

}  // namespace
