/*
 * Implements the session: its settings, its lists of methods and algorithms, and above all its
 * certificate stores. createStore turns a kind and name into one or more member keys, getStore
 * makes or recalls the store for a single key, and getKeyRingPGP opens the file behind a key-ring
 * store. The functions that build stores are chosen per entry by `service`, from an installed
 * table first and the built-in one second. The store cache is shared by createStore and getStore,
 * and the recursive mutex lets these calls nest.
 */
#include "engine/session.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "api/zt_password_listener.h"
#include "certificates/cert_store_apple.h"
#include "certificates/cert_store_collection.h"
#include "certificates/certificate_ldap.h"
#include "core/compress_method.h"
#include "core/text_convert.h"
#include "fs/file_name.h"
#include "fs/file_stream.h"
#include "fs/file_system.h"

// Falls back to 4096 when sysconf answers -1 or 0. The value is set during static initialization,
// so static initializers in other source files cannot count on it.
const u32 g_PageSize = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<u32>(size) : 4096u;
}();

namespace {

const char kBuildBanner[] = "Cindervox archive engine 1.0, build 1";

// The methods the engine offers, ended by the 255 entry.
const ZtCompressMethod* compressMethods() {
    // Iterators hand out pointers to these entries, so the table is static and must stay in place
    // for the whole run.
    static const ZtCompressMethod gCmpMethods[] = {
        ZtCompressMethod(ZT_COMPRESS_IMPLODE),   ZtCompressMethod(ZT_COMPRESS_DEFLATE),
        ZtCompressMethod(ZT_COMPRESS_DEFLATE64), ZtCompressMethod(ZT_COMPRESS_NORL_IMPLODE),
        ZtCompressMethod(ZT_COMPRESS_BZIP2),     ZtCompressMethod(ZT_COMPRESS_LZMA),
        ZtCompressMethod(ZT_COMPRESS_PPMD),      ZtCompressMethod(ZT_COMPRESS_END),
    };
    return gCmpMethods;
}

std::atomic<const ZtSessionStoreServices*> g_storeServices{nullptr};

// The certificate code's stores.
const ZtSessionStoreServices kBuiltInStores = {
    [](ZtSession* session, u32 kind) {
        return ZtPtr<ZtCertificateStore>(CertStoreCollection::create(session, kind).get());
    },
    [](ZtCertificateStore* collection, ZtCertificateStore* member) {
        if (collection && member) collection->append(member);
    },
    [](ZtSession* session, u32 type) {
        return ZtPtr<ZtCertificateStore>(CertStoreApple::create(session, type, nullptr).get());
    },
    nullptr,  // the key-ring stores come with the OpenPGP code
    [](ZtSession* session) {
        return ZtPtr<ZtObject>(
            static_cast<ZtCertificateLdap*>(CertificateLdap::create(session).get()));
    },
};

// The installed entry where there is one, else the built-in one.
template <class F>
F service(F ZtSessionStoreServices::*entry) {
    // Loaded once, so that the check and the read below see the same table even if another is
    // installed meanwhile. The choice is made per entry: a table that sets just loadKeyRing leaves
    // the other four built in.
    const ZtSessionStoreServices* installed = g_storeServices.load(std::memory_order_acquire);
    if (installed && installed->*entry) return installed->*entry;
    return kBuiltInStores.*entry;
}

template <class F>
F need(F f) {
    if (!f) throw ZtException(ZT_E_NOT_AVAILABLE);
    return f;
}

// Marks collection entries of the store cache (outside the 20 bits of a store key).
constexpr u32 kCollectionKey = 0x100000;
constexpr u32 kKindBits =
    ZT_CERT_STORE_HOME_ONLY | ZT_CERT_STORE_BOTH | ZT_CERT_STORE_KEY_RING | 0x10000;

u32 storeTypeFromName(const wchar_t* name) {
    if (!name || !*name) return ZT_CERT_STORE_COLLECTION;
    struct Named {
        const wchar_t* name;
        u32 type;
    };
    static const Named names[] = {{L"MY", ZT_CERT_STORE_MY},
                                  {L"AddressBook", ZT_CERT_STORE_ADDRESS_BOOK},
                                  {L"CA", ZT_CERT_STORE_CA},
                                  {L"ROOT", ZT_CERT_STORE_ROOT}};
    for (const Named& n : names) {
        if (ZtString::compareIgnoreCase(name, n.name) == 0) return n.type;
    }
    // Zero stands for an unknown name; createStore then refuses it as a bad argument.
    return 0;
}

// A key-ring file opened for reading, or null when it cannot be opened.
ZtPtr<ZtStream> openQuietly(const wchar_t* path) {
    if (!path || !*path) return nullptr;
    try {
        u32 error = 0;
        return ztCreateFileStream(path, ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING, &error, nullptr, 0);
    } catch (const ZtException&) {
        // A file that cannot be opened counts as absent, so the caller can go on to its next
        // candidate.
        return nullptr;
    }
}

}  // namespace

void ztSetSessionStoreServices(const ZtSessionStoreServices* services) noexcept {
    g_storeServices.store(services, std::memory_order_release);
}

const char* ztGetBuildStringKestrum() { return kBuildBanner; }

// ---- Session ------------------------------------------------------------------------------------

ZtPtr<Session> Session::create(const wchar_t*, const wchar_t* locale) {
    ZtPtr<Session> session(ztNew<Session>(locale));
    // The flags start as 1 and the zero mask clears nothing, so this gives 0x2001. Bit 0x2000 is
    // what lets createStore use key rings.
    session->setFlags(0x2001, 0);
    session->getCryptoAlgIterator(0);  // loads the algorithm table before the session is handed out
    return session;
}

Session::Session(const wchar_t* locale) {
    if (locale) locale_ = locale;
}

Session::~Session() {
    // Nobody may resolve the session once it is going; then the members go in reverse.
    clearWeakReferences();
    // Released here, while the mutex and the other members still exist, rather than during member
    // destruction.
    keyPasswordListener_.reset();
    storeCache_.clear();
}

ZtObject* Session::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_SESSION:
        case ZT_CID_SESSION: return static_cast<ZtSession*>(this);
        case ZT_IID_CRYPTO_PROVIDER:
        case ZT_CID_CRYPTO_PROVIDER:
            // The provider part may lie at another address than the session part, so a caller must
            // cast the answer back to the interface whose id it asked for.
            return static_cast<ZtCryptoProvider*>(static_cast<CryptoProvider*>(this));
        default: return nullptr;
    }
}

ZtPtr<ZtObjectIterator<const ZtCompressMethod*>> Session::getCompressMethodIterator(
    u32 capabilities) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ZtPtr<ObjectIterator<const ZtCompressMethod*>> it =
        ObjectIterator<const ZtCompressMethod*>::create();
    for (const ZtCompressMethod* m = compressMethods(); m->getMethodID() != ZT_COMPRESS_END; ++m) {
        // Zero asks for all methods; otherwise one shared capability bit is enough.
        if (capabilities == 0 || (m->getCapabilities() & capabilities)) it->push_back(m);
    }
    return ZtPtr<ZtObjectIterator<const ZtCompressMethod*>>(it.get());
}

ZtPtr<ZtCryptoAlgIterator> Session::getCryptoAlgIterator(u32 flags) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    initAlgs(nullptr, 0);
    return algorithmIterator(flags);
}

const wchar_t* Session::getPath(u32 index) const {
    if (index > 4) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The pointer leads into the session's own string and outlives the lock. It holds until that
    // path is replaced, by setPath or by getKeyRingPGP remembering a ring.
    return paths_[index].isEmpty() ? nullptr : paths_[index].c_str();
}

void Session::setPath(const wchar_t* path, u32 index) {
    if (index > 4) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Stays empty for a null path, which clears the entry; getPath then answers null.
    ZtString value;
    if (path) {
        if (index == ZT_SESSION_PATH_FILE_SYSTEM) {
            ztFileNameTrimName(value, path, 1024, ZT_TRIM_LEADING_SLASH | ZT_TRIM_TRAILING_SLASH);
        } else {
            value = path;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    paths_[index] = std::move(value);
}

u32 Session::getFlags() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return flags_ & ~0x80u;
}

void Session::setFlags(u32 value, u32 mask) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Bits of `value` are set whether or not `mask` names them. With flags 0x2001, value 0x80 and
    // mask 1, `keep` is 0x2000, `next` is 0x2080, and the stored result is 0x2200.
    const u32 keep = flags_ & (~mask | 0x8380u);
    const u32 next = keep | (value & ~0x8000u);
    flags_ = (next & ~0x80u) | ((next & 0x80u) ? 0x200u : 0u);
}

ZtPasswordListener* Session::getKeyPasswordListener() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return keyPasswordListener_.get();
}

void Session::setKeyPasswordListener(ZtPasswordListener* listener) {
    ZtPtr<ZtPasswordListener> old;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        old = std::move(keyPasswordListener_);
        keyPasswordListener_ = listener;
    }
    // The old listener is released outside the lock: its destructor may call back.
}

ZtPtr<ZtObject> Session::createObject(u32 interfaceId, void*) {
    switch (interfaceId) {
        case ZT_IID_CERTIFICATE_STORE: {
            ZtPtr<ZtCertificateStore> store = createMemStore(nullptr, ZT_CERT_STORE_COLLECTION);
            return ZtPtr<ZtObject>(store.get());
        }
        case ZT_IID_CERTIFICATE_LDAP:
            return need(service(&ZtSessionStoreServices::createDirectoryClient))(this);
        default: return nullptr;
    }
}

ZtPtr<ZtCertificateStore> Session::createMemStore(ZtCertificateStore*, u32 kind) {
    // Made anew on each call and not cached, unlike the member appended below, which may be a
    // cached store shared with other callers.
    ZtPtr<ZtCertificateStore> collection =
        need(service(&ZtSessionStoreServices::createCollection))(this, kind);
    if (kind & ZT_CERT_STORE_APPEND) {
        ZtPtr<ZtCertificateStore> member = createStore(kind, nullptr);
        need(service(&ZtSessionStoreServices::appendStore))(collection.get(), member.get());
    }
    return collection;
}

ZtPtr<ZtCertificateStore> Session::createStore(u32 kind, const wchar_t* name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Key rings serve as stores only when the session allows it (flag 0x2000).
    u32 k = kind & ~(0x10000u | ZT_CERT_STORE_HOME_ONLY | ZT_CERT_STORE_KEY_RING);
    if ((kind & ZT_CERT_STORE_KEY_RING) && (flags_ & ZT_SESSION_FLAG_PGP_STORES))
        k |= ZT_CERT_STORE_KEY_RING;
    // The name matters only when the low 16 bits are zero: kind 0 with "ca" gives the authority
    // store, while a kind that carries a type ignores the name.
    const u32 type = (kind & 0xFFFF) ? (kind & 0xFFFF) : storeTypeFromName(name);
    k = (k & ~0xFFFFu) | type;

    if (type == ZT_CERT_STORE_COLLECTION)
        return need(service(&ZtSessionStoreServices::createCollection))(this, k);
    if (type != ZT_CERT_STORE_MY && type != ZT_CERT_STORE_ADDRESS_BOOK &&
        type != ZT_CERT_STORE_CA && type != ZT_CERT_STORE_ROOT)
        throw ZtException(ZT_E_BAD_ARGUMENT);
    if ((type == ZT_CERT_STORE_CA || type == ZT_CERT_STORE_ROOT) && (k & ZT_CERT_STORE_KEY_RING)) {
        // Authorities and roots exist only in the system store.
        if (!(k & ZT_CERT_STORE_BOTH)) throw ZtException(ZT_E_BAD_ARGUMENT);
        // With the ring bit gone, `ring` and `both` below are false, so one system member remains
        // and is returned without a collection around it.
        k &= ~ZT_CERT_STORE_KEY_RING;
    }
    if (!(k & kKindBits)) return getStore(k, name);

    // Collections are cached apart from member stores: a collection of public-ring kind
    // (0x80002, both rings) would otherwise share its key with the public-ring member store, and
    // each would be handed out for the other.
    const u32 cacheKey = (k & 0xFFFFF) | kCollectionKey;
    auto cached = storeCache_.find(cacheKey);
    if (cached != storeCache_.end() && cached->second) return cached->second;

    std::vector<u32> types;
    // The address book also covers the user's own certificates. With key rings and the both bit
    // this makes four members: the two system stores first, then the secret and the public ring.
    if (type == ZT_CERT_STORE_ADDRESS_BOOK)
        types = {ZT_CERT_STORE_MY, ZT_CERT_STORE_ADDRESS_BOOK};
    else
        types = {type};
    const u32 base = k & ~(0xFFFFu | ZT_CERT_STORE_KEY_RING | ZT_CERT_STORE_BOTH);
    std::vector<u32> members;
    const bool ring = k & ZT_CERT_STORE_KEY_RING;
    const bool both = ring && (k & ZT_CERT_STORE_BOTH);
    if (both || !ring) {
        for (u32 t : types) members.push_back(base | t);
    }
    if (ring) {
        for (u32 t : types) members.push_back(base | t | ZT_CERT_STORE_KEY_RING);
    }

    // A lone member comes back bare: its exception reaches the caller, and it is null when no ring
    // file was found. The loop below instead drops members that throw.
    if (members.size() == 1) return getStore(members[0], name);
    ZtPtr<ZtCertificateStore> collection =
        need(service(&ZtSessionStoreServices::createCollection))(this, type);
    // Fetched outside the try block, so that a missing service is reported instead of being
    // swallowed once per member.
    auto append = need(service(&ZtSessionStoreServices::appendStore));
    for (u32 member : members) {
        try {
            ZtPtr<ZtCertificateStore> store = getStore(member, nullptr);
            append(collection.get(), store.get());
        } catch (const ZtException&) {
            // A member store that cannot be made is left out of the collection.
        }
    }
    // Cached as built, so later calls for this key share this same collection.
    storeCache_[cacheKey] = collection;
    return collection;
}

ZtPtr<ZtCertificateStore> Session::getStore(u32 key, const wchar_t*) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Keeps the type and bits 0x20000 and 0x80000, so keys that differ just in 0x10000 or 0x40000
    // share one entry. Bit 0x100000 can never appear, which keeps member stores apart from
    // collections.
    const u32 cacheKey = key & 0xAFFFF;
    auto cached = storeCache_.find(cacheKey);
    // A null entry counts as no entry, so a store that came out null is tried again on the next
    // call.
    if (cached != storeCache_.end() && cached->second) return cached->second;

    const u32 type = key & 0xFFFF;
    if (key & ZT_CERT_STORE_KEY_RING) {
        ZtPtr<ZtStream> ring = getKeyRingPGP(key);
        if (!ring) return nullptr;
        ZtPtr<ZtCertificateStore> store =
            need(service(&ZtSessionStoreServices::loadKeyRing))(this, key, ring.get());
        storeCache_[cacheKey] = store;
        return store;
    }
    ZtPtr<ZtCertificateStore> store;
    // There is no system store for a home-only key, so the answer is null in that case.
    if (!(key & ZT_CERT_STORE_HOME_ONLY))
        store = need(service(&ZtSessionStoreServices::systemStore))(this, type);
    if (type >= 1 && type <= 5) storeCache_[cacheKey] = store;
    return store;
}

ZtPtr<ZtStream> Session::getKeyRingPGP(u32 kind) {
    const u32 type = kind & 0xFFFF;
    if (type != ZT_CERT_STORE_MY && type != ZT_CERT_STORE_ADDRESS_BOOK) return nullptr;
    const bool secret = type == ZT_CERT_STORE_MY;
    const bool homeOnly = kind & ZT_CERT_STORE_HOME_ONLY;

    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A reference, not a copy: the last step writes the path found back through it, so the lock
    // must be held to the end.
    ZtString& sessionPath =
        paths_[secret ? ZT_SESSION_PATH_PGP_SECRET_RING : ZT_SESSION_PATH_PGP_PUBLIC_RING];
    ZtString path;
    // The home-only kind skips both the session's path and the environment and goes straight to
    // the user's folder.
    if (!homeOnly) {
        if (!sessionPath.isEmpty()) {
            path = sessionPath;
        } else if (const char* env =
                       std::getenv(secret ? "ZT_OPENPGP_SECRET_RING" : "ZT_OPENPGP_PUBLIC_RING")) {
            // An empty variable counts as unset, which leads on to the home folder.
            if (*env) path = ZtString(env, ZT_ALL, ZT_CP_FILESYSTEM);
        }
    }

    ZtPtr<ZtStream> ring;
    if (!path.isEmpty()) {
        // A path that was set explicitly is final: if it does not open, the answer is null and the
        // home folder is not searched.
        ring = openQuietly(path.c_str());
    } else {
        if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
        ZtString folder;
        if (g_pFileSystem->getUserDirectory(folder, 0) && !folder.isEmpty()) {
            static const wchar_t* const secretNames[] = {L"/.pgp/secring.skr",
                                                         L"/.gnupg/secring.gpg"};
            static const wchar_t* const publicNames[] = {L"/.pgp/pubring.pkr",
                                                         L"/.gnupg/pubring.gpg"};
            // The first file that opens wins, so a ring under .pgp goes before one under .gnupg.
            for (const wchar_t* name : secret ? secretNames : publicNames) {
                ZtString candidate(folder);
                candidate += name;
                ring = openQuietly(candidate.c_str());
                if (ring) {
                    path = std::move(candidate);
                    break;
                }
            }
        }
    }
    // Remembers the file that opened, so the next call goes to it directly, ahead of the
    // environment and the search. A home-only search leaves the session's path as it was.
    if (ring && !homeOnly) sessionPath = path;
    return ring;
}
