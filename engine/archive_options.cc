#include "engine/archive_options.h"

#include "core/zt_exception.h"
#include "engine/option_rules.h"
#include "fs/file_system.h"

namespace {

FileSystem& fileSystem() {
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    return *g_pFileSystem;
}

// The system temporary folder.
ZtString systemTempFolder() {
    ZtString folder;
    fileSystem().getTempPath(folder);
    return folder;
}

// A path whose text the file system cannot take (it would collide with another name) is no folder.
bool isExistingFolder(const wchar_t* path) {
    try {
        return fileSystem().isFolder(path);
    } catch (const ZtException& e) {
        if (e.code == ZT_E_NO_OBJECT || e.code == ZT_E_OUT_OF_MEMORY) throw;
        return false;
    }
}

}  // namespace

ZtPtr<ZtArchiveOptions3> ztCreateArchiveOptions(ZT_ARCHIVE_TYPE type) {
    return ArchiveOptions::create(type);
}

ZtPtr<ArchiveOptions> ArchiveOptions::create(ZT_ARCHIVE_TYPE type) {
    ZtPtr<ArchiveOptions> options(ztNew<ArchiveOptions>());
    options->reset(type);
    return options;
}

ZtPtr<ArchiveOptions> ArchiveOptions::create(ZtArchiveOptions* source) {
    if (!source) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ArchiveOptions> options(ztNew<ArchiveOptions>());
    options->copyFrom(source);
    return options;
}

void ArchiveOptions::copyFrom(ZtArchiveOptions* source) {
    setArchiveDate(source->getArchiveDate());
    setAuthMethod(source->getAuthMethod());
    setExtraData(source->getExtraData());
    setFlags(source->getFlags());
    // Taken as the source reports them, without the setters' checks.
    fileWipe_ = static_cast<u8>(source->getFileWipe());
    formatOption_ = static_cast<u8>(source->getFormatOption());
    itemLimit_ = source->getItemLimit();
    itemSizeLimit_ = source->getItemSizeLimit();
    segmentSize_ = source->getSegmentSize();
    setSfxEngine(source->getSfxEngine().get(), source->getSfxOptions().get());
    tempPath_ = source->getTempPath();

    signers_.clearSignatureList();
    for (u32 i = 0, n = source->getSignatureCount(); i < n; ++i) {
        u16 hashAlg = 0;
        ZtPtr<ZtCertificate> certificate = source->getSignature(i, &hashAlg, nullptr);
        signers_.addSignature(certificate.get(), hashAlg, nullptr, 0);
    }

    if (auto* cd = ztGetInterface<ZtArchiveOptionsCD>(source, ZT_IID_ARCHIVE_OPTIONS_CD)) {
        u16 level = 0, options = 0;
        ZT_COMPRESS_METHOD method = cd->getCompressMethodID(&level, &options);
        setCompressMethodID(method, level, options);
        u32 keyLength = 0, flags = 0;
        ZT_ENCRYPT_METHOD encrypt = cd->getEncryptMethod(&keyLength, &flags);
        setEncryptMethod(encrypt, keyLength, flags);
        hashAlg_ = static_cast<u16>(cd->getHashAlg());
    }
    if (auto* two = ztGetInterface<ZtArchiveOptions2>(source, ZT_IID_ARCHIVE_OPTIONS2))
        setTimestampURL(two->getTimestampURL());
    if (auto* three = ztGetInterface<ZtArchiveOptions3>(source, ZT_IID_ARCHIVE_OPTIONS3)) {
        setThreadLimit(three->getThreadLimit());
        setThreadBufferSize(three->getThreadBufferSize());
    }
}

ZtObject* ArchiveOptions::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ARCHIVE_OPTIONS:
        case ZT_IID_ARCHIVE_OPTIONS_CD:
        case ZT_IID_ARCHIVE_OPTIONS2:
        case ZT_IID_ARCHIVE_OPTIONS3:
        case ZT_CID_ARCHIVE_OPTIONS:
        // The record and signer faces are parts of this object: callers dynamic_cast the answer.
        case ZT_IID_PERSIST_MEMORY:
        case ZT_IID_SIGNATURE_LIST: return static_cast<ZtArchiveOptions3*>(this);
        default: return nullptr;
    }
}

void ArchiveOptions::setFileWipe(ZT_FILE_WIPE mode) {
    if (static_cast<u32>(mode) > 3) throw ZtException(ZT_E_BAD_ARGUMENT);
    fileWipe_ = static_cast<u8>(mode);
}

void ArchiveOptions::setSfxEngine(ZtSfxEngine* engine, ZtSfxOptions* options) {
    // The new references are taken before the old ones go, so passing the held objects is safe.
    ZtPtr<ZtSfxEngine> newEngine(engine);
    ZtPtr<ZtSfxOptions> newOptions(options);
    sfxEngine_ = std::move(newEngine);
    sfxOptions_ = std::move(newOptions);
}

void ArchiveOptions::setTempPath(const wchar_t* path) {
    if (path && isExistingFolder(path)) {
        tempPath_ = ZtString(path);
    } else {
        tempPath_ = systemTempFolder();
    }
}

void ArchiveOptions::reset(ZT_ARCHIVE_TYPE) {
    flags_ = 0x01;
    tempPath_ = systemTempFolder();
    archiveDate_ = 0;
    authMethod_ = 0;
    extraData_ = 5;
    fileWipe_ = 0;
    formatOption_ = 0;
    itemLimit_ = 0xFFFFFFFF;
    itemSizeLimit_ = ~0ull;
    segmentSize_ = ~0ull;
    signers_.clearSignatureList();
    centralCompress_.setMethod(ZT_COMPRESS_STORE, 0, 0);
    encryptMethod_ = 0;
    keyLength_ = 0;
    encryptFlags_ = 0;
    hashAlg_ = 1;
    timestampURL_.truncate(0);
    threadLimit_ = ZT_THREAD_LIMIT_DEFAULT;
    threadBufferSize_ = ZT_THREAD_BUFFER_DEFAULT;
}

ZT_COMPRESS_METHOD ArchiveOptions::getCompressMethodID(u16* level, u16* options) const {
    if (level) *level = centralCompress_.getLevel();
    if (options) *options = centralCompress_.getOptions();
    return centralCompress_.getMethodID();
}

ZT_ENCRYPT_METHOD ArchiveOptions::getEncryptMethod(u32* keyLength, u32* flags) const {
    if (keyLength) *keyLength = keyLength_;
    if (flags) *flags = encryptFlags_;
    return ZT_ENCRYPT_METHOD(encryptMethod_);
}

void ArchiveOptions::setEncryptMethod(ZT_ENCRYPT_METHOD method, u32 keyLength, u32 flags) {
    std::optional<u16> bits = ztOptionKeyLength(EncryptRules::Archive, method, keyLength);
    if (!bits) throw ZtException(ZT_E_BAD_ARGUMENT);
    encryptMethod_ = static_cast<u16>(method);
    keyLength_ = *bits;
    encryptFlags_ = static_cast<u16>(method != 0 && flags == 0 ? 0x0101 : flags);
}

void ArchiveOptions::setHashAlg(ZT_HASH_ALG hashAlg) {
    if (!ztOptionHashAccepted(hashAlg)) throw ZtException(ZT_E_BAD_ARGUMENT);
    hashAlg_ = static_cast<u16>(hashAlg);
}

void ArchiveOptions::setTimestampURL(const wchar_t* url) {
    // Rewritten in place: the secure string wipes any block it gives up.
    if (timestampURL_.c_str() == url) return;
    timestampURL_.truncate(0);
    if (url) timestampURL_.append(url);
}

// ---- Record -------------------------------------------------------------------------------------

u32 ArchiveOptions::sizeMax(u32) const {
    // 56 fixed bytes beside the two strings, which count their own length fields.
    return 56 + ztPersistStringSize(tempPath_) + ztPersistStringSize(timestampURL_);
}

u32 ArchiveOptions::save(void* out, u32 size, u32 form) const {
    const u32 total = sizeMax(form);
    ztPersistCheckSave(out, size, total);
    u8* p = static_cast<u8*>(out);
    u32 left = size;
    p = ztSaveBYTE(p, left, kRecordVersion);
    p = ztSaveBYTE(p, left, archiveDate_);
    p = ztSaveBYTE(p, left, authMethod_);
    p = ztSaveBYTE(p, left, extraData_);
    p = ztSaveBYTE(p, left, fileWipe_);
    p = ztSaveUINT32(p, left, flags_);
    p = ztSaveBYTE(p, left, formatOption_);
    p = ztSaveUINT64(p, left, itemLimit_);
    p = ztSaveUINT64(p, left, itemSizeLimit_);
    p = ztSaveUINT64(p, left, segmentSize_);
    p = ztSaveString(p, left, tempPath_);
    u32 written = centralCompress_.save(p, left, form);
    p += written;
    left -= written;
    p = ztSaveUINT16(p, left, encryptMethod_);
    p = ztSaveUINT16(p, left, keyLength_);
    p = ztSaveUINT16(p, left, encryptFlags_);
    p = ztSaveUINT16(p, left, hashAlg_);
    p = ztSaveString(p, left, timestampURL_);
    p = ztSaveUINT32(p, left, threadLimit_);
    ztSaveUINT32(p, left, threadBufferSize_);
    return size - left;
}

u32 ArchiveOptions::load(const void* record, u32 size, u32 form) {
    ztPersistCheckLoad(record, size);
    signers_.clearSignatureList();
    const u8* p = static_cast<const u8*>(record);
    u32 left = size;
    u8 version = 0;
    p = ztLoadVerifyBYTE(p, left, version);
    if (version == 0) return size - left;

    p = ztLoadVerifyBYTE(p, left, archiveDate_);
    p = ztLoadVerifyBYTE(p, left, authMethod_);
    p = ztLoadVerifyBYTE(p, left, extraData_);
    p = ztLoadVerifyBYTE(p, left, fileWipe_);
    p = ztLoadVerifyUINT32(p, left, flags_);
    p = ztLoadVerifyBYTE(p, left, formatOption_);
    p = ztLoadVerifyUINT64(p, left, itemLimit_);
    p = ztLoadVerifyUINT64(p, left, itemSizeLimit_);
    p = ztLoadVerifyUINT64(p, left, segmentSize_);
    ZtString text;
    p = ztLoadVerifyString(p, left, text);
    // A folder that no longer exists gives the system temporary folder.
    setTempPath(text.c_str());
    if (version < 2) return size - left;

    // The compression record reports a missing record as 102; here it is a record cut short.
    if (left < centralCompress_.sizeMax(form)) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 used = centralCompress_.load(p, left, form);
    p += used;
    left -= used;
    p = ztLoadVerifyUINT16(p, left, encryptMethod_);
    p = ztLoadVerifyUINT16(p, left, keyLength_);
    p = ztLoadVerifyUINT16(p, left, encryptFlags_);
    p = ztLoadVerifyUINT16(p, left, hashAlg_);
    if (version < 3) return size - left;

    ZtSimpleSecureString url;
    p = ztLoadVerifyString(p, left, url);
    setTimestampURL(url.c_str());
    if (version < 4) return size - left;

    u32 threads = 0, bufferSize = 0;
    p = ztLoadVerifyUINT32(p, left, threads);
    ztLoadVerifyUINT32(p, left, bufferSize);
    // A record could hold 0 or any size: the bounds that the setters keep hold here too, so no
    // stored value reaches the writer's thread count or buffer allocations unchecked.
    threadLimit_ = clampThreadLimit(threads);
    threadBufferSize_ = clampThreadBuffer(bufferSize);
    return size - left;
}

// ---- Display form of the time-stamp URL ---------------------------------------------------------

ZtString ztMaskTimestampURL(const wchar_t* url) {
    if (!url) return ZtString();
    // The credentials stand after "scheme://" (or at the start without a scheme) and before an
    // '@'. Everything up to the last '@' is masked: a password typed with '/', '?' or '#' in it
    // stays hidden too, at the price of hiding a path that holds an '@'.
    u32 start = 0;
    u32 separator = ZtString::indexOf(url, L"://");
    if (separator != ZT_ALL && separator > 0) {
        bool scheme = true;
        for (u32 i = 0; i < separator; ++i) {
            wchar_t c = url[i];
            bool ascii = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                         (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
            if (!ascii) scheme = false;
        }
        if (scheme) start = separator + 3;
    }
    u32 at = ZtString::lastIndexOf(url, L'@', start);
    if (at == ZT_ALL) return ZtString(url);
    ZtString masked(url, start);
    masked.append(L"***");
    masked.append(url + at);
    return masked;
}
