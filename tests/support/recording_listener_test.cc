// The scripted listeners cannot keep a test running for ever: the password listener ends its
// script with a cancel and fails the test when asked past it; the split listener fails it past its
// question limit. The progress listener's extended face records the objects lent to it.

#include "support/recording_listener.h"

#include <gtest/gtest-spi.h>

#include "support/test_support.h"

namespace {

using cvtest::ScriptedPasswordListener;

// Sends one request for an item named a.txt, with request 1 and method 0x6610, so attempt 2 is
// recorded as "1 0x6610 2 a.txt". The store pointer is null, so `recipients` plays no part in
// these tests.
u32 ask(ScriptedPasswordListener& listener, std::string* given = nullptr, u32 attempt = 0) {
    ZtStat item;
    item.setName(L"a.txt");
    ZtBuffer passphrase;
    const u32 answer =
        listener.onNeedPassword(nullptr, item, 1, 0x6610, attempt, passphrase, nullptr);
    // The length comes from the buffer, not from a terminator. The copy is made whatever the
    // answer was, so a skip or a cancel overwrites `given` too.
    if (given)
        *given = std::string(reinterpret_cast<const char*>(passphrase.getData()),
                             passphrase.getLength());
    return answer;
}

TEST(ScriptedPasswordListener, AnswersItsStepsThenCancels) {
    ZtPtr<ScriptedPasswordListener> listener(ztNew<ScriptedPasswordListener>());
    // The middle step has a non-zero answer, so its passphrase is ignored and the listener returns
    // 1 alone.
    listener->script = {{"wrong"}, {"", 1}, {"right"}};
    std::string given;
    EXPECT_EQ(ask(*listener, &given, 0), 0u);
    EXPECT_EQ(given, "wrong");
    EXPECT_EQ(ask(*listener, &given, 1), 1u);
    EXPECT_EQ(ask(*listener, &given, 2), 0u);
    EXPECT_EQ(given, "right");
    // The script's closing cancel.
    EXPECT_EQ(ask(*listener), 4u);
    // The cancelled request is recorded too, because the listener writes its line before it checks
    // for the end of the script. Its attempt is 0 because that call used the default.
    EXPECT_EQ(listener->requests,
              (std::vector<std::string>{"1 0x6610 0 a.txt", "1 0x6610 1 a.txt", "1 0x6610 2 a.txt",
                                        "1 0x6610 0 a.txt"}));
    ASSERT_EQ(listener->calls.size(), 4u);
    EXPECT_EQ(listener->calls[1].attempt, 1u);
    EXPECT_EQ(listener->calls[3].item, "a.txt");
}

TEST(ScriptedPasswordListener, AskedPastTheCancelTheTestFails) {
    ZtPtr<ScriptedPasswordListener> listener(ztNew<ScriptedPasswordListener>());
    listener->script = {{"only"}};
    EXPECT_EQ(ask(*listener), 0u);
    EXPECT_EQ(ask(*listener), 4u);
    u32 answer = 0;
    // This third request takes step 2 of a script of size 1, and size + 1 is the one step at which
    // the listener reports a failure. The macro catches that report, so it does not fail this
    // test.
    EXPECT_NONFATAL_FAILURE(answer = ask(*listener),
                            "asked again after its script's closing cancel");
    EXPECT_EQ(answer, 4u);
    // Code that keeps asking gets the cancel every time and grows nothing.
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(ask(*listener), 4u);
    // Requests past the cancel return before anything is recorded, which leaves the answered one
    // and the cancelled one.
    EXPECT_EQ(listener->requests.size(), 2u);
}

TEST(ScriptedPasswordListener, AnEmptyScriptCancelsAtOnce) {
    ZtPtr<ScriptedPasswordListener> listener(ztNew<ScriptedPasswordListener>());
    // With no steps, step 0 already equals the script's size, so the first request gets the
    // closing cancel and the second is one too many.
    EXPECT_EQ(ask(*listener), 4u);
    EXPECT_NONFATAL_FAILURE(ask(*listener), "closing cancel");
}

TEST(RecordingSplitListener, EndlessRetriesFailTheTestAndCancel) {
    ZtPtr<cvtest::RecordingSplitListener> listener(ztNew<cvtest::RecordingSplitListener>());
    listener->maxQuestions = 3;
    listener->need = [](u32, u32, ZtString&) { return 0u; };
    ZtString folder(L"/tmp/");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(listener->onNeedSegment(1, 0, L"x.zip", folder), 0u);
    u32 answer = 0;
    // The fourth question is the first past the limit of 3, and the only one that reports a
    // failure.
    EXPECT_NONFATAL_FAILURE(answer = listener->onNeedSegment(1, 0, L"x.zip", folder),
                            "more than 3 questions");
    EXPECT_EQ(answer, 4u);
    // The fifth is cancelled without a new report; a report here, outside the macro, would fail
    // the test.
    EXPECT_EQ(listener->onNeedSegment(1, 0, L"x.zip", folder), 4u);
    // Questions over the limit are turned away before their line is added.
    EXPECT_EQ(listener->lines.size(), 3u);
    EXPECT_EQ(listener->getInterface(ZT_IID_SPLIT_ARCHIVE_LISTENER),
              static_cast<ZtObject*>(static_cast<ZtSplitArchiveListener*>(listener.get())));
}

TEST(RecordingProgressListener, TheExtendedFaceRecordsLentObjects) {
    ZtPtr<cvtest::RecordingProgressListener> listener(ztNew<cvtest::RecordingProgressListener>());
    // The extended interface is refused until `extended` is set, so a test must set it before the
    // interface is asked for.
    EXPECT_EQ(listener->getInterface(ZT_IID_PROGRESS_LISTENER_EX), nullptr);
    listener->extended = true;
    ZtObject* face = listener->getInterface(ZT_IID_PROGRESS_LISTENER_EX);
    ASSERT_NE(face, nullptr);
    u32 seen = 0;
    listener->onLend = [&](const cvtest::RecordingProgressListener::Lent& lent) { seen = lent.id; };
    // Only the pointer of the lent object is compared, so `face` can stand in for one. The null
    // item is why the line shows "-" as the name.
    static_cast<ZtProgressListenerEx*>(face)->onSetObject(
        nullptr, nullptr, ZT_PROGRESS_SECURITY_INFORMATION, 78, face);
    listener->onProgressEnd(nullptr, nullptr, ZT_PROGRESS_EXTRACT, L"x", 0);
    EXPECT_EQ(seen, 78u);
    ASSERT_EQ(listener->lent.size(), 1u);
    EXPECT_EQ(listener->lent[0].object, face);
    EXPECT_EQ(listener->lines, (std::vector<std::string>{
                                   "S" + std::to_string(ZT_PROGRESS_SECURITY_INFORMATION) + " - 78",
                                   "E" + std::to_string(ZT_PROGRESS_EXTRACT) + " x 0"}));
}

}  // namespace
