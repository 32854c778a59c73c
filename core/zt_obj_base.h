// The object model every engine object is built on: the root interface ZtObject with reference
// counting and numbered interface queries, the count mix-in ZtObjBaseMT, the owning pointer ZtPtr,
// the weak-reference family, ZtSmartObject and the iterator interface.
//
// An object starts with a count of 0; its factory stores it in the ZtPtr it returns, which adds the
// first reference. getInterface answers an id with the object (or a part or delegate of it) without
// adding a reference; whoever keeps such a pointer adds one (storing it in a ZtPtr does).
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/zt_exception.h"
#include "core/zt_ids.h"
#include "core/zt_types.h"

class ZtObject {
public:
    virtual u32 addRef() = 0;
    virtual u32 release() = 0;
    // The object's implementation of interface (or class) `id`, or null. Adds no reference and
    // never throws for an unknown id.
    virtual ZtObject* getInterface(u32 id) = 0;

protected:
    virtual ~ZtObject() = default;
};

// The reference-count part of every concrete engine class, joined after its interfaces.
class ZtObjBaseMT {
public:
    ZtObjBaseMT() noexcept = default;
    ZtObjBaseMT(const ZtObjBaseMT&) = delete;
    ZtObjBaseMT& operator=(const ZtObjBaseMT&) = delete;
    virtual ~ZtObjBaseMT() = default;

    u32 doAddRef() noexcept {
        return static_cast<u32>(count_.fetch_add(1, std::memory_order_relaxed) + 1);
    }
    // Releases one reference; at 0 the whole object is destroyed. Below 0 is a fatal error: only a
    // release without a matching reference gets there.
    u32 doRelease() noexcept {
        i32 now = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (now > 0) return static_cast<u32>(now);
        if (now == 0) {
            // The virtual destructor finds the start of the whole object. GCC's free-nonheap check
            // cannot see that adjustment through this base and warns wrongly in optimised builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
            delete this;
#pragma GCC diagnostic pop
            return 0;
        }
        std::fprintf(stderr, "fatal: doRelease (ZtObjBase): reference count below zero: false\n");
        std::abort();
    }
    // Adds a reference only while the object is alive (count above 0); used by weak pointers.
    bool tryAddRef() noexcept {
        i32 c = count_.load(std::memory_order_relaxed);
        while (c > 0) {
            if (count_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) return true;
        }
        return false;
    }
    i32 getRefCount() const noexcept { return count_.load(std::memory_order_relaxed); }

private:
    std::atomic<i32> count_{0};
};

// Joins the interfaces `Interfaces...` with the count mix-in and implements addRef and release.
// The concrete class implements getInterface.
template <class... Interfaces>
class ZtObjectImpl : public Interfaces..., public ZtObjBaseMT {
public:
    u32 addRef() override { return doAddRef(); }
    u32 release() override { return doRelease(); }
};

// Allocates without throwing std::bad_alloc; a failed allocation throws ZtException 101.
template <class T, class... Args>
T* ztNew(Args&&... args) {
    T* object = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!object) throw ZtException(ZT_E_OUT_OF_MEMORY);
    return object;
}

// The owning smart pointer. Copying adds a reference, assignment adds the new reference before it
// releases the old one, destruction releases. Dereferencing a null ZtPtr throws 102.
template <class T>
class ZtPtr {
public:
    ZtPtr() noexcept = default;
    ZtPtr(std::nullptr_t) noexcept {}         // NOLINT
    ZtPtr(T* object) noexcept : p_(object) {  // NOLINT: storing a raw pointer adds a reference.
        if (p_) p_->addRef();
    }
    ZtPtr(const ZtPtr& other) noexcept : ZtPtr(other.p_) {}
    ZtPtr(ZtPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ZtPtr(const ZtPtr<U>& other) noexcept : ZtPtr(static_cast<T*>(other.get())) {}  // NOLINT
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ZtPtr(ZtPtr<U>&& other) noexcept : p_(other.detach()) {}  // NOLINT
    ~ZtPtr() { reset(); }

    ZtPtr& operator=(const ZtPtr& other) noexcept { return assign(other.p_); }
    ZtPtr& operator=(ZtPtr&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(p_, std::exchange(other.p_, nullptr));
            if (old) old->release();
        }
        return *this;
    }
    ZtPtr& operator=(T* object) noexcept { return assign(object); }
    ZtPtr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    void reset() noexcept {
        if (T* old = std::exchange(p_, nullptr)) old->release();
    }
    // Takes over a pointer that already carries a reference for us (no addRef).
    void attach(T* object) noexcept {
        reset();
        p_ = object;
    }
    // Hands the reference to the caller.
    T* detach() noexcept { return std::exchange(p_, nullptr); }

    T* get() const noexcept { return p_; }
    T* operator->() const {
        if (!p_) throw ZtException(ZT_E_NO_OBJECT);
        return p_;
    }
    T& operator*() const {
        if (!p_) throw ZtException(ZT_E_NO_OBJECT);
        return *p_;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool operator==(const ZtPtr& other) const noexcept { return p_ == other.p_; }
    bool operator==(const T* other) const noexcept { return p_ == other; }

private:
    ZtPtr& assign(T* object) noexcept {
        if (object) object->addRef();
        T* old = std::exchange(p_, object);
        if (old) old->release();
        return *this;
    }

    T* p_ = nullptr;
};

// Asks `object` for interface `id` and casts the answer to `I` (null when not answered).
template <class I>
I* ztGetInterface(ZtObject* object, u32 id) noexcept {
    return object ? static_cast<I*>(object->getInterface(id)) : nullptr;
}
// The same, holding a reference.
template <class I>
ZtPtr<I> ztQueryInterface(ZtObject* object, u32 id) noexcept {
    return ZtPtr<I>(ztGetInterface<I>(object, id));
}

// Plain data handed around by reference: an interface `I` (ZtObject by default) with the count.
// ZtSmartObject<ZtObject> answers no interface id; subclasses answer what they implement.
template <class I = ZtObject>
class ZtSmartObject : public ZtObjectImpl<I> {
public:
    ZtObject* getInterface(u32) override { return nullptr; }
};

// ---- Weak references ----------------------------------------------------------------------------

template <class T>
class ZtWeakPointer : public ZtObject {
public:
    // A reference to the source, or null once the source is gone (or going).
    virtual ZtPtr<T> resolve() const = 0;
};

// The one shared weak cell of a source. The lock makes resolve and the source's clear atomic with
// respect to each other, and resolve only revives an object whose count is still above 0, so an
// object being destroyed on another thread is never handed out.
template <class T>
class WeakPointer final : public ZtObjectImpl<ZtWeakPointer<T>> {
public:
    static ZtPtr<WeakPointer> create(T* source, ZtObjBaseMT* count) {
        return ZtPtr<WeakPointer>(ztNew<WeakPointer>(source, count));
    }
    WeakPointer(T* source, ZtObjBaseMT* count) noexcept : source_(source), count_(count) {}

    ZtObject* getInterface(u32) override { return nullptr; }
    ZtPtr<T> resolve() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!source_ || !count_->tryAddRef()) return nullptr;
        ZtPtr<T> result;
        result.attach(source_);  // tryAddRef already added our reference
        return result;
    }
    void clear() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        source_ = nullptr;
        count_ = nullptr;
    }

private:
    mutable std::mutex mutex_;
    T* source_;
    ZtObjBaseMT* count_;
};

template <class T>
class ZtWeakSource {
public:
    // (The name is spelled so in every caller.)
    virtual ZtPtr<ZtWeakPointer<T>> getWeakPoiner() = 0;

protected:
    virtual ~ZtWeakSource() = default;
};

// Mixed into a class T that may be referred to weakly. The cell is made on first request and
// cleared when the source dies, so that holders resolve to null from then on.
template <class T>
class WeakSource : public ZtWeakSource<T> {
public:
    ZtPtr<ZtWeakPointer<T>> getWeakPoiner() override {
        std::lock_guard<std::mutex> lock(cellMutex_);
        if (!cell_) {
            T* self = dynamic_cast<T*>(this);
            ZtObjBaseMT* count = dynamic_cast<ZtObjBaseMT*>(this);
            if (!self || !count) throw ZtException(ZT_E_NOT_AVAILABLE);
            cell_ = WeakPointer<T>::create(self, count);
        }
        return ZtPtr<ZtWeakPointer<T>>(cell_.get());
    }

protected:
    ~WeakSource() override { clearWeakReferences(); }
    // A class that must stop being resolvable before its own members die calls this first thing
    // in its destructor; the base destructor calls it again harmlessly.
    void clearWeakReferences() noexcept {
        std::lock_guard<std::mutex> lock(cellMutex_);
        if (cell_) {
            cell_->clear();
            cell_.reset();
        }
    }

private:
    std::mutex cellMutex_;
    ZtPtr<WeakPointer<T>> cell_;
};

// A holder of a weak reference, read through resolve.
template <class T>
class ZtWeakPtr {
public:
    // Takes the cell of `object` when it is a weak source of T; otherwise holds nothing.
    void set(T* object) {
        ZtWeakSource<T>* source = object ? dynamic_cast<ZtWeakSource<T>*>(object) : nullptr;
        if (source) {
            cell_ = source->getWeakPoiner();
        } else {
            cell_.reset();
        }
    }
    ZtPtr<T> resolve() const { return cell_ ? cell_->resolve() : ZtPtr<T>(); }
    bool isSet() const noexcept { return static_cast<bool>(cell_); }

private:
    ZtPtr<ZtWeakPointer<T>> cell_;
};

// ---- Iterators ----------------------------------------------------------------------------------

template <class T>
class ZtObjectIterator : public ZtObject {
public:
    // A reset takes effect at the next `next`.
    virtual void reset() = 0;
    // The next element, or T() (null) when exhausted.
    virtual T next() = 0;
};

template <class T>
class ObjectIterator : public ZtObjectImpl<ZtObjectIterator<T>> {
public:
    static ZtPtr<ObjectIterator> create() { return ZtPtr<ObjectIterator>(ztNew<ObjectIterator>()); }

    ZtObject* getInterface(u32) override { return nullptr; }
    void reset() override { restart_ = true; }
    T next() override {
        if (restart_) {
            position_ = 0;
            restart_ = false;
        }
        if (position_ >= items_.size()) return T();
        return items_[position_++];
    }
    void push_back(T item) {
        try {
            items_.push_back(std::move(item));
        } catch (const std::bad_alloc&) {
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        }
    }
    size_t size() const noexcept { return items_.size(); }

private:
    std::vector<T> items_;
    bool restart_ = true;
    size_t position_ = 0;
};
