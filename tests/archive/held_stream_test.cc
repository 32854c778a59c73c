// HeldStream: what a writer writes reaches the stream it stands for only when passed on, in order
// and whole, from memory and from its temporary file alike; closing keeps it, a stream dropped
// without passing on leaves the target untouched, and a target that takes less is a short write.

#include "archive/held_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/chunked_stream.h"
#include "support/test_support.h"

namespace {
namespace held_stream_test {

ZtPtr<cvtest::ChunkedStream> pipe() {
    return cvtest::ChunkedStream::create(std::string(), {}, false);
}

TEST(HeldStream, NothingReachesTheTargetBeforeItIsPassedOn) {
    ZtPtr<cvtest::ChunkedStream> target = pipe();
    ZtPtr<HeldStream> held = HeldStream::create(target.get(), nullptr);
    EXPECT_EQ(held->getStat(nullptr), u32(ZT_CAP_WRITE));
    EXPECT_EQ(held->write("secret-", 7), 7u);
    EXPECT_EQ(held->write("name", 4), 4u);
    held->flush();
    EXPECT_EQ(held->tell(), 11);
    EXPECT_EQ(cvtest::errorCode([&] { held->seek(0, ZT_SEEK_BEGIN, 0); }), u32(ZT_E_SEEK));
    char buffer[4];
    EXPECT_EQ(cvtest::errorCode([&] { held->read(buffer, 4); }), u32(ZT_E_BAD_ARGUMENT));
    held->close();
    EXPECT_FALSE(held->isOpen());
    EXPECT_EQ(cvtest::errorCode([&] { held->write("x", 1); }), u32(ZT_E_STREAM_CLOSED));
    EXPECT_EQ(target->data(), "");
    held->passOn();
    EXPECT_EQ(target->data(), "secret-name");
    EXPECT_GT(target->flushes, 0);
    // Once passed on, nothing is held any more.
    held->passOn();
    EXPECT_EQ(target->data(), "secret-name");
}

TEST(HeldStream, AStreamDroppedWithoutPassingOnLeavesTheTargetAsItWas) {
    ZtPtr<cvtest::ChunkedStream> target = pipe();
    {
        ZtPtr<HeldStream> held = HeldStream::create(target.get(), nullptr);
        held->write("secret-name", 11);
    }
    EXPECT_EQ(target->data(), "");
    EXPECT_EQ(cvtest::errorCode([] { HeldStream::create(nullptr, nullptr); }),
              u32(ZT_E_BAD_ARGUMENT));
}

// Past what it keeps in memory (16 MiB) it holds the rest in its temporary file.
TEST(HeldStream, WhatWentToTheTemporaryFileIsPassedOnWholeAndInOrder) {
    cvtest::TempDir folder;
    ZtPtr<cvtest::ChunkedStream> target = pipe();
    ZtPtr<HeldStream> held =
        HeldStream::create(target.get(), ZtString(folder.path().c_str(), ZT_ALL, 0).c_str());
    const std::string data = cvtest::randomString((17u << 20) + 5, 119);
    for (size_t at = 0; at < data.size(); at += 65536) {
        const u32 length = static_cast<u32>(std::min<size_t>(65536, data.size() - at));
        ASSERT_EQ(held->write(data.data() + at, length), length);
    }
    EXPECT_EQ(target->data(), "");
    held->passOn();
    EXPECT_TRUE(target->data() == data);
}

TEST(HeldStream, ATargetThatTakesLessIsAShortWrite) {
    ZtPtr<cvtest::ChunkedStream> target = pipe();
    target->capacity = 4;
    ZtPtr<HeldStream> held = HeldStream::create(target.get(), nullptr);
    held->write("secret-name", 11);
    EXPECT_EQ(cvtest::errorCode([&] { held->passOn(); }), u32(ZT_E_SHORT_WRITE));
}

}  // namespace held_stream_test
}  // namespace
