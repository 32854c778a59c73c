/*
 * Tests the archive context, which holds progress and password listeners, named objects, objects
 * and streams kept per archive, and archives opened by name. Notifications walk the listeners in
 * order and fold their answers into one; the test listeners write their calls to a shared text
 * log, so order and outcome can both be checked. Reference counts show what the context holds and
 * when it lets go. The context's lock may be entered again by the thread that holds it, which
 * listeners calling back rely on. In the last part opening goes through testOpener, installed as a
 * session service, with g_openerLog linking it to the running test.
 */
#include "engine/archive_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/extract_archive_file.h"
#include "support/fake_archive.h"
#include "support/fake_session.h"
#include "support/scripted_archive_reader.h"
#include "support/session_services_stand_in.h"
#include "support/stub_streams.h"
#include "support/test_support.h"

namespace {

// Many tests pass the result straight to create and let their own pointer go at the end of that
// statement, so the context has to hold a reference of its own.
ZtPtr<cvtest::FakeSession> makeSession() { return cvtest::fakeSession(); }

// A stream that holds nothing; only its identity and reference count matter here.
using NullStream = cvtest::StreamStub;

class PlainObject : public ZtSmartObject<ZtObject> {
public:
    explicit PlainObject(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~PlainObject() override {
        if (destroyed_) *destroyed_ = true;
    }

private:
    bool* destroyed_;
};

// Records every call as text and answers from scripted values.
class RecordingListener : public ZtObjectImpl<ZtProgressListener, ZtProgressListenerEx> {
public:
    explicit RecordingListener(std::string name, std::vector<std::string>* log)
        : name_(std::move(name)), log_(log) {}
    // Answers for the extended interface just while extended is set, so one class can play both a
    // plain and an extended listener.
    ZtObject* getInterface(u32 id) override {
        if (id == ZT_IID_PROGRESS_LISTENER) return static_cast<ZtProgressListener*>(this);
        if (id == ZT_IID_PROGRESS_LISTENER_EX && extended)
            return static_cast<ZtProgressListenerEx*>(this);
        return nullptr;
    }
    // Logged as name, letter, phase and a number: a:B18/0 is listener a, begin, phase 18, total 0.
    // P carries the amount done, E the result, S the object id.
    u32 onProgressBegin(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t*,
                        u64 total) override {
        log_->push_back(name_ + ":B" + std::to_string(phase) + "/" + std::to_string(total));
        // The hook runs after the log line and before the answer is read, so a call that throws
        // from here has still left its entry.
        if (onBegin) onBegin();
        return beginAnswer;
    }
    u32 onProgress(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t*,
                   u64 done, u64) override {
        log_->push_back(name_ + ":P" + std::to_string(phase) + "/" + std::to_string(done));
        return progressAnswer;
    }
    u32 onProgressEnd(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t*,
                      u32 result) override {
        log_->push_back(name_ + ":E" + std::to_string(phase) + "/" + std::to_string(result));
        return endAnswer;
    }
    u32 onSetObject(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, u32 id,
                    ZtObject*) override {
        log_->push_back(name_ + ":S" + std::to_string(phase) + "/" + std::to_string(id));
        return 0;
    }

    u32 beginAnswer = 0, progressAnswer = 0, endAnswer = 0;
    bool extended = false;
    std::function<void()> onBegin;

private:
    std::string name_;
    // Borrowed from the test and shared by its listeners, so that entries show the order across
    // listeners. It has no lock of its own.
    std::vector<std::string>* log_;
};

ZtPtr<RecordingListener> listener(const char* name, std::vector<std::string>* log) {
    return ZtPtr<RecordingListener>(ztNew<RecordingListener>(name, log));
}

class Password : public ZtObjectImpl<ZtPasswordListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32, ZtBuffer&,
                       ZtPtr<ZtCertificateStore>*) override {
        return 1;
    }
};

// Answers are folded in listener order, and a later one replaces the result unless it is 0. For 7,
// 4, 0 the result goes 7, then 4, and stays 4; with no listeners it is 0.
TEST(ArchiveContext, CombinesAnswersLastNonZeroWins) {
    struct Case {
        std::vector<u32> answers;
        u32 expected;
    } cases[] = {{{}, 0}, {{4, 0}, 4}, {{0, 4}, 4}, {{4, 7}, 7}, {{0, 0}, 0}, {{7, 4, 0}, 4}};
    for (const Case& c : cases) {
        auto ctx = ArchiveContext::create(makeSession().get());
        std::vector<std::string> log;
        for (u32 a : c.answers) {
            auto l = listener("l", &log);
            l->beginAnswer = l->progressAnswer = l->endAnswer = a;
            ctx->addProgressListener(l.get());
        }
        EXPECT_EQ(ctx->notifyProgressBegin(nullptr, nullptr, ZT_PROGRESS_EXTRACT, L"x", 10),
                  c.expected);
        EXPECT_EQ(ctx->notifyProgress(nullptr, nullptr, ZT_PROGRESS_EXTRACT, nullptr, 5, 10),
                  c.expected);
        EXPECT_EQ(ctx->notifyProgressEnd(nullptr, nullptr, ZT_PROGRESS_EXTRACT, nullptr, 0),
                  c.expected);
        // A non-zero answer does not stop the pass: the three notifications reach all listeners,
        // so 3 listeners leave 9 lines.
        EXPECT_EQ(log.size(), 3 * c.answers.size());
    }
}

// One call to notifyProgressResult sends a begin with total 0 and an end with the result code. The
// end answer counts unless it is 0: begin 4 and end 5 give 5, begin 4 and end 0 give 4.
TEST(ArchiveContext, ResultTakesEndAnswerOverBeginAnswer) {
    struct Case {
        u32 begin, end, expected;
    } cases[] = {{4, 0, 4}, {4, 5, 5}, {0, 0, 0}, {0, 4, 4}};
    for (const Case& c : cases) {
        auto ctx = ArchiveContext::create(makeSession().get());
        std::vector<std::string> log;
        auto l = listener("a", &log);
        l->beginAnswer = c.begin;
        l->endAnswer = c.end;
        ctx->addProgressListener(l.get());
        EXPECT_EQ(
            ctx->notifyProgressResult(nullptr, nullptr, ZT_PROGRESS_VERIFY_CRC, nullptr, 1002),
            c.expected);
        EXPECT_EQ(log, (std::vector<std::string>{"a:B18/0", "a:E18/1002"}));
    }
}

TEST(ArchiveContext, CallsListenersInOrderAndTwiceWhenAddedTwice) {
    auto ctx = ArchiveContext::create(makeSession().get());
    std::vector<std::string> log;
    auto a = listener("a", &log), b = listener("b", &log);
    ctx->addProgressListener(a.get());
    ctx->addProgressListener(b.get());
    // Adding does not look for duplicates, so a is called twice in a pass and takes two removals
    // to be rid of.
    ctx->addProgressListener(a.get());
    EXPECT_EQ(ctx->getProgressListenerCount(), 3u);
    ctx->notifyProgress(nullptr, nullptr, ZT_PROGRESS_SAVE, nullptr, 1, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"a:P14/1", "b:P14/1", "a:P14/1"}));

    ctx->removeProgressListener(a.get());  // the first of the two entries
    EXPECT_EQ(ctx->getProgressListenerCount(), 2u);
    EXPECT_EQ(ctx->getProgressListener(0).get(), b.get());
    EXPECT_EQ(ctx->getProgressListener(1).get(), a.get());
    EXPECT_EQ(cvtest::errorCode([&] { ctx->getProgressListener(2); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] { ctx->addProgressListener(nullptr); }), ZT_E_BAD_ARGUMENT);
    // Removing must merely compare this address: it is no listener, and a call through it would be
    // undefined.
    ctx->removeProgressListener(reinterpret_cast<ZtProgressListener*>(ctx.get()));  // unknown
    EXPECT_EQ(ctx->getProgressListenerCount(), 2u);
    ctx->removeProgressListeners();
    EXPECT_EQ(ctx->getProgressListenerCount(), 0u);
    EXPECT_EQ(a->getRefCount(), 1);
}

TEST(ArchiveContext, SetObjectHandsOnlyToExtendedListeners) {
    auto ctx = ArchiveContext::create(makeSession().get());
    std::vector<std::string> log;
    auto a = listener("a", &log), b = listener("b", &log);
    b->extended = true;
    ctx->addProgressListener(a.get());
    ctx->addProgressListener(b.get());
    ZtPtr<PlainObject> info(ztNew<PlainObject>());
    ctx->notifySetObject(nullptr, nullptr, ZT_PROGRESS_SECURITY_INFORMATION,
                         ZT_IID_ENCRYPTION_INFORMATION, info.get());
    EXPECT_EQ(log, (std::vector<std::string>{"b:S51/78"}));
}

// setObject returns what was stored under the name before, or null, and a null object removes the
// entry. The returned pointer keeps the old object alive for the caller, who may drop it.
TEST(ArchiveContext, NamedObjectsReplaceAndRemove) {
    auto ctx = ArchiveContext::create(makeSession().get());
    ZtPtr<PlainObject> a(ztNew<PlainObject>()), b(ztNew<PlainObject>());
    EXPECT_FALSE(ctx->setObject(L"zt_PwdCache", nullptr));
    EXPECT_FALSE(ctx->getObject(L"zt_PwdCache"));
    EXPECT_FALSE(ctx->setObject(L"zt_PwdCache", a.get()));
    EXPECT_EQ(ctx->getObject(L"zt_PwdCache").get(), a.get());
    EXPECT_FALSE(ctx->getObject(L"ZT_PWDCACHE"));  // names are case-sensitive
    EXPECT_EQ(ctx->setObject(L"zt_PwdCache", b.get()).get(), a.get());
    EXPECT_EQ(ctx->getObject(L"zt_PwdCache").get(), b.get());
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(ctx->setObject(L"zt_PwdCache", nullptr).get(), b.get());
    EXPECT_FALSE(ctx->getObject(L"zt_PwdCache"));
}

TEST(ArchiveContext, ArchiveObjectsAreKeptPerRootAndDroppedWithTheLastName) {
    auto ctx = ArchiveContext::create(makeSession().get());
    ZtPtr<cvtest::FakeArchive> r1 = cvtest::FakeArchive::make();
    ZtPtr<cvtest::FakeArchive> r2 = cvtest::FakeArchive::make();
    ZtPtr<PlainObject> x(ztNew<PlainObject>());
    ZtArchiveRootFolder* root1 = r1.get();
    ZtArchiveRootFolder* root2 = r2.get();
    // The key is the pair of archive and name: root2 does not see what is stored for root1 under
    // the same name.
    EXPECT_FALSE(ctx->setArchiveObject(root1, L"LinkExtractMap", x.get()));
    EXPECT_EQ(ctx->getArchiveObject(root1, L"LinkExtractMap").get(), x.get());
    EXPECT_FALSE(ctx->getArchiveObject(root2, L"LinkExtractMap"));
    EXPECT_EQ(ctx->setArchiveObject(root1, L"LinkExtractMap", nullptr).get(), x.get());
    EXPECT_FALSE(ctx->getArchiveObject(root1, L"other"));
    EXPECT_EQ(x->getRefCount(), 1);
}

TEST(ArchiveContext, ArchiveObjectsKeepTheirArchive) {
    // Objects keyed by an archive's address (hard-link maps) must not be met by a later archive
    // at the same address: the archive lives as long as something is stored for it.
    auto ctx = ArchiveContext::create(makeSession().get());
    ZtPtr<cvtest::FakeArchive> root = cvtest::FakeArchive::make();
    ZtPtr<PlainObject> x(ztNew<PlainObject>());
    // Taken before storing, since just the difference matters. One reference is held while
    // something is stored, and removing the last object gives it back.
    i32 before = root->getRefCount();
    ctx->setArchiveObject(root.get(), L"LinkExtractMap", x.get());
    EXPECT_EQ(root->getRefCount(), before + 1);
    ctx->setArchiveObject(root.get(), L"LinkExtractMap", nullptr);
    EXPECT_EQ(root->getRefCount(), before);
}

TEST(ArchiveContext, ArchiveStreamsHoldRootAndStream) {
    auto ctx = ArchiveContext::create(makeSession().get());
    ZtPtr<cvtest::FakeArchive> r = cvtest::FakeArchive::make();
    ZtArchiveRootFolder* root = r.get();
    ZtPtr<NullStream> s1(ztNew<NullStream>()), s2(ztNew<NullStream>());
    EXPECT_FALSE(ctx->getArchiveStream(root));
    EXPECT_FALSE(ctx->setArchiveStream(root, s1.get()));
    EXPECT_EQ(r->getRefCount(), 2);
    EXPECT_EQ(ctx->getArchiveStream(root).get(), s1.get());
    EXPECT_EQ(ctx->setArchiveStream(root, s2.get()).get(), s1.get());
    EXPECT_EQ(s1->getRefCount(), 1);
    EXPECT_EQ(ctx->setArchiveStream(root, nullptr).get(), s2.get());
    EXPECT_EQ(r->getRefCount(), 1);
    EXPECT_EQ(s2->getRefCount(), 1);
}

// Ids the context does not serve itself are passed on, so a caller holding just a context can
// reach the session and the password listener. The same object must come back for both context
// ids.
TEST(ArchiveContext, GetInterfacePassesOnToListenersAndSession) {
    auto session = makeSession();
    auto ctx = ArchiveContext::create(session.get());
    ZtObject* self = ctx->getInterface(ZT_IID_ARCHIVE_CONTEXT);
    EXPECT_EQ(self, ctx->getInterface(ZT_IID_ARCHIVE_CONTEXT2));
    EXPECT_EQ(ztGetInterface<ArchiveContext>(ctx.get(), ZT_CID_ARCHIVE_CONTEXT), ctx.get());
    EXPECT_EQ(ctx->getInterface(ZT_IID_SESSION), static_cast<ZtObject*>(session.get()));
    EXPECT_EQ(ctx->getInterface(ZT_CID_SESSION), static_cast<ZtObject*>(session.get()));
    EXPECT_EQ(ctx->getSession().get(), session.get());
    EXPECT_EQ(ctx->getInterface(ZT_IID_ITEM_FILTER_LISTENER), nullptr);
    EXPECT_EQ(ctx->getInterface(60), nullptr);
    EXPECT_EQ(ctx->getInterface(ZT_IID_PASSWORD_LISTENER), nullptr);
    ZtPtr<Password> pw(ztNew<Password>());
    ctx->setPasswordListener(pw.get());
    EXPECT_EQ(ctx->getInterface(ZT_IID_PASSWORD_LISTENER), static_cast<ZtObject*>(pw.get()));
    EXPECT_EQ(ctx->getPasswordListener().get(), pw.get());
    ctx->setPasswordListener(nullptr);
    EXPECT_EQ(pw->getRefCount(), 1);
    EXPECT_EQ(ctx->getInterface(ZT_IID_STREAM), nullptr);
}

TEST(ArchiveContext, FactoryChecksTheSession) {
    EXPECT_EQ(cvtest::errorCode([] { ztCreateArchiveContext(nullptr); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([] { ArchiveContext::create(nullptr); }), ZT_E_BAD_ARGUMENT);
    // A pointer that is not null but gives no session interface must be refused like a null one,
    // so the factory has to ask and not just test for null.
    class NotASession : public cvtest::FakeSession {
        ZtObject* getInterface(u32) override { return nullptr; }
    };
    ZtPtr<ZtSession> bogus(ztNew<NotASession>());
    EXPECT_EQ(cvtest::errorCode([&] { ztCreateArchiveContext(bogus.get()); }), ZT_E_BAD_ARGUMENT);
    auto session = makeSession();
    auto ctx = ztCreateArchiveContext(session.get());
    EXPECT_TRUE(ctx);
    EXPECT_EQ(ctx->getFlags(), 0u);
    ctx->setFlags(ZT_CONTEXT_REPORT_SECURITY);
    EXPECT_EQ(ctx->getFlags(), ZT_CONTEXT_REPORT_SECURITY);
}

// The lock must allow the same thread to enter again. The outer begin calls a, whose hook starts a
// nested progress pass over a and b, so b logs its P line before the outer pass gets to it:
// a:B5/2, a:P5/1, b:P5/1.
TEST(ArchiveContext, ListenerMayReenterTheContextWithoutDeadlock) {
    auto ctx = ArchiveContext::create(makeSession().get());
    std::vector<std::string> log;
    auto a = listener("a", &log), b = listener("b", &log);
    ZtPtr<PlainObject> cache(ztNew<PlainObject>());
    ArchiveContext* c = ctx.get();
    // Needed because a is reset before the notification runs; the hook would otherwise go through
    // an empty pointer.
    RecordingListener* self = a.get();
    a->onBegin = [&] {
        // Calls back into every kind of context operation while the notification holds the lock.
        c->setObject(L"zt_PwdCache", cache.get());
        EXPECT_EQ(c->getObject(L"zt_PwdCache").get(), cache.get());
        c->notifyProgress(nullptr, nullptr, ZT_PROGRESS_EXTRACT, nullptr, 1, 2);
        c->removeProgressListener(self);  // removes itself mid-pass
        self->onBegin = nullptr;
    };
    ctx->addProgressListener(a.get());
    ctx->addProgressListener(b.get());
    a.reset();  // the context holds the only reference to a now
    // The hook removes a from the list, whose reference is the last one, while a is still running.
    // The pass has to hold a reference of its own until the call returns.
    ctx->notifyProgressBegin(nullptr, nullptr, ZT_PROGRESS_EXTRACT, nullptr, 2);
    EXPECT_EQ(ctx->getProgressListenerCount(), 1u);
    EXPECT_EQ(log.front(), "a:B5/2");
    EXPECT_EQ(log[1], "a:P5/1");
    EXPECT_EQ(log[2], "b:P5/1");
}

TEST(ArchiveContext, ListenerExceptionReleasesTheLock) {
    auto ctx = ArchiveContext::create(makeSession().get());
    std::vector<std::string> log;
    auto a = listener("a", &log);
    a->onBegin = [] { throw ZtException(ZT_E_DISK_FULL); };
    ctx->addProgressListener(a.get());
    EXPECT_EQ(cvtest::errorCode([&] {
                  ctx->notifyProgressBegin(nullptr, nullptr, ZT_PROGRESS_EXTRACT, nullptr, 0);
              }),
              ZT_E_DISK_FULL);
    // Another thread can take the lock now.
    std::thread other([&] { ctx->setObject(L"x", nullptr); });
    // It takes a second thread to show this: the lock can be entered again by the thread that
    // holds it, so a lock left behind would go unnoticed here and block just the other one. In
    // that case join would not return.
    other.join();
}

TEST(ArchiveContext, ReportsFromSeveralThreadsAreSerialised) {
    auto ctx = ArchiveContext::create(makeSession().get());
    std::vector<std::string> log;
    auto a = listener("a", &log);
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    a->onBegin = [&] {
        // fetch_add returns the count before the call, so anything but 0 means that another thread
        // is inside. The yield gives the others a chance to run in between, which makes a missing
        // lock likelier to show.
        if (inside.fetch_add(1) != 0) overlap = true;
        std::this_thread::yield();
        inside.fetch_sub(1);
    };
    ctx->addProgressListener(a.get());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                ctx->notifyProgressBegin(nullptr, nullptr, ZT_PROGRESS_ADD_ITEM, nullptr, 0);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlap);
    // 4 threads times 200 calls. The log is a plain vector, so it relies on the context's lock
    // too; lost entries would show here.
    EXPECT_EQ(log.size(), 800u);
}

TEST(ArchiveContext, DestructionReleasesEverything) {
    bool objectGone = false;
    std::vector<std::string> log;
    auto a = listener("a", &log);
    ZtPtr<Password> pw(ztNew<Password>());
    auto session = makeSession();
    {
        auto ctx = ArchiveContext::create(session.get());
        // Declared after the context, so this pointer is released first, and what then keeps the
        // object alive is the context.
        ZtPtr<PlainObject> object(ztNew<PlainObject>(&objectGone));
        ctx->setObject(L"zt_MyStore", object.get());
        ctx->addProgressListener(a.get());
        ctx->setPasswordListener(pw.get());
        EXPECT_EQ(session->getRefCount(), 2);
    }
    EXPECT_TRUE(objectGone);
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(pw->getRefCount(), 1);
    EXPECT_EQ(session->getRefCount(), 1);
}

// ---- Archives opened by name ------------------------------------------------------------------

// What the test opener did, shared with the opener function.
struct OpenerLog {
    std::vector<std::string> names;
    ArchiveContext* reportThrough = nullptr;  // the opener reports phase 10 through it
    u32 failWith = 0;
    bool giveNothing = false;
    // Handed to the next reader opened, which sets it to true on destruction; a test has to set it
    // before opening.
    bool* lastGone = nullptr;
};
// The opener's parameters have no place for test data, so it reaches the log of the running test
// through this pointer. It is set between SetUp and TearDown of the fixture and null otherwise.
OpenerLog* g_openerLog = nullptr;

// An opened archive: a scripted reader behind the disk front end, noting its destruction.
class TrackedReader : public cvtest::ScriptedArchiveReader {
public:
    TrackedReader(bool* gone) : ScriptedArchiveReader({}, ZT_ARCHIVE_ZIP), gone_(gone) {}
    ~TrackedReader() override {
        if (gone_) *gone_ = true;
    }

private:
    bool* gone_;
};

ZtPtr<ZtExtractArchiveFile> testOpener(ZtSession* session, ZtArchiveContext* context,
                                       const wchar_t* name, ZT_ARCHIVE_TYPE, ZtArchiveOptions*) {
    OpenerLog& log = *g_openerLog;
    // Noted before a failure or an empty answer, so the list counts attempts and not successes.
    log.names.push_back(ZtString(name).toUtf8());
    EXPECT_NE(session, nullptr);
    EXPECT_NE(context, nullptr);
    if (log.reportThrough)  // loading a directory reports through the same context, same thread
        log.reportThrough->notifyProgressBegin(nullptr, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, name,
                                               1);
    if (log.failWith) throw ZtException(log.failWith);
    if (log.giveNothing) return nullptr;
    ZtPtr<TrackedReader> reader(ztNew<TrackedReader>(log.lastGone));
    reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
    return ZtPtr<ZtExtractArchiveFile>(ExtractArchiveFile::create(reader.get()));
}

// The test opener is the session's service for one test.
class OpenArchiveFile : public ::testing::Test {
protected:
    void SetUp() override { g_openerLog = &log; }
    void TearDown() override { g_openerLog = nullptr; }
    OpenerLog log;
    // Declared before the installed member, which is given both session and services. Members are
    // destroyed in reverse, so both outlive it.
    ZtPtr<cvtest::FakeSession> session = makeSession();
    cvtest::OpenerServices services{testOpener};
    cvtest::ScopedSessionServices installed{session.get(), &services};
};

class Locator : public ZtObjectImpl<ZtArchiveLocator> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_ARCHIVE_LOCATOR ? static_cast<ZtArchiveLocator*>(this) : nullptr;
    }
    ZtPtr<ZtObject> locateArchive(ZtArchiveContext*, const wchar_t* name,
                                  ZT_ARCHIVE_TYPE) override {
        asked.push_back(ZtString(name).toUtf8());
        return answer;
    }
    ZtPtr<ZtObject> answer;
    std::vector<std::string> asked;
};

// The cache key is the name as written. The archive type is no part of it: asking again with
// ZT_ARCHIVE_ZIP gives the archive opened with ZT_ARCHIVE_DETECT. Three calls so lead to two runs
// of the opener.
TEST_F(OpenArchiveFile, OpensEachNameOnceCaseSensitively) {
    auto ctx = ArchiveContext::create(session.get());
    auto first = ctx->openArchiveFile(L"/data/a.zip", ZT_ARCHIVE_DETECT);
    auto again = ctx->openArchiveFile(L"/data/a.zip", ZT_ARCHIVE_ZIP);
    auto other = ctx->openArchiveFile(L"/data/A.zip", ZT_ARCHIVE_DETECT);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_EQ(log.names, (std::vector<std::string>{"/data/a.zip", "/data/A.zip"}));
    EXPECT_EQ(cvtest::errorCode([&] { ctx->openArchiveFile(nullptr, ZT_ARCHIVE_ZIP); }), 104u);
}

TEST_F(OpenArchiveFile, FailuresAndEmptyAnswersAreNotCached) {
    auto ctx = ArchiveContext::create(session.get());
    log.failWith = 1001;
    EXPECT_EQ(cvtest::errorCode([&] { ctx->openArchiveFile(L"x.zip", ZT_ARCHIVE_DETECT); }), 1001u);
    log.failWith = 0;
    log.giveNothing = true;
    EXPECT_EQ(ctx->openArchiveFile(L"x.zip", ZT_ARCHIVE_DETECT), nullptr);
    log.giveNothing = false;
    EXPECT_NE(ctx->openArchiveFile(L"x.zip", ZT_ARCHIVE_DETECT), nullptr);
    // One run of the opener for each call: neither the exception nor the null was stored, so a
    // later call can still succeed.
    EXPECT_EQ(log.names.size(), 3u);
}

TEST_F(OpenArchiveFile, TheLocatorIsAskedFirstAndItsAnswerIsNotCached) {
    auto ctx = ArchiveContext::create(session.get());
    ZtPtr<Locator> locator(ztNew<Locator>());
    ctx->setArchiveLocator(locator.get());
    // Something that is not an archive file is no answer: the name is opened as usual.
    locator->answer = ZtPtr<ZtObject>(ztNew<PlainObject>());
    // The locator's answer is not an archive file, so the opener runs and its archive goes into
    // the cache, where the later call with no locator finds it.
    auto opened = ctx->openArchiveFile(L"a.zip", ZT_ARCHIVE_ZIP);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(log.names.size(), 1u);
    // An archive file the locator knows wins over the cache and is not stored there.
    ZtPtr<TrackedReader> reader(ztNew<TrackedReader>(nullptr));
    reader->initialize(makeSession().get(), nullptr, nullptr, nullptr, nullptr);
    auto located = ExtractArchiveFile::create(reader.get());
    locator->answer = static_cast<ZtObject*>(static_cast<ZtExtractArchiveFile*>(located.get()));
    EXPECT_EQ(ctx->openArchiveFile(L"a.zip", ZT_ARCHIVE_ZIP).get(), located.get());
    // b.zip comes from the locator as well, and is not cached under that name: the call for it
    // further down runs the opener.
    EXPECT_EQ(ctx->openArchiveFile(L"b.zip", ZT_ARCHIVE_ZIP).get(), located.get());
    ctx->setArchiveLocator(nullptr);
    EXPECT_EQ(ctx->openArchiveFile(L"a.zip", ZT_ARCHIVE_ZIP), opened);
    auto b = ctx->openArchiveFile(L"b.zip", ZT_ARCHIVE_ZIP);
    EXPECT_NE(b.get(), located.get());
    EXPECT_EQ(log.names, (std::vector<std::string>{"a.zip", "b.zip"}));
    EXPECT_EQ(locator->asked, (std::vector<std::string>{"a.zip", "a.zip", "b.zip"}));
}

TEST_F(OpenArchiveFile, AnOpeningArchiveReportsThroughTheContextItIsOpenedIn) {
    auto ctx = ArchiveContext::create(session.get());
    std::vector<std::string> lines;
    auto a = listener("a", &lines);
    ctx->addProgressListener(a.get());
    log.reportThrough = ctx.get();
    // The opener notifies the context from inside openArchiveFile, on the same thread; this works
    // only if the call holds no lock that bars its own thread. The line logged is phase 10 with
    // total 1.
    EXPECT_NE(ctx->openArchiveFile(L"a.zip", ZT_ARCHIVE_ZIP), nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"a:B10/1"}));
}

TEST_F(OpenArchiveFile, WithoutServicesNothingOpens) {
    ztSetSessionServices(session.get(), nullptr);
    auto ctx = ArchiveContext::create(session.get());
    EXPECT_EQ(cvtest::errorCode([&] { ctx->openArchiveFile(L"a.zip", ZT_ARCHIVE_ZIP); }), 103u);
}

TEST_F(OpenArchiveFile, CachedArchivesCloseWithTheContext) {
    bool gone = false;
    log.lastGone = &gone;
    {
        auto ctx = ArchiveContext::create(session.get());
        // The returned pointer is dropped at once, so the cache alone keeps the archive open.
        ctx->openArchiveFile(L"a.zip", ZT_ARCHIVE_ZIP);
        EXPECT_FALSE(gone);
    }
    EXPECT_TRUE(gone);
}

}  // namespace
