// ZtArchiveItemSet (id 37): a caller's selection of entries and folders of one archive tree. The
// user picks files and folders, the caller puts them into a set, and extraction works on the set:
// it counts it with getSummary and walks it with forEach. A set is itself a folder (it can be
// counted, indexed and iterated like one) and answers whether an entry is selected, directly or
// through a selected folder. Membership is by object identity; nothing is sorted or deduplicated.
#pragma once

#include "api/zt_item_collection.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

class ZtArchiveContext;

// The summary record that getSummary fills.
struct _ZT_ARCHIVE_ITEM_SET_SUM {
    u32 entryCount = 0;   // entries (not folders) counted
    u32 folderCount = 0;  // folders counted
    u64 totalSize = 0;    // sum of getSize of the counted entries
    u64 totalCompressSize = 0;
    u32 attributesOr = 0;   // OR of getAttributes of everything counted
    u32 attributesAnd = 0;  // AND of the same; 0 when nothing was counted
};

// Depth of the three walks: 0 the members only, 1 also the direct contents of member folders ...
inline constexpr u32 ZT_SET_DEPTH_ALL = 0xFFFFFFFFu;

// forEach's callback: 0 go on (and enter a folder), 4 cancel the walk, any other answer skips a
// folder's contents.
using ZtItemSetCallback = u32 (*)(ZtArchiveContext* context, ZtArchiveItem* item, void* userData);

class ZtArchiveItemSet : public ZtArchiveFolder {
public:
    // A folder entry (one that answers ZtArchiveFolderItem) joins the member folders, anything else
    // the member entries; the set takes a reference. Null: 104.
    virtual void addItem(ZtArchiveItem* item) = 0;
    // A folder entry joins the member folders; any other folder (an archive's root) is replaced by
    // its immediate children. Null: 104.
    virtual void addFolder(ZtArchiveFolder* folder) = 0;
    // True when `item` is a member, or lies within a member folder at most `depth` levels down.
    // Null: 104.
    virtual bool inSet(ZtArchiveItem* item, u32 depth) = 0;
    // Releases every member.
    virtual void clear() = 0;
    // Counts members and their contents down to `depth`; returns the deepest level counted (1 when
    // no folder was entered). Null record: 104.
    virtual u32 getSummary(_ZT_ARCHIVE_ITEM_SET_SUM* sum, u32 kindMask, u32 excludeMask,
                           u32 depth) = 0;
    // Calls `callback` for every member and, down to `depth`, their contents: depth-first, entries
    // before folders at each level, a folder's contents right after the folder. Returns 4 when the
    // callback cancelled, else 0. Null callback: 104.
    virtual u32 forEach(ZtArchiveContext* context, ZtItemSetCallback callback, void* userData,
                        u32 kindMask, u32 excludeMask, u32 depth) = 0;
};

// A new empty set. Out of memory: 101.
ZtPtr<ZtArchiveItemSet> ztCreateArchiveItemSet();
