// CopyLink: a link among the items a writer copies out of another archive (CreateArchive's
// addExistingItem), read from its source before anything of the copy is written. A symbolic
// link's target comes from the entry's link face (tar, ZIP's Unix field, RAR 5), from its status
// (a disk image's Rock Ridge entry) or, where the format keeps the target as the link's data (7z,
// RAR 4, a ZIP entry without a Unix field), from that data, read checked as extraction reads it.
// A hard link names an entry of the same source by its path from the top, whose data the link
// stands for: its own stored data is empty (tar) or none at all (RAR 5). It stands for the entry
// at the end of its chain of hard links, found in the source, whatever the copy makes of that
// entry's name; where that entry is a symbolic link, the hard link is that symbolic link too.
// A source taken over for edits (the update archive shares its entries and renames them in
// place) has each hard link tied to that entry first (`tie`), while the names are the ones the
// source was read with: from then on the link stands for that entry, whatever it or any other
// entry is renamed to, and never for an entry a rename gave the name it names.
//
// A writer that keeps a kind of link writes it from the status `describe` makes, without data; a
// writer that keeps no hard links writes the linked entry's data in full (`linkedData`), or, for
// a hard link to a symbolic link, that symbolic link (`describeLinked`); one that keeps no
// symbolic links refuses the copy of either. Never is a link's own empty data written as a file.
#pragma once

#include "api/zt_extract_archive.h"
#include "api/zt_sh_link.h"

class CopyLink {
public:
    // What `item` of `source` is. A symbolic link whose target the format keeps as its data has
    // that data read (through `source`, so a writer's checked source checks it): its failure
    // throws the item's code, and data that is no path (empty, PATH_MAX bytes or more, holding a
    // 0 byte) 1007.
    void read(ZtArchiveContext* context, ZtExtractArchive* source, ZtArchiveItem* item);

    // Ties `item` of `source`, when it is a hard link, to the entry at the end of its chain of
    // hard links as the source's names find it now (or to none, where they find none), for
    // every later `read`. Anything else is left as it is.
    static void tie(ZtExtractArchive* source, ZtArchiveItem* item);

    // ZT_LINK_NONE, ZT_LINK_SYMBOLIC or ZT_LINK_HARD.
    u32 kind() const noexcept { return kind_; }
    // A symbolic link's target; a hard link's path of the entry it names, from the top.
    const ZtString& target() const noexcept { return target_; }
    // The entry of the source a hard link stands for (the end of its chain of hard links: a
    // regular file or a symbolic link), or null when the source holds none by its path.
    ZtArchiveItem* linked() const noexcept { return linked_.get(); }
    // The target of the symbolic link a hard link stands for; empty when it stands for a file.
    const ZtString& linkedTarget() const noexcept { return linkedTarget_; }

    // `status` made the link's own, for a writer that keeps links of its kind: a symbolic link's
    // Unix type, a hard link a regular file; the target as the link name; no data (size 0).
    void describe(ZtStat& status) const;
    // For a writer that keeps no hard links, of a hard link to a symbolic link: `status` made
    // that symbolic link (its Unix type, its target as the link name, no data).
    void describeLinked(ZtStat& status) const;
    // For a writer that keeps no hard links: `status` made a regular file of the linked entry's
    // size, without link name, and that entry's decoded data (through `source`). A hard link
    // whose entry the source lacks: 1007; one to a symbolic link: 1008.
    ZtPtr<ZtStream> linkedData(ZtArchiveContext* context, ZtExtractArchive* source,
                               ZtStat& status) const;

private:
    u32 kind_ = ZT_LINK_NONE;
    ZtString target_;
    ZtPtr<ZtArchiveItem> linked_;
    ZtString linkedTarget_;
};
