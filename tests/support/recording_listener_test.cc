// The split listener cannot keep a test running for ever: it fails the test past its question
// limit. The progress listener's extended face records the objects lent to it.

#include "support/recording_listener.h"

#include <gtest/gtest-spi.h>

#include "support/test_support.h"

namespace {

TEST(RecordingSplitListener, EndlessRetriesFailTheTestAndCancel) {
    ZtPtr<cvtest::RecordingSplitListener> listener(ztNew<cvtest::RecordingSplitListener>());
    listener->maxQuestions = 3;
    listener->need = [](u32, u32, ZtString&) { return 0u; };
    ZtString folder(L"/tmp/");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(listener->onNeedSegment(1, 0, L"x.zip", folder), 0u);
    u32 answer = 0;
    EXPECT_NONFATAL_FAILURE(answer = listener->onNeedSegment(1, 0, L"x.zip", folder),
                            "more than 3 questions");
    EXPECT_EQ(answer, 4u);
    EXPECT_EQ(listener->onNeedSegment(1, 0, L"x.zip", folder), 4u);
    EXPECT_EQ(listener->lines.size(), 3u);
    EXPECT_EQ(listener->getInterface(ZT_IID_SPLIT_ARCHIVE_LISTENER),
              static_cast<ZtObject*>(static_cast<ZtSplitArchiveListener*>(listener.get())));
}

TEST(RecordingProgressListener, TheExtendedFaceRecordsLentObjects) {
    ZtPtr<cvtest::RecordingProgressListener> listener(ztNew<cvtest::RecordingProgressListener>());
    EXPECT_EQ(listener->getInterface(ZT_IID_PROGRESS_LISTENER_EX), nullptr);
    listener->extended = true;
    ZtObject* face = listener->getInterface(ZT_IID_PROGRESS_LISTENER_EX);
    ASSERT_NE(face, nullptr);
    u32 seen = 0;
    listener->onLend = [&](const cvtest::RecordingProgressListener::Lent& lent) { seen = lent.id; };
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
