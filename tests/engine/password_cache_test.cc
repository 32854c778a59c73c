/*
 * PasswordCache is tested first as a plain ordered list, then for wiping its memory, then for how
 * it is stored in an ArchiveContext. The wiping test hooks the allocator's free observer and
 * searches freed blocks for a known text. In the context, of() finds or creates a cache under one
 * name, either for the whole job or for a single archive, while find() just looks.
 */
#include "engine/password_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/zt_memory.h"
#include "engine/archive_context.h"
#include "support/fake_archive.h"
#include "support/fake_session.h"
#include "support/test_support.h"

namespace {
namespace password_cache_test {
namespace {

const char kSecret[] = "correct horse battery staple";
// watchFreed is a plain function and reports through this flag. It sets the flag and does not
// clear it, so the test resets it before observing.
bool g_sawSecret = false;

// Every offset is tried, since a freed block may hold the text anywhere among other entries. The
// bound i + n <= size keeps the compare inside the block: with n = 28, a block of 27 bytes is
// skipped and one of 28 is compared once.
void watchFreed(const void* block, size_t size) {
    const char* p = static_cast<const char*>(block);
    size_t n = std::strlen(kSecret);
    for (size_t i = 0; i + n <= size; ++i) {
        if (std::memcmp(p + i, kSecret, n) == 0) g_sawSecret = true;
    }
}

std::string text(const ZtSimpleSecureBuffer& b) {
    return std::string(static_cast<const char*>(b.getData()), b.getLength());
}

TEST(PasswordCache, KeepsPassphrasesInOrder) {
    auto cache = PasswordCache::create();
    for (const char* p : {"one", "two", "one", "a much longer passphrase with spaces"}) {
        cache->addItem(ZtSimpleSecureBuffer(p, static_cast<u32>(std::strlen(p))));
    }
    // An empty passphrase is an entry too, and the repeated "one" is not merged, so four plus this
    // one make 5.
    cache->addItem(ZtSimpleSecureBuffer());
    ASSERT_EQ(cache->getCount(), 5u);
    ZtSimpleSecureBuffer out;
    cache->getItem(0, out);
    EXPECT_EQ(text(out), "one");
    cache->getItem(3, out);
    EXPECT_EQ(text(out), "a much longer passphrase with spaces");
    cache->getItem(4, out);
    EXPECT_TRUE(out.isEmpty());
    try {
        // Index 5 equals the count and is the first one out of range. FAIL() is reached if getItem
        // returns normally.
        cache->getItem(5, out);
        FAIL();
    } catch (const ZtException& e) {
        EXPECT_EQ(e.code, ZT_E_BAD_ARGUMENT);
    }
    EXPECT_EQ(cache->getInterface(ZT_CID_PASSWORD_CACHE), static_cast<ZtObject*>(cache.get()));
    EXPECT_EQ(cache->getInterface(ZT_IID_STREAM), nullptr);
}

TEST(PasswordCache, PassphrasesAreWipedWhenTheContextDies) {
    g_sawSecret = false;
    // The observer must be in place before the inner block and stay until after it, because used,
    // cache and context are destroyed at its closing brace.
    ztSetFreeObserver(watchFreed);
    {
        auto context = ArchiveContext::create(cvtest::fakeSession().get());
        auto cache = PasswordCache::create();
        context->setObject(L"zt_PwdCache", cache.get());
        for (int i = 0; i < 20; ++i) {  // growth moves the entries around
            // The - 1 leaves out the terminating zero, matching the strlen that watchFreed
            // searches with.
            cache->addItem(ZtSimpleSecureBuffer(kSecret, sizeof kSecret - 1));
        }
        ZtSimpleSecureBuffer used;
        // A second buffer now holds the passphrase, and it is freed under observation as well.
        cache->getItem(7, used);
        EXPECT_EQ(text(used), kSecret);
    }
    ztSetFreeObserver(nullptr);
    EXPECT_FALSE(g_sawSecret);
}

TEST(PasswordCache, OneCachePerJobKeptInTheContext) {
    auto context = ArchiveContext::create(cvtest::fakeSession().get());
    ZtPtr<PasswordCache> cache = PasswordCache::of(context.get());
    ASSERT_NE(cache, nullptr);
    // of() stores the cache it creates under this name, which is how a later call can find it.
    EXPECT_EQ(context->getObject(L"zt_PwdCache").get(), static_cast<ZtObject*>(cache.get()));
    cache->addItem(ZtSimpleSecureBuffer("one", 3));
    // The next reader of the job finds the same cache with what it holds.
    ZtPtr<PasswordCache> again = PasswordCache::of(context.get());
    EXPECT_EQ(again.get(), cache.get());
    EXPECT_EQ(again->getCount(), 1u);
    // An object of another kind under the name gives way to a new cache.
    auto other = ArchiveContext::create(cvtest::fakeSession().get());
    // The stored object is an ArchiveContext, so of() has to check the kind of what it finds
    // before using it as a cache.
    context->setObject(L"zt_PwdCache", other.get());
    ZtPtr<PasswordCache> fresh = PasswordCache::of(context.get());
    EXPECT_NE(fresh.get(), cache.get());
    EXPECT_EQ(fresh->getCount(), 0u);

    EXPECT_EQ(cvtest::errorCode([] { PasswordCache::of(nullptr); }), ZT_E_BAD_ARGUMENT);
}

TEST(PasswordCache, AnArchivesOwnCacheIsKeptApartFromTheJobsAndOtherArchives) {
    auto context = ArchiveContext::create(cvtest::fakeSession().get());
    ZtPtr<cvtest::FakeArchive> first = cvtest::FakeArchive::make();
    ZtPtr<cvtest::FakeArchive> second = cvtest::FakeArchive::make();
    // Created first, so the archive's cache can be told from an existing job cache.
    ZtPtr<PasswordCache> job = PasswordCache::of(context.get());
    // Looking makes nothing (a stored object would keep the archive alive with the context).
    EXPECT_EQ(PasswordCache::find(context.get(), first.get()), nullptr);
    EXPECT_FALSE(context->getArchiveObject(first.get(), L"zt_PwdCache"));
    ZtPtr<PasswordCache> own = PasswordCache::of(context.get(), first.get());
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own.get(), job.get());
    // The name is the same as for the job's cache; the archive passed along is what keeps the two
    // entries apart.
    EXPECT_EQ(context->getArchiveObject(first.get(), L"zt_PwdCache").get(),
              static_cast<ZtObject*>(own.get()));
    own->addItem(ZtSimpleSecureBuffer("one", 3));
    EXPECT_EQ(PasswordCache::of(context.get(), first.get()).get(), own.get());
    EXPECT_EQ(PasswordCache::find(context.get(), first.get()).get(), own.get());
    // "one" went into the first archive's cache, so the second archive's and the job's both still
    // count 0.
    EXPECT_EQ(PasswordCache::of(context.get(), second.get())->getCount(), 0u);
    EXPECT_EQ(job->getCount(), 0u);

    // A null archive is refused and does not fall back to the job's cache.
    EXPECT_EQ(cvtest::errorCode([&] { PasswordCache::of(context.get(), nullptr); }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] { PasswordCache::of(nullptr, first.get()); }),
              ZT_E_BAD_ARGUMENT);
    // find() answers null for an archive without a cache, but a null archive is an error.
    EXPECT_EQ(cvtest::errorCode([&] { PasswordCache::find(context.get(), nullptr); }),
              ZT_E_BAD_ARGUMENT);
}

}  // namespace

}  // namespace password_cache_test
}  // namespace
