/*
 * Checks what an ExtractProgress reports and which stream it hands out for writing. The fixture
 * ties a recording listener to a context, so a begin and an end report become text lines that the
 * tests compare. A test starts the progress with a source and a target, asks output() where to
 * write, then closes it. The returned stream is either the target itself or a counting one in
 * front of it, depending on whether anything is reported and whether the reader already counts.
 */
#include "engine/extract_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/zt_extract_archive.h"
#include "engine/archive_context.h"
#include "engine/base_archive_item.h"
#include "engine/extract_archive_item_stream.h"
#include "support/fake_session.h"
#include "support/recording_listener.h"
#include "support/stub_streams.h"

namespace {

using Lines = std::vector<std::string>;

class ExtractProgressTest : public ::testing::Test {
protected:
    // The body runs after the member initialisers below, so context and listener both exist here
    // although they are declared later.
    ExtractProgressTest() { context->addProgressListener(listener.get()); }

    // Builds a line as the listener records it: the kind letter, the phase number straight after
    // it, a space, then the text and a number. The number is the size for "B" and the result for
    // "E".
    std::string line(const char* kind, const std::string& rest) const {
        return kind + std::to_string(ZT_PROGRESS_EXTRACT) + " " + rest;
    }

    ZtPtr<ArchiveContext> context = ArchiveContext::create(cvtest::fakeSession().get());
    ZtPtr<cvtest::RecordingProgressListener> listener{ztNew<cvtest::RecordingProgressListener>()};
    ZtPtr<cvtest::CountingSink> target{ztNew<cvtest::CountingSink>()};
};

TEST_F(ExtractProgressTest, WithoutAReportTheDataGoesToTheTarget) {
    ExtractProgress progress;
    EXPECT_EQ(progress.output(target.get()), target.get());
    progress.close();
    progress.closeQuietly();
    EXPECT_TRUE(listener->lines.empty());
}

TEST_F(ExtractProgressTest, ANewProgressStreamCountsWhatIsWrittenToTheTarget) {
    ZtPtr<cvtest::StreamStub> source(ztNew<cvtest::StreamStub>());
    ExtractProgress progress;
    progress.start(context.get(), nullptr, nullptr, source.get(), target.get(), 5,
                   ZtStringObject::create(L"a/b.txt"));
    ZtStream* output = progress.output(target.get());
    ASSERT_NE(output, target.get());
    // The five bytes pass through the progress stream and must still reach the target, whose
    // position is therefore 5 too.
    EXPECT_EQ(output->write("hello", 5), 5u);
    EXPECT_EQ(target->tell(), 5);
    progress.close();
    EXPECT_EQ(listener->lines, (Lines{line("B", "a/b.txt 5"), line("E", "a/b.txt 0")}));
    // Closing again reports nothing more.
    progress.closeQuietly();
    EXPECT_EQ(listener->lines.size(), 2u);
}

TEST_F(ExtractProgressTest, TheReadersOwnProgressStreamReportsUnderTheItemsText) {
    ZtPtr<cvtest::StreamStub> data(ztNew<cvtest::StreamStub>());
    ZtPtr<ProgressStream> own = ProgressStream::create(context.get(), nullptr);
    // The size 7 differs from the 5 given to start() below, and no text is set, so the expected
    // line shows where each part comes from: the size from the reader's stream, the text from
    // start().
    own->reset(data.get(), nullptr, ZT_PROGRESS_EXTRACT, 7, nullptr);
    ZtPtr<ExtractArchiveItemStream> source =
        ExtractArchiveItemStream::create(own.get(), nullptr, 0, nullptr, nullptr, own.get());
    ExtractProgress progress;
    progress.start(context.get(), nullptr, nullptr, source.get(), target.get(), 5,
                   ZtStringObject::create(L"a/b.txt"));
    // The target is written as it stands: the reader counts as it reads.
    EXPECT_EQ(progress.output(target.get()), target.get());
    progress.close();
    EXPECT_EQ(listener->lines, (Lines{line("B", "a/b.txt 7"), line("E", "a/b.txt 0")}));
}

TEST_F(ExtractProgressTest, ExtractToStreamReportsOnlyWhenAskedUnderTheFullName) {
    ZtPtr<BaseArchiveItem> item(ztNew<BaseArchiveItem>());
    item->setName(L"dir/a.txt");
    item->setSize(10);
    item->setCompressSize(4);
    ZtPtr<cvtest::StreamStub> source(ztNew<cvtest::StreamStub>());
    // With ZT_EXTRACT_RAW the begin line carries the compressed size, 4, instead of the full 10.
    struct Case {
        bool context;
        u32 flags;
        Lines lines;
    } cases[] = {
        {true, 0, {}},
        {false, ZT_EXTRACT_PROGRESS, {}},
        {true, ZT_EXTRACT_PROGRESS, {line("B", "dir/a.txt 10"), line("E", "dir/a.txt 0")}},
        {true,
         ZT_EXTRACT_PROGRESS | ZT_EXTRACT_RAW,
         {line("B", "dir/a.txt 4"), line("E", "dir/a.txt 0")}},
    };
    for (const Case& c : cases) {
        // The listener serves all the cases, so lines of the case before would otherwise be
        // compared again.
        listener->lines.clear();
        ExtractProgress progress;
        progress.startIfAsked(c.context ? context.get() : nullptr, item.get(), source.get(),
                              target.get(), c.flags);
        EXPECT_EQ(progress.output(target.get()) == target.get(), c.lines.empty()) << c.flags;
        progress.close();
        EXPECT_EQ(listener->lines, c.lines) << c.flags;
    }
}

}  // namespace
