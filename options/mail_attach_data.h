// MailAttachData: the mail-attachment settings of the desktop option set
// (api/zt_mail_attach_data.h) and their XML form, the element `mail_attach`. The desktop set makes
// one on its first reset, reaches most values through its own option ids and saves the record
// inside its document.
#pragma once

#include "api/zt_mail_attach_data.h"
#include "core/xml_document.h"
#include "core/zt_string.h"

class MailAttachData : public ZtObjectImpl<ZtMailAttachData2> {
public:
    static constexpr u32 kDefaultFlags = 0xE084F;
    // The default flags of a product with strong encryption (product flag 0x04).
    static constexpr u32 kStrongFlags = 0xE08DF;
    static constexpr u64 kProductStrongEncryption = 0x04;
    static constexpr const wchar_t* kDefaultSkipPattern = L"*.zip;*.gif;*.jpeg;*.jpg;*.png";
    static constexpr const wchar_t* kDefaultName = L"Cindervox Attachments";
    static constexpr const wchar_t* kDefaultExtension = L"zip";

    static ZtPtr<MailAttachData> create(u32 productId, u64 productFlags);
    MailAttachData(u32 productId, u64 productFlags);

    // 2017, 2122 and 2116: the record.
    ZtObject* getInterface(u32 id) override;
    u32 getFlags() override { return flags_; }
    void setFlags(u32 set, u32 clear) override;
    void setFlags(u32 value) override;
    u64 getMinSize() override { return minSize_; }
    void setMinSize(u64 size) override;
    const wchar_t* getSkipPattern() override { return orNull(skipPattern_); }
    void setSkipPattern(const wchar_t* pattern) override;
    const wchar_t* getCompressPattern() override { return orNull(compressPattern_); }
    void setCompressPattern(const wchar_t* pattern) override;
    void reset() override;
    bool isDirty() override { return dirty_; }
    void setDirty(bool dirty) override { dirty_ = dirty; }
    const wchar_t* getFilter(ZT_MAIL_FILTER kind) override;
    void setFilter(ZT_MAIL_FILTER kind, const wchar_t* list) override;

    // The archive name and extension are stored as given (no list rules).
    const wchar_t* getName() const { return orNull(name_); }
    void setName(const wchar_t* name);
    const wchar_t* getExtension() const { return orNull(extension_); }
    void setExtension(const wchar_t* extension);

    // Resets, then reads the attributes present (a list attribute replaces its list as it stands,
    // one without value empties it); clears the dirty flag. Null element: 104.
    bool loadXML(ZtXMLElement* element, u32 flags);
    // Writes every attribute and clears the dirty flag. Null element: 104.
    void saveXML(ZtXMLElement* element, u32 flags);

    // `text` as a ';'-separated list without empty entries (null gives the empty list).
    static ZtString normalizeList(const wchar_t* text);

private:
    static const wchar_t* orNull(const ZtString& s) { return s.isEmpty() ? nullptr : s.c_str(); }

    ZtString name_;
    ZtString extension_;
    bool dirty_ = false;
    u32 flags_ = kDefaultFlags;
    u64 minSize_ = 0;
    ZtString skipPattern_;
    ZtString compressPattern_;
    ZtString skipDomains_;
    ZtString compressDomains_;
    u32 productId_;
    u64 productFlags_;
};
