/*
 * Holds the options of one archive item and converts them to and from a flat byte record. The
 * setters check their values before storing them, and both copying from another options object and
 * loading a path go through them. New objects get their values either from reset, which needs the
 * global file system for the current folder, or from a source object. The record functions
 * sizeMax, save and load must agree on field order and widths, since the record carries no field
 * names; recipients and signers are not part of it.
 */
#include "engine/item_options.h"

#include <cstring>

#include "core/zt_exception.h"
#include "engine/option_rules.h"
#include "fs/file_system.h"

namespace {

FileSystem& itemFileSystem() {
    // Checked on each use, so creating default options without a file system throws instead of
    // dereferencing null.
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    return *g_pFileSystem;
}

// `path` as a folder name that ends in '/'.
ZtString withSlash(ZtString path) {
    if (!path.endsWith(L'/')) path.append(L'/');
    return path;
}

}  // namespace

ZtPtr<ZtItemOptions> ztCreateItemOptions(ZT_ARCHIVE_TYPE type) { return ItemOptions::create(type); }

ZtPtr<ItemOptions> ItemOptions::create(ZT_ARCHIVE_TYPE type) {
    ZtPtr<ItemOptions> options(ztNew<ItemOptions>());
    options->reset(type);
    return options;
}

ZtPtr<ItemOptions> ItemOptions::create(ZtItemOptions* source) {
    if (!source) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ItemOptions> options(ztNew<ItemOptions>());
    // No reset is needed first: the copy sets the options one by one, and the signer list is
    // emptied before it is filled.
    options->copyFrom(source);
    return options;
}

// Values pass through the setters, so a source that reports one out of range makes the copy throw.
// The options set before that point keep their new values.
void ItemOptions::copyFrom(ZtItemOptions* source) {
    setAuthMethod(source->getAuthMethod());
    setAttributeMask(source->getAttributeMask());
    setAttributeAdd(source->getAttributeAdd());
    setContentType(source->getContentType());
    u32 keyLength = 0, flags = 0;
    ZT_ENCRYPT_METHOD method = source->getEncryptMethod(&keyLength, &flags);
    setEncryptMethod(method, keyLength, flags);
    setOptionFlags(source->getOptionFlags());
    setEOLMode(source->getEOLMode());
    setNameConvert(source->getNameConvert());
    setOverwrite(source->getOverwrite());
    setProcessMode(source->getProcessMode());
    setSaveActions(source->getSaveActions());
    setPathStorage(source->getPathStorage());
    setTimeMask(source->getTimeMask());
    setCompressMethod(source->getCompressMethod());
    setCompressProfile(source->getCompressProfile().get());
    setRecipientList(source->getRecipientList().get());
    // An empty path is a cleared one; setRelativePath would make it the current folder.
    const wchar_t* path = source->getRelativePath();
    setRelativePath(path && *path ? path : nullptr);
    // Emptied first, so copying into an object that already has signers replaces them instead of
    // adding to them.
    signers_.clearSignatureList();
    for (u32 i = 0, n = source->getSignatureCount(); i < n; ++i) {
        u16 hashAlg = 0;
        ZtPtr<ZtCertificate> certificate = source->getSignature(i, &hashAlg, nullptr);
        signers_.addSignature(certificate.get(), hashAlg, nullptr, 0);
    }
}

ZtObject* ItemOptions::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ITEM_OPTIONS:
        case ZT_CID_ITEM_OPTIONS:
        // The record and signer faces are parts of this object: callers dynamic_cast the answer.
        case ZT_IID_PERSIST_MEMORY:
        case ZT_IID_SIGNATURE_LIST: return static_cast<ZtItemOptions*>(this);
        default: return nullptr;
    }
}

ZtCompressMethod ItemOptions::defaultCompressMethod(ZT_ARCHIVE_TYPE type) noexcept {
    ZtCompressMethod method;
    switch (type) {
        case ZT_ARCHIVE_ZIP:
        case ZT_ARCHIVE_GZIP: method.setMethod(ZT_COMPRESS_DEFLATE, 0, 0); break;
        case ZT_ARCHIVE_BZIP2: method.setMethod(ZT_COMPRESS_BZIP2, 0, 0); break;
        // Types without a case of their own start out storing data uncompressed.
        default: method.setMethod(ZT_COMPRESS_STORE, 0, 0); break;
    }
    return method;
}

ZT_COMPRESS_METHOD ItemOptions::getCompressMethodID(u16* level, u16* options) const {
    if (level) *level = compress_.getLevel();
    if (options) *options = compress_.getOptions();
    return compress_.getMethodID();
}

void ItemOptions::setContentType(ZT_CONTENT_TYPE type) {
    // The unsigned cast catches negative values too: -1 becomes 0xFFFFFFFF, which is above 2.
    if (static_cast<u32>(type) > 2) throw ZtException(ZT_E_BAD_ARGUMENT);
    contentType_ = static_cast<u8>(type);
}

ZT_ENCRYPT_METHOD ItemOptions::getEncryptMethod(u32* keyLength, u32* flags) const {
    if (keyLength) *keyLength = keyLength_;
    if (flags) *flags = encryptFlags_;
    return ZT_ENCRYPT_METHOD(encryptMethod_);
}

void ItemOptions::setEncryptMethod(ZT_ENCRYPT_METHOD method, u32 keyLength, u32 flags) {
    // The rule table returns the key length to store, or nothing when method and length do not go
    // together. The check comes before the first assignment, so a refused call changes nothing.
    std::optional<u16> bits = ztOptionKeyLength(EncryptRules::Item, method, keyLength);
    if (!bits) throw ZtException(ZT_E_BAD_ARGUMENT);
    encryptMethod_ = static_cast<u16>(method);
    keyLength_ = *bits;
    // Zero flags with a method mean the default 0x4101; without a method they stay 0. Other flags
    // are kept, cut to their low 16 bits.
    encryptFlags_ = static_cast<u16>(method != 0 && flags == 0 ? 0x4101 : flags);
}

void ItemOptions::setEOLMode(ZT_EOL mode) {
    if (static_cast<u32>(mode) > 10) throw ZtException(ZT_E_BAD_ARGUMENT);
    eolMode_ = static_cast<u8>(mode);
}

void ItemOptions::setNameConvert(ZT_NAME_CONVERT mode) {
    if (static_cast<u32>(mode) > 2) throw ZtException(ZT_E_BAD_ARGUMENT);
    nameConvert_ = static_cast<u8>(mode);
}

void ItemOptions::setOverwrite(ZT_OVERWRITE mode) {
    // Accepts 0 to 4 and 6; 5 lies inside the range but is refused.
    if (static_cast<u32>(mode) > 6 || mode == 5) throw ZtException(ZT_E_BAD_ARGUMENT);
    overwrite_ = static_cast<u8>(mode);
}

void ItemOptions::setProcessMode(ZT_PROCESS_MODE mode) {
    if (static_cast<u32>(mode) > 2) throw ZtException(ZT_E_BAD_ARGUMENT);
    processMode_ = static_cast<u8>(mode);
}

void ItemOptions::setPathStorage(ZT_PATH_STORE storage) {
    if (storage > 3) throw ZtException(ZT_E_BAD_ARGUMENT);
    pathStorage_ = static_cast<u8>(storage);
}

// Null clears the path, while other text is resolved to a full folder name ending in one '/'.
// "/data//" is trimmed to "/data" before it is resolved, and a lone "/" is kept because trimming
// stops at one character.
void ItemOptions::setRelativePath(const wchar_t* path) {
    if (!path) {
        relativePath_ = ZtString();
        return;
    }
    // Without its trailing '/' a folder that has gone missing still resolves, so a stored path
    // reads back the same.
    ZtString name(path);
    while (name.getLength() > 1 && name.endsWith(L'/')) name.truncate(name.getLength() - 1);
    ZtString full;
    itemFileSystem().getFullPath(full, name.c_str());
    // Assigned only after resolving succeeded, so a throw leaves the old path in place.
    relativePath_ = withSlash(std::move(full));
}

void ItemOptions::addRecipient(ZtCertificate* certificate, u32 flags) {
    if (!certificate) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The list is not created on demand: a caller has to set one first, and reset and load both
    // drop it.
    if (!recipients_) throw ZtException(ZT_E_NOT_AVAILABLE);
    recipients_->add(certificate, flags, nullptr);
}

void ItemOptions::reset(ZT_ARCHIVE_TYPE type) {
    authMethod_ = 0;
    attributeMask_ = 0xFFFFFFFF;
    attributeAdd_ = 0;
    contentType_ = ZT_CONTENT_AUTO;
    encryptMethod_ = 0;
    keyLength_ = 0;
    encryptFlags_ = 0;
    optionFlags_ = 3;
    eolMode_ = 0;
    nameConvert_ = 0;
    overwrite_ = ZT_OVERWRITE_ASK;
    processMode_ = 0;
    saveActions_ = 0;
    timeMask_ = 7;
    pathStorage_ = 1;
    compress_ = defaultCompressMethod(type);
    profile_.reset();
    recipients_.reset();
    signers_.clearSignatureList();
    ZtString current;
    // The folder is taken at this moment; a later change of the current folder does not alter the
    // stored path.
    itemFileSystem().getCurrentFolder(current);
    relativePath_ = withSlash(std::move(current));
}

// ---- Record -------------------------------------------------------------------------------------

namespace {

// The profile's record size, 0 without a profile.
u32 profileSize(const ZtPtr<ZtCompressProfile>& profile, u32 form) {
    return profile ? profile->sizeMax(form) : 0;
}

}  // namespace

// The 36 bytes are 26 for the fields up to the compression record, 6 for that record and 4 for the
// profile's length. A field added to save has to be counted here as well.
u32 ItemOptions::sizeMax(u32 form) const {
    // 36 fixed bytes beside the relative path, which counts its own length field.
    u64 size = 36 + u64(profileSize(profile_, form)) + ztPersistStringSize(relativePath_);
    // Summed in 64 bits so a huge profile size cannot wrap to a small number; the result stops at
    // the largest u32.
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(size);
}

u32 ItemOptions::save(void* out, u32 size, u32 form) const {
    // The size is checked against the upper bound before the first byte is written, so a buffer
    // that is too small is not left half filled.
    ztPersistCheckSave(out, size, sizeMax(form));
    u8* p = static_cast<u8*>(out);
    u32 left = size;
    p = ztSaveBYTE(p, left, kRecordVersion);
    p = ztSaveBYTE(p, left, authMethod_);
    p = ztSaveUINT32(p, left, attributeMask_);
    p = ztSaveUINT32(p, left, attributeAdd_);
    p = ztSaveBYTE(p, left, contentType_);
    p = ztSaveUINT16(p, left, encryptMethod_);
    p = ztSaveUINT16(p, left, keyLength_);
    p = ztSaveUINT16(p, left, encryptFlags_);
    p = ztSaveUINT16(p, left, optionFlags_);
    p = ztSaveBYTE(p, left, eolMode_);
    p = ztSaveBYTE(p, left, nameConvert_);
    p = ztSaveBYTE(p, left, overwrite_);
    p = ztSaveBYTE(p, left, processMode_);
    p = ztSaveBYTE(p, left, saveActions_);
    p = ztSaveBYTE(p, left, timeMask_);
    p = ztSaveBYTE(p, left, pathStorage_);
    // Unlike the field helpers, this returns a byte count and moves neither pointer nor remainder,
    // so both are advanced by hand.
    u32 used = compress_.save(p, left, form);
    p += used;
    left -= used;
    const u32 profileBytes = profileSize(profile_, form);
    // Written even when it is 0, since the loader reads this field in any case.
    p = ztSaveUINT32(p, left, profileBytes);
    if (profileBytes) {
        // The field says P bytes follow; should the profile write fewer, the rest are zeros, so
        // the relative path always starts where the loader looks for it.
        used = profile_->save(p, profileBytes, form);
        // With a length field of 40 and 32 bytes written, the last 8 become zeros.
        if (used < profileBytes) std::memset(p + used, 0, profileBytes - used);
        p += profileBytes;
        left -= profileBytes;
    }
    ztSaveString(p, left, relativePath_);
    // The bytes really used, which may be fewer than the buffer holds.
    return size - left;
}

u32 ItemOptions::load(const void* record, u32 size, u32 form) {
    ztPersistCheckLoad(record, size);
    // The record carries neither recipients nor signers, so those of the earlier state are dropped
    // rather than mixed with the loaded options.
    profile_.reset();
    recipients_.reset();
    signers_.clearSignatureList();
    const u8* p = static_cast<const u8*>(record);
    u32 left = size;
    u8 version = 0;
    p = ztLoadVerifyBYTE(p, left, version);
    // A version of 0 or above the known one ends the load after its single byte: the result is 1
    // and the plain fields keep their values.
    if (version == 0 || version > kRecordVersion) return size - left;

    p = ztLoadVerifyBYTE(p, left, authMethod_);
    p = ztLoadVerifyUINT32(p, left, attributeMask_);
    // Version 1 records lack this field; reading it there would shift all later fields by 4 bytes.
    if (version >= 2) p = ztLoadVerifyUINT32(p, left, attributeAdd_);
    p = ztLoadVerifyBYTE(p, left, contentType_);
    p = ztLoadVerifyUINT16(p, left, encryptMethod_);
    p = ztLoadVerifyUINT16(p, left, keyLength_);
    p = ztLoadVerifyUINT16(p, left, encryptFlags_);
    p = ztLoadVerifyUINT16(p, left, optionFlags_);
    p = ztLoadVerifyBYTE(p, left, eolMode_);
    p = ztLoadVerifyBYTE(p, left, nameConvert_);
    p = ztLoadVerifyBYTE(p, left, overwrite_);
    p = ztLoadVerifyBYTE(p, left, processMode_);
    p = ztLoadVerifyBYTE(p, left, saveActions_);
    p = ztLoadVerifyBYTE(p, left, timeMask_);
    p = ztLoadVerifyBYTE(p, left, pathStorage_);
    // The compression record reports a missing record as 102; here it is a record cut short.
    if (left < compress_.sizeMax(form)) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 used = compress_.load(p, left, form);
    p += used;
    left -= used;

    u32 profileBytes = 0;
    p = ztLoadVerifyUINT32(p, left, profileBytes);
    if (profileBytes) {
        // Compared before anything is subtracted: a length of 100 with 60 bytes left would
        // otherwise wrap the remainder to a huge number.
        if (profileBytes > left) throw ZtException(ZT_E_BAD_ARGUMENT);
        ZtPtr<ZtCompressProfile> profile = ztCreateCompressProfile();
        setCompressProfile(profile.get());
        // The profile reads inside its own P bytes only; the relative path follows them.
        profile->load(p, profileBytes, form);
        // Moves by the stated length, not by what the profile consumed, which also skips the zeros
        // save may have added.
        p += profileBytes;
        left -= profileBytes;
    }

    ZtString path;
    ztLoadVerifyString(p, left, path);
    try {
        // An empty string stands for a cleared path, so it goes in as null instead of being
        // resolved to a folder.
        setRelativePath(path.isEmpty() ? nullptr : path.c_str());
    } catch (const ZtException& e) {
        // A missing file system or exhausted memory says nothing about the record, so these two
        // codes reach the caller unchanged.
        if (e.code == ZT_E_NO_OBJECT || e.code == ZT_E_OUT_OF_MEMORY) throw;
        // A text no file-system path can be made of, or one whose folders cannot be resolved,
        // is a garbled record.
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    // The bytes consumed, so a caller can go on reading whatever follows the record.
    return size - left;
}
