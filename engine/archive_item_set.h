// ArchiveItemSet: the engine's item set (see api/zt_archive_item_set.h). Member entries and member
// folders are kept in two lists in the order they were added, one reference each; the walks into
// member folders use the folders' own iterators (sub-folders and entries in name order).
#pragma once

#include <vector>

#include "api/zt_archive_item_set.h"
#include "core/zt_obj_base.h"

class ArchiveItemSet final : public ZtObjectImpl<ZtArchiveItemSet> {
public:
    // Out of memory: 101.
    static ZtPtr<ArchiveItemSet> create();

    ~ArchiveItemSet() override;

    // 37 and 1.
    ZtObject* getInterface(u32 id) override;

    // Sort 0: ArchiveIterator over the set, other sorts ArchiveSortIterator; a kind mask of 0 is
    // passed on (the iterator then takes folders and entries).
    ZtPtr<ZtIterator> itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                   u32 excludeMask) override;
    u32 itemCount(u32 kindMask, bool recurse) override;
    ZtArchiveItem* getItem(u32 index, u32 kindMask) override;
    // A name, not a path: the first member folder (ZT_QUERY_FOLDERS) or entry (ZT_QUERY_FILES)
    // whose own name equals it exactly.
    ZtArchiveItem* findItem(const wchar_t* name, u32 flags) override;

    void addItem(ZtArchiveItem* item) override;
    void addFolder(ZtArchiveFolder* folder) override;
    bool inSet(ZtArchiveItem* item, u32 depth) override;
    void clear() override;
    u32 getSummary(_ZT_ARCHIVE_ITEM_SET_SUM* sum, u32 kindMask, u32 excludeMask,
                   u32 depth) override;
    u32 forEach(ZtArchiveContext* context, ZtItemSetCallback callback, void* userData, u32 kindMask,
                u32 excludeMask, u32 depth) override;

private:
    std::vector<ZtPtr<ZtArchiveItem>> entries_;
    std::vector<ZtPtr<ZtArchiveFolderItem>> folders_;
};
