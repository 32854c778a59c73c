#include "core/lazy_libraries.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/library_loader.h"

namespace {

// PBKDF2-HMAC-SHA1 of "password" with salt "salt", 2 rounds, 20 bytes (RFC 6070). The function
// takes eight arguments, so two come on the stack: the first call, which goes through the
// loader, must hand them on as they came.
bool pbkdf2MatchesTheKnownAnswer() {
    static const unsigned char kExpected[20] = {0xea, 0x6c, 0x01, 0x4d, 0xc7, 0x2d, 0x6f,
                                                0x8c, 0xcd, 0x1e, 0xd9, 0x2a, 0xce, 0x1d,
                                                0x41, 0xf0, 0xd8, 0xde, 0x89, 0x57};
    unsigned char key[20] = {};
    const unsigned char salt[] = {'s', 'a', 'l', 't'};
    return PKCS5_PBKDF2_HMAC("password", 8, salt, sizeof salt, 2, EVP_sha1(), sizeof key, key) ==
               1 &&
           std::memcmp(key, kExpected, sizeof key) == 0;
}

#if CINDERVOX_LAZY_STUBS
// A program that links the engine starts without libcrypto and loads it at the first call of one
// of its functions; eight threads making that first call at once all get the right answer. Run in
// a fresh process (the "threadsafe" style runs the test binary again), where nothing has called
// it yet.
TEST(LazyLibraries, LibcryptoLoadsAtItsFirstCallFromAnyThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (ztLazyLibraryLoaded()) std::_Exit(10);
            std::vector<std::thread> threads;
            std::vector<char> right(8, 0);
            for (size_t i = 0; i < right.size(); ++i)
                threads.emplace_back([&right, i] { right[i] = pbkdf2MatchesTheKnownAnswer(); });
            for (std::thread& thread : threads) thread.join();
            for (char ok : right)
                if (!ok) std::_Exit(2);
            if (!ztLazyLibraryLoaded()) std::_Exit(3);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The one library a stub cannot fail softly for: the process stops with a message that names it
// and its package (the package depends on it).
TEST(LazyLibraries, AMissingLibcryptoStopsWithItsName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ZtLibraryLoader::of(ZtLibraryId::crypto).setSonamesForTests({"libcindervox-none.so.9"});
            pbkdf2MatchesTheKnownAnswer();
        },
        "OpenSSL's libcrypto \\(libcrypto.so.3\\), which is not installed: install the package "
        "libssl3 or libssl3t64");
}
#endif

TEST(LazyLibraries, CallsReachLibcrypto) {
    EXPECT_TRUE(pbkdf2MatchesTheKnownAnswer());
    EXPECT_TRUE(ztLazyLibraryLoaded());
}

}  // namespace
