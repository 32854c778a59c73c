/*
 * Exercises the algorithm table and providers: lookups by id and key length, iterator filters,
 * enabled sets, names, random bytes, OpenSSL loading and concurrent use. A provider starts with
 * nothing enabled, so tests that create their own call initAlgs before asking it for algorithms;
 * those using the shared default provider do not need to. FIPS mode and provider lifetime are
 * process-wide state, so tests that depend on them run in a child process or run the binary again.
 * Lookup failures arrive as ZtException codes, which the tests compare with 509, 510 or 104.
 */
#include "crypto/crypto_provider.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/zt_exception.h"
#include "support/test_support.h"

namespace {

// Borrows the iterator and drains it until next() returns null. The iterator is left at its end,
// so a second listing needs reset() first.
std::vector<std::wstring> namesOf(ZtCryptoAlgIterator* it) {
    std::vector<std::wstring> names;
    while (ZtPtr<ZtCryptoAlg> alg = it->next()) names.push_back(alg->name());
    return names;
}

// Order matters in both lists: they are compared with iterator output as whole vectors.
const std::vector<std::wstring> kHashes = {L"SHA-1", L"SHA-256", L"SHA-384", L"SHA-512", L"MD5"};
const std::vector<std::wstring> kDefaultCiphers = {L"AES (256-bit)", L"AES (192-bit)",
                                                   L"AES (128-bit)", L"3DES (168-bit)"};

// One lookup of the edge list: (id, bits) -> the row's name and version, or a failure code.
struct Lookup {
    u32 id;
    u32 bits;
    bool fips;
    const wchar_t* name;  // null when a failure is expected
    u32 version;
    // Stays 0 in rows that expect success, so an unexpected nonzero failure code there counts as a
    // mismatch.
    u32 code;
};

// Under FIPS an unknown row still wins over a refused one: 0x6702 with 128 bits exists and gives
// 510, while 0x6702 with 56 bits matches no row and gives 509.
const Lookup kLookups[] = {
    {0x660E, 999, false, L"AES (128-bit)", 51, 0},  // the id implies the length
    {0x6702, 56, false, nullptr, 0, 509},           // RC2 needs an exact length
    {0x6602, 40, false, L"RC2 (40-bit)", 50, 0},
    {0x6702, 64, false, L"RC2 (64-bit)", 52, 0},
    {0x6702, 128, false, L"RC2 (128-bit)", 51, 0},
    {0x6801, 40, false, L"RC4 (40-bit)", 50, 0},
    {0x6705, 0, false, L"IDEA (128-bit)", 51, 0},
    {0x1234, 0, false, nullptr, 0, 509},
    // FIPS mode: allowed rows pass, the others are refused with 510 rather than 509.
    {0x8004, 0, true, L"SHA-1", 40, 0},
    {0x800C, 0, true, L"SHA-256", 63, 0},
    {0x800D, 0, true, L"SHA-384", 63, 0},
    {0x800E, 0, true, L"SHA-512", 63, 0},
    {0x6610, 0, true, L"AES (256-bit)", 51, 0},
    {0x660F, 0, true, L"AES (192-bit)", 51, 0},
    {0x660E, 0, true, L"AES (128-bit)", 51, 0},
    {0x6603, 0, true, L"3DES (168-bit)", 50, 0},
    {0x8003, 0, true, nullptr, 0, 510},
    {0x6609, 0, true, nullptr, 0, 510},
    {0x6601, 0, true, nullptr, 0, 510},
    {0x6702, 128, true, nullptr, 0, 510},
    {0x6602, 40, true, nullptr, 0, 510},
    {0x6801, 64, true, nullptr, 0, 510},
    {0x6706, 0, true, nullptr, 0, 510},
    {0x6705, 0, true, nullptr, 0, 510},
    {0x1234, 0, true, nullptr, 0, 509},
    {0x6702, 56, true, nullptr, 0, 509},
};

// Runs the lookups of one FIPS setting; returns a description of every mismatch.
std::string runLookups(bool fips) {
    // The argument only picks which rows to run. The caller must already have put the process in
    // the matching mode.
    std::string failures;
    ZtPtr<CryptoProvider> provider = ztGetDefaultProvider();
    for (const Lookup& l : kLookups) {
        if (l.fips != fips) continue;
        std::string where = "id " + std::to_string(l.id) + " bits " + std::to_string(l.bits) + ": ";
        try {
            ZtPtr<ZtCryptoAlg> alg = provider->createAlgorithm(l.id, l.bits);
            // The null test has to come first, because building a wstring from a null name is
            // undefined.
            if (!l.name)
                failures += where + "no failure\n";
            else if (std::wstring(alg->name()) != l.name || alg->version() != l.version)
                failures += where + "wrong row\n";
        } catch (const ZtException& e) {
            if (e.code != l.code) failures += where + "code " + std::to_string(e.code) + "\n";
        }
    }
    return failures;
}

TEST(CryptoProvider, LookupEdgeList) { EXPECT_EQ(runLookups(false), ""); }

// Expectations that fail inside the child would not reach the parent, so problems are gathered in
// a string, written to stderr and turned into the exit status; the "^$" pattern also demands that
// stderr stay empty. The MD5 checks show that a refused id still hands back its row, and that
// passing false explicitly ignores the mode.
TEST(CryptoProvider, FipsModeRefusesWith510AndFiltersIterators) {
    // The switch cannot be turned off, so it is thrown in a child process.
    EXPECT_EXIT(
        {
            ztSetFIPS();
            std::string failures = runLookups(true);
            ZtPtr<CryptoProvider> provider = ztGetDefaultProvider();
            ZtPtr<ZtCryptoAlgIterator> hashes = provider->algorithmIterator(0x8000);
            if (namesOf(hashes.get()) !=
                std::vector<std::wstring>{L"SHA-1", L"SHA-256", L"SHA-384", L"SHA-512"})
                failures += "hash iterator\n";
            ZtPtr<ZtCryptoAlgIterator> ciphers = provider->algorithmIterator(0x16000);
            if (namesOf(ciphers.get()) != kDefaultCiphers) failures += "cipher iterator\n";
            try {
                provider->createHash(0x8003);
                failures += "MD5 digest made\n";
            } catch (const ZtException& e) {
                if (e.code != 510) failures += "MD5 digest code\n";
            }
            const CryptoProvider::ZtAlg* md5 = nullptr;
            if (ztIsAlgorithmValid(0x8003, &md5) || !md5) failures += "MD5 valid\n";
            if (!ztIsAlgorithmValid(0x8003, false)) failures += "MD5 with fips false\n";
            std::fputs(failures.c_str(), stderr);
            std::exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST(CryptoProvider, IteratorFilters) {
    ZtPtr<CryptoProvider> provider = ztGetDefaultProvider();
    struct Case {
        u32 filter;
        std::vector<std::wstring> names;
    };
    // Filter 0 is expected to give the hashes followed by the default ciphers, in that order.
    std::vector<std::wstring> all = kHashes;
    all.insert(all.end(), kDefaultCiphers.begin(), kDefaultCiphers.end());
    std::vector<std::wstring> allCiphers;
    // The five hash rows come first in the table, so ciphers start at index 5.
    for (u32 i = 5; i < CryptoProvider::g_numAlgs; ++i)
        allCiphers.push_back(CryptoProvider::g_algs[i].name);
    // Adding 0x10000 to 0x6000 widens the result from the four default ciphers to the whole cipher
    // part of the table.
    const Case cases[] = {
        {0, all},
        {0x8000, kHashes},
        {0x6000, kDefaultCiphers},
        {0x16000, allCiphers},
        {0x16800, {L"RC4 (128-bit)", L"RC4 (64-bit)", L"RC4 (40-bit)"}},  // stream ciphers
        {0x46000,
         {L"3DES (168-bit)", L"3DES (112-bit)", L"DES", L"RC2 (128-bit)", L"RC2 (64-bit)",
          L"RC2 (40-bit)", L"RC2 (128-bit)", L"RC2 (64-bit)", L"RC2 (40-bit)", L"RC4 (128-bit)",
          L"RC4 (64-bit)", L"RC4 (40-bit)"}},  // flag 0x4
        {0x808000, kHashes},                   // hash rows pass whatever the mask
    };
    for (const Case& c : cases) {
        ZtPtr<ZtCryptoAlgIterator> it = provider->algorithmIterator(c.filter);
        EXPECT_EQ(namesOf(it.get()), c.names) << std::hex << c.filter;
        // An exhausted iterator must keep returning null until reset() rewinds it, with its filter
        // unchanged.
        EXPECT_FALSE(it->next());
        it->reset();
        EXPECT_EQ(namesOf(it.get()), c.names) << "after reset, filter " << std::hex << c.filter;
    }
    // Pins the table size: 17 ciphers after 5 hashes make 22 rows. Adding a row means updating
    // this number.
    EXPECT_EQ(allCiphers.size(), 17u);
}

TEST(CryptoProvider, EnabledSetDecidesWhatAProviderMakes) {
    // Each row is asked for with its own id and length, so the 509 can only come from the empty
    // enabled set, not from a failed match.
    ZtPtr<CryptoProvider> plain = CryptoProvider::create();
    for (const CryptoProvider::ZtAlg& row : CryptoProvider::g_algs)
        EXPECT_EQ(cvtest::errorCode([&] { plain->createAlgorithm(row.id, row.length); }), 509u);
    EXPECT_TRUE(namesOf(plain->algorithmIterator(0).get()).empty());
    EXPECT_TRUE(namesOf(plain->algorithmIterator(0x8000).get()).empty());

    // Nine low bits are set, matching the five hashes plus the four default ciphers. The wider
    // 0x16000 filter therefore still lists only four, and DES (0x6601) stays refused.
    const u32 mask = 0x000001FF;
    plain->initAlgs(&mask, 1);
    EXPECT_EQ(namesOf(plain->algorithmIterator(0x6000).get()), kDefaultCiphers);
    EXPECT_EQ(namesOf(plain->algorithmIterator(0x16000).get()), kDefaultCiphers);
    EXPECT_EQ(cvtest::errorCode([&] { plain->createAlgorithm(0x6601, 0); }), 509u);
    EXPECT_EQ(std::wstring(plain->createAlgorithm(0x6603, 0)->name()), L"3DES (168-bit)");

    // A null mask lifts the restriction: DES, refused just above, can now be made.
    plain->initAlgs(nullptr, 0);
    EXPECT_EQ(std::wstring(plain->createAlgorithm(0x6601, 0)->name()), L"DES");
    // The cast matters because a base class pointer may differ in address from the object's own
    // pointer.
    EXPECT_EQ(plain->getInterface(ZT_IID_CRYPTO_PROVIDER),
              static_cast<ZtCryptoProvider*>(plain.get()));
    EXPECT_EQ(plain->getInterface(ZT_IID_SESSION), nullptr);
}

TEST(CryptoProvider, FreeFunctionsReadTheTable) {
    EXPECT_FALSE(ztIsAlgorithmValid(0x1234, false));
    EXPECT_FALSE(ztIsAlgorithmValid(0x8003, true));
    EXPECT_TRUE(ztIsAlgorithmValid(0x8003, false));
    EXPECT_TRUE(ztIsAlgorithmValid(0x8004, true));
    // Starts at a real row so that the null afterwards proves the failed lookup overwrote it.
    const CryptoProvider::ZtAlg* row = &CryptoProvider::g_algs[0];
    EXPECT_FALSE(ztIsAlgorithmValid(0x1234, &row));
    EXPECT_EQ(row, nullptr);
    EXPECT_TRUE(ztIsAlgorithmValid(0x6602, &row));
    // No length is passed although 0x6602 exists in several, so the answer is pinned to one
    // particular row, index 14.
    EXPECT_EQ(row, &CryptoProvider::g_algs[14]);
    // The cast selects the overload taking an algorithm object; a bare nullptr would not say which
    // pointer is meant.
    EXPECT_FALSE(ztIsAlgorithmValid(static_cast<ZtCryptoAlg*>(nullptr)));

    struct Name {
        u32 method;
        u32 bits;
        const wchar_t* text;
    };
    const Name names[] = {
        {0, 128, L""},
        {1, 0, L"Traditional"},
        {2, 128, L"AE-1 (128-bit)"},
        {3, 192, L"AE-2 (192-bit)"},
        {0x6610, 0, L"AES (256-bit)"},
        {0x6602, 64, L"RC2 (64-bit)"},
        {0x6801, 56, L""},
        {0x9999, 0, L""},
    };
    for (const Name& n : names) {
        // The old text must be replaced even when the result is empty, as for 0x6801 with 56 bits,
        // a length that has no row.
        ZtString text(L"old");
        EXPECT_STREQ(ztGetCryptoMethodName(text, ZT_ENCRYPT_METHOD(n.method), n.bits), n.text);
        EXPECT_EQ(text, n.text);
    }
    EXPECT_STREQ(ztGetCryptoAlgName(0x6702, 40), L"RC2 (40-bit)");
    // Here an unmatched length gives null, whereas ztGetCryptoMethodName gives an empty string.
    EXPECT_EQ(ztGetCryptoAlgName(0x6702, 41), nullptr);
}

TEST(CryptoProvider, RandomBytes) {
    ZtPtr<CryptoProvider> provider = ztGetDefaultProvider();
    u8 buffer[64];
    // The fill pattern reveals whether a rejected call wrote to the buffer before throwing.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    EXPECT_EQ(cvtest::errorCode([&] { provider->getRandom(buffer, 0); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { provider->getRandom(nullptr, 4); }), 104u);
    for (u8 b : buffer) ASSERT_EQ(b, 0xEE);
    u8 other[64];
    EXPECT_EQ(provider->getRandom(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(provider->getRandom(other, sizeof(other)), 0);
    // Two independent 64-byte draws match with probability 2^-512, so equality means the output is
    // not random.
    EXPECT_NE(std::memcmp(buffer, other, sizeof(buffer)), 0);
}

TEST(CryptoProvider, LegacyCiphersAreReachable) {
    ZtPtr<CryptoProvider> provider = ztGetDefaultProvider();
    ASSERT_TRUE(InitOpenSSL::legacyLoaded());
    for (const char* name :
         {"DES-CBC", "DES-EDE3-CBC", "RC2-CBC", "RC4", "CAST5-CBC", "AES-256-CBC"}) {
        // The list mixes ciphers from OpenSSL's legacy provider, such as RC4, with ones from its
        // default provider, such as AES-256-CBC, so both must be loaded. Freeing a null cipher
        // does nothing, so a failed fetch needs no branch.
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
        EXPECT_NE(cipher, nullptr) << name;
        EVP_CIPHER_free(cipher);
    }
}

// A job that never enciphers or hashes never loads OpenSSL's providers: making providers (a
// session is one) loads nothing, the first algorithm loads both. Run in a fresh process (the
// "threadsafe" style runs the test binary again), where nothing has loaded them yet.
TEST(CryptoProvider, ProvidersLoadAtTheFirstAlgorithm) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit status 2 means the legacy provider was loaded too early, 3 that making an algorithm did
    // not load it. _Exit skips exit handlers and static destructors, so they cannot affect the
    // result.
    EXPECT_EXIT(
        {
            ZtPtr<CryptoProvider> session = CryptoProvider::create();
            ZtPtr<CryptoProvider> provider = ztGetDefaultProvider();
            if (OSSL_PROVIDER_available(nullptr, "legacy")) std::_Exit(2);
            provider->createAlgorithm(ZT_ALG_DES, 56);
            std::_Exit(OSSL_PROVIDER_available(nullptr, "legacy") ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CryptoProvider, DefaultProviderIsOneObject) {
    ZtPtr<CryptoProvider> a = ztGetDefaultProvider();
    ZtPtr<CryptoProvider> b = ztGetDefaultProvider();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(std::wstring(a->createAlgorithm(0x6706, 0)->name()), L"CAST 5 (128-bit)");
}

// The IDEA row carries data exactly while a provider lives. The default provider lives until
// exit, so when one exists already the check runs again in a fresh process of this binary.
TEST(CryptoProviderAlone, IdeaDataLivesWithProviders) {
    // ssl(true) adds a reference and returns the new count, so subtracting one gives the count
    // before this test; ssl(false) takes the reference back.
    const u32 before = CryptoProvider::ssl(true) - 1;
    CryptoProvider::ssl(false);
    if (before > 0) {
        // The variable is set only for the rerun. If a provider exists even there, the test fails
        // here instead of starting itself again without end.
        ASSERT_EQ(std::getenv("CV_PROVIDER_ALONE"), nullptr)
            << "a provider outlived the test set-up";
        // The path uses this process's pid because /proc/self would be resolved by the shell and
        // name the shell's own binary.
        cvtest::RunResult r =
            cvtest::runShell("CV_PROVIDER_ALONE=1 /proc/" + std::to_string(getpid()) +
                             "/exe --gtest_filter=CryptoProviderAlone.IdeaDataLivesWithProviders");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // A filter that matches nothing also exits with 0, so the output must show that one test
        // really ran.
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
        return;
    }
    const CryptoProvider::ZtAlg* idea = nullptr;
    ztIsAlgorithmValid(0x6705, &idea);
    ASSERT_NE(idea, nullptr);
    EXPECT_EQ(idea->data.load(), nullptr);
    {
        ZtPtr<CryptoProvider> first = CryptoProvider::create();
        ZtPtr<CryptoProvider> second = CryptoProvider::create();
        EXPECT_NE(idea->data.load(), nullptr);
        // Without this the new provider would refuse the IDEA and AES requests below with 509.
        second->initAlgs(nullptr, 0);
        ZtPtr<ZtCryptoAlg> alg = second->createAlgorithm(0x6705, 0);
        EXPECT_TRUE(ztIsAlgData(alg.get()));
        ZtPtr<ZtCryptoAlg> aes = second->createAlgorithm(0x6610, 0);
        EXPECT_FALSE(ztIsAlgData(aes.get()));
        // Dropping one of two providers must leave the data in place; only the last one to go
        // clears it.
        first.reset();
        EXPECT_NE(idea->data.load(), nullptr);
    }
    EXPECT_EQ(idea->data.load(), nullptr);
    // The data must come back after having been cleared, not just be built once per process.
    ZtPtr<CryptoProvider> again = CryptoProvider::create();
    EXPECT_NE(idea->data.load(), nullptr);
}

TEST(CryptoProvider, ConcurrentProvidersFromEightThreads) {
    const CryptoProvider::ZtAlg* idea = nullptr;
    ztIsAlgorithmValid(0x6705, &idea);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        // The loop counter is copied because it changes while threads run; the rest is captured by
        // reference and outlives them thanks to the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Every third pass, starting with i = 0, shares the default provider, so initAlgs
                // also runs on one object from several threads. The other passes create and drop a
                // provider, moving the count up and down.
                ZtPtr<CryptoProvider> provider =
                    (i % 3 == 0) ? ztGetDefaultProvider() : CryptoProvider::create();
                provider->initAlgs(nullptr, 0);
                // While this thread holds a provider, the IDEA data must be present, whatever the
                // other threads release.
                if (!idea->data.load()) ++failures;
                ZtPtr<ZtHash> hash = provider->createHash(t % 2 ? 0x8004 : 0x800C);
                hash->calculate(&i, sizeof(i));
                ZtBuffer value;
                hash->getHashValue(value);
                // Odd threads make SHA-1 (20 bytes) and even ones SHA-256 (32 bytes), so a
                // mixed-up algorithm shows in the length.
                if (value.getLength() != (t % 2 ? 20u : 32u)) ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
