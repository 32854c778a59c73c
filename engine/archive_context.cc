/*
 * Keeps what the work on archives shares: the session, the listeners that follow or steer it,
 * objects filed by name or by archive, archive streams and the archives opened so far. Progress
 * events go through the notify methods, which pass them to the registered listeners and bring back
 * one answer. A recursive mutex stays held while progress listeners and the locator are called, so
 * code called back on the same thread may use the context again while other threads wait. Maps
 * keyed by an archive's address also hold a reference to it, so the address cannot pass to another
 * archive meanwhile.
 */
#include "engine/archive_context.h"

#include <atomic>
#include <new>

#include "api/session_services.h"
#include "api/zt_session.h"
#include "engine/security_information.h"

namespace {

// Makes a null name the same key as an empty one, so getObject(nullptr) finds what was stored
// under L"".
const wchar_t* orEmpty(const wchar_t* name) noexcept { return name ? name : L""; }

}  // namespace

ZtPtr<ArchiveContext> ArchiveContext::create(ZtSession* session) {
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<ArchiveContext>(ztNew<ArchiveContext>(session));
}

ArchiveContext::ArchiveContext(ZtSession* session) : session_(static_cast<ZtObject*>(session)) {}

ArchiveContext::~ArchiveContext() {
    // Listeners first (locator, password, split, filter, then progress last first), the
    // dictionaries next and the session last: objects may still use the session while they go.
    locator_.reset();
    passwordListener_.reset();
    splitListener_.reset();
    filterListener_.reset();
    while (!progressListeners_.empty()) progressListeners_.pop_back();
    archiveStreams_.clear();
    openedArchives_.clear();
    archiveObjects_.clear();
    objects_.clear();
    session_.reset();
}

// Answers for itself first, then passes other ids to the session or to the listener that serves
// them. The session is read without the lock, as it stays the same from constructor to destructor;
// listeners can be replaced in between, so the second switch runs under the lock.
ZtObject* ArchiveContext::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ARCHIVE_CONTEXT:
        case ZT_IID_ARCHIVE_CONTEXT2:
        case ZT_CID_ARCHIVE_CONTEXT: return static_cast<ZtArchiveContext2*>(this);
        case ZT_IID_SESSION:
        case ZT_CID_SESSION: return session_ ? session_->getInterface(id) : nullptr;
        default: break;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    switch (id) {
        case ZT_IID_ITEM_FILTER_LISTENER:
            return filterListener_ ? filterListener_->getInterface(id) : nullptr;
        case ZT_IID_PASSWORD_LISTENER:
            return passwordListener_ ? passwordListener_->getInterface(id) : nullptr;
        case ZT_IID_SPLIT_ARCHIVE_LISTENER:
            return splitListener_ ? splitListener_->getInterface(id) : nullptr;
        case ZT_IID_ARCHIVE_LOCATOR: return locator_ ? locator_->getInterface(id) : nullptr;
        default: return nullptr;
    }
}

ZtPtr<ZtSession> ArchiveContext::getSession() {
    // The session is held as a plain ZtObject, so its session interface has to be asked for.
    return ZtPtr<ZtSession>(ztGetInterface<ZtSession>(session_.get(), ZT_IID_SESSION));
}

void ArchiveContext::addProgressListener(ZtProgressListener* listener) {
    if (!listener) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    try {
        progressListeners_.emplace_back(listener);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

void ArchiveContext::removeProgressListener(ZtProgressListener* listener) {
    ZtPtr<ZtProgressListener> removed;  // released after the lock, in case it calls back
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = progressListeners_.begin(); it != progressListeners_.end(); ++it) {
        // Compared by address, and only the first match goes: a listener added twice needs two
        // removals. One that is not registered is ignored.
        if (it->get() == listener) {
            removed = std::move(*it);
            progressListeners_.erase(it);
            return;
        }
    }
}

void ArchiveContext::removeProgressListeners() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The last registered goes first. Each listener leaves the vector before its reference is
    // dropped, so a destructor that calls back finds the list consistent.
    while (!progressListeners_.empty()) {
        ZtPtr<ZtProgressListener> last = std::move(progressListeners_.back());
        progressListeners_.pop_back();
    }
}

u32 ArchiveContext::getProgressListenerCount() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return static_cast<u32>(progressListeners_.size());
}

ZtPtr<ZtProgressListener> ArchiveContext::getProgressListener(u32 index) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (index >= progressListeners_.size()) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The copy gives the caller its own reference, which stays valid if the listener is removed
    // afterwards.
    return progressListeners_[index];
}

ZtPtr<ZtItemFilterListener> ArchiveContext::getFilterListener() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return filterListener_;
}

void ArchiveContext::setFilterListener(ZtItemFilterListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    filterListener_ = listener;
}

ZtPtr<ZtPasswordListener> ArchiveContext::getPasswordListener() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return passwordListener_;
}

void ArchiveContext::setPasswordListener(ZtPasswordListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    passwordListener_ = listener;
}

ZtPtr<ZtSplitArchiveListener> ArchiveContext::getSplitListener() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return splitListener_;
}

void ArchiveContext::setSplitListener(ZtSplitArchiveListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    splitListener_ = listener;
}

ZtPtr<ZtObject> ArchiveContext::getObject(const wchar_t* name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = objects_.find(ZtString(orEmpty(name)));
    return it == objects_.end() ? ZtPtr<ZtObject>() : it->second;
}

// Swaps the object filed under a name and hands the former one to the caller; a null object only
// removes. The old entry is erased first because emplace would leave an existing key untouched.
ZtPtr<ZtObject> ArchiveContext::setObject(const wchar_t* name, ZtObject* object) {
    ZtString key(orEmpty(name));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ZtPtr<ZtObject> previous;
    auto it = objects_.find(key);
    if (it != objects_.end()) {
        previous = std::move(it->second);
        objects_.erase(it);
    }
    if (object) {
        try {
            objects_.emplace(std::move(key), ZtPtr<ZtObject>(object));
        } catch (const std::bad_alloc&) {
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        }
    }
    return previous;
}

ZtPtr<ZtObject> ArchiveContext::getArchiveObject(ZtArchiveRootFolder* root, const wchar_t* name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto outer = archiveObjects_.find(root);
    if (outer == archiveObjects_.end()) return nullptr;
    auto it = outer->second.objects.find(ZtString(orEmpty(name)));
    return it == outer->second.objects.end() ? ZtPtr<ZtObject>() : it->second;
}

// Works like setObject within one archive's own dictionary, which is created by its first object
// and removed with its last. Replacing the only object empties the dictionary for a moment, but
// the check for emptiness comes after the insertion, so the dictionary stays.
ZtPtr<ZtObject> ArchiveContext::setArchiveObject(ZtArchiveRootFolder* root, const wchar_t* name,
                                                 ZtObject* object) {
    ZtString key(orEmpty(name));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ZtPtr<ZtObject> previous;
    ArchiveObjects emptied;  // released after the map is consistent again
    auto outer = archiveObjects_.find(root);
    if (outer != archiveObjects_.end()) {
        auto it = outer->second.objects.find(key);
        if (it != outer->second.objects.end()) {
            previous = std::move(it->second);
            outer->second.objects.erase(it);
        }
    }
    try {
        if (object) {
            if (outer == archiveObjects_.end())
                outer = archiveObjects_
                            .emplace(root, ArchiveObjects{ZtPtr<ZtArchiveRootFolder>(root), {}})
                            .first;
            outer->second.objects.emplace(std::move(key), ZtPtr<ZtObject>(object));
        }
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    // Dropping the entry also gives up its reference to the archive; without this, the context
    // would keep an archive alive with nothing filed for it.
    if (outer != archiveObjects_.end() && outer->second.objects.empty()) {
        emptied = std::move(outer->second);
        archiveObjects_.erase(outer);
    }
    return previous;
}

ZtPtr<ZtArchiveLocator> ArchiveContext::getArchiveLocator() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return locator_;
}

void ArchiveContext::setArchiveLocator(ZtArchiveLocator* locator) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    locator_ = locator;
}

// Calls `call` for each registered listener in order, holding the lock and a reference to the
// listener, so that a listener may add or remove listeners (itself included) from inside the call.
// `call` returns the listener's answer; the last non-zero one is the result.
template <class F>
u32 ArchiveContext::forEachListener(F&& call) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    u32 answer = 0;
    // Uses an index and a fresh size() on each turn, because a listener that adds another may move
    // the vector's storage, which would invalidate an iterator. A listener added during a call is
    // reached in the same pass.
    for (size_t i = 0; i < progressListeners_.size(); ++i) {
        ZtPtr<ZtProgressListener> listener = progressListeners_[i];
        u32 a = call(listener.get());
        // Answers 0, 5, 0 give 5, and 5, 7 give 7: a later zero does not erase an earlier answer.
        if (a != 0) answer = a;
    }
    return answer;
}

u32 ArchiveContext::notifyProgressBegin(ZtArchiveRootFolder* root, ZtArchiveItem* item,
                                        ZT_PROGRESS phase, const wchar_t* text, u64 total) {
    return forEachListener(
        [&](ZtProgressListener* l) { return l->onProgressBegin(root, item, phase, text, total); });
}

u32 ArchiveContext::notifyProgress(ZtArchiveRootFolder* root, ZtArchiveItem* item,
                                   ZT_PROGRESS phase, const wchar_t* text, u64 done, u64 total) {
    return forEachListener(
        [&](ZtProgressListener* l) { return l->onProgress(root, item, phase, text, done, total); });
}

u32 ArchiveContext::notifyProgressEnd(ZtArchiveRootFolder* root, ZtArchiveItem* item,
                                      ZT_PROGRESS phase, const wchar_t* text, u32 result) {
    // A parked encryption report goes first, without the lock held across it: it takes the lock
    // itself, briefly, to read the report and to lend it.
    reportSecurityInformation(this, root, item, phase);
    return forEachListener(
        [&](ZtProgressListener* l) { return l->onProgressEnd(root, item, phase, text, result); });
}

u32 ArchiveContext::notifyProgressResult(ZtArchiveRootFolder* root, ZtArchiveItem* item,
                                         ZT_PROGRESS phase, const wchar_t* text, u32 result) {
    // Gives each listener its Begin and End back to back before the next listener hears of the
    // event. A non-zero answer to End outranks the one to Begin: 3 then 0 gives 3, 3 then 4 gives
    // 4.
    return forEachListener([&](ZtProgressListener* l) {
        u32 begin = l->onProgressBegin(root, item, phase, text, 0);
        u32 end = l->onProgressEnd(root, item, phase, text, result);
        return end != 0 ? end : begin;
    });
}

void ArchiveContext::notifySetObject(ZtArchiveRootFolder* root, ZtArchiveItem* item,
                                     ZT_PROGRESS phase, u32 interfaceId, ZtObject* object) {
    forEachListener([&](ZtProgressListener* l) -> u32 {
        // Only listeners that offer the extended interface hear of the object; the fixed 0 leaves
        // no answer to collect.
        auto* ex = ztGetInterface<ZtProgressListenerEx>(l, ZT_IID_PROGRESS_LISTENER_EX);
        if (ex) ex->onSetObject(root, item, phase, interfaceId, object);
        return 0;
    });
}

ZtPtr<ZtStream> ArchiveContext::getArchiveStream(ZtArchiveRootFolder* root) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = archiveStreams_.find(root);
    return it == archiveStreams_.end() ? ZtPtr<ZtStream>() : it->second.stream;
}

ZtPtr<ZtStream> ArchiveContext::setArchiveStream(ZtArchiveRootFolder* root, ZtStream* stream) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ZtPtr<ZtStream> previous;
    StreamEntry old;  // released after the map is consistent again
    auto it = archiveStreams_.find(root);
    if (it != archiveStreams_.end()) {
        old = std::move(it->second);
        // Takes its own reference to the stream for the caller, so that old can let go of the
        // archive and its share of the stream when the method ends.
        previous = old.stream;
        archiveStreams_.erase(it);
    }
    if (stream) {
        try {
            archiveStreams_.emplace(
                root, StreamEntry{ZtPtr<ZtArchiveRootFolder>(root), ZtPtr<ZtStream>(stream)});
        } catch (const std::bad_alloc&) {
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        }
    }
    return previous;
}

// Looks for the archive in three places: the locator, then the archives this context has already
// opened, then the session's services. The lock is held to the end, so two threads asking for the
// same name do not both open it.
ZtPtr<ZtExtractArchiveFile> ArchiveContext::openArchiveFile(const wchar_t* name,
                                                            ZT_ARCHIVE_TYPE type) {
    if (!name) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (locator_) {
        ZtPtr<ZtArchiveLocator> locator = locator_;  // kept should the locator replace itself
        // The locator is asked on each call, and what it finds is not stored. An answer without
        // the extract-archive-file interface falls through to the context's own search.
        ZtPtr<ZtObject> located = locator->locateArchive(this, name, type);
        if (auto* archive =
                ztGetInterface<ZtExtractArchiveFile>(located.get(), ZT_IID_EXTRACT_ARCHIVE_FILE))
            return ZtPtr<ZtExtractArchiveFile>(archive);
    }
    ZtString key(name);
    auto it = openedArchives_.find(key);
    if (it != openedArchives_.end()) return it->second;
    ZtPtr<ZtSession> session = getSession();
    SessionServices* services = ztSessionServicesOf(session.get());
    if (!services) throw ZtException(ZT_E_NOT_AVAILABLE);
    ZtPtr<ZtExtractArchiveFile> archive =
        services->openArchiveFile(session.get(), this, name, type, nullptr);
    // A null result is not stored, so a later call with the same name tries again. A stored
    // archive is held until the context is destroyed.
    if (archive) {
        try {
            openedArchives_.emplace(std::move(key), archive);
        } catch (const std::bad_alloc&) {
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        }
    }
    return archive;
}

ZtPtr<ZtArchiveContext> ztCreateArchiveContext(ZtSession* session) {
    // Tested here because ArchiveContext::create refuses only null: an object that does not answer
    // for the session class is turned away before a context is built on it.
    if (!session || !static_cast<ZtObject*>(session)->getInterface(ZT_CID_SESSION)) {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    return ZtPtr<ZtArchiveContext>(ArchiveContext::create(session));
}
