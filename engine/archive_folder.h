// ArchiveFolder (class id 102): one folder's contents in an archive's in-memory directory: its
// sub-folder entries and its other entries, each list sorted by name, with path parsing, lookup,
// insertion, removal and pruning. Readers put each entry they load into the tree with addItem,
// writers each entry they add, the update archive edits it; a reader that knows each entry's folder
// may add it there by its own name instead (addChildItem). It is not reference-counted by itself
// (addRef and release do nothing): it lives inside its owner, a folder entry
// (ArchiveFolderItem), the tree's top (ArchiveRootFolder) or the update archive.
//
// Names are kept safe on the way in: every name that addItem puts into the tree, whatever the add
// flags, is trimmed so that its full path stays below the root: ".." is resolved and never climbs
// above the top, a leading '/' and empty and "." components are dropped. Paths deeper than 1024
// components are refused, and an entry whose name trims to nothing is named "no_name" (or dropped
// under ZT_ADD_DROP_EMPTY when empty). insertItem and insertFolder take names as they stand: they
// are for copying an existing tree.
//
// Ownership: each list holds one reference to each of its entries. Entries receive the folder's
// owner as their parent (no reference). Destroying the folder clears the children's parents and
// releases them.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "api/zt_archive_item.h"
#include "api/zt_item_collection.h"
#include "core/zt_string.h"
#include "engine/sorted_entry_vector.h"

class ArchiveFolderItem;

// Folder flags.
inline constexpr u8 ZT_FOLDER_CASE_SENSITIVE = 0x01;  // names compare by code point
inline constexpr u8 ZT_FOLDER_HAS_LINKS = 0x02;  // lookups of folders may follow symbolic links

// The most components a path put into the tree may have.
inline constexpr u32 ZT_TREE_MAX_DEPTH = 1024;

// The permission bits (07777) of a folder made from `bits` that may be a file's: a search bit
// beside each read bit, so that the folder can be entered (0644 becomes 0755, 0700 stays). The
// tree gives them to an entry its name makes a folder, and readers to a folder entry that holds a
// file's mode.
constexpr u32 ztFolderPermissions(u32 bits) noexcept { return bits | ((bits & 0444u) >> 2); }

class ArchiveFolder : public ZtArchiveFolder {
public:
    // `owner`: what children receive as their parent; `root`: the top of the tree.
    explicit ArchiveFolder(ZtArchiveFolder* owner = nullptr,
                           ZtArchiveRootFolder* root = nullptr) noexcept;
    ~ArchiveFolder() override;
    ArchiveFolder(const ArchiveFolder&) = delete;
    ArchiveFolder& operator=(const ArchiveFolder&) = delete;

    u32 addRef() override { return 0; }
    u32 release() override { return 0; }
    // Answers 1 and 102 with itself.
    ZtObject* getInterface(u32 id) override;

    // Kind mask 0 gives null; sort 0 an ArchiveIterator, other sorts an ArchiveSortIterator.
    ZtPtr<ZtIterator> itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                   u32 excludeMask) override;
    u32 itemCount(u32 kindMask, bool recurse) override;
    ZtArchiveItem* getItem(u32 index, u32 kindMask) override;
    // The path is trimmed as addItem trims it and walked from this folder; symbolic links to
    // folders are followed unless `flags` has ZT_QUERY_NO_LINKS (a name that a link holds and
    // that led a folder elsewhere leads there first). Null path: 104.
    ZtArchiveItem* findItem(const wchar_t* path, u32 flags) override;

    // One name in this folder only: sub-folders (ZT_QUERY_FOLDERS), then entries
    // (ZT_QUERY_FILES), then symbolic links to folders (when the folder has links and `flags`
    // lacks ZT_QUERY_NO_LINKS). Null name: null.
    ZtArchiveItem* findItemType(const wchar_t* name, u32 flags);
    // The same for the first `length` characters of `name`.
    ZtArchiveItem* findItemType(const wchar_t* name, u32 length, u32 flags);
    // By the item's name, without the link scan. Null: 104.
    ZtArchiveItem* findItemType(ZtArchiveItem* item, u32 flags);

    // Trims `path` and walks it from this folder (or the folder its leading ".." climb to); returns
    // the folder that holds the last component, whose name goes to `lastName`. With `create`
    // missing folders are made as virtual folder entries; without it a missing folder gives null.
    // `trimFlags` receives the trimming's result bits (ZT_TRIM_...). A path deeper than
    // ZT_TREE_MAX_DEPTH gives null. With `climb` false leading ".." are dropped without leaving
    // this folder.
    ArchiveFolder* parsePath(ZtString& lastName, const wchar_t* path, bool create, u32* trimFlags,
                             bool noLinks, bool climb = true);
    // Walks an already trimmed path; the last component comes back as a pointer into `path` and
    // its length.
    ArchiveFolder* parsePath(const wchar_t* path, bool create, const wchar_t*& lastName,
                             u32& lastLength, bool noLinks);
    // Trims `path` into `out` and returns the folder the walk starts from. Null path, or a path
    // inside `out`: 104.
    ArchiveFolder* trimPath(ZtString& out, const wchar_t* path, u32* trimFlags);

    // Puts an entry into the tree under the path its name holds (ZT_ADD_... flags); renames it to
    // the last component. Returns the entry that holds the name afterwards (for a folder, its
    // folder entry), or null when refused (a clash, an empty name under ZT_ADD_DROP_EMPTY, 1000
    // failed renames, a path too deep: the top of the tree keeps the last two under their paths
    // from the top, with 1005 and 1016, see ArchiveRootFolder::tooDeepItems). Null item: 104; a
    // null name under ZT_ADD_AS_IS: 102.
    // A file (or a link) and a folder never share a name, and what a folder holds follows it: a
    // folder whose name a file holds takes a numbered name under ZT_ADD_RENAME, and the paths
    // through its stored name lead into it from then on; a path through a name that a file
    // holds, where no folder has led it yet, goes into a virtual folder made under a numbered
    // name (ledFolder).
    ZtArchiveItem* addItem(ZtArchiveItemUpdate* item, u32 addFlags);
    // The same for an entry whose name is its own name in this folder, for a reader that knows
    // each entry's folder (put into the tree before it): the name is read, and the tree walked,
    // from here only, so a load of a deep chain costs its names, not their depth times their
    // paths. The name is trimmed as addItem trims a path, and never leaves this folder: "..", "."
    // and empty components are dropped without climbing ("..", "." and "" leave no name:
    // "no_name"); a name that still holds '/' is a path below this folder. An entry deeper than
    // the tree takes is kept by the top of the tree under its path from the top (pathOf).
    ZtArchiveItem* addChildItem(ZtArchiveItemUpdate* item, u32 addFlags);
    // The path from the top of the tree of an entry named `name` in this folder: the names of
    // the folder entries above it and `name`, '/'-separated. Null name: 104.
    ZtString pathOf(const wchar_t* name);
    // The folder that the first `length` characters of `name` (one trimmed component) name here,
    // as a path walked through this folder enters it: a sub-folder of that name (links not
    // followed), else the folder the name leads to (ledFolder), else a new virtual folder entry
    // (beside an entry of that name, under a numbered name: divertFolder); null when a new one
    // would lie deeper than the tree takes. Null name: 104.
    ArchiveFolder* childFolder(const wchar_t* name, u32 length);
    // Where a path through the first `length` characters of `name` goes when no sub-folder holds
    // that name but an entry of another kind does (a file, then a folder of its name): the folder
    // that took a numbered name for it, the folder entry renamed or the virtual folder made for
    // its contents. Null when there is none (any more).
    ArchiveFolderItem* ledFolder(const wchar_t* name, u32 length);
    // Into this folder's entries under the item's name as it stands; the item or null on a clash
    // (the item's parent is then null). Null: 104.
    ZtArchiveItem* insertItem(ZtArchiveItemUpdate* item, u32 addFlags);
    // Into this folder's sub-folders; the entry that holds the name afterwards (an existing
    // virtual folder takes over the new entry's real item), or null on a clash. Null: 104.
    ArchiveFolderItem* insertFolder(ArchiveFolderItem* entry, u32 addFlags);
    // Puts `item` into the tree in the place of `old`, an entry of this folder, under old's name
    // and with its name-changed mark: in a file's place, or as the real item of a folder entry
    // (what the folder holds stays in it). False, and nothing changed, when `old` is not here or
    // the two differ in kind. Null: 104.
    bool replaceEntry(ZtArchiveItemUpdate* old, ZtArchiveItemUpdate* item);
    // By identity; clears the parent and releases the entry. Not found: nothing. Null: 104.
    void removeItem(ZtArchiveItem* item);
    void removeFolder(ZtArchiveFolderItem* entry);
    // Removes virtual folders that hold nothing, innermost first.
    void removeEmptyFolders();
    void removeAll();
    // Reserves room for `count` entries (ZT_QUERY_FILES) or folders (ZT_QUERY_FOLDERS).
    void reserveSize(u32 count, u32 kindMask);
    bool hasChildFolder() const noexcept { return !folders_.empty(); }
    // Some entry below has an edit-state or change bit (ZT_ITEM_DIRTY_MASK).
    bool isDirty();

    ZtArchiveFolder* getOwner() const noexcept { return owner_; }
    void setOwner(ZtArchiveFolder* owner) noexcept { owner_ = owner; }
    ZtArchiveRootFolder* getRoot() const noexcept { return root_; }
    void setRoot(ZtArchiveRootFolder* root) noexcept { root_ = root; }
    u8 getFolderFlags() const noexcept { return folderFlags_; }
    void setFolderFlags(u8 flags) noexcept { folderFlags_ = flags; }
    bool isCaseSensitive() const noexcept { return (folderFlags_ & ZT_FOLDER_CASE_SENSITIVE) != 0; }

    u32 getDepth() const noexcept { return depth_; }
    // The number of sub-folders and of other entries of this folder alone.
    u32 folderCount() const noexcept { return static_cast<u32>(folders_.size()); }
    u32 entryCount() const noexcept { return static_cast<u32>(items_.size()); }

protected:
    // Told of an entry that addItem refused and that must not be lost without a word, with the
    // code its failure is reported with: a path deeper than the tree takes (1016), a name whose
    // every numbered form is taken (1005). The top of the tree keeps them (ArchiveRootFolder).
    virtual void keepUnplaced(ZtArchiveItemUpdate* item, u32 code) {
        (void)item;
        (void)code;
    }
    // Told of a virtual folder made under a numbered name for the paths that pass through a
    // name an entry of another kind holds (`stored`: that name's path from the top, with a
    // trailing '/'), so that the rename is reported as an entry's would be. The top of the tree
    // keeps them until a reader reports them (ArchiveRootFolder).
    virtual void noteRenamedFolder(ArchiveFolderItem* entry, const ZtString& stored) {
        (void)entry;
        (void)stored;
    }

private:
    ArchiveFolderItem* folderAt(u32 index);
    ZtArchiveItem* symbolicLinkToFolder(const wchar_t* name, u32 length);
    // True when an entry of the other kind than `isFolder` is named `name` here.
    bool otherKindHasName(const wchar_t* name, bool isFolder);
    ZtArchiveItem* insertNamed(ZtArchiveItemUpdate* item, ArchiveFolderItem* entry, u32 addFlags);
    // Hands `item` to the top of the tree (keepUnplaced).
    void keepByTop(ZtArchiveItemUpdate* item, u32 code);
    // The top of the tree.
    ArchiveFolder* top();
    // A new sub-folder for a path through the first `length` characters of `name`, which no
    // sub-folder holds: a virtual folder entry of that name, or divertFolder's where a file holds
    // it (fileHoldsName); null when it would lie deeper than the tree takes or no numbered name
    // is free.
    ArchiveFolder* newChildFolder(const wchar_t* name, u32 length);
    // A new virtual folder for the paths through the first `length` characters of `name`, which
    // an entry of another kind holds here: under the first numbered name that nothing holds,
    // which the name leads to from now on (ledFolder); the top is told (noteRenamedFolder). Null
    // when no numbered name is free.
    ArchiveFolderItem* divertFolder(const wchar_t* name, u32 length);
    // From now on a path through `name` (which an entry of another kind holds) enters the
    // sub-folder `to`.
    void leadTo(const wchar_t* name, u32 length, const wchar_t* to);
    // Whether an entry that is not a folder (a file, a link) holds the first `length` characters
    // of `name` here.
    bool fileHoldsName(const wchar_t* name, u32 length);
    // `name` as the names of this folder compare (folded where case does not count).
    std::wstring nameKey(const wchar_t* name, u32 length) const;
    // addItem (`own` false) and addChildItem (`own` true).
    ZtArchiveItem* place(ZtArchiveItemUpdate* item, u32 addFlags, bool own);

    SortedEntryVector<ZtArchiveItemUpdate*> items_;
    SortedEntryVector<ArchiveFolderItem*> folders_;
    // Names held by an entry of another kind that paths through them lead past, to the sub-folder
    // named by the value (leadTo); made only in a folder that needs one.
    std::unique_ptr<std::map<std::wstring, std::wstring>> ledTo_;
    ZtArchiveFolder* owner_;
    ZtArchiveRootFolder* root_;
    u8 folderFlags_ = ZT_FOLDER_CASE_SENSITIVE;
    u16 depth_ = 0;  // folder levels above this one, set when the folder is inserted
};

// The ArchiveFolder behind a folder face (its answer to class id 102), or null.
inline ArchiveFolder* ztArchiveFolderOf(ZtObject* folder) noexcept {
    return ztGetInterface<ArchiveFolder>(folder, ZT_CID_ARCHIVE_FOLDER);
}
