// ArchiveIterator (class id 104): the unsorted walk over a collection (a folder, a folder entry,
// the archive's root or an item set), flat or depth-first with each folder before its contents.
// It reads the live collection by index, so entries added or removed during the walk shift the
// positions. It allocates nothing per entry: one sub-iterator per folder entered. A folder's
// walk of this class is taken over as a frame of this walk's own stack, so each step costs the
// same however deep the folder lies (a walk through nested sub-iterators would pass every step
// down the whole chain).
//
// kindMask: the kind bits (ZT_QUERY_FOLDERS, ZT_QUERY_FILES, ZT_QUERY_ALT_STREAMS; both of the
// first two when none is given) say which entries are returned, the other bits are include bits
// (an entry must have one of them); entries with an excludeMask bit are left out. A recursive walk
// enters every folder, returned or not.
#pragma once

#include <vector>

#include "api/zt_item_collection.h"
#include "api/zt_iterator.h"
#include "core/zt_obj_base.h"

class ArchiveIterator final : public ZtObjectImpl<ZtIterator> {
public:
    // Null collection: 104; out of memory: 101. The collection is not held: the caller keeps it
    // alive while iterating.
    static ZtPtr<ZtIterator> create(ZtItemCollection* collection, u32 kindMask, bool recurse,
                                    u32 excludeMask);

    ArchiveIterator(ZtItemCollection* collection, u32 kindMask, bool recurse,
                    u32 excludeMask) noexcept;

    // 26 and 104.
    ZtObject* getInterface(u32 id) override;
    void reset() override;
    bool hasNext() override;
    ZtArchiveItem* next() override;

private:
    ZtArchiveItem* step();
    bool passes(u32 flags) const noexcept;

    // A folder entered: read by index where its walk is one of this class, else through the
    // foreign walk it gave.
    struct Frame {
        ZtItemCollection* collection = nullptr;
        u32 index = 0;
        ZtPtr<ZtIterator> foreign;
    };

    ZtItemCollection* collection_;
    std::vector<Frame> frames_;
    ZtArchiveItem* lookAhead_ = nullptr;
    u32 kind_;
    bool recurse_;
    u32 include_;
    u32 exclude_;
    u32 index_ = 0;
};
