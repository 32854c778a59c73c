// DelayItemOptions: the item options that an update item (DelayArchiveItem) records when it is
// added or changed. Keeping a full ItemOptions per item would cost one object per item, so it
// keeps the settings that differ from item to item (encryption, compression, signing request,
// option flags, save actions) in its own fields and shares one full ZtItemOptions among all the
// items given the same options; everything else is read from that shared object. A change to a
// shared setting first gives the item its own copy (copy on write). At save the update archive
// hands it to the writer as the item's ZtItemOptions.
//
// Every change of a setting held in the full options copies them first while they are shared, so
// a change to one item's options never shows in another item's or in the caller's object; the
// attribute and signer changes do nothing while the item has no full options at all.
//
// It lives inside its update item: addRef and release do nothing, and the item's destruction
// releases the shared options. It is never stored as a record (sizeMax, load and save throw 5).
#pragma once

#include "api/zt_item_options.h"

class DelayItemOptions : public ZtItemOptions {
public:
    // Deflate, no full options, shared: as after reset(0).
    DelayItemOptions();
    DelayItemOptions(const DelayItemOptions&) = delete;
    DelayItemOptions& operator=(const DelayItemOptions&) = delete;
    ~DelayItemOptions() override = default;

    u32 addRef() override { return 0; }
    u32 release() override { return 0; }
    ZtObject* getInterface(u32 id) override;

    // What an update item records of the options it is given: encryption, compression,
    // authentication method, option flags and save actions into the own fields; `options`
    // becomes the shared full options (a new reference; null leaves none). 104 when the
    // encryption setting is one these options refuse.
    void record(ZtItemOptions* options);
    // Whether the item still shares (or lacks) its full options.
    bool isShared() const noexcept { return state_ & kShared; }
    // The full options, shared or owned, or null; no reference added.
    ZtItemOptions* getFullOptions() const noexcept { return full_.get(); }

    u16 getAuthMethod() const override { return (state_ >> 4) & 3; }
    void setAuthMethod(u16 method) override;
    u32 getAttributeMask() const override { return full_ ? full_->getAttributeMask() : ~0u; }
    void setAttributeMask(u32 mask) override {
        if (full_) ownOptions().setAttributeMask(mask);
    }
    const ZtCompressMethod& getCompressMethod() const override { return compress_; }
    ZT_COMPRESS_METHOD getCompressMethodID(u16* level, u16* options) const override;
    void setCompressMethod(ZT_COMPRESS_METHOD method, u16 level, u16 options) override {
        compress_.setMethod(method, level, options);
    }
    void setCompressMethod(const ZtCompressMethod& method) override {
        compress_.setMethod(method.getMethodID(), method.getLevel(), method.getOptions());
    }
    ZtPtr<ZtCompressProfile> getCompressProfile() const override { return nullptr; }
    void setCompressProfile(ZtCompressProfile*) override {}
    ZT_CONTENT_TYPE getContentType() const override {
        return full_ ? full_->getContentType() : ZT_CONTENT_AUTO;
    }
    void setContentType(ZT_CONTENT_TYPE type) override;
    ZT_ENCRYPT_METHOD getEncryptMethod(u32* keyLength, u32* flags) const override;
    // The methods and key lengths of ItemOptions; a method with flags 0 stores flags 0x0001.
    void setEncryptMethod(ZT_ENCRYPT_METHOD method, u32 keyLength, u32 flags) override;
    ZT_EOL getEOLMode() const override { return full_ ? full_->getEOLMode() : ZT_EOL_NONE; }
    void setEOLMode(ZT_EOL mode) override;
    ZT_NAME_CONVERT getNameConvert() const override { return ZT_NAME_CONVERT(0); }
    void setNameConvert(ZT_NAME_CONVERT) override {}
    u16 getOptionFlags() const override { return optionFlags_; }
    void setOptionFlags(u16 flags) override { optionFlags_ = flags; }
    ZT_OVERWRITE getOverwrite() const override { return ZT_OVERWRITE_ALWAYS; }
    void setOverwrite(ZT_OVERWRITE) override {}
    ZT_PROCESS_MODE getProcessMode() const override { return ZT_PROCESS_ALL; }
    void setProcessMode(ZT_PROCESS_MODE) override {}
    u16 getSaveActions() const override { return (state_ >> 1) & 7; }
    void setSaveActions(u16 actions) override;
    u16 getTimeMask() const override { return 7; }
    void setTimeMask(u16) override {}
    ZT_PATH_STORE getPathStorage() const override { return 3; }
    void setPathStorage(ZT_PATH_STORE) override {}
    const wchar_t* getRelativePath() const override { return nullptr; }
    void setRelativePath(const wchar_t*) override {}
    ZtPtr<ZtCertificateStore> getRecipientList() const override {
        return full_ ? full_->getRecipientList() : nullptr;
    }
    void setRecipientList(ZtCertificateStore* store) override;
    void addRecipient(ZtCertificate* certificate, u32 flags) override;
    void reset(ZT_ARCHIVE_TYPE type) override;
    u32 getAttributeAdd() const override { return full_ ? full_->getAttributeAdd() : 0; }
    void setAttributeAdd(u32 add) override {
        if (full_) ownOptions().setAttributeAdd(add);
    }

    // Copy on write, marks the item for signing (authentication bit 0x2), then adds to the full
    // options' signers.
    u32 addSignature(ZtCertificate* certificate, u16 hashAlg, const u8* data, u32 length) override;
    u32 getSignatureCount() override { return full_ ? full_->getSignatureCount() : 0; }
    ZtPtr<ZtCertificate> getSignature(u32 index, u16* hashAlg, u16* flags) override;
    void removeSignature(u32 index) override {
        if (full_) ownOptions().removeSignature(index);
    }
    void clearSignatureList() override {
        if (full_) ownOptions().clearSignatureList();
    }

    u32 sizeMax(u32 form) const override;
    u32 load(const void* record, u32 size, u32 form) override;
    u32 save(void* out, u32 size, u32 form) const override;

private:
    static constexpr u8 kShared = 0x01;

    // Gives the item full options of its own (a copy of the shared ones, or the ZIP defaults)
    // before a shared setting changes.
    void modifyOptions();
    // The full options after copy on write; 102 when there are still none.
    ZtItemOptions& ownOptions();

    u8 state_ = kShared;  // 0x01 shared, 0x0E save actions, 0x30 authentication method
    u16 encryptMethod_ = 0;
    u16 keyLength_ = 0;
    u16 encryptFlags_ = 0;
    u16 optionFlags_ = 3;
    ZtCompressMethod compress_;
    ZtPtr<ZtItemOptions> full_;
};
