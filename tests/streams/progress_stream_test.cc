/*
 * Exercises a stream that passes data to and from an inner stream and reports the transfer to the
 * listener of an archive context. A recording listener logs its calls in order, so a test can
 * compare the whole sequence. Arming an item with reset reports nothing yet; the begin call
 * follows at the first transfer, or when the item is ended without one. Closing, arming another
 * item, a failure or destruction ends the item, and a listener's cancel answer comes back to the
 * caller as an exception.
 */
#include "streams/progress_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/archive_context.h"
#include "scripted_stream.h"
#include "support/fake_session.h"
#include "support/test_support.h"

namespace {

// One logged listener call. Equality covers all four fields, so whole vectors of calls can be
// compared at once.
struct Call {
    char kind;  // 'B', 'P', 'E'
    u32 phase;
    u64 value;  // total, done or result
    std::wstring text;
    bool operator==(const Call& o) const {
        return kind == o.kind && phase == o.phase && value == o.value && text == o.text;
    }
};

// Used by GoogleTest to print calls when a comparison fails. The text is left out, so two calls
// that differ only in their text print alike.
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << c.kind << c.phase << "/" << c.value;
}

// Logs a call before it returns the answer, so a call answered with a cancel is in the log too. A
// null text is stored as an empty one, which is why tests that arm with nullptr expect L"".
class Recorder : public ZtObjectImpl<ZtProgressListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PROGRESS_LISTENER ? static_cast<ZtProgressListener*>(this) : nullptr;
    }
    u32 onProgressBegin(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase,
                        const wchar_t* text, u64 total) override {
        calls.push_back({'B', phase, total, text ? text : L""});
        return beginAnswer;
    }
    u32 onProgress(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t* text,
                   u64 done, u64) override {
        calls.push_back({'P', phase, done, text ? text : L""});
        return progressAnswer;
    }
    u32 onProgressEnd(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t* text,
                      u32 result) override {
        calls.push_back({'E', phase, result, text ? text : L""});
        return 0;
    }
    std::vector<Call> calls;
    // With 0 the transfer goes on; a test sets ZT_ANSWER_CANCEL here before the transfer it wants
    // to stop.
    u32 beginAnswer = 0;
    u32 progressAnswer = 0;
};

class ProgressStreamTest : public ::testing::Test {
protected:
    ProgressStreamTest() {
        auto session = cvtest::fakeSession();
        context = ArchiveContext::create(session.get());
        recorder = ZtPtr<Recorder>(ztNew<Recorder>());
        context->addProgressListener(recorder.get());
        stream = ProgressStream::create(static_cast<ZtArchiveContext*>(context.get()), nullptr);
    }
    // Members are destroyed in reverse order. The stream goes first, and since its destruction
    // ends an item that is still armed, the recorder and the context have to be there until then.
    ZtPtr<ArchiveContext> context;
    ZtPtr<Recorder> recorder;
    ZtPtr<ProgressStream> stream;
};

TEST_F(ProgressStreamTest, ReportsBeginProgressEveryStepAndOneEnd) {
    auto inner = scripted();
    stream->reset(inner.get(), nullptr, ZT_PROGRESS_COMPRESS, 1000000, L"item");
    std::string chunk(100000, 'x');
    for (int i = 0; i < 10; ++i) EXPECT_EQ(stream->write(chunk.data(), 100000), 100000u);
    stream->close();
    stream->close();  // ended once
    // Progress is not reported for each write: 200000 bytes since the last report are too few,
    // 300000 are enough. The last 100000 bytes are followed by the end call alone, with result 0.
    // The 2 is ZT_PROGRESS_COMPRESS.
    std::vector<Call> expected = {{'B', 2, 1000000, L"item"},
                                  {'P', 2, 300000, L"item"},
                                  {'P', 2, 600000, L"item"},
                                  {'P', 2, 900000, L"item"},
                                  {'E', 2, 0, L"item"}};
    EXPECT_EQ(recorder->calls, expected);
    EXPECT_EQ(inner->data.size(), 1000000u);
}

TEST_F(ProgressStreamTest, CancellingListenerStopsACopyWithCode4) {
    recorder->progressAnswer = ZT_ANSWER_CANCEL;
    auto source = scripted(std::string(1 << 20, 'y'));
    auto target = scripted();
    stream->reset(source.get(), nullptr, ZT_PROGRESS_EXTRACT, 1 << 20, nullptr);
    u64 read = 0, written = 0;
    EXPECT_EQ(cvtest::errorCode([&] { stream->copyTo(target.get(), 1 << 20, &read, &written); }),
              ZT_E_CANCEL);
    // Begin, the one progress call that was answered with a cancel, and the end.
    ASSERT_EQ(recorder->calls.size(), 3u);
    EXPECT_EQ(recorder->calls[1].kind, 'P');
    EXPECT_EQ(recorder->calls[2], (Call{'E', 5, ZT_E_CANCEL, L""}));
    // The cancel takes effect at the first progress report, when only a part of the data has been
    // copied.
    EXPECT_LT(target->data.size(), 1u << 20);
    stream->close();  // already ended: nothing more
    EXPECT_EQ(recorder->calls.size(), 3u);
    EXPECT_FALSE(stream->isOpen());
}

TEST_F(ProgressStreamTest, CancelAtBeginEndsTheItemBeforeAnyTransfer) {
    recorder->beginAnswer = ZT_ANSWER_CANCEL;
    auto inner = scripted();
    stream->reset(inner.get(), nullptr, ZT_PROGRESS_STORE, 10, nullptr);
    // The begin call is made here and not in reset. Its cancel answer throws before the inner
    // stream sees a byte, and the end call carries the cancel code 4.
    EXPECT_EQ(cvtest::errorCode([&] { stream->write("abc", 3); }), ZT_E_CANCEL);
    EXPECT_TRUE(inner->data.empty());
    EXPECT_EQ(recorder->calls, (std::vector<Call>{{'B', 6, 10, L""}, {'E', 6, 4, L""}}));
}

TEST_F(ProgressStreamTest, InnerFailuresEndTheItemWithTheirCode) {
    auto inner = scripted("data");
    inner->failReads = true;
    stream->reset(inner.get(), nullptr, ZT_PROGRESS_EXTRACT, 4, nullptr);
    char buffer[4];
    // The inner stream's own code reaches the caller and is also the result given to the listener.
    EXPECT_EQ(cvtest::errorCode([&] { stream->read(buffer, 4); }), ZT_E_FILE);
    EXPECT_EQ(recorder->calls.back(), (Call{'E', 5, ZT_E_FILE, L""}));

    // An exception that is not a ZtException ends the item with 109 and passes on unchanged.
    class Throwing : public ScriptedStream {
        u32 write(const void*, u32) override { throw std::runtime_error("boom"); }
    };
    ZtPtr<Throwing> bad(ztNew<Throwing>());
    stream->reset(bad.get(), nullptr, ZT_PROGRESS_COMPRESS, 1, nullptr);
    EXPECT_THROW(stream->write("x", 1), std::runtime_error);
    EXPECT_EQ(recorder->calls.back(), (Call{'E', 2, ZT_RESULT_FOREIGN_EXCEPTION, L""}));
    // A second end call would show up here as a new last entry, so the recorded failure has to
    // stay the last one.
    stream->close();
    EXPECT_EQ(recorder->calls.back(), (Call{'E', 2, ZT_RESULT_FOREIGN_EXCEPTION, L""}));
}

TEST_F(ProgressStreamTest, EveryArmedItemGetsOneBeginAndOneEnd) {
    auto inner = scripted();
    stream->reset(inner.get(), nullptr, ZT_PROGRESS_COMPRESS, 7, L"a");
    // Arming again ends item "a" although nothing was transferred: the listener gets both its
    // begin and its end, with result 0.
    stream->reset(inner.get(), nullptr, ZT_PROGRESS_STORE, 8, L"b");
    stream->setText(L"c");  // the owner may replace the text while armed
    EXPECT_EQ(stream->write("xy", 2), 2u);
    // This is the pointer's reset, not the stream's: it drops the fixture's reference to the
    // stream.
    stream.reset();  // destruction ends the second item
    std::vector<Call> expected = {
        {'B', 2, 7, L"a"}, {'E', 2, 0, L"a"}, {'B', 6, 8, L"c"}, {'E', 6, 0, L"c"}};
    EXPECT_EQ(recorder->calls, expected);
}

TEST_F(ProgressStreamTest, CountsWithoutInnerStreamOrContext) {
    // Without an inner stream written bytes are counted and dropped. Asking for the position by a
    // move of 0 still works, while a real move or a read needs a stream and throws
    // ZT_E_STREAM_CLOSED.
    stream->reset(nullptr, nullptr, ZT_PROGRESS_COMPRESS, 5, nullptr);
    EXPECT_EQ(stream->write("hello", 5), 5u);
    EXPECT_EQ(stream->getDone(), 5u);
    EXPECT_EQ(stream->seek(0, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT), 0);
    EXPECT_EQ(cvtest::errorCode([&] { stream->seek(1, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT); }),
              ZT_E_STREAM_CLOSED);
    char c;
    EXPECT_EQ(cvtest::errorCode([&] { stream->read(&c, 1); }), ZT_E_STREAM_CLOSED);
    EXPECT_EQ(stream->write("x", 0), 0u);

    auto quiet = ProgressStream::create(static_cast<ZtArchiveContext*>(nullptr), nullptr);
    auto inner = scripted("abc");
    quiet->reset(inner.get(), nullptr, ZT_PROGRESS_EXTRACT, 3, nullptr);
    // Both refused calls must leave the inner stream where it is, since readAll below still gets
    // all of "abc".
    EXPECT_EQ(cvtest::errorCode([&] { quiet->read(&c, 0); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] { quiet->read(nullptr, 1); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(readAll(quiet.get()), "abc");
    quiet->close();
    EXPECT_EQ(ztGetInterface<ProgressStream>(quiet.get(), ZT_CID_PROGRESS_STREAM), quiet.get());
    EXPECT_FALSE(quiet->clone());
}

}  // namespace
