// LinkableArchiveItem: a BaseArchiveItem that may be a symbolic or hard link, the base of the Tar
// and ZIP entries. It joins the entry with its ZtSHLink face (answered for id 51) and resolves the
// target inside the tree; the format says whether the entry is a link and what its target text is
// (isLink, getLinkInfo). An entry that is a link also carries item flag ZT_ITEM_LINK; resolution
// asks getLinkInfo and does not test the flag.
#pragma once

#include "engine/base_archive_item.h"
#include "engine/sh_link.h"

class LinkableArchiveItem : public BaseArchiveItem, public SHLink {
public:
    // One count and one interface table serve both faces.
    u32 addRef() override { return BaseArchiveItem::addRef(); }
    u32 release() override { return BaseArchiveItem::release(); }
    // 51 the link face, then as BaseArchiveItem.
    ZtObject* getInterface(u32 id) override;

    // The entry the link names (a tied hard link: through the entry it is tied to). With
    // allowInside 0, null when that entry is a folder that holds this link (or lies below it).
    ZtArchiveItem* getLinkedItem(u32 allowInside) override;

    // A hard link's entry as the tree's names found it when the tree was taken over for edits
    // (engine/copy_link.h), null when they found none. Edits rename entries in place, so that
    // the names no longer find it afterwards, or find another; `isTied` is false while no one
    // tied the link.
    void tie(ZtArchiveItem* entry);
    bool isTied() const noexcept { return tied_ != nullptr; }
    ZtArchiveItem* tied() noexcept { return tied_ == self() ? nullptr : tied_; }

    LinkableArchiveItem() = default;
    LinkableArchiveItem(const LinkableArchiveItem&) = delete;
    LinkableArchiveItem& operator=(const LinkableArchiveItem&) = delete;
    ~LinkableArchiveItem() override;

private:
    ZtArchiveItem* self() noexcept { return this; }
    // The tied entry, counted; the entry itself (not counted) when tied to none: one pointer
    // for both, since every entry of a tree carries it.
    ZtArchiveItem* tied_ = nullptr;
};
