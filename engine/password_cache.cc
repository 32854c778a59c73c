/*
 * Holds passphrases masked and gives them back in the clear on request. Both forms of `of` run
 * through findOrMake and differ in where the cache hangs: on the context itself or under one of
 * its archives. addItem masks a copy on the way in, and getItem applies the same mask to a copy on
 * the way out, so the stored entry stays masked throughout.
 */
#include "engine/password_cache.h"

#include <new>

#include "core/zt_memory.h"

namespace {

constexpr const wchar_t* kContextName = L"zt_PwdCache";

// The cache of `object`, when it is one.
ZtPtr<PasswordCache> cacheOf(const ZtPtr<ZtObject>& object) {
    return ztQueryInterface<PasswordCache>(object.get(), ZT_CID_PASSWORD_CACHE);
}

// The cache `find` answers, or a new one handed to `store` when it answers none.
template <class Find, class Store>
ZtPtr<PasswordCache> findOrMake(Find find, Store store) {
    ZtPtr<PasswordCache> cache = find();
    if (!cache) {
        store(PasswordCache::create().get());
        // Asks again instead of returning the made object: a context that did not keep the cache
        // shows up here as null and ends in the throw below.
        cache = find();
    }
    if (!cache) throw ZtException(ZT_E_NO_OBJECT);
    return cache;
}

}  // namespace

ZtPtr<PasswordCache> PasswordCache::create() {
    return ZtPtr<PasswordCache>(ztNew<PasswordCache>());
}

ZtPtr<PasswordCache> PasswordCache::of(ZtArchiveContext* context) {
    if (!context) throw ZtException(ZT_E_BAD_ARGUMENT);
    return findOrMake([context] { return cacheOf(context->getObject(kContextName)); },
                      [context](PasswordCache* made) { context->setObject(kContextName, made); });
}

ZtPtr<PasswordCache> PasswordCache::of(ZtArchiveContext* context, ZtArchiveRootFolder* archive) {
    if (!context || !archive) throw ZtException(ZT_E_BAD_ARGUMENT);
    return findOrMake([context, archive] { return find(context, archive); },
                      [context, archive](PasswordCache* made) {
                          context->setArchiveObject(archive, kContextName, made);
                      });
}

ZtPtr<PasswordCache> PasswordCache::find(ZtArchiveContext* context, ZtArchiveRootFolder* archive) {
    if (!context || !archive) throw ZtException(ZT_E_BAD_ARGUMENT);
    return cacheOf(context->getArchiveObject(archive, kContextName));
}

PasswordCache::~PasswordCache() {
    for (ZtSimpleSecureBuffer& item : items_) ztCleanseMemory(item.getData(), item.getLength());
    // The secure buffers wipe their blocks once more as they free them.
}

ZtObject* PasswordCache::getInterface(u32 id) {
    return id == ZT_CID_PASSWORD_CACHE ? static_cast<ZtObject*>(this) : nullptr;
}

void PasswordCache::mask(u8* bytes, u32 length) noexcept {
    for (u32 i = 0; i < length; ++i) {
        // Position and length both enter the mask, so a byte must be unmasked with the length it
        // was masked with. For a single byte, i = 0 and length = 1 give 0x9E3779B1 ^ 0x85EBCA77 =
        // 0x1BDCB3C6, and bits 13 to 20 of that make the mask byte 0xE5.
        u32 x = (i + 1) * 0x9E3779B1u ^ length * 0x85EBCA77u;
        bytes[i] ^= static_cast<u8>(x >> 13);
    }
}

void PasswordCache::addItem(const ZtSimpleSecureBuffer& password) {
    try {
        ZtSimpleSecureBuffer copy(password);  // wiped when it goes, also on failure
        mask(copy.bytes(), copy.getLength());
        items_.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

void PasswordCache::getItem(u32 index, ZtSimpleSecureBuffer& out) const {
    if (index >= items_.size()) throw ZtException(ZT_E_BAD_ARGUMENT);
    const ZtSimpleSecureBuffer& item = items_[index];
    // An empty passphrase is a valid entry; releasing `out` keeps an earlier passphrase in it from
    // being taken for this one.
    if (item.isEmpty()) {
        out.release();
        return;
    }
    out.assign(item.getData(), item.getLength());
    mask(out.bytes(), out.getLength());
}
