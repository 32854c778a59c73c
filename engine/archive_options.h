// ArchiveOptions: the one implementation of the archive options interfaces (see
// api/zt_archive_options.h for what they hold and who reads them). Writers check for its class id
// 105 before they take options; the factories of compound archive types read the outer-archive
// comment directly on it.
//
// The record (little-endian, version 4): version u8, archive date u8, authentication method u8,
// extra data u8, file wipe u8, flags u32, format option u8, item limit u64, item size limit u64,
// segment size u64, temp path (u16 byte length, UTF-16 units), the central directory's 6-byte
// compression record, encryption method u16, key length u16, encryption flags u16, hash algorithm
// u16, time-stamp URL (a string like the temp path), thread limit u32, thread buffer size u32.
// Version 1 ends after the temp path, 2 after the hash algorithm, 3 after the URL; later versions
// read as 4. Signers, the self-extractor and the outer comment are not recorded.
#pragma once

#include "api/zt_archive_options.h"
#include "certificates/signature_list.h"
#include "core/zt_string.h"

class ArchiveOptions : public ZtObjectImpl<ZtArchiveOptions3> {
public:
    static constexpr u8 kRecordVersion = 4;

    // New options holding one reference, after reset(type). 101 out of memory; 102 without the
    // process-wide file system.
    static ZtPtr<ArchiveOptions> create(ZT_ARCHIVE_TYPE type);
    // A copy of `source`: every setting it can supply, its signers and self-extractor; the outer
    // comment starts empty. Null 104; an encryption setting the setters refuse 104.
    static ZtPtr<ArchiveOptions> create(ZtArchiveOptions* source);

    // Use create: the object starts without a reference and without its defaults.
    ArchiveOptions() : tempPath_(L".") {}

    ZtObject* getInterface(u32 id) override;

    ZT_ARCHIVE_DATE getArchiveDate() const override { return ZT_ARCHIVE_DATE(archiveDate_); }
    void setArchiveDate(ZT_ARCHIVE_DATE date) override { archiveDate_ = static_cast<u8>(date); }
    u16 getAuthMethod() const override { return authMethod_; }
    void setAuthMethod(u16 method) override { authMethod_ = static_cast<u8>(method); }
    u16 getExtraData() const override { return extraData_; }
    void setExtraData(u16 selection) override { extraData_ = static_cast<u8>(selection); }
    ZT_FILE_WIPE getFileWipe() const override { return ZT_FILE_WIPE(fileWipe_); }
    void setFileWipe(ZT_FILE_WIPE mode) override;
    u64 getItemLimit() const override { return itemLimit_; }
    void setItemLimit(u64 limit) override { itemLimit_ = limit; }
    u64 getItemSizeLimit() const override { return itemSizeLimit_; }
    void setItemSizeLimit(u64 limit) override { itemSizeLimit_ = limit; }
    ZtPtr<ZtSfxEngine> getSfxEngine() const override { return sfxEngine_; }
    ZtPtr<ZtSfxOptions> getSfxOptions() const override { return sfxOptions_; }
    void setSfxEngine(ZtSfxEngine* engine, ZtSfxOptions* options) override;
    u64 getSegmentSize() const override { return segmentSize_; }
    void setSegmentSize(u64 size) override { segmentSize_ = size; }
    const wchar_t* getTempPath() const override { return tempPath_.c_str(); }
    void setTempPath(const wchar_t* path) override;
    ZT_DISK_FMT getFormatOption() const override { return ZT_DISK_FMT(formatOption_); }
    void setFormatOption(ZT_DISK_FMT option) override {
        formatOption_ = option > 3 ? 0 : static_cast<u8>(option);
    }
    void reset(ZT_ARCHIVE_TYPE type) override;
    u32 getFlags() const override { return flags_; }
    void setFlags(u32 flags) override { flags_ = flags; }

    ZT_COMPRESS_METHOD getCompressMethodID(u16* level, u16* options) const override;
    void setCompressMethodID(ZT_COMPRESS_METHOD method, u16 level, u16 options) override {
        centralCompress_.setMethod(method, level, options);
    }
    ZT_ENCRYPT_METHOD getEncryptMethod(u32* keyLength, u32* flags) const override;
    void setEncryptMethod(ZT_ENCRYPT_METHOD method, u32 keyLength, u32 flags) override;
    ZT_HASH_ALG getHashAlg() const override { return ZT_HASH_ALG(hashAlg_); }
    void setHashAlg(ZT_HASH_ALG hashAlg) override;

    const wchar_t* getTimestampURL() override { return timestampURL_.c_str(); }
    void setTimestampURL(const wchar_t* url) override;

    u32 getThreadLimit() const override { return threadLimit_; }
    void setThreadLimit(u32 limit) override { threadLimit_ = clampThreadLimit(limit); }
    u32 getThreadBufferSize() const override { return threadBufferSize_; }
    void setThreadBufferSize(u32 bytes) override { threadBufferSize_ = clampThreadBuffer(bytes); }

    u32 addSignature(ZtCertificate* certificate, u16 hashAlg, const u8* data, u32 length) override {
        return signers_.addSignature(certificate, hashAlg, data, length);
    }
    u32 getSignatureCount() override { return signers_.getSignatureCount(); }
    ZtPtr<ZtCertificate> getSignature(u32 index, u16* hashAlg, u16* flags) override {
        return signers_.getSignature(index, hashAlg, flags);
    }
    void removeSignature(u32 index) override { signers_.removeSignature(index); }
    void clearSignatureList() override { signers_.clearSignatureList(); }

    // Exactly what save writes: 60 bytes and 2 per UTF-16 unit of the temp path and the URL.
    u32 sizeMax(u32 form) const override;
    // Clears the signers, then reads what the record's version holds; fields it lacks keep their
    // values. A record shorter than its fields, or a string longer than what is left: 104 (the
    // fields read before stay changed). Thread settings are held to their bounds.
    u32 load(const void* record, u32 size, u32 form) override;
    u32 save(void* out, u32 size, u32 form) const override;

    // The comment an outer writer of a compound archive type gets; not part of the interfaces.
    const wchar_t* getOuterComment() const { return outerComment_.c_str(); }
    void setOuterComment(const wchar_t* comment) { outerComment_ = comment ? comment : L""; }

    static u32 clampThreadLimit(u32 limit) noexcept {
        return limit == 0 ? ZT_THREAD_LIMIT_DEFAULT
                          : (limit > ZT_THREAD_LIMIT_MAX ? ZT_THREAD_LIMIT_MAX : limit);
    }
    static u32 clampThreadBuffer(u32 bytes) noexcept {
        return bytes == 0 ? ZT_THREAD_BUFFER_MIN
                          : (bytes > ZT_THREAD_BUFFER_MAX ? ZT_THREAD_BUFFER_MAX : bytes);
    }

private:
    void copyFrom(ZtArchiveOptions* source);

    u32 flags_ = 0x01;
    ZtString tempPath_;
    u8 archiveDate_ = 0;
    u8 authMethod_ = 0;
    u8 extraData_ = 5;
    u8 fileWipe_ = 0;
    u8 formatOption_ = 0;
    u64 itemLimit_ = 0xFFFFFFFF;
    u64 itemSizeLimit_ = ~0ull;
    u64 segmentSize_ = ~0ull;
    ZtPtr<ZtSfxEngine> sfxEngine_;
    ZtPtr<ZtSfxOptions> sfxOptions_;
    SignatureList signers_;
    ZtCompressMethod centralCompress_{ZT_COMPRESS_STORE};
    u16 encryptMethod_ = 0;
    u16 keyLength_ = 0;
    u16 encryptFlags_ = 0;
    u16 hashAlg_ = 1;
    // May carry a user name and password: wiped when freed, never put into any text.
    ZtSimpleSecureString timestampURL_;
    u32 threadLimit_ = ZT_THREAD_LIMIT_DEFAULT;
    u32 threadBufferSize_ = ZT_THREAD_BUFFER_DEFAULT;
    ZtString outerComment_;
};
