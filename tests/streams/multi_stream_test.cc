/*
 * Tests the part of MultiStream that makes a row of segments look like one stream. The base class
 * handles reads, writes, reservations and seeks and calls openSegment, which a subclass supplies,
 * whenever it needs a segment. Two subclasses do this here: one keeps its segments in memory and
 * can create new ones or limit their space, the other opens numbered files through openFile. They
 * share the protected state of the base, namely the current stream, its segment number, the
 * segment count and the flags, and must keep these in step.
 */
#include "streams/multi_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/archive_context.h"
#include "scripted_stream.h"
#include "support/fake_session.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {

// Segments in memory. Reading, only the given segments exist; writing, new ones are made on
// demand, each taking at most `capacity` bytes (a medium that fills up).
class MemoryMultiStream : public MultiStream {
public:
    MemoryMultiStream(std::vector<std::string> parts, u64 segmentSize, bool writing) {
        for (auto& p : parts) segments.push_back(scripted(p));
        segmentSize_ = segmentSize;
        // The count is at least 1, even for a writing set that has no segment yet.
        segmentCount_ = std::max<u32>(1, static_cast<u32>(segments.size()));
        flags_ = writing ? FLAG_WRITING : 0;
        streamName_ = L"set.zip";
    }
    // On success current_ and currentSegment_ change together; on failure both keep their old
    // values, so the set stays on the segment it had. Asking for the segment that is already open
    // returns at once and does not rewind it, so a transfer can go on from its position.
    bool openSegment(u32 segment) override {
        // Counted before the early return, so a request for the open segment adds one as well.
        ++opens;
        if (segment == ZT_SEGMENT_CURRENT || (segment == currentSegment_ && current_)) {
            if (current_) return true;
            // With no open stream, the remembered number is opened again. It may be
            // ZT_SEGMENT_LAST, which is why that marker is resolved only after this point.
            segment = currentSegment_;
        }
        bool last = segment == ZT_SEGMENT_LAST;
        if (last) segment = segments.empty() ? 0 : static_cast<u32>(segments.size() - 1);
        if (segment >= segments.size()) {
            // A missing segment is an ordinary failure when reading. When writing it is created,
            // along with any before it, up to maxSegments.
            if (!(flags_ & FLAG_WRITING) || segment >= maxSegments) return false;
            while (segments.size() <= segment) {
                segments.push_back(scripted());
                segments.back()->writeLimit = capacity;
            }
        }
        // A segment that becomes current starts at its beginning, even if it was used before.
        segments[segment]->position = 0;
        current_ = segments[segment];
        // The marker is stored instead of the index it stands for, so getSegment() reports
        // ZT_SEGMENT_LAST. The count below uses the real index.
        currentSegment_ = last ? ZT_SEGMENT_LAST : segment;
        segmentCount_ = std::max(segmentCount_, segment + 1);
        return true;
    }
    ZtPtr<ZtStream> clone() override { return nullptr; }

    void setFlag(u16 flag) { flags_ |= flag; }
    ScriptedStream* at(size_t i) { return segments[i].get(); }

    std::vector<ZtPtr<ScriptedStream>> segments;
    // Applied when a segment is created, so a test must set it before the first write.
    u32 capacity = 0xFFFFFFFFu;
    u32 maxSegments = 100;
    int opens = 0;
};

ZtPtr<MemoryMultiStream> multi(std::vector<std::string> parts, u64 size, bool writing) {
    return ZtPtr<MemoryMultiStream>(ztNew<MemoryMultiStream>(std::move(parts), size, writing));
}

TEST(MultiStream, WritesMoveOnAtTheSegmentSize) {
    auto set = multi({}, 100, true);
    std::string data = cvtest::randomString(250, 1);
    // With 100 bytes per segment, 250 bytes split into 100, 100 and 50.
    EXPECT_EQ(set->write(data.data(), 250), 250u);
    ASSERT_EQ(set->segments.size(), 3u);
    EXPECT_EQ(set->at(0)->data, data.substr(0, 100));
    EXPECT_EQ(set->at(1)->data, data.substr(100, 100));
    EXPECT_EQ(set->at(2)->data, data.substr(200));
    EXPECT_EQ(set->getSegmentCount(), 3u);
    EXPECT_EQ(set->getSegment(), 2u);

    // Writes that end exactly at a boundary continue in the next segment next time.
    auto exact = multi({}, 100, true);
    EXPECT_EQ(exact->write(data.data(), 100), 100u);
    EXPECT_EQ(exact->write(data.data() + 100, 10), 10u);
    EXPECT_EQ(exact->at(1)->data, data.substr(100, 10));
}

TEST(MultiStream, ShortSegmentWriteMovesOnWithTheRest) {
    auto set = multi({}, 100, true);
    // Segment 0 takes only 60 of the 100 bytes although the segment size would allow them all; the
    // other 40 must go to segment 1 without loss or repetition.
    set->capacity = 60;
    std::string data = cvtest::randomString(100, 2);
    EXPECT_EQ(set->write(data.data(), 100), 100u);
    EXPECT_EQ(set->at(0)->data, data.substr(0, 60));
    EXPECT_EQ(set->at(1)->data, data.substr(60));

    // No next segment to be had: the write returns what was taken.
    auto limited = multi({}, 100, true);
    limited->maxSegments = 2;
    // Two segments of 100 bytes take 200 of the 250, and the shortfall shows in the return value,
    // not as an exception.
    EXPECT_EQ(limited->write(std::string(250, 'x').data(), 250), 200u);
}

TEST(MultiStream, ReadsRunOnAcrossSegments) {
    std::string a = cvtest::randomString(100, 3), b = cvtest::randomString(100, 4);
    auto set = multi({a, b}, 100, false);
    std::string buffer(150, '\0');
    EXPECT_EQ(set->read(buffer.data(), 150), 150u);
    EXPECT_EQ(buffer, a + b.substr(0, 50));
    EXPECT_EQ(set->getSegment(), 1u);
    // The position is relative to the current segment: 50 bytes into the second one, not 150 into
    // the set.
    EXPECT_EQ(set->tell(), 50);
    EXPECT_EQ(set->read(buffer.data(), 150), 50u);
    // The last counted segment is exhausted: segment 2 is not even tried.
    int before = set->opens;
    EXPECT_EQ(set->read(buffer.data(), 150), 0u);
    EXPECT_EQ(set->opens, before + 1);  // only the current one
}

TEST(MultiStream, ReadPastCountTriesTheNextSegment) {
    auto set = multi({"ab", "cd"}, 100, false);
    // The count hides segment 1 although it exists; the flag set further down lets the read go
    // beyond the count.
    set->setSegmentCount(1);
    EXPECT_EQ(readAll(set.get()), "ab");
    auto open = multi({"ab", "cd"}, 100, false);
    open->setSegmentCount(1);
    open->setFlag(MultiStream::FLAG_READ_PAST_COUNT);
    EXPECT_EQ(readAll(open.get()), "abcd");
    auto single = multi({"ab", "cd"}, 100, false);
    single->setFlag(MultiStream::FLAG_ONE_TRANSFER);
    char buffer[4];
    // Four bytes were asked for, but this flag ends the read at the segment boundary and does not
    // go on to "cd".
    EXPECT_EQ(single->read(buffer, 4), 2u);
}

TEST(MultiStream, ReserveNeverStraddlesTwoSegments) {
    struct Case {
        u32 count, flags;
        bool result;
        u32 segmentAfter;
    } cases[] = {{30, 1, true, 1}, {30, 0, false, 0}, {20, 1, true, 1}, {19, 0, true, 0}};
    for (const Case& c : cases) {
        auto set = multi({}, 100, true);
        set->write(std::string(80, 'x').data(), 80);
        EXPECT_EQ(set->reserve(c.count, c.flags), c.result) << c.count << "/" << c.flags;
        EXPECT_EQ(set->getSegment(), c.segmentAfter) << c.count << "/" << c.flags;
        if (c.result && c.segmentAfter == 1) {
            // The new segment starts at 0, so the position after the reservation equals the
            // reserved count.
            EXPECT_EQ(set->tell(), static_cast<i64>(c.count));
        }
    }
    auto set = multi({}, 100, true);
    // More than a whole segment can never fit, so this is an argument error even with bit 0 set.
    EXPECT_EQ(cvtest::errorCode([&] { set->reserve(101, 1); }), ZT_E_BAD_ARGUMENT);

    // A segment that refuses the reservation: with bit 0 the next one is tried.
    auto refusing = multi({}, 100, true);
    refusing->write("x", 1);
    // Ten bytes would fit by size, so the refusal comes from the segment's own stream, not from
    // the size check.
    refusing->at(0)->reserveLimit = 5;
    EXPECT_FALSE(refusing->reserve(10, 0));
    EXPECT_TRUE(refusing->reserve(10, 1));
    EXPECT_EQ(refusing->getSegment(), 1u);
}

TEST(MultiStream, SeekMakesTheSegmentCurrent) {
    auto set = multi({"abc", "defgh"}, 100, false);
    EXPECT_EQ(set->seek(0, ZT_SEEK_END, ZT_SEGMENT_LAST), 5);
    EXPECT_EQ(set->getSegment(), ZT_SEGMENT_LAST);
    EXPECT_EQ(set->seek(1, ZT_SEEK_BEGIN, 0), 1);
    char c;
    EXPECT_EQ(set->read(&c, 1), 1u);
    EXPECT_EQ(c, 'b');
    // Unlike a read, which just ends when the next segment is missing, a seek to a segment that
    // cannot be opened throws.
    EXPECT_EQ(cvtest::errorCode([&] { set->seek(0, ZT_SEEK_BEGIN, 7); }), ZT_E_SEGMENT_OPEN);
}

TEST(MultiStream, NamesStatAndInterfaces) {
    auto set = multi({"abc", "de", "f"}, 100, false);
    // Makes segment 1 current, so ZT_SEGMENT_CURRENT in the next call names segment 1.
    set->seek(0, ZT_SEEK_BEGIN, 1);
    set->setSegmentName(ZT_SEGMENT_CURRENT, L"set.z02");
    set->setSegmentName(ZT_SEGMENT_LAST, L"ignored");
    EXPECT_STREQ(set->getSegmentName(1), L"set.z02");
    EXPECT_EQ(set->getSegmentName(5), nullptr);
    set->clearSegmentNames();
    EXPECT_EQ(set->getSegmentName(1), nullptr);

    ZtStat stat;
    EXPECT_EQ(set->getStat(&stat), 0x03Au);
    EXPECT_EQ(stat.getSize(), 0u);
    EXPECT_EQ(stat.getUsageMask() & ZtStat::USE_SIZE, 0);
    EXPECT_EQ(stat.getName(), L"set.zip");
    // With a single segment the capabilities gain bit 0x100 compared with the set of three above.
    EXPECT_EQ(multi({"abc"}, 100, false)->getStat(nullptr), 0x13Au);
    EXPECT_EQ(multi({}, 100, true)->getStat(nullptr), 0x27Eu);
    set->close();
    EXPECT_FALSE(set->isOpen());
    ZtStat closed;
    set->getStat(&closed);
    // After closing, only the name is still reported.
    EXPECT_EQ(closed.getUsageMask(), ZtStat::USE_NAME);

    EXPECT_EQ(set->getInterface(ZT_IID_MULTI_STREAM),
              static_cast<ZtObject*>(static_cast<ZtMultiStream*>(set.get())));
    EXPECT_EQ(ztGetSpecifyContext(set.get()), static_cast<ZtSpecifyContext*>(set.get()));
    EXPECT_EQ(cvtest::errorCode([&] { set->setListener(nullptr); }), ZT_E_BAD_ARGUMENT);
}

TEST(MultiStream, TakesTheSplitListenerFromTheContext) {
    auto session = cvtest::fakeSession();
    auto context = ArchiveContext::create(session.get());
    auto set = multi({"a"}, 100, false);
    ZtSpecifyContext* specify = ztGetSpecifyContext(set.get());
    // A context that has no split listener is refused just like a null one, so the listener must
    // be set in the context first.
    EXPECT_EQ(cvtest::errorCode([&] { specify->specifyContext(context.get()); }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] { specify->specifyContext(nullptr); }), ZT_E_BAD_ARGUMENT);
    ZtPtr<cvtest::RecordingSplitListener> split(ztNew<cvtest::RecordingSplitListener>());
    context->setSplitListener(split.get());
    specify->specifyContext(context.get());
    EXPECT_EQ(set->getListener().get(), split.get());
}

// Numbered segment files "set.001", "set.002" ... in a folder, opened through openFile.
class NumberedFiles : public MultiStream {
public:
    NumberedFiles(std::wstring folder, u32 count) : folder_(std::move(folder)) {
        segmentCount_ = count;
        streamName_ = (folder_ + L"set").c_str();
    }
    bool openSegment(u32 segment) override {
        if (segment == ZT_SEGMENT_CURRENT || (segment == currentSegment_ && current_)) {
            if (current_) return true;
            segment = currentSegment_;
        }
        wchar_t extension[8];
        // Segments count from 0 but files from 1, so segment 0 becomes ".001".
        std::swprintf(extension, 8, L".%03u", segment + 1);
        ZtPtr<ZtStream> file = openFile(folder_.c_str(), L"set", extension, &lastError);
        // Returning before the assignments below leaves the previous segment current when a file
        // is missing.
        if (!file) return false;
        current_ = file;
        currentSegment_ = segment;
        return true;
    }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    const wchar_t* path() const { return segmentPath_.c_str(); }
    u32 lastError = 0;

private:
    std::wstring folder_;
};

TEST(MultiStream, OpensSegmentFilesThroughTheFileSystem) {
    cvtest::TempDir tmp;
    cvtest::writeFile(tmp.file("set.001"), "first-");
    cvtest::writeFile(tmp.file("set.002"), "second");
    std::wstring folder;
    for (char c : tmp.path() + "/") folder += static_cast<wchar_t>(c);
    ZtPtr<NumberedFiles> set(ztNew<NumberedFiles>(folder, 3));
    set->setSegmentCount(3);
    EXPECT_EQ(readAll(set.get()), "first-second");  // segment 3 is missing: the read ends
    EXPECT_NE(set->lastError, 0u);
    // The path is that of the last attempt, including a failed one, while getSegment() still names
    // the last segment that opened.
    EXPECT_EQ(std::wstring(set->path()), folder + L"set.003");
    EXPECT_EQ(set->getSegment(), 1u);
}

}  // namespace
