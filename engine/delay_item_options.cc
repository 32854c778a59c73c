/*
 * Keeps an item's own settings in small fields and the rest behind one reference to full options
 * that several items may hold. Recording fills the fields and takes that reference. Later changes
 * to content type, line ends, recipients or signers go through ownOptions, which first swaps a
 * shared reference for a private copy. The shared bit in state_ decides whether that copy is due,
 * so it has to change together with full_.
 */
#include "engine/delay_item_options.h"

#include "core/zt_exception.h"
#include "engine/item_options.h"
#include "engine/option_rules.h"

DelayItemOptions::DelayItemOptions() { reset(ZT_ARCHIVE_ZIP); }

ZtObject* DelayItemOptions::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ITEM_OPTIONS:
        // The record and signer faces are parts of this object: callers dynamic_cast the answer.
        case ZT_IID_PERSIST_MEMORY:
        case ZT_IID_SIGNATURE_LIST: return this;
        default: return nullptr;
    }
}

void DelayItemOptions::record(ZtItemOptions* options) {
    if (!options) {
        reset(ZT_ARCHIVE_ZIP);
        return;
    }
    u32 keyLength = 0, flags = 0;
    encryptMethod_ = static_cast<u16>(options->getEncryptMethod(&keyLength, &flags));
    keyLength_ = static_cast<u16>(keyLength);
    encryptFlags_ = static_cast<u16>(flags);
    compress_ = options->getCompressMethod();
    setAuthMethod(options->getAuthMethod());
    optionFlags_ = options->getOptionFlags();
    setSaveActions(options->getSaveActions());

    ZtPtr<ZtItemOptions> full(options);
    if (auto* delayed = dynamic_cast<DelayItemOptions*>(options)) {
        // Another item's recorded options are not reference-counted and die with that item:
        // share what it shares, and copy what it owns, so that neither item sees the other's
        // later changes.
        full = delayed->full_;
        if (full && !delayed->isShared()) full = ItemOptions::create(full.get());
    }
    // The shared bit is set even when there are no full options; the first change through
    // ownOptions then creates ZIP defaults.
    full_ = std::move(full);
    state_ |= kShared;
}

void DelayItemOptions::modifyOptions() {
    if (!(state_ & kShared)) return;
    if (full_) {
        full_ = ItemOptions::create(full_.get());
    } else {
        full_ = ItemOptions::create(ZT_ARCHIVE_ZIP);
    }
    // Cleared only once the copy exists: if create throws, the item still counts as sharing and
    // the caller's object stays untouched.
    state_ &= static_cast<u8>(~kShared);
}

ZtItemOptions& DelayItemOptions::ownOptions() {
    modifyOptions();
    if (!full_) throw ZtException(ZT_E_NO_OBJECT);
    return *full_;
}

void DelayItemOptions::setAuthMethod(u16 method) {
    // Replaces bits 4 and 5 only. Method 2 on state 0x01 gives 0x21; higher bits of the method are
    // dropped.
    state_ = static_cast<u8>((state_ & ~0x30) | ((method & 3) << 4));
}

void DelayItemOptions::setSaveActions(u16 actions) {
    // Replaces bits 1 to 3 only. Actions 5 on state 0x21 gives 0x2B.
    state_ = static_cast<u8>((state_ & ~0x0E) | ((actions & 7) << 1));
}

ZT_COMPRESS_METHOD DelayItemOptions::getCompressMethodID(u16* level, u16* options) const {
    if (level) *level = compress_.getLevel();
    if (options) *options = compress_.getOptions();
    return compress_.getMethodID();
}

ZT_ENCRYPT_METHOD DelayItemOptions::getEncryptMethod(u32* keyLength, u32* flags) const {
    if (keyLength) *keyLength = keyLength_;
    if (flags) *flags = encryptFlags_;
    return ZT_ENCRYPT_METHOD(encryptMethod_);
}

void DelayItemOptions::setEncryptMethod(ZT_ENCRYPT_METHOD method, u32 keyLength, u32 flags) {
    // The check precedes the first assignment, so a refused method or key length leaves the old
    // encryption setting whole.
    std::optional<u16> bits = ztOptionKeyLength(EncryptRules::Item, method, keyLength);
    if (!bits) throw ZtException(ZT_E_BAD_ARGUMENT);
    encryptMethod_ = static_cast<u16>(method);
    keyLength_ = *bits;
    encryptFlags_ = static_cast<u16>(method != 0 && flags == 0 ? 0x0001 : flags);
}

void DelayItemOptions::setContentType(ZT_CONTENT_TYPE type) { ownOptions().setContentType(type); }

void DelayItemOptions::setEOLMode(ZT_EOL mode) { ownOptions().setEOLMode(mode); }

void DelayItemOptions::setRecipientList(ZtCertificateStore* store) {
    ownOptions().setRecipientList(store);
}

void DelayItemOptions::addRecipient(ZtCertificate* certificate, u32 flags) {
    if (!certificate) throw ZtException(ZT_E_BAD_ARGUMENT);
    ownOptions().addRecipient(certificate, flags);
}

u32 DelayItemOptions::addSignature(ZtCertificate* certificate, u16 hashAlg, const u8* data,
                                   u32 length) {
    // Taken before the signing bit is set, so the item is not marked when no full options can be
    // had.
    ZtItemOptions& full = ownOptions();
    state_ |= 0x2 << 4;  // the item will be signed
    return full.addSignature(certificate, hashAlg, data, length);
}

ZtPtr<ZtCertificate> DelayItemOptions::getSignature(u32 index, u16* hashAlg, u16* flags) {
    if (!full_) return nullptr;
    return full_->getSignature(index, hashAlg, flags);
}

void DelayItemOptions::reset(ZT_ARCHIVE_TYPE type) {
    setAuthMethod(0);
    encryptMethod_ = 0;
    keyLength_ = 0;
    encryptFlags_ = 0;
    optionFlags_ = 3;
    compress_ = ItemOptions::defaultCompressMethod(type);
    state_ |= kShared;
    full_.reset();
}

u32 DelayItemOptions::sizeMax(u32) const { throw ZtException(ZT_E_NOT_AVAILABLE_HERE); }
u32 DelayItemOptions::load(const void*, u32, u32) { throw ZtException(ZT_E_NOT_AVAILABLE_HERE); }
u32 DelayItemOptions::save(void*, u32, u32) const { throw ZtException(ZT_E_NOT_AVAILABLE_HERE); }
