// DelayArchiveItem (class id 133): an entry that the update archive added or changed. It holds the
// status the entry will have, the item options it will be written with (kept compactly as
// DelayItemOptions), a data link saying where its data will come from (an entry of another
// archive, a file, or an entry of a named archive) and, for an entry that replaced one of the
// source, the link to that original data. Nothing is read or compressed before the archive is
// saved; until then every ZtArchiveItem question is answered from the status and the options.
//
// Its signer list (ZtSignatureList, id 44) is the options' signers, preceded by the signatures a
// ZIP source entry already carries when the option flags count them (0x0800).
//
// The update archive (archive/delay_archive.h) makes, edits and saves these entries.
#pragma once

#include "api/zt_archive_item.h"
#include "api/zt_data_link.h"
#include "api/zt_signature_list.h"
#include "core/zt_stat.h"
#include "engine/delay_item_options.h"

class ZtZipArchiveItem;

class DelayArchiveItem final : public ZtObjectImpl<ZtArchiveItemUpdate>, public ZtSignatureList {
public:
    // A new entry with a copy of `stat`, flags 0x02 (added), no links and default options.
    static ZtPtr<DelayArchiveItem> create(const ZtStat& stat);

    DelayArchiveItem() = default;

    // 3, 4 and 133 the entry; 44 its signer face (dynamic_cast the answer); 25 the options; 19,
    // 71, 124, 125, 126, 127 and 217 the data link's answer; anything else null.
    ZtObject* getInterface(u32 id) override;

    ZtArchiveRootFolder* getArchive() override;
    u32 getAttributes() override { return stat_.getAttributes(); }
    u32 getCheckSum() override { return 0; }
    const wchar_t* getComment() override;
    ZT_COMPRESS_METHOD getCompressMethodID() override;
    // The method's name, for Deflate and Deflate64 followed by a letter for the level: 9 "X",
    // 2 "F", 1 "S", any other "N".
    const wchar_t* getCompressMethodName(ZtString& out, u32 reserved) override;
    float getCompressRatio() override { return 0.0f; }
    // Nothing is compressed yet: the size.
    u64 getCompressSize() override { return stat_.getSize(); }
    ZtDate getDate(ZT_DATE_TYPE type) override;
    ZT_ENCRYPT_METHOD getEncryptMethod(u32* keyLength, u32* flags) override;
    const wchar_t* getEncryptMethodName(ZtString& out, u32 reserved) override;
    // The stored flags without 0xF00; for a file 0x100 compressed, 0x200 encrypted, 0x400 signed
    // and 0x800 text as the options say.
    u32 getFlags() override;
    bool getFullName(ZtString& out, ZtArchiveFolder* relativeTo, bool clear) override;
    const wchar_t* getName() override { return stat_.getName().c_str(); }
    ZtArchiveFolder* getParentFolder() override { return parent_; }
    u64 getSize() override { return stat_.getSize(); }
    // `st` becomes a copy of the status (its usage mask cleared first); ZT_STAT_FULL_NAME names
    // it by the full name.
    void getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) override;
    u64 getStreamOffset(u16) override { return ~u64(0); }
    u32 getStreamSegment(u16) override { return ~u32(0); }
    u32 getUsageMask() override;

    void setAttributes(u32 attributes) override { stat_.setAttributes(attributes); }
    void setCompressMethodID(ZT_COMPRESS_METHOD method) override;
    void setCompressSize(u64) override {}
    void setComment(const wchar_t* comment) override;
    void setDate(const ZtDate& date, ZT_DATE_TYPE type) override { stat_.setDate(date, type); }
    void setEncryptMethod(ZT_ENCRYPT_METHOD method, u32 keyLength, u32 flags) override;
    u32 setFlags(u32 value, u32 mask) override {
        flags_ = value | (flags_ & ~mask);
        return flags_;
    }
    void setName(const wchar_t* name) override { stat_.setName(name ? name : L""); }
    // Records `options` (null: 104). With a source entry behind the data link its encryption and
    // compression are kept unless the option flags ask for the options' own (0x1000, 0x2000);
    // with 0x4000 and 0x0800 and signing requested the signer lists are reconciled.
    void setOptions(ZtItemOptions* options) override;
    void setParentFolder(ZtArchiveFolder* folder) override { parent_ = folder; }
    void setSize(u64 size) override { stat_.setSize(size); }
    void setStat(const ZtStat& st, u16) override { stat_.copy(st); }
    void setStreamPosition(u64, u32, u16) override {}

    // The data link's type (ZT_DATA_LINK_...); 0 without a link.
    u32 getLinkType();
    ZtDataLink* getDataLink() const noexcept { return link_.get(); }
    ZtDataLink* getOriginalDataLink() const noexcept { return original_.get(); }
    // Replaces the data link; the original link stays.
    void setDataLink(ZtDataLink* link) { link_ = link; }
    // Sets both links.
    void setOriginalDataLink(ZtDataLink* link) {
        link_ = link;
        original_ = link;
    }
    // For an entry made from a file on disk: the options' compression profile picks the method
    // for that file, and the save actions may mark the file for deletion after the save.
    void setFileOptions(ZtItemOptions* options, const ZtStat& stat, u32 reserved);
    DelayItemOptions& options() noexcept { return options_; }
    const ZtStat& status() const noexcept { return stat_; }

    // ZtSignatureList.
    u32 addSignature(ZtCertificate* certificate, u16 hashAlg, const u8* data, u32 length) override;
    u32 getSignatureCount() override;
    ZtPtr<ZtCertificate> getSignature(u32 index, u16* hashAlg, u16* flags) override;
    void removeSignature(u32 index) override;
    void clearSignatureList() override;
    // The signatures of the ZIP source entry that count (0 when none do), and that entry.
    u32 getCurrentSignatureCount();
    ZtZipArchiveItem* getCurrentSignatureList();

private:
    // The entry of an opened archive behind the data link, or null.
    ZtArchiveItem* sourceEntry();
    // Whether the ZIP source entry is signed by `certificate` with `hashAlg`.
    static bool isSignedBy(ZtZipArchiveItem* entry, ZtCertificate* certificate, u16 hashAlg);

    ZtArchiveFolder* parent_ = nullptr;  // not counted
    ZtPtr<ZtDataLink> link_;
    ZtPtr<ZtDataLink> original_;
    ZtStat stat_;
    DelayItemOptions options_;
    u32 flags_ = ZT_ITEM_ADDED;
};

// The update entry behind an object that answers class id 133, or null.
inline DelayArchiveItem* ztDelayArchiveItemOf(ZtObject* object) noexcept {
    ZtObject* answer = object ? object->getInterface(ZT_CID_DELAY_ARCHIVE_ITEM) : nullptr;
    return answer ? static_cast<DelayArchiveItem*>(static_cast<ZtArchiveItemUpdate*>(answer))
                  : nullptr;
}
