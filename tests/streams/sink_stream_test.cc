/*
 * Tests the base of write-only streams, in which a subclass supplies take and the base does the
 * rest. A write is passed to take, and the number take returns is what the writer gets and what
 * the running total grows by. The small sink defined here takes less than offered or throws, which
 * shows that the total follows the bytes really taken.
 */
#include "streams/sink_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "core/zt_stat.h"
#include "support/test_support.h"

namespace {

// Keeps up to three bytes a write; refuses a write that begins with '!'.
class ShortSink : public SinkStream {
public:
    std::string kept;

protected:
    u32 take(const void* data, u32 length) override {
        const char* text = static_cast<const char*>(data);
        // Looks at the first byte, so a write of length 0 must be answered before it gets here;
        // the write of nullptr and 0 below relies on that.
        if (text[0] == '!') throw ZtException(ZT_E_SHORT_WRITE);
        const u32 n = length < 3 ? length : 3;
        kept.append(text, n);
        return n;
    }
};

TEST(SinkStream, CountsWhatItsTakeTook) {
    ZtPtr<ShortSink> sink(ztNew<ShortSink>());
    EXPECT_EQ(sink->write("ab", 2), 2u);
    EXPECT_EQ(sink->write("cdefg", 5), 3u);  // a short write, as the writer sees it
    EXPECT_EQ(sink->write(nullptr, 0), 0u);
    EXPECT_EQ(sink->kept, "abcde");
    // 2 + 3 bytes were taken out of the 7 offered.
    EXPECT_EQ(sink->taken(), 5u);
    EXPECT_EQ(sink->tell(), 5);
    EXPECT_EQ(sink->seek(0, ZT_SEEK_BEGIN, 0), 5);  // it never moves
    EXPECT_EQ(cvtest::errorCode([&] { sink->write("!x", 2); }), ZT_E_SHORT_WRITE);
    // A take that throws adds nothing to the total.
    EXPECT_EQ(sink->taken(), 5u);
    EXPECT_EQ(cvtest::errorCode([&] { sink->write(nullptr, 1); }), ZT_E_BAD_ARGUMENT);
}

TEST(SinkStream, IsAWriteOnlyStreamOfOneSegment) {
    ZtPtr<ShortSink> sink(ztNew<ShortSink>());
    char buffer[4];
    EXPECT_EQ(cvtest::errorCode([&] { sink->read(buffer, 4); }), ZT_E_NOT_READABLE);
    ZtPtr<ShortSink> other(ztNew<ShortSink>());
    // Copying would have to read from the sink, so it is refused like a read.
    EXPECT_EQ(cvtest::errorCode([&] { sink->copyTo(other.get(), 4, nullptr, nullptr); }),
              ZT_E_NOT_READABLE);
    ZtStat stat;
    // Set beforehand so that the 0 below proves that getStat clears the mask and claims no size.
    stat.setUsageMask(ZtStat::USE_SIZE);
    EXPECT_EQ(sink->getStat(&stat), u32(ZT_CAP_WRITE));
    EXPECT_EQ(stat.getUsageMask(), 0u);
    EXPECT_EQ(sink->getInterface(ZT_IID_STREAM), static_cast<ZtStream*>(sink.get()));
    EXPECT_EQ(sink->getInterface(ZT_CID_MEMORY_STREAM), nullptr);
    EXPECT_EQ(sink->getSegment(), 0u);
    EXPECT_EQ(sink->getSegmentCount(), 1u);
    EXPECT_TRUE(sink->isOpen());
    EXPECT_EQ(sink->clone(), nullptr);
    EXPECT_FALSE(sink->setSize(0));
    EXPECT_FALSE(sink->reserve(4, 0));
    sink->flush();
    // Closing has no effect: the sink still reports that it is open.
    sink->close();
    EXPECT_TRUE(sink->isOpen());
}

}  // namespace
