/*
 * Exercises raw byte buffers: allocation, growth, copying, handing over a block, signature search,
 * and the wiping of secure buffers. The plain tests compare lengths, contents and block addresses.
 * The wiping tests install a free observer that copies blocks into g_freed just before their
 * release, run buffers through an inner scope, remove the observer and then search the copies.
 * Both tests share that list under g_seenMutex, so each clears it before it starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/zt_buffer.h"
#include "core/zt_exception.h"
#include "core/zt_memory.h"
#include "support/test_support.h"

namespace {
namespace buffer_test {
namespace {

TEST(Buffer, ArgumentChecks) {
    ZtBuffer b;
    EXPECT_EQ(cvtest::errorCode([&] { b.allocate(0, false); }), 104u);
    const char bytes[] = "abc";
    EXPECT_EQ(cvtest::errorCode([&] { b.assign(bytes, 0); }), 104u);
    b.assign(bytes, 3);
    // A null source empties the buffer and returns null instead of failing, even with a length of
    // 5. Appending from null, checked below, is an error.
    EXPECT_EQ(b.assign(nullptr, 5), nullptr);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.getLength(), 0u);
    EXPECT_EQ(cvtest::errorCode([&] { b.appendData(nullptr, 1); }), 104u);
}

TEST(Buffer, AppendTextGrowsExactly) {
    ZtBuffer b;
    // ZT_ALL takes the text with its terminating zero, so "ab" occupies 3 bytes.
    EXPECT_EQ(b.append("ab", ZT_ALL), 3u);
    EXPECT_EQ(b.getLength(), 3u);
    EXPECT_EQ(std::memcmp(b.getData(), "ab\0", 3), 0);
    // Appending text replaces the old terminator and adds a new one: 3 - 1 + 1 + 1 = 4 bytes.
    EXPECT_EQ(b.append("cd", 1), 4u);
    EXPECT_STREQ(static_cast<const char*>(b.getData()), "abc");
}

TEST(Buffer, AppendDataGrowsExactly) {
    ZtBuffer b;
    b.assign("12345", 5);
    EXPECT_EQ(b.appendData("678", 3), 8u);
    EXPECT_EQ(std::memcmp(b.getData(), "12345678", 8), 0);
    EXPECT_EQ(b.appendData("x", 0), 8u);
}

TEST(Buffer, CopyNeverSharesAndDetachMovesOwnership) {
    ZtBuffer a;
    a.assign("data", 4);
    ZtBuffer b(a);
    EXPECT_NE(a.getData(), b.getData());
    EXPECT_EQ(std::memcmp(b.getData(), "data", 4), 0);
    void* block = b.detach();
    EXPECT_TRUE(b.isEmpty());
    ZtBuffer c;
    // With false as the last argument the buffer adopts the block instead of copying it, so the
    // address stays the same.
    c.assign(block, 4, false);
    EXPECT_EQ(c.getData(), block);
}

TEST(Buffer, AllocateZeroFills) {
    ZtBuffer b;
    u8* p = static_cast<u8*>(b.allocate(64, true));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
    // Nonzero bytes go in first, otherwise the zeros from allocate would satisfy the second loop.
    std::memset(p, 7, 64);
    b.zeroMemory();
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
}

struct SignatureCase {
    std::vector<u8> data;
    u32 signature;
    bool littleEndian;
    int first;  // -1: not found
    int last;
};

TEST(BufferUtil, SignatureSearchTable) {
    // In the first row the "50 4B" at offset 0 is a false start, and the match begins at 2. With
    // littleEndian set, 0x04034B50 is looked for as the bytes 50 4B 03 04.
    const std::vector<SignatureCase> cases = {
        {{0x50, 0x4B, 0x50, 0x4B, 0x03, 0x04}, 0x04034B50, true, 2, 2},
        {{0x50, 0x4B, 0x03}, 0x04034B50, true, -1, -1},
        {{0x50, 0x4B, 0x03, 0x04, 0x50, 0x4B, 0x03, 0x04}, 0x04034B50, true, 0, 4},
        {{0x50, 0x4B, 0x03, 0x04}, 0x504B0304, false, 0, 0},
        {{0x50, 0x4B, 0x03, 0x04}, 0x504B0304, true, -1, -1},
        {{0x00, 0x50, 0x50, 0x4B, 0x05, 0x06, 0x00}, 0x06054B50, true, 2, 2},
        {{}, 0x06054B50, true, -1, -1},
    };
    for (const auto& c : cases) {
        // An empty row passes an explicit null, since data() of an empty vector may or may not be
        // null.
        const u8* data = c.data.empty() ? nullptr : c.data.data();
        const u8* f = BufferUtil::findSignature(data, static_cast<u32>(c.data.size()), c.signature,
                                                c.littleEndian);
        const u8* l = BufferUtil::findLastSignature(data, static_cast<u32>(c.data.size()),
                                                    c.signature, c.littleEndian);
        EXPECT_EQ(f ? int(f - data) : -1, c.first);
        EXPECT_EQ(l ? int(l - data) : -1, c.last);
    }
}

// A secure buffer that grows, is reassigned or dies must leave no copy of its secret in any block
// it frees. The free observer sees each block right before it goes back to the allocator.
std::mutex g_seenMutex;
std::vector<std::vector<u8>> g_freed;

void recordFreed(const void* block, size_t size) {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    const u8* p = static_cast<const u8*>(block);
    // The bytes are copied because the block is gone once the observer returns.
    g_freed.emplace_back(p, p + size);
}

bool containsSecret(const std::vector<u8>& block, const std::string& secret) {
    return std::search(block.begin(), block.end(), secret.begin(), secret.end()) != block.end();
}

TEST(SecureBuffer, FreedBlocksHoldNoSecret) {
    const std::string secret = "correct horse battery staple";
    {
        // The lock ends with this scope, before the observer is set: recordFreed takes the same
        // non-recursive mutex and would deadlock if a block were freed here while it was held.
        std::lock_guard<std::mutex> lock(g_seenMutex);
        g_freed.clear();
    }
    ztSetFreeObserver(recordFreed);
    {
        ZtSimpleSecureBuffer b;
        b.assign(secret.data(), static_cast<u32>(secret.size()));
        b.appendData("!!", 2);                                     // growth frees the old block
        b.append("more", ZT_ALL);                                  // text growth as well
        ZtSimpleSecureBuffer copy(b);                              // the copy dies below
        b.assign(secret.data(), static_cast<u32>(secret.size()));  // reassignment
    }
    ztSetFreeObserver(nullptr);
    std::lock_guard<std::mutex> lock(g_seenMutex);
    // The two growths and the deaths of copy and b account for four blocks. The minimum also keeps
    // the loop below from passing on an empty list.
    ASSERT_GE(g_freed.size(), 4u);
    for (const auto& block : g_freed) EXPECT_FALSE(containsSecret(block, secret));
}

TEST(SecureBuffer, PlainBufferIsNotWiped) {
    // The observer really sees the contents: a plain buffer's freed block still holds its bytes.
    const std::string secret = "visible in a plain buffer";
    {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        g_freed.clear();
    }
    ztSetFreeObserver(recordFreed);
    {
        ZtBuffer b;
        b.assign(secret.data(), static_cast<u32>(secret.size()));
    }
    ztSetFreeObserver(nullptr);
    std::lock_guard<std::mutex> lock(g_seenMutex);
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_TRUE(containsSecret(g_freed[0], secret));
}

TEST(Cleanse, OverwritesEveryByteAndVariesPattern) {
    std::vector<u8> a(100, 0xAA), b(100, 0xAA);
    ztCleanseMemory(a.data(), a.size());
    ztCleanseMemory(b.data(), b.size());
    // Both vectors started alike, so a fixed fill value would leave them equal.
    EXPECT_NE(a, b);
    // A null pointer or a zero size must simply return.
    ztCleanseMemory(nullptr, 10);
    ztCleanseMemory(a.data(), 0);
}

}  // namespace

}  // namespace buffer_test
}  // namespace
