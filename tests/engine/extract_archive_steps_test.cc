/*
 * Tests three steps used while extracting: running a load between a begin and an end report,
 * copying a stream and closing its output, and reporting a check result before throwing it. The
 * fixture attaches a recording listener to a context, so the tests compare the recorded lines with
 * the order they expect. The copy test uses a sink that counts its closes and can be told to fail
 * on writing, closing or both.
 */
#include "engine/extract_archive_steps.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/archive_context.h"
#include "support/fake_session.h"
#include "support/format_reader.h"
#include "support/recording_listener.h"
#include "support/scripted_archive_reader.h"
#include "support/stub_streams.h"
#include "support/test_support.h"

namespace {

using cvtest::ScriptedArchiveReader;

// Counts closes; a write fails when `failWrites` is set.
class ClosingSink : public cvtest::StreamStub {
public:
    u32 write(const void* data, u32 length) override {
        // Throws before anything is appended, so a failed write leaves the collected bytes as they
        // were.
        if (failWrites) throw ZtException(ZT_E_SHORT_WRITE);
        bytes.append(static_cast<const char*>(data), length);
        return length;
    }
    void close() override {
        // Counted before the throw, so a close that fails is still seen as attempted.
        ++closes;
        if (failClose) throw ZtException(ZT_E_OTHER);
    }
    std::string bytes;
    int closes = 0;
    bool failWrites = false;
    bool failClose = false;
};

class ExtractArchiveSteps : public ::testing::Test {
protected:
    // The listener has to be attached before a step runs, or its begin line would be missing from
    // the record.
    void SetUp() override { context->addProgressListener(listener.get()); }

    std::vector<std::string> loads() const { return listener->phase(ZT_PROGRESS_LOAD_DIRECTORY); }
    // Builds the text recorded for an event that has no item: the kind, the phase number, a dash
    // in place of the name, then the value. The kind is "B" for a begin and "E" for an end.
    std::string line(const char* kind, const std::string& value) const {
        return kind + std::to_string(ZT_PROGRESS_LOAD_DIRECTORY) + " - " + value;
    }

    ZtPtr<ScriptedArchiveReader> reader =
        ScriptedArchiveReader::create({cvtest::scriptedFile(L"a", "x")});
    ZtPtr<ArchiveContext> context = ArchiveContext::create(cvtest::fakeSession().get());
    ZtPtr<cvtest::RecordingProgressListener> listener{ztNew<cvtest::RecordingProgressListener>()};
};

TEST_F(ExtractArchiveSteps, LoadIsBracketedByItsProgress) {
    EXPECT_TRUE(ztLoadWithProgress(reader.get(), context.get(), [] { return true; }));
    // A load that returns false is an answer and not an error: the false is handed back and the
    // end is still reported with 0.
    EXPECT_FALSE(ztLoadWithProgress(reader.get(), context.get(), [] { return false; }));
    EXPECT_EQ(loads(), (std::vector<std::string>{line("B", "0"), line("E", "0"), line("B", "0"),
                                                 line("E", "0")}));
    // Without a context nothing is reported, and the load still runs.
    EXPECT_TRUE(ztLoadWithProgress(reader.get(), nullptr, [] { return true; }));
}

TEST_F(ExtractArchiveSteps, WhatTheLoadThrowsEndsTheProgressAndGoesOn) {
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztLoadWithProgress(reader.get(), context.get(),
                                     []() -> bool { throw ZtException(ZT_E_NO_OBJECT); });
              }),
              static_cast<u32>(ZT_E_NO_OBJECT));
    // An exception of a foreign type has no code to report, so the end line carries ZT_E_OTHER,
    // while the caller still gets the original std::runtime_error.
    EXPECT_THROW(ztLoadWithProgress(reader.get(), context.get(),
                                    []() -> bool { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(loads(),
              (std::vector<std::string>{line("B", "0"), line("E", std::to_string(ZT_E_NO_OBJECT)),
                                        line("B", "0"), line("E", std::to_string(ZT_E_OTHER))}));
}

TEST_F(ExtractArchiveSteps, CancelAtTheBeginLoadsNothing) {
    // Cancels at begin events and lets others pass, so what follows is due to the begin alone.
    listener->answerWith = [](const std::string& kind, u32, const std::string&) {
        return kind == "B" ? u32(ZT_E_CANCEL) : 0u;
    };
    bool ran = false;
    EXPECT_EQ(cvtest::errorCode([&] {
                  // The assignment both marks that the load ran and supplies its result of true.
                  ztLoadWithProgress(reader.get(), context.get(), [&] { return ran = true; });
              }),
              static_cast<u32>(ZT_E_CANCEL));
    EXPECT_FALSE(ran);
    // A begin that was refused gets no end line, unlike a load that fails after it started.
    EXPECT_EQ(loads(), std::vector<std::string>{line("B", "0")});
}

TEST_F(ExtractArchiveSteps, CopyClosesTheOutputEitherWay) {
    ZtPtr<ClosingSink> out(ztNew<ClosingSink>());
    // The last argument limits the copy: 3 of the 5 bytes are taken, and the count returned is
    // what was copied.
    EXPECT_EQ(ztCopyAndClose(cvtest::bytesStream("hello").get(), out.get(), 3), 3u);
    EXPECT_EQ(out->bytes, "hel");
    EXPECT_EQ(out->closes, 1);
    // A null source copies nothing, but the output is closed all the same. The largest u64 serves
    // as a limit that no source here reaches.
    EXPECT_EQ(ztCopyAndClose(nullptr, out.get(), ~u64(0)), 0u);
    EXPECT_EQ(out->closes, 2);
    // A failed copy closes the output and throws what the copy threw, not what the close did.
    out->failWrites = true;
    out->failClose = true;
    // Both the write and the close throw here, with different codes, so the code that arrives
    // tells which of them won.
    EXPECT_EQ(cvtest::errorCode(
                  [&] { ztCopyAndClose(cvtest::bytesStream("hello").get(), out.get(), ~u64(0)); }),
              static_cast<u32>(ZT_E_SHORT_WRITE));
    EXPECT_EQ(out->closes, 3);
    // Only checking: no output, and nothing to close.
    EXPECT_NO_THROW(ztCopyAndClose(cvtest::bytesStream("hello").get(), nullptr, ~u64(0)));
}

TEST_F(ExtractArchiveSteps, CheckIsReportedAndAFailureThrown) {
    ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_FILES);
    ztReportCheck(reader.get(), context.get(), item, 0);
    // The code 1002 goes to the listener and is then thrown; the 0 before it was reported without
    // a throw.
    EXPECT_EQ(cvtest::errorCode([&] { ztReportCheck(reader.get(), context.get(), item, 1002); }),
              1002u);
    const std::string phase = std::to_string(ZT_PROGRESS_VERIFY_CRC);
    // Both ends are on record, which shows that the report comes before the throw.
    EXPECT_EQ(listener->ends(ZT_PROGRESS_VERIFY_CRC),
              (std::vector<std::string>{"E" + phase + " - 0", "E" + phase + " - 1002"}));
}

}  // namespace
