// ItemOptions: the full implementation of ZtItemOptions (see api/zt_item_options.h for what the
// settings mean and who reads them). Writers and readers make one of their own at initialize; the
// update archive copies the options it is given per item into DelayItemOptions, which share one
// ItemOptions until an item changes a shared setting.
//
// The record (little-endian, version 2): version u8, authentication method u8, attribute mask
// u32, attribute add u32 (absent in version 1), content type u8, encryption method u16, key length
// u16, encryption flags u16, option flags u16, end-of-line mode u8, name conversion u8, overwrite
// u8, process mode u8, save actions u8, time mask u8, path storage u8, the 6-byte compression
// record, P u32 and the compression profile's P-byte record (P = 0 without a profile), relative
// path (u16 byte length, UTF-16 units). Recipients and signers are not recorded.
#pragma once

#include "api/zt_item_options.h"
#include "certificates/signature_list.h"
#include "core/zt_string.h"

class ItemOptions : public ZtObjectImpl<ZtItemOptions> {
public:
    static constexpr u8 kRecordVersion = 2;

    // New options holding one reference, after reset(type). 101 out of memory; 102 without the
    // process-wide file system.
    static ZtPtr<ItemOptions> create(ZT_ARCHIVE_TYPE type);
    // A copy of `source`: its settings through the setters, its profile and recipient store
    // shared (not copied), its signers in order. Null 104.
    static ZtPtr<ItemOptions> create(ZtItemOptions* source);

    // Use create: the object starts without a reference and without its defaults.
    ItemOptions() = default;

    ZtObject* getInterface(u32 id) override;

    u16 getAuthMethod() const override { return authMethod_; }
    void setAuthMethod(u16 method) override { authMethod_ = static_cast<u8>(method); }
    u32 getAttributeMask() const override { return attributeMask_; }
    void setAttributeMask(u32 mask) override { attributeMask_ = mask; }
    const ZtCompressMethod& getCompressMethod() const override { return compress_; }
    ZT_COMPRESS_METHOD getCompressMethodID(u16* level, u16* options) const override;
    void setCompressMethod(ZT_COMPRESS_METHOD method, u16 level, u16 options) override {
        compress_.setMethod(method, level, options);
    }
    void setCompressMethod(const ZtCompressMethod& method) override {
        compress_.setMethod(method.getMethodID(), method.getLevel(), method.getOptions());
    }
    ZtPtr<ZtCompressProfile> getCompressProfile() const override { return profile_; }
    void setCompressProfile(ZtCompressProfile* profile) override { profile_ = profile; }
    ZT_CONTENT_TYPE getContentType() const override { return ZT_CONTENT_TYPE(contentType_); }
    void setContentType(ZT_CONTENT_TYPE type) override;
    ZT_ENCRYPT_METHOD getEncryptMethod(u32* keyLength, u32* flags) const override;
    void setEncryptMethod(ZT_ENCRYPT_METHOD method, u32 keyLength, u32 flags) override;
    ZT_EOL getEOLMode() const override { return ZT_EOL(eolMode_); }
    void setEOLMode(ZT_EOL mode) override;
    ZT_NAME_CONVERT getNameConvert() const override { return ZT_NAME_CONVERT(nameConvert_); }
    void setNameConvert(ZT_NAME_CONVERT mode) override;
    u16 getOptionFlags() const override { return optionFlags_; }
    void setOptionFlags(u16 flags) override { optionFlags_ = flags; }
    ZT_OVERWRITE getOverwrite() const override { return ZT_OVERWRITE(overwrite_); }
    void setOverwrite(ZT_OVERWRITE mode) override;
    ZT_PROCESS_MODE getProcessMode() const override { return ZT_PROCESS_MODE(processMode_); }
    void setProcessMode(ZT_PROCESS_MODE mode) override;
    u16 getSaveActions() const override { return saveActions_; }
    void setSaveActions(u16 actions) override { saveActions_ = static_cast<u8>(actions); }
    u16 getTimeMask() const override { return timeMask_; }
    void setTimeMask(u16 mask) override { timeMask_ = static_cast<u8>(mask); }
    ZT_PATH_STORE getPathStorage() const override { return pathStorage_; }
    void setPathStorage(ZT_PATH_STORE storage) override;
    const wchar_t* getRelativePath() const override { return relativePath_.c_str(); }
    void setRelativePath(const wchar_t* path) override;
    ZtPtr<ZtCertificateStore> getRecipientList() const override { return recipients_; }
    void setRecipientList(ZtCertificateStore* store) override { recipients_ = store; }
    void addRecipient(ZtCertificate* certificate, u32 flags) override;
    void reset(ZT_ARCHIVE_TYPE type) override;
    u32 getAttributeAdd() const override { return attributeAdd_; }
    void setAttributeAdd(u32 add) override { attributeAdd_ = add; }

    u32 addSignature(ZtCertificate* certificate, u16 hashAlg, const u8* data, u32 length) override {
        return signers_.addSignature(certificate, hashAlg, data, length);
    }
    u32 getSignatureCount() override { return signers_.getSignatureCount(); }
    ZtPtr<ZtCertificate> getSignature(u32 index, u16* hashAlg, u16* flags) override {
        return signers_.getSignature(index, hashAlg, flags);
    }
    void removeSignature(u32 index) override { signers_.removeSignature(index); }
    void clearSignatureList() override { signers_.clearSignatureList(); }

    // Exactly what save writes: 38 bytes, the profile's record and 2 per UTF-16 unit of the
    // relative path.
    u32 sizeMax(u32 form) const override;
    // Drops the profile, the recipients and the signers, then reads what the record's version
    // holds (version 0 or above 2: nothing after the version byte). A record shorter than its
    // fields, a length beyond the bytes left, or a relative path that cannot be applied: 104;
    // the fields read before stay changed.
    u32 load(const void* record, u32 size, u32 form) override;
    u32 save(void* out, u32 size, u32 form) const override;

    // The compression method each archive type starts with: Deflate level 5 for ZIP and GZip,
    // BZip2 level 9 for BZip2, Store for every other type.
    static ZtCompressMethod defaultCompressMethod(ZT_ARCHIVE_TYPE type) noexcept;

private:
    void copyFrom(ZtItemOptions* source);

    u8 authMethod_ = 0;
    u32 attributeMask_ = 0xFFFFFFFF;
    u32 attributeAdd_ = 0;
    u8 contentType_ = ZT_CONTENT_AUTO;
    u16 encryptMethod_ = 0;
    u16 keyLength_ = 0;
    u16 encryptFlags_ = 0;
    u16 optionFlags_ = 3;
    u8 eolMode_ = 0;
    u8 nameConvert_ = 0;
    u8 overwrite_ = ZT_OVERWRITE_ASK;
    u8 processMode_ = 0;
    u8 saveActions_ = 0;
    u8 timeMask_ = 7;
    u8 pathStorage_ = 1;
    ZtCompressMethod compress_;
    ZtPtr<ZtCompressProfile> profile_;
    ZtString relativePath_;
    ZtPtr<ZtCertificateStore> recipients_;
    SignatureList signers_;
};
