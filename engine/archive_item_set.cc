/*
 * Holds a selection of archive entries and answers for it much as a folder does: counting,
 * indexing, finding, iterating, totalling and visiting. Folder entries and other items live in two
 * lists, and nothing filters duplicates, so an item added twice is counted twice. getSummary and
 * forEach test the masks on the members themselves and leave it to each folder's own iterators
 * below them. Depth means the same in inSet, getSummary and forEach: 0 stops at the members, 1
 * adds the direct contents of member folders, and so on down.
 */
#include "engine/archive_item_set.h"

#include <algorithm>
#include <new>

#include "api/zt_listeners.h"
#include "engine/archive_iterator.h"
#include "engine/archive_sort_iterator.h"

namespace {

// The lists hold their members through ZtPtr. When growing fails the list stays as it was, so a
// throw here loses no member.
template <class V, class T>
void pushBack(V& list, T value) {
    try {
        list.emplace_back(value);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

// A folder's iterator over its entries (ZT_QUERY_FILES) or sub-folders (ZT_QUERY_FOLDERS), in name
// order, without the excluded ones. One that cannot be made: 102.
ZtPtr<ZtIterator> contentsOf(ZtArchiveFolder* folder, u32 kind, u32 excludeMask) {
    // A null folder ends in the same 102 as a failed iterator, so folderFace's answer can be
    // passed on unchecked. Recursion is off because Summary and Walk go down level by level
    // themselves.
    ZtPtr<ZtIterator> walk =
        folder ? folder->itemIterator(kind, false, ZT_SORT_NONE, excludeMask) : nullptr;
    if (!walk) throw ZtException(ZT_E_NO_OBJECT);
    return walk;
}

// The item and folder faces are separate bases of one entry, so the folder face has to be asked
// for by id.
ZtArchiveFolder* folderFace(ZtArchiveItem* item) {
    return ztGetInterface<ZtArchiveFolder>(item, ZT_IID_ARCHIVE_FOLDER);
}

// The counting of getSummary.
struct Summary {
    _ZT_ARCHIVE_ITEM_SET_SUM* sum;
    u32 kindMask;
    u32 excludeMask;
    u32 depth;
    bool counted = false;

    void add(ZtArchiveItem* item, bool folder) {
        // Folders add to the count and the attributes, not to the sizes.
        if (folder) {
            ++sum->folderCount;
        } else {
            ++sum->entryCount;
            sum->totalSize += item->getSize();
            sum->totalCompressSize += item->getCompressSize();
        }
        u32 attributes = item->getAttributes();
        sum->attributesOr |= attributes;
        // The first item seeds the AND, since one that starts at 0 could never gain a bit.
        // Attributes 0x21 then 0x20 give OR 0x21 and AND 0x20.
        sum->attributesAnd = counted ? (sum->attributesAnd & attributes) : attributes;
        counted = true;
    }

    // Counts the contents of `folder` at `level`; the deepest level reached, at least `level`.
    u32 contents(ZtArchiveFolder* folder, u32 level) {
        u32 deepest = level;
        if (kindMask & ZT_QUERY_FILES) {
            ZtPtr<ZtIterator> walk = contentsOf(folder, ZT_QUERY_FILES, excludeMask);
            while (ZtArchiveItem* item = walk->next()) add(item, false);
        }
        // Going deeper hangs on the folder bit: without it, files in sub-folders are not reached.
        // An excluded sub-folder hides its contents too.
        if (kindMask & ZT_QUERY_FOLDERS) {
            ZtPtr<ZtIterator> walk = contentsOf(folder, ZT_QUERY_FOLDERS, excludeMask);
            while (ZtArchiveItem* item = walk->next()) {
                add(item, true);
                // With depth 2 and folders M/A/B, level 1 counts A and enters it, level 2 counts B
                // and stops, and the answer is 2. An empty A still gives 2.
                if (level < depth)
                    deepest = std::max(deepest, contents(folderFace(item), level + 1));
            }
        }
        return deepest;
    }
};

// The walk of forEach.
struct Walk {
    ZtArchiveContext* context;
    ZtItemSetCallback callback;
    void* userData;
    u32 kindMask;
    u32 excludeMask;
    u32 depth;

    // The callback's answer for a folder and, when that is 0 and the walk goes deeper, the answer
    // of the walk of its contents instead.
    u32 enter(ZtArchiveItem* item, u32 level) {
        u32 answer = callback(context, item, userData);
        // Here `level` is that of the folder's contents. An answer other than 0 keeps the walk out
        // of this folder; of those, only cancel ends the whole walk.
        if (answer == 0 && level <= depth) answer = contents(folderFace(item), level);
        return answer;
    }

    u32 contents(ZtArchiveFolder* folder, u32 level) {
        if (kindMask & ZT_QUERY_FILES) {
            ZtPtr<ZtIterator> walk = contentsOf(folder, ZT_QUERY_FILES, excludeMask);
            while (ZtArchiveItem* item = walk->next()) {
                if (callback(context, item, userData) == ZT_ANSWER_CANCEL) return ZT_ANSWER_CANCEL;
            }
        }
        if (kindMask & ZT_QUERY_FOLDERS) {
            ZtPtr<ZtIterator> walk = contentsOf(folder, ZT_QUERY_FOLDERS, excludeMask);
            while (ZtArchiveItem* item = walk->next()) {
                if (enter(item, level + 1) == ZT_ANSWER_CANCEL) return ZT_ANSWER_CANCEL;
            }
        }
        return 0;
    }
};

}  // namespace

ZtPtr<ZtArchiveItemSet> ztCreateArchiveItemSet() {
    return ZtPtr<ZtArchiveItemSet>(ArchiveItemSet::create());
}

ZtPtr<ArchiveItemSet> ArchiveItemSet::create() {
    return ZtPtr<ArchiveItemSet>(ztNew<ArchiveItemSet>());
}

ArchiveItemSet::~ArchiveItemSet() { clear(); }

ZtObject* ArchiveItemSet::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ARCHIVE_ITEM_SET:
        case ZT_IID_ARCHIVE_FOLDER: return static_cast<ZtArchiveItemSet*>(this);
        default: return nullptr;
    }
}

ZtPtr<ZtIterator> ArchiveItemSet::itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                               u32 excludeMask) {
    if (sort == ZT_SORT_NONE) return ArchiveIterator::create(this, kindMask, recurse, excludeMask);
    return ArchiveSortIterator::create(this, kindMask, recurse, sort, excludeMask);
}

u32 ArchiveItemSet::itemCount(u32 kindMask, bool recurse) {
    u32 count = 0;
    // Each member folder counts its own contents; the members themselves are added below. A folder
    // with 3 files beside 2 loose entries gives 5 for the files bit.
    if (recurse) {
        for (const auto& folder : folders_) count += folder->itemCount(kindMask, true);
    }
    if (kindMask & ZT_QUERY_FOLDERS) count += static_cast<u32>(folders_.size());
    if (kindMask & ZT_QUERY_FILES) count += static_cast<u32>(entries_.size());
    return count;
}

ZtArchiveItem* ArchiveItemSet::getItem(u32 index, u32 kindMask) {
    // Folders take the first indexes when asked for. With 2 folders and 3 entries, index 3 becomes
    // 3 - 2 = 1, the second entry; with the files bit alone, index 3 is past the end and gives
    // null.
    if (kindMask & ZT_QUERY_FOLDERS) {
        if (index < folders_.size()) return folders_[index]->asItem();
        index -= static_cast<u32>(folders_.size());
    }
    if ((kindMask & ZT_QUERY_FILES) && index < entries_.size()) return entries_[index].get();
    return nullptr;
}

// Looks at direct members only, by exact name and without splitting a path. A folder wins over an
// entry of the same name, and among equals the first one added.
ZtArchiveItem* ArchiveItemSet::findItem(const wchar_t* name, u32 flags) {
    if (!name) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (flags & ZT_QUERY_FOLDERS) {
        for (const auto& folder : folders_) {
            if (ZtString::compare(folder->getName(), name) == 0) return folder->asItem();
        }
    }
    if (flags & ZT_QUERY_FILES) {
        for (const auto& entry : entries_) {
            if (ZtString::compare(entry->getName(), name) == 0) return entry.get();
        }
    }
    return nullptr;
}

void ArchiveItemSet::addItem(ZtArchiveItem* item) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The face decides, not the folder flag: an item that answers null here joins the entries.
    if (ZtArchiveFolderItem* folder =
            ztGetInterface<ZtArchiveFolderItem>(item, ZT_IID_ARCHIVE_FOLDER_ITEM)) {
        pushBack(folders_, folder);
    } else {
        pushBack(entries_, item);
    }
}

void ArchiveItemSet::addFolder(ZtArchiveFolder* folder) {
    if (!folder) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (ZtArchiveFolderItem* entry =
            ztGetInterface<ZtArchiveFolderItem>(folder, ZT_IID_ARCHIVE_FOLDER_ITEM)) {
        pushBack(folders_, entry);
        return;
    }
    // The archive's root itself is no entry: its children join instead.
    ZtPtr<ZtIterator> folders = contentsOf(folder, ZT_QUERY_FOLDERS, 0);
    while (ZtArchiveItem* item = folders->next()) addItem(item);
    // A throw part way leaves the children added so far in the set.
    ZtPtr<ZtIterator> entries = contentsOf(folder, ZT_QUERY_FILES, 0);
    while (ZtArchiveItem* item = entries->next()) addItem(item);
}

bool ArchiveItemSet::inSet(ZtArchiveItem* item, u32 depth) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    for (const auto& entry : entries_) {
        if (entry.get() == item) return true;
    }
    if (folders_.empty()) return false;
    for (const auto& folder : folders_) {
        if (folder->asItem() == item) return true;
    }
    if (depth == 0) return false;
    // Within a member folder at level L (its direct contents are level 1) exactly when the L-th
    // folder above the item is that member's folder face; the parent chain finds it without
    // walking the members' contents.
    ZtArchiveItem* at = item;
    // For M/A/x with M a member, level 1 tests A and level 2 finds M, so depth 1 answers false and
    // depth 2 true. A huge depth stops early, where no parent or item face is left.
    for (u32 level = 1; level <= depth; ++level) {
        ZtArchiveFolder* parent = at->getParentFolder();
        if (!parent) return false;
        for (const auto& folder : folders_) {
            if (folder->asFolder() == parent) return true;
        }
        at = ztGetInterface<ZtArchiveItem>(parent, ZT_IID_ARCHIVE_ITEM);
        if (!at) return false;
    }
    return false;
}

void ArchiveItemSet::clear() {
    // Release outside the lists, last first, so no destructor runs while a list is changing.
    std::vector<ZtPtr<ZtArchiveItem>> entries;
    // The swap leaves each list empty before the first release. Popping by hand fixes the order,
    // which a vector's own destructor does not promise.
    entries.swap(entries_);
    std::vector<ZtPtr<ZtArchiveFolderItem>> folders;
    folders.swap(folders_);
    while (!entries.empty()) entries.pop_back();
    while (!folders.empty()) folders.pop_back();
}

u32 ArchiveItemSet::getSummary(_ZT_ARCHIVE_ITEM_SET_SUM* sum, u32 kindMask, u32 excludeMask,
                               u32 depth) {
    if (!sum) throw ZtException(ZT_E_BAD_ARGUMENT);
    *sum = _ZT_ARCHIVE_ITEM_SET_SUM{};
    Summary summary{sum, kindMask, excludeMask, depth};
    // Members have not come through a filtering iterator, so the masks are tested here: at least
    // one kind bit and no excluded bit.
    auto selected = [&](ZtArchiveItem* item) {
        u32 flags = item->getFlags();
        return (flags & kindMask) != 0 && (flags & excludeMask) == 0;
    };
    for (const auto& entry : entries_) {
        if (selected(entry.get())) summary.add(entry.get(), false);
    }
    // The answer is at least 1, even for an empty set or depth 0.
    u32 result = 1;
    for (const auto& folder : folders_) {
        // A rejected folder takes its contents out of the totals with it.
        if (!selected(folder->asItem())) continue;
        summary.add(folder->asItem(), true);
        if (depth != 0) result = std::max(result, summary.contents(folder->asFolder(), 1));
    }
    return result;
}

u32 ArchiveItemSet::forEach(ZtArchiveContext* context, ZtItemSetCallback callback, void* userData,
                            u32 kindMask, u32 excludeMask, u32 depth) {
    if (!callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    auto selected = [&](ZtArchiveItem* item) {
        u32 flags = item->getFlags();
        return (flags & kindMask) != 0 && (flags & excludeMask) == 0;
    };
    if (kindMask & ZT_QUERY_FILES) {
        for (const auto& entry : entries_) {
            if (!selected(entry.get())) continue;
            if (callback(context, entry.get(), userData) == ZT_ANSWER_CANCEL) {
                return ZT_ANSWER_CANCEL;
            }
        }
    }
    // Without the folder bit, member folders are neither reported nor entered.
    if (!(kindMask & ZT_QUERY_FOLDERS)) return 0;
    Walk walk{context, callback, userData, kindMask, excludeMask, depth};
    for (const auto& folder : folders_) {
        if (!selected(folder->asItem())) continue;
        u32 answer = callback(context, folder->asItem(), userData);
        // The same rule as Walk::enter, for a member whose direct contents are level 1. Answers
        // other than cancel are not passed on to the caller, who gets 0.
        if (answer == 0 && depth != 0) answer = walk.contents(folder->asFolder(), 1);
        if (answer == ZT_ANSWER_CANCEL) return ZT_ANSWER_CANCEL;
    }
    return 0;
}
