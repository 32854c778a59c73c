/*
 * Checks two helper steps of the archive writer: emptying an output, and reporting the end of an
 * added item. The first runs on small streams, whose content and position are read back. The
 * second goes through a context that holds a recording listener, whose list of end calls is
 * compared at the end.
 */
#include "engine/create_archive_steps.h"

#include <gtest/gtest.h>

#include "api/zt_create_archive.h"
#include "engine/archive_context.h"
#include "support/fake_session.h"
#include "support/format_reader.h"
#include "support/recording_listener.h"
#include "support/stub_streams.h"
#include "support/test_support.h"

namespace {

// Fails every change of size.
class FixedSize : public cvtest::StreamStub {
public:
    bool setSize(u64) override { throw ZtException(ZT_E_SIZE_NOT_SUPPORTED); }
};

TEST(CreateArchiveSteps, OutputIsEmptiedUnlessItOnlyGoesForward) {
    ZtPtr<ZtStream> kept = cvtest::bytesStream("written");
    ztEmptyOutput(kept.get(), ZT_WRITER_STREAM_MODE);
    EXPECT_EQ(cvtest::readAll(kept.get()), "written");
    ZtPtr<ZtStream> emptied = cvtest::bytesStream("written");
    // Starts from position 7, so the tell() of 0 below shows that emptying also moves the position
    // back.
    emptied->seek(0, ZT_SEEK_END, 0);
    ztEmptyOutput(emptied.get(), 0);
    EXPECT_EQ(emptied->tell(), 0);
    EXPECT_EQ(cvtest::readAll(emptied.get()), "");
    // Nothing to empty, or an output that refuses: nothing is thrown.
    ztEmptyOutput(nullptr, 0);
    ZtPtr<FixedSize> fixed(ztNew<FixedSize>());
    ztEmptyOutput(fixed.get(), 0);
}

TEST(CreateArchiveSteps, AddProgressEndsWithTheResultWhateverTheListenerDoes) {
    ZtPtr<ArchiveContext> context = ArchiveContext::create(cvtest::fakeSession().get());
    ZtPtr<cvtest::RecordingProgressListener> listener(ztNew<cvtest::RecordingProgressListener>());
    context->addProgressListener(listener.get());
    ztEndAddProgress(nullptr, context.get(), nullptr, 3);
    // From here on the listener throws when called; the end with result 0 must still be recorded,
    // and the exception must not come out of the call.
    listener->answerWith = [](const std::string&, u32, const std::string&) -> u32 {
        throw ZtException(ZT_E_OTHER);
    };
    ztEndAddProgress(nullptr, context.get(), nullptr, 0);
    ztEndAddProgress(nullptr, nullptr, nullptr, 0);
    const std::string phase = std::to_string(ZT_PROGRESS_ADD_ITEM);
    // Three calls but two entries: the call without a context has no listener to reach.
    EXPECT_EQ(listener->ends(ZT_PROGRESS_ADD_ITEM),
              (std::vector<std::string>{"E" + phase + " - 3", "E" + phase + " - 0"}));
}

}  // namespace
