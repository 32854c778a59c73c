#include "core/lazy_libraries.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <wavpack/wavpack.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

struct LazyCase {
    int library;
    std::function<bool()> call;  // a call of one of its functions, true when it answered right
};

const std::vector<LazyCase>& lazyCases() {
    static const std::vector<LazyCase> cases = {
        {ZT_LAZY_LIBRARY_crypto, pbkdf2MatchesTheKnownAnswer},
        {ZT_LAZY_LIBRARY_lzma,
         [] { return std::string(lzma_version_string()).rfind("5.", 0) == 0; }},
        {ZT_LAZY_LIBRARY_wavpack,
         [] { return std::string(WavpackGetLibraryVersionString()).rfind("5.", 0) == 0; }},
        {ZT_LAZY_LIBRARY_bz2, [] { return std::string(BZ2_bzlibVersion()).rfind("1.0", 0) == 0; }},
    };
    return cases;
}

#if CINDERVOX_LAZY_STUBS
// A program that links the engine starts without these libraries and loads each at the first call
// of one of its functions, and only that one; eight threads making libcrypto's first call at once
// all get the right answer. Run in a fresh process (the "threadsafe" style runs the test binary
// again), where nothing has called them yet.
TEST(LazyLibraries, EachLoadsAtItsFirstCallFromAnyThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (const LazyCase& c : lazyCases())
                if (ztLazyLibraryLoaded(c.library)) std::_Exit(10 + c.library);
            std::vector<std::thread> threads;
            std::vector<char> right(8, 0);
            for (size_t i = 0; i < right.size(); ++i)
                threads.emplace_back([&right, i] { right[i] = pbkdf2MatchesTheKnownAnswer(); });
            for (std::thread& thread : threads) thread.join();
            for (char ok : right)
                if (!ok) std::_Exit(2);
            for (const LazyCase& c : lazyCases()) {
                if (c.library != ZT_LAZY_LIBRARY_crypto && ztLazyLibraryLoaded(c.library))
                    std::_Exit(20 + c.library);  // loaded along with another one
                if (!c.call()) std::_Exit(30 + c.library);
                if (!ztLazyLibraryLoaded(c.library)) std::_Exit(40 + c.library);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

TEST(LazyLibraries, CallsReachEachLibrary) {
    for (const LazyCase& c : lazyCases()) {
        SCOPED_TRACE(ztLazyLibrarySoname(c.library));
        EXPECT_TRUE(c.call());
        EXPECT_TRUE(ztLazyLibraryLoaded(c.library));
    }
    EXPECT_EQ(ztLazyLibrarySoname(4), nullptr);
}

}  // namespace
