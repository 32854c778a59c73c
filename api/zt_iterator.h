// ZtIterator (id 26): the walk over the entries of a collection (a folder, the archive's root, an
// item set), made by ZtItemCollection::itemIterator. ZT_ITEM_SORT chooses the order: 0 walks the
// live collection in its own order (sub-folders by name, then the other entries by name), any key
// of the table below takes a sorted snapshot of the same walk.
//
// Entries returned by next are borrowed (see zt_archive_item.h for the lifetime rule). A sorted
// iterator holds nothing but raw pointers: the collection and its entries must outlive it.
#pragma once

#include "core/zt_obj_base.h"
#include "core/zt_types.h"

class ZtArchiveItem;

// The low bits choose the key; ZT_SORT_FULL_PATH, ZT_SORT_LOCALE and ZT_SORT_IGNORE_CASE change
// it where the table has the combination (name, extension, comment, full path), and
// ZT_SORT_DESCENDING reverses any order. A value outside the table keeps the walk order.
enum ZT_ITEM_SORT : u32 {
    ZT_SORT_NONE = 0,
    ZT_SORT_NAME = 1,
    ZT_SORT_EXTENSION = 2,
    ZT_SORT_SIZE = 3,
    ZT_SORT_MODIFY_DATE = 4,
    ZT_SORT_COMPRESS_SIZE = 5,
    ZT_SORT_COMPRESS_RATIO = 6,
    ZT_SORT_COMPRESS_METHOD = 7,
    ZT_SORT_CHECKSUM = 8,
    ZT_SORT_COMMENT = 9,
    ZT_SORT_POSITION = 10,
    ZT_SORT_FULL_PATH = 0x1000,
    ZT_SORT_LOCALE = 0x2000,  // wcscoll under the current locale
    ZT_SORT_IGNORE_CASE = 0x4000,
    ZT_SORT_DESCENDING = 0x8000,
};

constexpr ZT_ITEM_SORT operator|(ZT_ITEM_SORT a, ZT_ITEM_SORT b) noexcept {
    return static_cast<ZT_ITEM_SORT>(static_cast<u32>(a) | static_cast<u32>(b));
}

class ZtIterator : public ZtObject {
public:
    // Starts the walk over.
    virtual void reset() = 0;
    // True when next will return an entry; calling it repeatedly skips nothing.
    virtual bool hasNext() = 0;
    // The next entry (borrowed), or null once the walk is over (and on every later call).
    virtual ZtArchiveItem* next() = 0;
};
