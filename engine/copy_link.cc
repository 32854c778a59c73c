#include "engine/copy_link.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <vector>

#include "core/text_convert.h"
#include "engine/linkable_archive_item.h"
#include "engine/sh_link.h"

namespace {

// The decoded data of an item, as writers ask a reader for it.
constexpr u32 kCopyLinkData = 0x4;
// The longest target a link's data may hold: a path the system can hold.
constexpr u32 kCopyLinkTargetLimit = PATH_MAX - 1;

u32 copyLinkType(const ZtStat& status) { return (status.getAttributes() >> 16) & S_IFMT; }

// `status`'s Unix mode given the file type `type`; a status without a Unix mode gets 0777 for a
// symbolic link, 0644 for a file.
void setCopyLinkType(ZtStat& status, u32 type) {
    u32 attributes = status.getAttributes();
    u32 mode = attributes >> 16;
    if (mode == 0) mode = type == S_IFLNK ? 0777u : 0644u;
    status.setAttributes(((type | (mode & 07777u)) << 16) | (attributes & 0xFFFFu));
}

// The target a symbolic link keeps as its data: read whole, and a path or nothing.
ZtString copyLinkTargetFromData(ZtArchiveContext* context, ZtExtractArchive* source,
                                ZtArchiveItem* item) {
    ZtPtr<ZtStream> data = source->extractStream(context, item, kCopyLinkData);
    if (!data) throw ZtException(ZT_E_LINK_NOT_FOUND);
    std::vector<char> bytes;
    char buffer[4096];
    for (;;) {
        const u32 got = data->read(buffer, sizeof buffer);
        if (got == 0) break;
        if (bytes.size() + got > kCopyLinkTargetLimit) throw ZtException(ZT_E_LINK_NOT_FOUND);
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    data->close();
    if (bytes.empty() || std::memchr(bytes.data(), 0, bytes.size()))
        throw ZtException(ZT_E_LINK_NOT_FOUND);
    return ZtString(bytes.data(), static_cast<u32>(bytes.size()), ZT_CP_FILESYSTEM);
}

// The entry at the end of the chain of hard links that starts with one to `path`, each target a
// path from the top of the source's own tree, whatever the caller's tree made of it. Symbolic
// links are followed only on the way to a folder: one at the end is the entry. Null when a
// target is missing or the chain is longer than the tree lets links run.
ZtArchiveItem* copyLinkHardEnd(ZtExtractArchive* source, const ZtString& path) {
    Links links;
    ZtArchiveItem* found = ztFindLinkedItem(links, source, path.c_str());
    while (found) {
        auto* link = ztGetInterface<ZtSHLink>(found, ZT_IID_SH_LINK);
        ZtString next;
        if (!link || link->getLinkInfo(next) != ZT_LINK_HARD || next.isEmpty()) return found;
        if (++links.count > ZT_LINK_MAX_CHAIN) return nullptr;
        found = ztFindLinkedItem(links, source, next.c_str());
    }
    return nullptr;
}

// The entry the hard link `item` to `path` stands for: the one it was tied to, else the end of
// its chain as the names find it now.
ZtArchiveItem* copyLinkHardEntry(ZtExtractArchive* source, ZtArchiveItem* item,
                                 const ZtString& path) {
    auto* linkable = dynamic_cast<LinkableArchiveItem*>(item);
    if (linkable && linkable->isTied()) return linkable->tied();
    return copyLinkHardEnd(source, path);
}

}  // namespace

void CopyLink::tie(ZtExtractArchive* source, ZtArchiveItem* item) {
    auto* linkable = dynamic_cast<LinkableArchiveItem*>(item);
    if (!source || !linkable || linkable->isLink() != ZT_LINK_HARD) return;
    ZtString target;
    if (linkable->getLinkInfo(target) != ZT_LINK_HARD || target.isEmpty()) return;
    linkable->tie(copyLinkHardEnd(source, target));
}

void CopyLink::read(ZtArchiveContext* context, ZtExtractArchive* source, ZtArchiveItem* item) {
    kind_ = ZT_LINK_NONE;
    target_ = ZtString();
    linked_.reset();
    linkedTarget_ = ZtString();
    if (!source || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (item->getFlags() & ZT_ITEM_FOLDER) return;
    ZtString target;
    u32 kind = ZT_LINK_NONE;
    if (auto* link = ztGetInterface<ZtSHLink>(item, ZT_IID_SH_LINK))
        kind = link->getLinkInfo(target);
    if (kind == ZT_LINK_HARD && !target.isEmpty()) {
        kind_ = ZT_LINK_HARD;
        target_ = target;
        ZtArchiveItem* found = copyLinkHardEntry(source, item, target_);
        if (!found || found == item || (found->getFlags() & ZT_ITEM_FOLDER)) return;
        linked_ = found;
        // A hard link to a symbolic link is that link once more, never the data of its target.
        CopyLink end;
        end.read(context, source, found);
        if (end.kind() == ZT_LINK_SYMBOLIC) linkedTarget_ = end.target();
        return;
    }
    if (kind == ZT_LINK_SYMBOLIC && !target.isEmpty()) {
        kind_ = ZT_LINK_SYMBOLIC;
        target_ = target;
        return;
    }
    ZtStat status;
    status.setUsageMask(ZtStat::USE_ATTRIBUTES | ZtStat::USE_LINK_NAME);
    item->getStat(status, 0, nullptr);
    if (copyLinkType(status) != S_IFLNK) return;
    kind_ = ZT_LINK_SYMBOLIC;
    if ((status.getUsageMask() & ZtStat::USE_LINK_NAME) && !status.getLinkName().isEmpty()) {
        target_ = status.getLinkName();
    } else {
        target_ = copyLinkTargetFromData(context, source, item);
    }
}

void CopyLink::describe(ZtStat& status) const {
    if (kind_ == ZT_LINK_NONE) return;
    setCopyLinkType(status, kind_ == ZT_LINK_SYMBOLIC ? S_IFLNK : S_IFREG);
    status.setLinkName(target_.c_str());
    status.setUsageMask(0, ZtStat::USE_LINK_COUNT | ZtStat::USE_DEVICE);
    status.setSize(0);
}

void CopyLink::describeLinked(ZtStat& status) const {
    if (kind_ != ZT_LINK_HARD || linkedTarget_.isEmpty()) throw ZtException(ZT_E_BAD_ARGUMENT);
    setCopyLinkType(status, S_IFLNK);
    status.setLinkName(linkedTarget_.c_str());
    status.setUsageMask(0, ZtStat::USE_LINK_COUNT | ZtStat::USE_DEVICE);
    status.setSize(0);
}

ZtPtr<ZtStream> CopyLink::linkedData(ZtArchiveContext* context, ZtExtractArchive* source,
                                     ZtStat& status) const {
    if (kind_ != ZT_LINK_HARD || !source) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!linked_) throw ZtException(ZT_E_LINK_NOT_FOUND);
    // A symbolic link's data is its target, no file's.
    if (!linkedTarget_.isEmpty()) throw ZtException(ZT_E_CANNOT_SAVE);
    setCopyLinkType(status, S_IFREG);
    status.setUsageMask(0, ZtStat::USE_LINK_NAME | ZtStat::USE_LINK_COUNT | ZtStat::USE_DEVICE);
    status.setSize(linked_->getSize());
    ZtPtr<ZtStream> data = source->extractStream(context, linked_.get(), kCopyLinkData);
    if (!data) throw ZtException(ZT_E_LINK_NOT_FOUND);
    return data;
}
