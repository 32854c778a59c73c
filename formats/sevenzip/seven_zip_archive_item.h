// SevenZipArchiveItem (class id 210): one item of a 7z archive or disk image as the 7-Zip module
// lists it (formats/sevenzip/seven_zip_extract_archive.h). Besides the base's fields it keeps the
// item's number in the module's list, its CRC-32, the module's method text and, for a symbolic
// link, the target once it is known (from the image's directory, or from the link's data when the
// reader meets it), which getStat then reports as the link name.
#pragma once

#include "core/compress_method.h"
#include "core/zt_date.h"
#include "core/zt_string.h"
#include "engine/base_archive_item.h"

class SevenZipArchiveItem final : public BaseArchiveItem {
public:
    // Out of memory: 101.
    static ZtPtr<SevenZipArchiveItem> create(u32 index);

    explicit SevenZipArchiveItem(u32 index) noexcept : index_(index) {}

    // 210 itself, else the base.
    ZtObject* getInterface(u32 id) override;
    u32 getCheckSum() override { return crc_; }
    ZT_COMPRESS_METHOD getCompressMethodID() override { return ZT_COMPRESS_END; }
    // The method text up to its first blank; "Store" without one.
    const wchar_t* getCompressMethodName(ZtString& out, u32 reserved) override;
    // For an encrypted item, the method text after its first blank is appended ("7zAES" ...).
    const wchar_t* getEncryptMethodName(ZtString& out, u32 reserved) override;
    // 4 the creation date, 1 the access date, else the modification date.
    ZtDate getDate(ZT_DATE_TYPE type) override;
    void setDate(const ZtDate& date, ZT_DATE_TYPE type) override;
    u32 getUsageMask() override { return kUsageMask | extraUsage_; }
    // The base's record, with the access and creation dates when known and, for a symbolic link
    // whose target is known, the link name.
    void getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) override;

    u32 getIndex() const noexcept { return index_; }
    void setCheckSum(u32 crc) noexcept {
        crc_ = crc;
        extraUsage_ |= ZT_ITEM_USE_CHECKSUM;
    }
    void setMethodText(const wchar_t* text) { method_ = text ? text : L""; }
    const ZtString& getMethodText() const noexcept { return method_; }

    // Whether the Unix mode in the attributes makes the item a symbolic link.
    bool isSymbolicLink();
    bool hasLinkTarget() const noexcept { return hasLink_; }
    const ZtString& getLinkTarget() const noexcept { return link_; }
    void setLinkTarget(const wchar_t* target);

private:
    u32 crc_ = 0;
    u32 index_ = 0;
    ZtDate accessDate_;
    ZtDate createDate_;
    u32 extraUsage_ = 0;
    ZtString method_;
    ZtString link_;
    bool hasLink_ = false;
};
