/*
 * Checks reference-counted objects, the strong and weak pointers to them, and a restartable
 * iterator. Thing is the test object, and its destructor raises g_destroyed, which shows when the
 * last reference went. Tests that read this counter set it to zero first. The threaded test lets
 * strong copies and weak resolves race with the final release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/zt_obj_base.h"

namespace {

// Atomic because in the threaded test the last release happens on a worker thread.
std::atomic<int> g_destroyed{0};

class ZtThing : public ZtObject {
public:
    virtual int value() const = 0;
};

class Thing : public ZtObjectImpl<ZtThing>, public WeakSource<ZtThing> {
public:
    // A new object starts at count zero, and the ZtPtr built here takes the first reference.
    static ZtPtr<Thing> create(int v) { return ZtPtr<Thing>(ztNew<Thing>(v)); }
    explicit Thing(int v) : v_(v) {}
    ~Thing() override {
        // Weak references are cut first, so none can resolve to an object that is being destroyed.
        clearWeakReferences();
        ++g_destroyed;
    }
    ZtObject* getInterface(u32 id) override {
        if (id == ZT_IID_STREAM) return static_cast<ZtThing*>(this);  // any id: an answer by itself
        return nullptr;
    }
    int value() const override { return v_; }

private:
    int v_;
};

TEST(ObjBase, FactoryGivesCountOneAndLastReleaseDestroys) {
    g_destroyed = 0;
    // detach hands the reference to the raw pointer without dropping it, so the test has to
    // release it itself.
    Thing* raw = Thing::create(7).detach();
    EXPECT_EQ(raw->getRefCount(), 1);
    EXPECT_EQ(raw->addRef(), 2u);
    EXPECT_EQ(raw->release(), 1u);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(raw->release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
}

TEST(ObjBase, GetInterfaceAddsNoReferenceAndUnknownIdIsNull) {
    auto thing = Thing::create(1);
    EXPECT_EQ(thing->getInterface(16), nullptr);
    ZtObject* answer = thing->getInterface(ZT_IID_STREAM);
    EXPECT_EQ(static_cast<ZtThing*>(answer), static_cast<ZtThing*>(thing.get()));
    EXPECT_EQ(thing->getRefCount(), 1);
    // The interface pointer comes back without a reference of its own; wrapping it in a ZtPtr adds
    // one, which raises the count to 2.
    ZtPtr<ZtThing> kept(ztGetInterface<ZtThing>(thing.get(), ZT_IID_STREAM));
    EXPECT_EQ(thing->getRefCount(), 2);
}

TEST(ObjBase, SelfAssignmentKeepsTargetAlive) {
    g_destroyed = 0;
    auto thing = Thing::create(3);
    auto& alias = thing;
    // If assignment released the old target before adding the new reference, the count would go
    // from 1 to 0 and destroy the object being assigned.
    thing = alias;
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(thing->value(), 3);
    thing = thing.get();
    EXPECT_EQ(thing->getRefCount(), 1);
}

TEST(ObjBase, NullDereferenceThrows102) {
    ZtPtr<Thing> empty;
    try {
        empty->value();
        FAIL() << "no exception";
    } catch (const ZtException& e) {
        EXPECT_EQ(e.code, 102u);
    }
    EXPECT_THROW(*empty, ZtException);
}

TEST(ObjBase, WeakPointerResolvesUntilSourceDies) {
    g_destroyed = 0;
    ZtWeakPtr<ZtThing> weak;
    {
        auto thing = Thing::create(5);
        weak.set(thing.get());
        ASSERT_TRUE(weak.isSet());
        auto strong = weak.resolve();
        ASSERT_TRUE(strong);
        EXPECT_EQ(strong->value(), 5);
        // One reference is thing's and one is strong's; the weak pointer adds none.
        EXPECT_EQ(thing->getRefCount(), 2);
    }
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_FALSE(weak.resolve());
    weak.set(nullptr);
    EXPECT_FALSE(weak.isSet());
}

TEST(ObjBase, WeakCellIsSharedBetweenRequests) {
    auto thing = Thing::create(1);
    auto a = thing->getWeakPoiner();
    auto b = thing->getWeakPoiner();
    EXPECT_EQ(a.get(), b.get());
}

TEST(ObjBase, IteratorRestartsAfterReset) {
    auto empty = ObjectIterator<ZtPtr<Thing>>::create();
    EXPECT_FALSE(empty->next());

    auto it = ObjectIterator<int>::create();
    for (int i = 1; i <= 3; ++i) it->push_back(i);
    EXPECT_EQ(it->next(), 1);
    EXPECT_EQ(it->next(), 2);
    it->reset();
    EXPECT_EQ(it->next(), 1);
    EXPECT_EQ(it->next(), 2);
    EXPECT_EQ(it->next(), 3);
    // Past the end next returns the empty value of its type, 0 for int and a null pointer for
    // ZtPtr, so a stored 0 would look like the end.
    EXPECT_EQ(it->next(), 0);
}

TEST(ObjBase, SmartObjectAnswersNoId) {
    ZtPtr<ZtSmartObject<>> data(ztNew<ZtSmartObject<>>());
    EXPECT_EQ(data->getInterface(0), nullptr);
    EXPECT_EQ(data->getInterface(ZT_IID_STREAM), nullptr);
}

// Counts changed and weak pointers resolved from many threads at once while the source dies:
// the count never goes wrong, resolve never revives a dead object, and the object dies once.
TEST(ObjBase, ConcurrentReferencesAndWeakResolve) {
    for (int round = 0; round < 50; ++round) {
        g_destroyed = 0;
        auto thing = Thing::create(round);
        ZtWeakPtr<ZtThing> weak;
        weak.set(thing.get());
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // Each thread owns a reference before it starts, and moving it into the lambda leaves
            // none behind here.
            ZtPtr<Thing> mine = thing;
            threads.emplace_back([&go, &weak, mine = std::move(mine), t]() mutable {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 200; ++i) {
                    ZtPtr<Thing> copy = mine;
                    if (auto strong = weak.resolve()) {
                        EXPECT_GE(strong->value(), 0);
                    }
                    // Threads let go at iterations 100 to 107, so the last reference disappears
                    // while others are still resolving. Later copies of mine are null.
                    if (i == 100 + t) mine.reset();
                }
            });
        }
        // Dropping the main reference before the start leaves only the workers to destroy the
        // object.
        thing.reset();
        go = true;
        for (auto& th : threads) th.join();
        EXPECT_EQ(g_destroyed, 1);
        EXPECT_FALSE(weak.resolve());
    }
}

// No ZtPtr ever took a reference, so this release would push the count from 0 below zero, and the
// process must stop with a message naming doRelease.
TEST(ObjBaseDeath, ReleaseBelowZeroIsFatal) {
    EXPECT_DEATH(
        {
            Thing* raw = ztNew<Thing>(1);
            raw->release();
        },
        "doRelease");
}

}  // namespace
