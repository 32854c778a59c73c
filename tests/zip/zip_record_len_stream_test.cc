#include "zip/zip_record_len_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "support/chunked_stream.h"
#include "support/test_support.h"

namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Writes `input` in pieces of `piece` bytes (0: at once); returns the output and the sum of the
// write results.
std::pair<std::string, u32> translate(const std::string& input, u32 lineEnd, size_t piece) {
    auto target = cvtest::ChunkedStream::create("");
    auto filter = ZipRecordLenStream::create(target.get(), lineEnd);
    u32 reported = 0;
    if (piece == 0) piece = input.size() ? input.size() : 1;
    for (size_t at = 0; at < input.size(); at += piece) {
        const size_t n = std::min(piece, input.size() - at);
        reported += filter->write(input.data() + at, static_cast<u32>(n));
    }
    return {target->data(), reported};
}

const std::string kTwoRecords = bytes({3, 0, 0, 0, 'A', 'B', 'C', 2, 0, 0, 0, 'D', 'E'});

TEST(ZipRecordLenStream, TurnsRecordsIntoLinesOfEveryLineEndType) {
    struct Case {
        u32 lineEnd;
        std::string between;
    } cases[] = {
        {0, ""},
        {1, "\r\n"},
        {2, "\r"},
        {3, "\n"},
        {4, "\n"},  // taken as 3
        {5, bytes({0x15})},
        {6, bytes({0x25})},
        {7, bytes({0x0D, 0x25})},
        {8, bytes({0x25, 0x0D})},
        {9, bytes({0x0D, 0x15})},
        {10, ""},
        {0x1234, ""},
    };
    for (const Case& c : cases) {
        const std::string expected = "ABC" + c.between + "DE";
        // Whole, and one byte per call: records and length fields split anywhere give the same.
        for (size_t piece : {size_t(0), size_t(1), size_t(2), size_t(5)}) {
            auto [out, reported] = translate(kTwoRecords, c.lineEnd, piece);
            EXPECT_EQ(out, expected) << "type " << c.lineEnd << " piece " << piece;
            EXPECT_EQ(reported, expected.size()) << "type " << c.lineEnd << " piece " << piece;
        }
    }
}

TEST(ZipRecordLenStream, EmptyRecordGivesAnEmptyLineAndTheLastRecordNoLineEnd) {
    EXPECT_EQ(translate(bytes({0, 0, 0, 0, 1, 0, 0, 0, 'Z'}), 1, 0).first, "\r\nZ");
    // The line end follows a record once the next one starts arriving, even an empty last one.
    EXPECT_EQ(translate(bytes({1, 0, 0, 0, 'Z', 0, 0, 0, 0}), 3, 1).first, "Z\n");
    EXPECT_EQ(translate(bytes({1, 0, 0, 0, 'Z'}), 3, 1).first, "Z");
    EXPECT_EQ(translate(bytes({1, 0, 0}), 3, 0).first, "");
}

// An inner stream that takes a byte per write gets every byte all the same; one that takes
// nothing more is a short write, never data dropped in silence.
TEST(ZipRecordLenStream, AnInnerStreamThatTakesLessGetsTheRestAndOneThatTakesNothingFails) {
    auto slow = cvtest::ChunkedStream::create("");
    slow->writeLimit = 1;
    auto filter = ZipRecordLenStream::create(slow.get(), 1);
    EXPECT_EQ(filter->write(kTwoRecords.data(), static_cast<u32>(kTwoRecords.size())), 7u);
    EXPECT_EQ(slow->data(), "ABC\r\nDE");

    auto full = cvtest::ChunkedStream::create("");
    full->capacity = 2;
    auto cut = ZipRecordLenStream::create(full.get(), 1);
    EXPECT_EQ(cvtest::errorCode(
                  [&] { cut->write(kTwoRecords.data(), static_cast<u32>(kTwoRecords.size())); }),
              u32(ZT_E_SHORT_WRITE));
}

TEST(ZipRecordLenStream, RefusesReadingAndCloning) {
    auto target = cvtest::ChunkedStream::create("");
    auto filter = ZipRecordLenStream::create(target.get(), 1);
    char buffer[4];
    EXPECT_EQ(cvtest::errorCode([&] { filter->read(buffer, 4); }), ZT_E_NOT_READABLE);
    EXPECT_FALSE(filter->clone());
    auto orphan = ZipRecordLenStream::create(nullptr, 1);
    EXPECT_EQ(cvtest::errorCode([&] { orphan->write("x", 1); }), ZT_E_NO_OBJECT);
}

}  // namespace
