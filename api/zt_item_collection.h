// The collection interfaces of the archive's in-memory directory, a tree of folders with '/'
// separated paths kept sorted by name:
//   ZtItemCollection (id 64)   anything whose entries can be counted, indexed, found and walked;
//   ZtArchiveFolder (id 1)     a folder of the tree (also an item set, an archive's root);
//   ZtArchiveRootFolder (id 6) the archive itself: readers, writers and the update archive;
//   ZtArchiveFolderItem (id 2) a folder entry, an item and a folder at once.
// The engine's implementation is engine/archive_folder.h (one folder's contents),
// engine/archive_folder_item.h (folder entries) and engine/archive_root_folder.h (the tree's top).
//
// Entries returned by getItem and findItem are borrowed; see zt_archive_item.h for the lifetime
// rule of every tree pointer.
#pragma once

#include "api/zt_archive_item.h"
#include "api/zt_iterator.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

class ZtArchiveOptions;
class ZtItemOptions;
class ZtSession;
struct ZtStat;
enum ZT_ARCHIVE_TYPE : u32;

// ---- Query masks of itemIterator, itemCount, getItem and findItem
// --------------------------------- The kind bits coincide with the item flags of the same meaning.
inline constexpr u32 ZT_QUERY_FOLDERS = 0x10;  // folder entries
inline constexpr u32 ZT_QUERY_FILES = 0x80;    // other entries (files, links)
inline constexpr u32 ZT_QUERY_ALL = 0x90;
// findItem: the last component may name an alternate stream; itemIterator: descend into the
// entries' alternate-stream collections.
inline constexpr u32 ZT_QUERY_ALT_STREAMS = 0x80000;
inline constexpr u32 ZT_QUERY_KIND_MASK = 0x80090;
// findItem: do not follow symbolic links to folders while walking the path.
inline constexpr u32 ZT_QUERY_NO_LINKS = 0x8000000;

// ---- Add flags of the tree's insertion (ArchiveFolder::addItem, the writers' addItemEx)
// ----------
inline constexpr u32 ZT_ADD_APPEND = 0x01;      // place last without searching (order of arrival)
inline constexpr u32 ZT_ADD_RENAME = 0x02;      // on a clash make the name unique ("x(1).txt")
inline constexpr u32 ZT_ADD_REPLACE = 0x04;     // replace an entry of the same name and kind
inline constexpr u32 ZT_ADD_AS_IS = 0x08;       // no check against an entry of the other kind
inline constexpr u32 ZT_ADD_DROP_EMPTY = 0x10;  // drop an entry with an empty name and size 0

class ZtItemCollection : public ZtObject {
public:
    // Owning. Sort ZT_SORT_NONE walks the live collection; any other sort a sorted snapshot.
    // `kindMask`: kind bits (ZT_QUERY_...) plus include bits (an entry must have one of them among
    // its flags); `excludeMask`: entries with any of these flags are left out. Folders may answer
    // null for a kind mask of 0.
    virtual ZtPtr<ZtIterator> itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                           u32 excludeMask) = 0;
    virtual u32 itemCount(u32 kindMask, bool recurse) = 0;
    // With ZT_QUERY_FOLDERS the sub-folders come first, then (with ZT_QUERY_FILES) the other
    // entries; null out of range. Borrowed.
    virtual ZtArchiveItem* getItem(u32 index, u32 kindMask) = 0;
    // The entry at `path` below this collection, or null. Borrowed. Null path: 104.
    virtual ZtArchiveItem* findItem(const wchar_t* path, u32 flags) = 0;
};

class ZtArchiveFolder : public ZtItemCollection {};

// The archive that holds a tree. Besides the folder operations it declares the archive getters
// that the reader (ZtExtractArchive), writer (ZtCreateArchive) and update archive interfaces all
// begin with, in this order, so that tree code and the context can ask any archive for its flags
// and type without knowing which kind it is.
class ZtArchiveRootFolder : public ZtArchiveFolder {
public:
    // Bit 0x01: names compare case-sensitively; the other bits per archive kind.
    virtual u32 getArchiveFlags() = 0;
    virtual void setArchiveFlags(u32 flags) = 0;
    // Not counted.
    virtual ZtArchiveOptions* getArchiveOptions() = 0;
    virtual ZT_ARCHIVE_TYPE getArchiveType() = 0;
    virtual const wchar_t* getComment() = 0;
    virtual u64 getCompressSize() = 0;
    // Not counted.
    virtual ZtItemOptions* getItemOptions() = 0;
    virtual u32 getSegmentCount() = 0;
    // Not counted.
    virtual ZtSession* getSession() = 0;
    virtual u64 getSize() = 0;
    // The archive stream's status word, `stat` filled when given.
    virtual u32 getStat(ZtStat* stat) = 0;
};

// A folder entry: its ZtArchiveItem face is the entry, its ZtArchiveFolder face the folder. The
// object has two ZtObject bases; getInterface(ZT_IID_ARCHIVE_FOLDER_ITEM) answers through the item
// face, so convert answers with ztGetInterface<ZtArchiveFolderItem> (specialised below), never
// with a plain static_cast from ZtObject*.
class ZtArchiveFolderItem : public ZtArchiveItem, public ZtArchiveFolder {
public:
    // One implementation serves both faces.
    u32 addRef() override = 0;
    u32 release() override = 0;
    ZtObject* getInterface(u32 id) override = 0;

    ZtArchiveItem* asItem() noexcept { return this; }
    ZtArchiveFolder* asFolder() noexcept { return this; }
};

template <>
inline ZtArchiveFolderItem* ztGetInterface<ZtArchiveFolderItem>(ZtObject* object, u32 id) noexcept {
    ZtObject* answer = object ? object->getInterface(id) : nullptr;
    return answer ? static_cast<ZtArchiveFolderItem*>(static_cast<ZtArchiveItem*>(answer))
                  : nullptr;
}
