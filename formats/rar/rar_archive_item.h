// RarArchiveItem (class id 183): one entry of a RAR archive as the RAR reader lists it: the base's
// fields plus the header's flags, method, CRC-32 and comment, and, for the links format 5 stores
// (format 4 keeps a link's target as its data), the link's kind and target.
#pragma once

#include "engine/linkable_archive_item.h"
#include "formats/rar/rar_backend.h"

class RarArchiveItem final : public LinkableArchiveItem {
public:
    // Out of memory: 101.
    static ZtPtr<RarArchiveItem> create();

    // 183 with itself, then the base's answers.
    ZtObject* getInterface(u32 id) override;
    u32 getCheckSum() override { return crc_; }
    const wchar_t* getComment() override { return comment_.c_str(); }
    // 255 (a method of RAR's own) when the header names a method, else 0.
    ZT_COMPRESS_METHOD getCompressMethodID() override;
    // "RAR " and the method's character ("RAR 5"; "RAR 0" for a stored entry).
    const wchar_t* getCompressMethodName(ZtString& out, u32 reserved) override;
    // Name, attributes, modification date, size, comment, checksum, compressed size and position
    // (0x0017006B), less the size or the checksum when the header did not give them.
    u32 getUsageMask() override;
    void setComment(const wchar_t* comment) override { comment_ = comment ? comment : L""; }

    // The link face: symbolic for the symbolic-link, Windows-link and junction redirections, hard
    // for hard links and file copies (a copy of an entry extracted in the same run).
    u32 isLink() override;
    u32 getLinkInfo(ZtString& target) override;

    u32 getRarFlags() const noexcept { return rarFlags_; }
    void setRarFlags(u32 flags) noexcept { rarFlags_ = flags; }
    u32 getMethod() const noexcept { return method_; }
    void setMethod(u32 method) noexcept { method_ = method; }
    void setCheckSum(u32 crc, bool known) noexcept {
        crc_ = crc;
        crcKnown_ = known;
    }
    void setSizeKnown(bool known) noexcept { sizeKnown_ = known; }
    void setLink(u32 redirType, const std::wstring& target);

private:
    u32 rarFlags_ = 0;
    u32 method_ = 0;
    u32 crc_ = 0;
    bool crcKnown_ = false;
    bool sizeKnown_ = true;
    ZtString comment_;
    u32 linkType_ = 0;  // ZT_LINK_...
    ZtString linkTarget_;
};
