#include "engine/password_cache.h"

#include <new>

#include "core/zt_memory.h"

namespace {

constexpr const wchar_t* kContextName = L"zt_PwdCache";

}  // namespace

ZtPtr<PasswordCache> PasswordCache::create() {
    return ZtPtr<PasswordCache>(ztNew<PasswordCache>());
}

ZtPtr<PasswordCache> PasswordCache::of(ZtArchiveContext* context) {
    if (!context) throw ZtException(ZT_E_BAD_ARGUMENT);
    auto stored = [context] {
        return ztQueryInterface<PasswordCache>(context->getObject(kContextName).get(),
                                               ZT_CID_PASSWORD_CACHE);
    };
    ZtPtr<PasswordCache> cache = stored();
    if (!cache) {
        context->setObject(kContextName, create().get());
        cache = stored();
    }
    if (!cache) throw ZtException(ZT_E_NO_OBJECT);
    return cache;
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
    if (item.isEmpty()) {
        out.release();
        return;
    }
    out.assign(item.getData(), item.getLength());
    mask(out.bytes(), out.getLength());
}
