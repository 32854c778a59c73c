/*
 * Checks the engine's session: its flag and path rules, the interfaces and iterators it gives out,
 * the listener it holds, and how it picks certificate stores and key rings. SessionTest installs
 * kStores, whose fakes write each decision into a string that describe turns into text for the
 * expected tables; the plain Session tests run without that table. Key-ring lookups depend on
 * process-wide state, the environment variables and g_pFileSystem, so the ring tests fix these
 * before they ask for a ring.
 */
#include "engine/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/zt_hash.h"
#include "api/zt_password_listener.h"
#include "core/compress_method.h"
#include "core/zt_exception.h"
#include "fs/file_system.h"
#include "support/fake_session.h"
#include "support/stub_cert_store.h"
#include "support/test_support.h"

namespace {
namespace session_test {
namespace {

// ---- Test stand-ins for the file layer and the certificate code ---------------------------------

// The process-wide file system with the home folder replaced, installed for one test.
class TempHomeFileSystem : public FileSystem {
public:
    explicit TempHomeFileSystem(std::string home) : home_(std::move(home)) {}
    bool getUserDirectory(ZtString& out, u32) override {
        out = ZtString(home_.c_str(), ZT_ALL, 0);
        return true;
    }

private:
    std::string home_;
};

// Swaps g_pFileSystem for its own lifetime, so it has to be in place before the session looks for
// a ring. old_ is read in the initialiser list, before the body overwrites the global.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& home)
        : fs_(ztNew<TempHomeFileSystem>(home)), old_(g_pFileSystem) {
        g_pFileSystem = fs_.get();
    }
    // Runs before fs_ is released, so the global never points at a destroyed file system.
    ~ScopedHome() { g_pFileSystem = old_; }

private:
    ZtPtr<TempHomeFileSystem> fs_;
    FileSystem* old_;
};

std::string contentsOf(ZtStream* stream) {
    std::string out;
    char buffer[4096];
    while (u32 n = ztStreamReadFully(stream, buffer, sizeof(buffer))) out.append(buffer, n);
    return out;
}

// A store that says what it was made as, so the tests can read the session's decisions.
class FakeStore : public cvtest::CertStoreStub {
public:
    explicit FakeStore(std::string what) : what(std::move(what)) {}
    std::string what;
    // Text copied when a member is linked, in link order; the fake keeps no reference to the
    // member itself.
    std::vector<std::string> members;
};

std::string hexKind(u32 kind) {
    char b[16];
    std::snprintf(b, sizeof(b), "%x", kind);
    return b;
}

// Global because the entries of kStores capture nothing and can reach only static state; SetUp
// clears it before each SessionTest.
std::atomic<bool> g_systemStoreThrows{false};

// Installed by address, so the table has static storage. Its entries, in order, make a collection,
// link a member into one, open a system store and load a key ring from a stream.
const ZtSessionStoreServices kStores = {
    [](ZtSession*, u32 kind) {
        return ZtPtr<ZtCertificateStore>(ztNew<FakeStore>("collection " + hexKind(kind)));
    },
    [](ZtCertificateStore* collection, ZtCertificateStore* member) {
        // A null member is recorded rather than dropped, which lets the tables tell a ring that
        // was not found from a member that was never linked.
        static_cast<FakeStore*>(collection)
            ->members.push_back(member ? static_cast<FakeStore*>(member)->what : "null");
    },
    [](ZtSession*, u32 type) {
        if (g_systemStoreThrows) throw ZtException(ZT_E_NOT_AVAILABLE);
        return ZtPtr<ZtCertificateStore>(ztNew<FakeStore>("system " + hexKind(type)));
    },
    [](ZtSession*, u32 kind, ZtStream* ring) {
        // The ring's first byte goes into the name and shows that the stream reached the loader
        // unread: a ring starting with 0x99 and loaded as kind 0x80002 is called ring 80002 tag
        // 99.
        u8 first = 0;
        ring->read(&first, 1);
        return ZtPtr<ZtCertificateStore>(
            ztNew<FakeStore>("ring " + hexKind(kind) + " tag " + hexKind(first)));
    },
    nullptr,
};

// The format is the store's name, then each member in brackets, as in collection 2 [system 1]
// [null]. The downcast holds only for stores made by kStores, so built-in stores must not come
// here.
std::string describe(const ZtPtr<ZtCertificateStore>& store) {
    if (!store) return "null";
    auto* fake = static_cast<FakeStore*>(store.get());
    std::string out = fake->what;
    for (const std::string& m : fake->members) out += " [" + m + "]";
    return out;
}

class SessionTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        ztSetSessionStoreServices(&kStores);
        g_systemStoreThrows = false;
    }
    // The table is global; left in place, it would give FakeStores to tests of the plain Session
    // suite that run later.
    void TearDown() override { ztSetSessionStoreServices(nullptr); }
    ZtPtr<Session> newSession() {
        ZtPtr<ZtSession> s = ztCreateSession(nullptr, L"de_DE");
        // The cast goes by way of ZtSession because getInterface returns that part's ZtObject. The
        // new pointer takes its own reference before s lets go of the first.
        return ZtPtr<Session>(
            static_cast<Session*>(static_cast<ZtSession*>(s->getInterface(ZT_CID_SESSION))));
    }
};

// ---- Flags, paths, interfaces -------------------------------------------------------------------

TEST(Session, FlagRules) {
    ZtPtr<ZtSession> s = ztCreateSession(nullptr, nullptr);
    EXPECT_EQ(s->getFlags(), 0x2001u);
    struct Step {
        u32 value;
        u32 mask;
        u32 flags;
    };
    // The steps act on one session, each starting from the flags the previous one left. Apart from
    // the bits the rows single out, the result is the old value without the mask bits, plus the
    // value bits. Fifth step: 0x212 without 0x10 is 0x202, and with 0x1 it is 0x203.
    const Step steps[] = {
        {0x80, 0, 0x2201},                            // a request for 0x80 is stored as 0x200
        {0, 0xFFFFFFFF, 0x0200},                      // 0x200 is never cleared
        {0x8000, 0, 0x0200},                          // 0x8000 is never set
        {0x12, 0x2, 0x0212},                          // value bits are set whatever the mask
        {0x1, 0x10, 0x0203},                          // mask bits are cleared first
        {0x100, 0, 0x0303},      {0, 0x100, 0x0303},  // 0x100 is never cleared either
    };
    for (const Step& st : steps) {
        s->setFlags(st.value, st.mask);
        EXPECT_EQ(s->getFlags(), st.flags) << std::hex << st.value << " " << st.mask;
    }
}

TEST(Session, PathsAndLocale) {
    ZtPtr<ZtSession> s = ztCreateSession(L"ignored", L"fr_FR");
    EXPECT_STREQ(s->getLocale(), L"fr_FR");
    EXPECT_STREQ(ztCreateSession(nullptr, nullptr)->getLocale(), L"");
    // Five paths exist, 0 to 4; both calls refuse the next index.
    EXPECT_EQ(cvtest::errorCode([&] { s->getPath(5); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { s->setPath(L"x", 5); }), 104u);
    // The first argument of ztCreateSession has not filled any of the paths.
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(s->getPath(i), nullptr) << i;
    s->setPath(L"/tmp/ring.gpg", 2);
    s->setPath(L"/usr/lib/p7zip/7z.so", 3);
    // The . goes and x/.. cancels out, which leaves home/u/y.
    s->setPath(L"/home/u/./x/../y/", 0);
    EXPECT_STREQ(s->getPath(2), L"/tmp/ring.gpg");
    EXPECT_STREQ(s->getPath(3), L"/usr/lib/p7zip/7z.so");
    EXPECT_STREQ(s->getPath(0), L"home/u/y");  // normalised, without leading and trailing '/'
    s->setPath(L"/a/b", 1);
    EXPECT_STREQ(s->getPath(1), L"/a/b");  // the other paths are kept as given
    s->setPath(nullptr, 2);
    EXPECT_EQ(s->getPath(2), nullptr);
}

TEST(Session, OnlyTheEnginesOwnSessionIsTakenForIt) {
    ZtPtr<ZtSession> real = ztCreateSession(nullptr, nullptr);
    EXPECT_EQ(ztSessionOf(real.get()), static_cast<Session*>(real.get()));
    EXPECT_EQ(ztSessionOf(nullptr), nullptr);
    // A stand-in answering the session's class id with itself is still not the engine's session.
    ZtPtr<cvtest::FakeSession> fake = cvtest::fakeSession();
    ASSERT_NE(fake->getInterface(ZT_CID_SESSION), nullptr);
    EXPECT_EQ(ztSessionOf(fake.get()), nullptr);
}

TEST(Session, InterfacesAndProviderPart) {
    ZtPtr<ZtSession> s = ztCreateSession(nullptr, nullptr);
    ZtObject* asSession = s->getInterface(ZT_IID_SESSION);
    EXPECT_EQ(asSession, static_cast<ZtObject*>(s.get()));
    EXPECT_EQ(s->getInterface(ZT_CID_SESSION), asSession);
    auto* provider = static_cast<CryptoProvider*>(s->getInterface(ZT_CID_CRYPTO_PROVIDER));
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(static_cast<ZtObject*>(static_cast<ZtCryptoProvider*>(provider)),
              s->getInterface(ZT_IID_CRYPTO_PROVIDER));
    EXPECT_EQ(s->getInterface(ZT_IID_HASH), nullptr);
    EXPECT_EQ(s->getInterface(ZT_CID_CRYPTO_HASH), nullptr);

    // One count: a reference through the provider part keeps the session alive.
    ZtPtr<CryptoProvider> held(provider);
    // An uncounted pointer: after s.reset() it is valid only through the reference in held.
    ZtSession* raw = s.get();
    s.reset();
    EXPECT_STREQ(raw->getLocale(), L"");
    EXPECT_EQ(held->createAlgorithm(0x6610, 0)->length(), 256u);

    // Hashes through the session.
    ZtPtr<ZtSession> s2 = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtHash> sha = ztCreateHash(s2.get(), 0x8004);
    sha->calculate("abc", 3);
    ZtBuffer v;
    sha->getHashValue(v);
    EXPECT_EQ(v.getLength(), 20u);
    EXPECT_EQ(v.bytes()[0], 0xA9);
    EXPECT_EQ(cvtest::errorCode([&] { ztCreateHash(s2.get(), 6); }), 509u);
    EXPECT_EQ(ztCreateHash(s2.get(), 1)->getAlgorithmID(), 1u);
}

TEST(Session, WeakReferenceEndsWithTheSession) {
    ZtPtr<Session> s = Session::create(nullptr, nullptr);
    ZtWeakPtr<ZtSession> weak;
    weak.set(s.get());
    // The reference resolve gives out ends with this statement, so the reset below drops the last
    // one and the weak pointer does not keep the session alive.
    EXPECT_EQ(weak.resolve().get(), static_cast<ZtSession*>(s.get()));
    s.reset();
    EXPECT_FALSE(weak.resolve());
}

TEST(Session, MethodAndAlgorithmIterators) {
    ZtPtr<ZtSession> s = ztCreateSession(nullptr, nullptr);
    struct Case {
        u32 caps;
        std::vector<u32> ids;
    };
    // Each row is a capability filter and the method ids left, in iterator order. 0 and 0x2 keep
    // all seven, 0x1 drops 6, 0x4 and 0x8 also drop 14 and 98, and 0x10 leaves an iterator that is
    // empty from the start.
    const Case cases[] = {
        {0, {6, 8, 9, 10, 12, 14, 98}}, {0x2, {6, 8, 9, 10, 12, 14, 98}},
        {0x1, {8, 9, 10, 12, 14, 98}},  {0x4, {8, 9, 10, 12}},
        {0x8, {8, 9, 10, 12}},          {0x10, {}},
    };
    for (const Case& c : cases) {
        ZtPtr<ZtObjectIterator<const ZtCompressMethod*>> it = s->getCompressMethodIterator(c.caps);
        std::vector<u32> ids;
        while (const ZtCompressMethod* m = it->next()) ids.push_back(m->getMethodID());
        EXPECT_EQ(ids, c.ids) << c.caps;
    }
    ZtPtr<ZtObjectIterator<const ZtCompressMethod*>> all = s->getCompressMethodIterator(0);
    EXPECT_EQ(all->next()->getLevel(), 4096);  // Implode with its default dictionary

    ZtPtr<ZtCryptoAlgIterator> algs = s->getCryptoAlgIterator(0);
    // Collected as strings because each algorithm is released when its round ends. The order
    // counts: the five hashes come before the four ciphers.
    std::vector<std::wstring> names;
    while (ZtPtr<ZtCryptoAlg> a = algs->next()) names.push_back(a->name());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"SHA-1", L"SHA-256", L"SHA-384", L"SHA-512",
                                                L"MD5", L"AES (256-bit)", L"AES (192-bit)",
                                                L"AES (128-bit)", L"3DES (168-bit)"}));
}

// createMethod hands out a fresh strong-encryption method with one reference, bound to the
// session (the method holds it) and answering only its interface.
TEST(Session, CreateMethodGivesANewMethodForTheSession) {
    ZtPtr<Session> session = Session::create(nullptr, nullptr);
    // Taken as a baseline rather than assumed: each method adds one reference to the session and
    // gives it back at the end, so a method that leaked would show as a higher count.
    const i32 before = session->getRefCount();
    ZtPtr<CryptoMethod> a = session->createMethod();
    ZtPtr<CryptoMethod> b = session->createMethod();
    ASSERT_TRUE(a);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(session->getRefCount(), before + 2);
    EXPECT_EQ(a->getInterface(ZT_IID_CRYPTO_METHOD), static_cast<ZtCryptoMethod*>(a.get()));
    EXPECT_EQ(a->getInterface(ZT_IID_PERSIST_MEMORY), nullptr);
    EXPECT_EQ(a->getInterface(ZT_IID_CRYPTO_PROVIDER), nullptr);
    a->init(1, 0x6610, 256);
    EXPECT_EQ(a->versionToExtract(), 51u);
    a.reset();
    b.reset();
    EXPECT_EQ(session->getRefCount(), before);
}

TEST(Session, FipsFunctionsClaimNoModule) {
    EXPECT_FALSE(Session::isFIPS140Capable());
    EXPECT_EQ(Session::checkFIPS140Mode(), 0u);
    EXPECT_EQ(Session::setFIPS140Mode(1), 3u);
    EXPECT_EQ(Session::setFIPS140Mode(0), 0u);
    EXPECT_FALSE(ztIsFIPS());
    EXPECT_NE(std::strlen(ztGetBuildStringKestrum()), 0u);
}

// Counts its live instances in the caller's counter, which makes a listener released too early or
// too late visible.
class CountingListener : public ZtObjectImpl<ZtPasswordListener> {
public:
    explicit CountingListener(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
    ~CountingListener() override { --alive_; }
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? this : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32, ZtBuffer&,
                       ZtPtr<ZtCertificateStore>*) override {
        return 4;
    }

private:
    std::atomic<int>& alive_;
};

TEST(Session, KeyPasswordListenerIsHeldAndReleased) {
    // Declared before the session, so it is still there when the session's release destroys a
    // listener.
    std::atomic<int> alive{0};
    ZtPtr<Session> s = Session::create(nullptr, nullptr);
    {
        ZtPtr<CountingListener> first(ztNew<CountingListener>(alive));
        s->setKeyPasswordListener(first.get());
    }
    // first is gone, so the session's own reference alone keeps the listener alive.
    EXPECT_EQ(alive.load(), 1);
    EXPECT_NE(s->getKeyPasswordListener(), nullptr);
    s->setKeyPasswordListener(ztNew<CountingListener>(alive));
    EXPECT_EQ(alive.load(), 1);  // the first one was released
    s->setKeyPasswordListener(nullptr);
    EXPECT_EQ(alive.load(), 0);
    EXPECT_EQ(s->getKeyPasswordListener(), nullptr);
    s->setKeyPasswordListener(ztNew<CountingListener>(alive));
    s.reset();
    EXPECT_EQ(alive.load(), 0);
}

// ---- Certificate stores -------------------------------------------------------------------------

TEST(Session, BuiltInStoresAreTheCertificateCodes) {
    cvtest::TempDir data;
    // Data folder, ring variables and home are fixed first, so that the test does not depend on
    // key rings of the account running it.
    cvtest::ScopedEnv xdg("XDG_DATA_HOME", data.path());
    cvtest::ScopedEnv pub("ZT_OPENPGP_PUBLIC_RING", std::nullopt);
    cvtest::ScopedEnv sec("ZT_OPENPGP_SECRET_RING", std::nullopt);
    ScopedHome home(data.path());
    ZtPtr<Session> s = Session::create(nullptr, nullptr);

    // createObject(8): a new, empty memory store of the plain kind.
    ZtPtr<ZtObject> object = s->createObject(ZT_IID_CERTIFICATE_STORE, nullptr);
    ASSERT_TRUE(object);
    auto* memory = ztGetInterface<ZtCertificateStore>(object.get(), ZT_IID_CERTIFICATE_STORE);
    ASSERT_NE(memory, nullptr);
    EXPECT_NE(object->getInterface(ZT_CID_CERT_STORE_COLLECTION), nullptr);
    EXPECT_EQ(memory->getType(), 32u);
    EXPECT_FALSE(memory->getIterator(0)->next());
    // createObject(50): a new directory client, not yet open.
    ZtPtr<ZtObject> client = s->createObject(ZT_IID_CERTIFICATE_LDAP, nullptr);
    ASSERT_TRUE(client);
    EXPECT_NE(client->getInterface(ZT_CID_CERTIFICATE_LDAP), nullptr);
    EXPECT_NE(client.get(), s->createObject(ZT_IID_CERTIFICATE_LDAP, nullptr).get());
    // An id the session cannot create gives an empty pointer, while an unknown store name throws.
    EXPECT_EQ(s->createObject(7, nullptr), nullptr);

    // The system stores are key-store stores: "MY" the identities, the others every certificate.
    ZtPtr<ZtCertificateStore> root = s->createStore(0, L"ROOT");
    ASSERT_TRUE(root);
    EXPECT_NE(root->getInterface(ZT_CID_CERT_STORE_APPLE), nullptr);
    // The type is not the kind: ROOT has kind 5 but reports type 2.
    EXPECT_EQ(root->getType(), 2u);
    EXPECT_EQ(s->createStore(1, nullptr)->getType(), 1u);
    EXPECT_EQ(s->createStore(5, nullptr).get(), root.get());  // cached by kind
    EXPECT_EQ(cvtest::errorCode([&] { s->createStore(0, L"nonsense"); }), 104u);

    // The user's own certificates: a memory store of the "MY" type linking the "MY" key store
    // (no key ring here); its iteration asks the linked store.
    ZtPtr<ZtCertificateStore> own = s->createStore(0xF0001, nullptr);
    ASSERT_TRUE(own);
    EXPECT_NE(own->getInterface(ZT_CID_CERT_STORE_COLLECTION), nullptr);
    EXPECT_EQ(own->getType(), 1u);
    EXPECT_FALSE(own->getIterator(0)->next());
    EXPECT_EQ(cvtest::errorCode([&] { own->save(nullptr, 0, 0); }), 1601u);  // it links a store
}

TEST_F(SessionTest, StoreKindsAndNames) {
    ZtPtr<Session> s = newSession();
    cvtest::ScopedEnv pub("ZT_OPENPGP_PUBLIC_RING", std::nullopt);
    cvtest::ScopedEnv sec("ZT_OPENPGP_SECRET_RING", std::nullopt);
    ScopedHome home(tmp.path());
    struct Case {
        u32 kind;
        const wchar_t* name;
        std::string store;  // or "code N"
    };
    // The low digits choose the store (1 own, 2 other people, 4 authorities, 5 roots), 0x40000 the
    // system stores and 0x80000 the key rings. 0xC0002 has both bits and kind 2: it links system 1
    // and system 2, then the secret and the public ring, which are missing here and show as null.
    // Kind 1 with one source gives that store itself and no collection. A name is matched without
    // regard to case.
    const Case cases[] = {
        {0, L"root", "system 5"},
        {0, L"my", "system 1"},
        {0, L"AddressBook", "system 2"},
        {0, L"Ca", "system 4"},
        {0, L"bogus", "code 104"},
        {0, nullptr, "collection 20"},
        {0, L"", "collection 20"},
        {3, nullptr, "code 104"},
        {0x40005, nullptr, "system 5"},
        {0x80004, nullptr, "code 104"},  // authorities exist only in the system store
        {0xC0004, nullptr, "system 4"},  // with 0x40000 the key-ring bit is dropped
        {0x80001, nullptr, "null"},      // no secret ring anywhere
        {0x80002, nullptr, "collection 2 [null] [null]"},  // other people: both rings
        {0xC0002, nullptr, "collection 2 [system 1] [system 2] [null] [null]"},
        {0x40002, nullptr, "collection 2 [system 1] [system 2]"},
        {0x20001, nullptr, "system 1"},  // 0x20000 is not passed on
    };
    // One session serves all rows, so 0x80002, 0xC0002 and 0x40002 would also fail if its cache
    // mixed up stores that differ only in the source bits.
    for (const Case& c : cases) {
        std::string got;
        try {
            got = describe(s->createStore(c.kind, c.name));
        } catch (const ZtException& e) {
            got = "code " + std::to_string(e.code);
        }
        EXPECT_EQ(got, c.store) << std::hex << c.kind;
    }
    // Without flag 0x2000 key rings are not stores: the key-ring bit is dropped.
    s->setFlags(0, 0x2000);
    // A new session has 0x2000 set, and the mask has just cleared it. The same 0x80001 that gave
    // null above now falls back to the system store.
    EXPECT_EQ(describe(s->createStore(0x80001, nullptr)), "system 1");
}

TEST_F(SessionTest, StoresAreCachedAndCollectionsAreNew) {
    ZtPtr<Session> s = newSession();
    ZtPtr<ZtCertificateStore> a = s->createStore(0, L"ROOT");
    ZtPtr<ZtCertificateStore> b = s->createStore(5, nullptr);
    EXPECT_EQ(a.get(), b.get());
    ZtPtr<ZtCertificateStore> c1 = s->createStore(0, nullptr);
    ZtPtr<ZtCertificateStore> c2 = s->createStore(0, nullptr);
    EXPECT_NE(c1.get(), c2.get());
    ZtPtr<ZtCertificateStore> both1 = s->createStore(0x40002, nullptr);
    EXPECT_EQ(s->createStore(0x40002, nullptr).get(), both1.get());

    ZtPtr<ZtObject> empty = s->createObject(ZT_IID_CERTIFICATE_STORE, nullptr);
    ASSERT_TRUE(empty);
    EXPECT_EQ(static_cast<FakeStore*>(static_cast<ZtCertificateStore*>(empty.get()))->what,
              "collection 20");
    // The collection keeps the whole number as its kind, while the store linked into it is the
    // system store of kind 1.
    EXPECT_EQ(describe(s->createMemStore(nullptr, 0x80000001u)), "collection 80000001 [system 1]");
}

TEST_F(SessionTest, FailingMemberStoresAreLeftOut) {
    ZtPtr<Session> s = newSession();
    g_systemStoreThrows = true;
    const std::string ring = tmp.file("pub.gpg");
    // The length is given because the text contains a zero byte, which would otherwise end the
    // string after 0x99.
    cvtest::writeFile(ring, std::string("\x99\x00\x01", 3));
    cvtest::ScopedEnv pub("ZT_OPENPGP_PUBLIC_RING", ring);
    cvtest::ScopedEnv sec("ZT_OPENPGP_SECRET_RING", std::nullopt);
    ScopedHome home(tmp.path());
    // The two ways of failing look different: both system stores throw and are not linked at all,
    // while the secret ring that was not found is still linked as null. One failing member does
    // not stop the collection.
    EXPECT_EQ(describe(s->createStore(0xC0002, nullptr)),
              "collection 2 [null] [ring 80002 tag 99]");
}

// ---- Key rings ----------------------------------------------------------------------------------

TEST_F(SessionTest, KeyRingThroughEnvironmentAndSessionPath) {
    ZtPtr<Session> s = newSession();
    const std::string pubPath = tmp.file("env-pub.gpg");
    cvtest::writeFile(pubPath, "public ring");
    // The home rings are there from the start, so that a wrong fallback to the home folder would
    // return text that differs from the expected one.
    cvtest::runShell("mkdir -p '" + tmp.path() + "/.gnupg' '" + tmp.path() + "/.pgp'");
    cvtest::writeFile(tmp.path() + "/.gnupg/secring.gpg", "home secret");
    cvtest::writeFile(tmp.path() + "/.gnupg/pubring.gpg", "home gpg public");
    cvtest::writeFile(tmp.path() + "/.pgp/pubring.pkr", "home pkr public");
    cvtest::ScopedEnv pub("ZT_OPENPGP_PUBLIC_RING", pubPath);
    cvtest::ScopedEnv sec("ZT_OPENPGP_SECRET_RING", tmp.file("missing.gpg"));
    ScopedHome home(tmp.path());

    ZtPtr<ZtStream> ring = s->getKeyRingPGP(2);
    ASSERT_TRUE(ring);
    EXPECT_EQ(contentsOf(ring.get()), "public ring");
    EXPECT_EQ(ZtString(s->getPath(2)).toFileSystem(), pubPath);

    // A path that does not open gives no ring and no error, and the home folder is not searched.
    EXPECT_FALSE(s->getKeyRingPGP(1));
    EXPECT_EQ(s->getPath(1), nullptr);

    // The session path wins over the environment.
    const std::string other = tmp.file("session-pub.gpg");
    cvtest::writeFile(other, "session ring");
    s->setPath(ZtString(other.c_str(), ZT_ALL, 0).c_str(), 2);
    // 0x80002 asks for the same public ring as 2: the key-ring bit does not matter here.
    EXPECT_EQ(contentsOf(s->getKeyRingPGP(0x80002).get()), "session ring");

    // Other types have no ring. 0x20000 consults neither the session path nor the environment:
    // the home folder's names in order, and the session path stays.
    EXPECT_FALSE(s->getKeyRingPGP(4));
    EXPECT_EQ(contentsOf(s->getKeyRingPGP(0x20002).get()), "home pkr public");
    // With the first name gone the search goes on to the next, .gnupg/pubring.gpg.
    std::remove((tmp.path() + "/.pgp/pubring.pkr").c_str());
    EXPECT_EQ(contentsOf(s->getKeyRingPGP(0x20002).get()), "home gpg public");
    EXPECT_EQ(contentsOf(s->getKeyRingPGP(0x20001).get()), "home secret");
    EXPECT_EQ(ZtString(s->getPath(2)).toFileSystem(), other);
    EXPECT_EQ(s->getPath(1), nullptr);

    // Without a session path or variable the home folder is searched and its ring remembered.
    cvtest::ScopedEnv noSec("ZT_OPENPGP_SECRET_RING", std::nullopt);
    EXPECT_EQ(contentsOf(s->getKeyRingPGP(1).get()), "home secret");
    EXPECT_EQ(ZtString(s->getPath(1)).toFileSystem(), tmp.path() + "/.gnupg/secring.gpg");
}

TEST_F(SessionTest, KeyRingsExportedByGnupgAreFoundInTheHomeFolder) {
    REQUIRE_PEER("gpg");
    // Keys are made in a GnuPG home of their own and only the exports go to the home folder that
    // the session searches.
    const std::string gnupgHome = tmp.file("gnupg");
    const std::string home = tmp.file("home");
    cvtest::runShell("mkdir -m 700 -p '" + gnupgHome + "' '" + home + "/.gnupg'");
    const std::string env = "GNUPGHOME='" + gnupgHome + "' ";
    cvtest::RunResult gen = cvtest::runShell(env +
                                             "gpg --batch --pinentry-mode loopback --passphrase '' "
                                             "--quick-gen-key 'Ring Test <ring@example.com>' "
                                             "ed25519 sign never");
    ASSERT_EQ(gen.status, 0) << gen.err;
    // env is repeated after && because a variable put before a shell command holds for that
    // command only.
    cvtest::RunResult ex = cvtest::runShell(
        env + "gpg --batch --export > '" + home + "/.gnupg/pubring.gpg' && " + env +
        "gpg --batch --pinentry-mode loopback --passphrase '' --export-secret-keys > '" + home +
        "/.gnupg/secring.gpg'");
    // Stops the agent that gpg started for this temporary home, and does so before the assertion,
    // so it also happens when the export failed.
    cvtest::runShell(env + "gpgconf --kill gpg-agent");
    ASSERT_EQ(ex.status, 0) << ex.err;

    cvtest::ScopedEnv pubEnv("ZT_OPENPGP_PUBLIC_RING", std::nullopt);
    cvtest::ScopedEnv secEnv("ZT_OPENPGP_SECRET_RING", std::nullopt);
    ScopedHome homeFolder(home);
    ZtPtr<Session> s = newSession();

    struct Case {
        u32 kind;
        const char* file;
        u8 tagMask;  // old-format packet tag 6 (public key) or 5 (secret key)
        u8 tag;
    };
    // An old-format packet header keeps the tag in bits 2 to 5, which 0x3C selects. Tag 6 gives 6
    // << 2 = 0x18, as in 0x98 or 0x99; tag 5 gives 5 << 2 = 0x14, as in 0x94 or 0x95. The lowest
    // two bits depend on the length field and are left out.
    for (const Case& c :
         {Case{2, "/.gnupg/pubring.gpg", 0x3C, 0x18}, Case{1, "/.gnupg/secring.gpg", 0x3C, 0x14}}) {
        ZtPtr<ZtStream> ring = s->getKeyRingPGP(c.kind);
        ASSERT_TRUE(ring) << c.file;
        const std::string data = contentsOf(ring.get());
        EXPECT_EQ(data, cvtest::readFile(home + c.file));
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(u8(data[0]) & c.tagMask, c.tag) << c.file;
        EXPECT_EQ(ZtString(s->getPath(c.kind)).toFileSystem(), home + c.file);
    }
    // The rings also serve as stores, each loaded once and kept apart from the collections.
    const std::string secretStore =
        "ring 80001 tag " + hexKind(u8(cvtest::readFile(home + "/.gnupg/secring.gpg")[0]));
    const std::string publicStore =
        "ring 80002 tag " + hexKind(u8(cvtest::readFile(home + "/.gnupg/pubring.gpg")[0]));
    EXPECT_EQ(describe(s->createStore(0x80002, nullptr)),
              "collection 2 [" + secretStore + "] [" + publicStore + "]");
    EXPECT_EQ(describe(s->createStore(0xC0002, nullptr)),
              "collection 2 [system 1] [system 2] [" + secretStore + "] [" + publicStore + "]");
    // Kind 1 has a single ring, so the ring store comes back directly.
    EXPECT_EQ(describe(s->createStore(0x80001, nullptr)), secretStore);
    ZtPtr<ZtCertificateStore> again = s->createStore(0x80002, nullptr);
    EXPECT_EQ(again.get(), s->createStore(0x80002, nullptr).get());
    // The same answers when the member stores were made first.
    ZtPtr<Session> reverse = newSession();
    EXPECT_EQ(describe(reverse->createStore(0xC0002, nullptr)),
              "collection 2 [system 1] [system 2] [" + secretStore + "] [" + publicStore + "]");
    EXPECT_EQ(describe(reverse->createStore(0x80002, nullptr)),
              "collection 2 [" + secretStore + "] [" + publicStore + "]");

    // With 0x20000 the home folder alone is searched and the session paths are not written.
    ZtPtr<Session> fresh = newSession();
    EXPECT_TRUE(fresh->getKeyRingPGP(0x20001));
    EXPECT_EQ(fresh->getPath(1), nullptr);
}

TEST(Session, HomeFolderSearchNeedsTheFileLayer) {
    cvtest::ScopedEnv pub("ZT_OPENPGP_PUBLIC_RING", std::nullopt);
    ZtPtr<Session> s = Session::create(nullptr, nullptr);
    FileSystem* old = g_pFileSystem;
    g_pFileSystem = nullptr;
    // errorCode catches the exception, so the global is put back on the next line; an escaping one
    // would leave later tests without a file system.
    EXPECT_EQ(cvtest::errorCode([&] { s->getKeyRingPGP(2); }), 102u);
    g_pFileSystem = old;
}

// ---- Threads ------------------------------------------------------------------------------------

TEST(Session, ConcurrentSessionsAndProvidersFromEightThreads) {
    ZtPtr<Session> shared = Session::create(nullptr, nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop changes it; the rest is captured by reference and outlives
        // the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                ZtPtr<ZtSession> own = ztCreateSession(nullptr, L"xx");
                ZtPtr<CryptoProvider> provider = CryptoProvider::create();
                // Even rounds use the shared session and odd ones the thread's own; i is 0 first,
                // so each thread writes to the shared session.
                ZtPtr<ZtSession> which = (i % 2) ? own : ZtPtr<ZtSession>(shared.get());
                // Thread 0 sets 0x2 and thread 7 sets 0x100, so a lost update on the shared
                // session leaves a bit missing at the end.
                which->setFlags(u32(1) << (t + 1), 0);
                // Threads 0 and 5 both write path 0, so replacing a path also runs concurrently.
                which->setPath(L"/some/path", u32(t % 5));
                if (!which->getPath(u32(t % 5)) && which == own) ++failures;
                ZtPtr<ZtCryptoAlgIterator> it = which->getCryptoAlgIterator(0x8000);
                int n = 0;
                while (it->next()) ++n;
                if (n != 5) ++failures;
                ZtPtr<ZtHash> h = ztCreateHash(which.get(), 0x800C);
                h->calculate(&i, sizeof(i));
                ZtBuffer v;
                h->getHashValue(v);
                if (v.getLength() != 32) ++failures;
                ZtWeakPtr<ZtSession> weak;
                weak.set(own.get());
                if (!weak.resolve()) ++failures;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // 0x1FE covers the bits of all eight threads. Thread 6 asks for 0x80, which is stored as
    // 0x200, so the expected rest is 0x17E.
    EXPECT_EQ(shared->getFlags() & 0x1FE, 0x1FEu & ~0x80u);
}

}  // namespace

}  // namespace session_test
}  // namespace
