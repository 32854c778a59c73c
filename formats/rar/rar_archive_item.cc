/*
 * Holds what one RAR header said about an entry and answers the general item questions from it.
 * The known flags for size and checksum decide what the usage mask claims, and setLink turns RAR's
 * redirection kinds into the two link kinds that isLink and getLinkInfo report.
 */
#include "formats/rar/rar_archive_item.h"

#include "api/zt_sh_link.h"
#include "core/compress_method.h"

namespace {

constexpr u32 kRarUsageMask = 0x0017006B;
constexpr ZT_COMPRESS_METHOD kRarOwnMethod = static_cast<ZT_COMPRESS_METHOD>(255);

}  // namespace

ZtPtr<RarArchiveItem> RarArchiveItem::create() {
    return ZtPtr<RarArchiveItem>(ztNew<RarArchiveItem>());
}

ZtObject* RarArchiveItem::getInterface(u32 id) {
    if (id == ZT_CID_RAR_ARCHIVE_ITEM) return static_cast<ZtArchiveItemUpdate*>(this);
    return LinkableArchiveItem::getInterface(id);
}

ZT_COMPRESS_METHOD RarArchiveItem::getCompressMethodID() {
    // The method is a character code, so a stored entry's '0' (0x30) is not 0 and still answers
    // 255.
    return method_ != 0 ? kRarOwnMethod : ZT_COMPRESS_STORE;
}

const wchar_t* RarArchiveItem::getCompressMethodName(ZtString& out, u32) {
    out = L"RAR ";
    const char method = static_cast<char>(method_ & 0xFF);
    // Only printable ASCII is appended; with method 0 the name stays "RAR ".
    if (method >= 0x20 && method < 0x7F) out.append(&method, 1, 0);
    return out.c_str();
}

u32 RarArchiveItem::getUsageMask() {
    u32 mask = kRarUsageMask;
    if (!sizeKnown_) mask &= ~static_cast<u32>(ZtStat::USE_SIZE);
    if (!crcKnown_) mask &= ~ZT_ITEM_USE_CHECKSUM;
    return mask;
}

u32 RarArchiveItem::isLink() { return linkType_; }

u32 RarArchiveItem::getLinkInfo(ZtString& target) {
    // For an entry that is no link, the caller's target is left untouched.
    if (linkType_ != ZT_LINK_NONE) target = linkTarget_;
    return linkType_;
}

void RarArchiveItem::setLink(u32 redirType, const std::wstring& target) {
    switch (redirType) {
        case RAR_REDIR_UNIX_SYMLINK:
        case RAR_REDIR_WIN_SYMLINK:
        case RAR_REDIR_JUNCTION: linkType_ = ZT_LINK_SYMBOLIC; break;
        case RAR_REDIR_HARD_LINK:
        case RAR_REDIR_FILE_COPY: linkType_ = ZT_LINK_HARD; break;
        default: linkType_ = ZT_LINK_NONE; break;
    }
    // A link without a target names nothing: the entry stays what its attributes say.
    if (target.empty()) linkType_ = ZT_LINK_NONE;
    // Kept even when the kind is none; getLinkInfo then does not hand it out.
    linkTarget_ = target.c_str();
    setFlags(linkType_ != ZT_LINK_NONE ? ZT_ITEM_LINK : 0, ZT_ITEM_LINK);
}
