#include "engine/archive_folder.h"

#include <cwchar>
#include <cwctype>

#include "api/zt_alt_stream.h"
#include "api/zt_sh_link.h"
#include "engine/archive_folder_item.h"
#include "engine/archive_iterator.h"
#include "engine/archive_sort_iterator.h"
#include "fs/file_name.h"

namespace {

// Trimming: Unix-family names; a leading '/' and one trailing '/' are dropped (and reported), so a
// trimmed path never starts with '/' whoever owns the folder.
constexpr ZT_OS kTrimOs = 0x400;
constexpr u32 kTrimOptions = ZT_TRIM_LEADING_SLASH | ZT_TRIM_TRAILING_SLASH;

// Clash renaming gives up after this many tries.
constexpr u32 kRenameTries = 1000;
// Room a renamed name may grow by ("(1000)" and more).
constexpr u32 kRenameRoom = 11;

// The name a clash renames `name` to next ("a.txt", "a(1).txt", "a(2).txt", ...).
ZtString nextNumberedName(const wchar_t* name) {
    const u32 length = ZtString::length(name);
    ZtString buffer;
    buffer.reallocate(length + kRenameRoom);
    buffer.append(name);
    ztFileNameIncrementName(buffer.getBuffer(), length + kRenameRoom + 1, ZT_NAME_KEEP);
    return buffer;
}

// True when trimming would leave `path` as it is: no leading, doubled or trailing '/', no "." or
// ".." component, no more components than the tree takes. Most stored names are like this, and
// they are then walked without a copy.
bool isTrimmed(const wchar_t* path) noexcept {
    if (*path == 0) return false;
    u32 components = 1;
    const wchar_t* start = path;
    for (const wchar_t* p = path;; ++p) {
        if (*p != L'/' && *p != 0) continue;
        size_t length = static_cast<size_t>(p - start);
        if (length == 0) return false;
        if (start[0] == L'.' && (length == 1 || (length == 2 && start[1] == L'.'))) return false;
        if (*p == 0) return true;
        if (++components > ZT_TREE_MAX_DEPTH) return false;
        start = p + 1;
    }
}

bool isSymbolicLink(ZtArchiveItem* item) {
    if (!(item->getFlags() & ZT_ITEM_LINK)) return false;
    ZtSHLink* link = ztGetInterface<ZtSHLink>(item, ZT_IID_SH_LINK);
    return link && link->isLink() == ZT_LINK_SYMBOLIC;
}

// Gives `item`, which its name makes a folder ("dir/"), a folder's attributes if it has a file's:
// the folder kind, and a search bit beside each read bit of its mode, so that the folder made
// for it can be entered (a file's 0644 becomes 0755).
void makeFolderAttributes(ZtArchiveItemUpdate* item) {
    const u32 attributes = item->getAttributes();
    u32 mode = attributes >> 16;
    if ((mode & 0170000u) == 0040000u || (mode == 0 && (attributes & 0x10u))) return;
    if (mode != 0) mode = 0040000u | ztFolderPermissions(mode & 07777u);
    item->setAttributes((mode << 16) | (attributes & 0xFFFFu) | 0x10u);
}

// The folder above `folder` in the tree, or null at the top.
ArchiveFolder* folderAbove(const ArchiveFolder* folder) {
    ZtArchiveItem* entry = ztGetInterface<ZtArchiveItem>(folder->getOwner(), ZT_IID_ARCHIVE_ITEM);
    if (!entry) return nullptr;
    return ztArchiveFolderOf(entry->getParentFolder());
}

}  // namespace

ArchiveFolder::ArchiveFolder(ZtArchiveFolder* owner, ZtArchiveRootFolder* root) noexcept
    : owner_(owner), root_(root) {}

ArchiveFolder::~ArchiveFolder() { removeAll(); }

ZtObject* ArchiveFolder::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ARCHIVE_FOLDER:
        case ZT_CID_ARCHIVE_FOLDER: return static_cast<ZtArchiveFolder*>(this);
        default: return nullptr;
    }
}

ZtPtr<ZtIterator> ArchiveFolder::itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                              u32 excludeMask) {
    if (kindMask == 0) return nullptr;
    if (sort == ZT_SORT_NONE) return ArchiveIterator::create(this, kindMask, recurse, excludeMask);
    return ArchiveSortIterator::create(this, kindMask, recurse, sort, excludeMask);
}

u32 ArchiveFolder::itemCount(u32 kindMask, bool recurse) {
    u32 count = 0;
    if (recurse) {
        folders_.forEach(
            [&](ArchiveFolderItem* folder) { count += folder->itemCount(kindMask, true); });
    }
    if (kindMask & ZT_QUERY_FOLDERS) count += folderCount();
    if (kindMask & ZT_QUERY_FILES) count += entryCount();
    return count;
}

ArchiveFolderItem* ArchiveFolder::folderAt(u32 index) { return folders_.at(index); }

ZtArchiveItem* ArchiveFolder::getItem(u32 index, u32 kindMask) {
    if (kindMask & ZT_QUERY_FOLDERS) {
        if (index < folders_.size()) return folderAt(index)->asItem();
        index -= static_cast<u32>(folders_.size());
    }
    if ((kindMask & ZT_QUERY_FILES) && index < items_.size()) {
        return items_.at(index);
    }
    return nullptr;
}

ZtArchiveItem* ArchiveFolder::findItem(const wchar_t* path, u32 flags) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtString lastName;
    ArchiveFolder* folder =
        parsePath(lastName, path, false, nullptr, (flags & ZT_QUERY_NO_LINKS) != 0);
    if (!folder || lastName.isEmpty()) return nullptr;
    if (flags & ZT_QUERY_ALT_STREAMS) {
        // "name@@MAC@RESOURCE-FORK@rsrc" and the like: the stream item in its file's collection.
        ZtString baseName;
        ZtString streamName;
        u32 kind = 0;
        if (ztAltStreamParseName(lastName.c_str(), baseName, kind, streamName)) {
            ZtArchiveItem* base =
                folder->findItemType(baseName.c_str(), baseName.getLength(), flags);
            ZtItemCollection* streams =
                ztGetInterface<ZtItemCollection>(base, ZT_IID_ITEM_COLLECTION);
            if (streams) {
                // A format may name its stream items by the stream's own name or by the whole
                // in-archive name; either finds it.
                if (ZtArchiveItem* stream = streams->findItem(streamName.c_str(), ZT_QUERY_ALL))
                    return stream;
                if (ZtArchiveItem* stream = streams->findItem(lastName.c_str(), ZT_QUERY_ALL))
                    return stream;
            }
        }
    }
    return folder->findItemType(lastName.c_str(), lastName.getLength(), flags);
}

ZtArchiveItem* ArchiveFolder::findItemType(const wchar_t* name, u32 flags) {
    if (!name) return nullptr;
    return findItemType(name, static_cast<u32>(std::wcslen(name)), flags);
}

ZtArchiveItem* ArchiveFolder::findItemType(const wchar_t* name, u32 length, u32 flags) {
    if (!name) return nullptr;
    bool cs = isCaseSensitive();
    if (flags & ZT_QUERY_FOLDERS) {
        if (ArchiveFolderItem** slot = folders_.find(name, length, cs)) return (*slot)->asItem();
    }
    if (flags & ZT_QUERY_FILES) {
        if (ZtArchiveItemUpdate** slot = items_.find(name, length, cs)) return *slot;
    }
    if ((flags & ZT_QUERY_FOLDERS) && (folderFlags_ & ZT_FOLDER_HAS_LINKS) &&
        !(flags & ZT_QUERY_NO_LINKS)) {
        return symbolicLinkToFolder(name, length);
    }
    return nullptr;
}

ZtArchiveItem* ArchiveFolder::findItemType(ZtArchiveItem* item, u32 flags) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    const wchar_t* name = item->getName();
    u32 length = static_cast<u32>(std::wcslen(name));
    return findItemType(name, length, flags | ZT_QUERY_NO_LINKS);
}

ZtArchiveItem* ArchiveFolder::symbolicLinkToFolder(const wchar_t* name, u32 length) {
    // The entries are sorted by name and unique, so the one link of that name is found by search.
    ZtArchiveItemUpdate** slot = items_.find(name, length, isCaseSensitive());
    if (!slot || !isSymbolicLink(*slot)) return nullptr;
    ZtSHLink* link = ztGetInterface<ZtSHLink>(*slot, ZT_IID_SH_LINK);
    ZtArchiveItem* target = link->getLinkedItem(1);
    if (!target || !(target->getFlags() & ZT_ITEM_FOLDER)) return nullptr;
    return target;
}

ArchiveFolder* ArchiveFolder::trimPath(ZtString& out, const wchar_t* path, u32* trimFlags) {
    if (!path || out.aliases(path)) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 result = ztFileNameTrimName(out, path, kTrimOs, kTrimOptions);
    if (trimFlags) *trimFlags = result;
    ArchiveFolder* start = this;
    if (result & ZT_TRIM_PARENT_DROPPED) {
        // Leading ".." climb that many folders, never above the top of the tree.
        for (u32 levels = result >> 16; levels > 0; --levels) {
            ArchiveFolder* up = folderAbove(start);
            if (!up) break;
            start = up;
        }
    }
    return start;
}

ArchiveFolder* ArchiveFolder::parsePath(ZtString& lastName, const wchar_t* path, bool create,
                                        u32* trimFlags, bool noLinks, bool climb) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtString trimmed;
    const wchar_t* walk = path;
    ArchiveFolder* start = this;
    u32 result = 0;
    if (!isTrimmed(path)) {
        if (climb) {
            start = trimPath(trimmed, path, &result);
        } else {
            result = ztFileNameTrimName(trimmed, path, kTrimOs, kTrimOptions);
        }
        walk = trimmed.c_str();
    }
    // The tree never grows deeper than its limit, wherever a path is put in.
    u32 components = *walk ? 1 : 0;
    for (const wchar_t* p = walk; *p; ++p) components += *p == L'/';
    if (start->depth_ + components > ZT_TREE_MAX_DEPTH) result |= ZT_TRIM_TOO_DEEP;
    if (trimFlags) *trimFlags = result;
    if (result & ZT_TRIM_TOO_DEEP) return nullptr;
    const wchar_t* last = nullptr;
    u32 lastLength = 0;
    ArchiveFolder* folder = start->parsePath(walk, create, last, lastLength, noLinks);
    if (folder && last) lastName = ZtString(last, lastLength);
    return folder;
}

ArchiveFolder* ArchiveFolder::parsePath(const wchar_t* path, bool create, const wchar_t*& lastName,
                                        u32& lastLength, bool noLinks) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    ArchiveFolder* current = this;
    const wchar_t* p = path;
    while (*p) {
        if (*p == L'/') {
            ++p;
            continue;
        }
        const wchar_t* component = p;
        while (*p && *p != L'/') ++p;
        u32 length = static_cast<u32>(p - component);
        if (*p == 0) {
            lastName = component;
            lastLength = length;
            break;
        }
        // A component followed by '/': a folder to enter.
        const wchar_t* rest = p;
        while (*rest == L'/') ++rest;
        // A name a link holds leads where the folder of that name went before it leads through
        // the link.
        ZtArchiveItem* found =
            current->findItemType(component, length, ZT_QUERY_FOLDERS | ZT_QUERY_NO_LINKS);
        if (!found) {
            if (ArchiveFolderItem* led = current->ledFolder(component, length))
                found = led->asItem();
        }
        if (!found && !noLinks) found = current->findItemType(component, length, ZT_QUERY_FOLDERS);
        if (found) {
            ArchiveFolderItem* entry = ztArchiveFolderItemOf(found);
            if (!entry) return nullptr;
            current = &entry->contents();
        } else if (!create) {
            return nullptr;
        } else if (*rest == 0) {
            // Only a trailing '/' follows: the name is this component, in this folder.
            lastName = component;
            lastLength = length;
            return current;
        } else {
            current = current->newChildFolder(component, length);
            if (!current) return nullptr;
        }
        lastName = component;
        lastLength = length;
        p = rest;
    }
    return current;
}

bool ArchiveFolder::otherKindHasName(const wchar_t* name, bool isFolder) {
    size_t length = std::wcslen(name);
    if (isFolder) return items_.find(name, length, isCaseSensitive()) != nullptr;
    return folders_.find(name, length, isCaseSensitive()) != nullptr;
}

ZtArchiveItem* ArchiveFolder::insertNamed(ZtArchiveItemUpdate* item, ArchiveFolderItem* entry,
                                          u32 addFlags) {
    if (!entry) return insertItem(item, addFlags);
    ArchiveFolderItem* holder = insertFolder(entry, addFlags);
    return holder ? holder->asItem() : nullptr;
}

ZtArchiveItem* ArchiveFolder::addItem(ZtArchiveItemUpdate* item, u32 addFlags) {
    return place(item, addFlags, false);
}

ZtArchiveItem* ArchiveFolder::addChildItem(ZtArchiveItemUpdate* item, u32 addFlags) {
    return place(item, addFlags, true);
}

ZtString ArchiveFolder::pathOf(const wchar_t* name) {
    if (!name) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtString path;
    // The top has no folder entry: only a folder below it names one ("a/b/", with its '/').
    ArchiveFolderItem* entry = depth_ > 0 ? ztArchiveFolderItemOf(owner_) : nullptr;
    if (entry) entry->getFullName(path, nullptr, true);
    path.append(name);
    return path;
}

ArchiveFolder* ArchiveFolder::childFolder(const wchar_t* name, u32 length) {
    if (!name) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtArchiveItem* found = findItemType(name, length, ZT_QUERY_FOLDERS | ZT_QUERY_NO_LINKS);
    if (!found) {
        if (ArchiveFolderItem* led = ledFolder(name, length)) found = led->asItem();
    }
    if (found) {
        ArchiveFolderItem* entry = ztArchiveFolderItemOf(found);
        return entry ? &entry->contents() : nullptr;
    }
    return newChildFolder(name, length);
}

ArchiveFolder* ArchiveFolder::newChildFolder(const wchar_t* name, u32 length) {
    if (depth_ >= ZT_TREE_MAX_DEPTH) return nullptr;
    ArchiveFolderItem* inserted = nullptr;
    if (fileHoldsName(name, length)) {
        // A file holds the name: what the path leads to gets a name of its own, never a folder
        // beside the file that no file system could hold.
        inserted = divertFolder(name, length);
    } else {
        ZtPtr<ArchiveFolderItem> entry = ArchiveFolderItem::create(name, length);
        inserted = insertFolder(entry.get(), 0);
    }
    return inserted ? &inserted->contents() : nullptr;
}

bool ArchiveFolder::fileHoldsName(const wchar_t* name, u32 length) {
    // A symbolic link holds its name as a file does: the folder goes elsewhere, and nothing is
    // ever put through the link.
    return items_.find(name, length, isCaseSensitive()) != nullptr;
}

ArchiveFolderItem* ArchiveFolder::ledFolder(const wchar_t* name, u32 length) {
    if (!ledTo_ || !name) return nullptr;
    auto at = ledTo_->find(nameKey(name, length));
    if (at == ledTo_->end()) return nullptr;
    ArchiveFolderItem** slot =
        folders_.find(at->second.c_str(), at->second.size(), isCaseSensitive());
    return slot ? *slot : nullptr;
}

void ArchiveFolder::leadTo(const wchar_t* name, u32 length, const wchar_t* to) {
    try {
        if (!ledTo_) ledTo_ = std::make_unique<std::map<std::wstring, std::wstring>>();
        (*ledTo_)[nameKey(name, length)] = to;
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

std::wstring ArchiveFolder::nameKey(const wchar_t* name, u32 length) const {
    std::wstring key(name, length);
    if (!isCaseSensitive()) {
        for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return key;
}

ArchiveFolderItem* ArchiveFolder::divertFolder(const wchar_t* name, u32 length) {
    const bool cs = isCaseSensitive();
    ZtString candidate(name, length);
    for (u32 tries = 0; tries + 1 < kRenameTries; ++tries) {
        candidate = nextNumberedName(candidate.c_str());
        const u32 taken = candidate.getLength();
        if (folders_.find(candidate.c_str(), taken, cs) ||
            items_.find(candidate.c_str(), taken, cs))
            continue;
        ZtPtr<ArchiveFolderItem> entry = ArchiveFolderItem::create(candidate.c_str(), taken);
        ArchiveFolderItem* inserted = insertFolder(entry.get(), 0);
        if (!inserted) return nullptr;
        leadTo(name, length, candidate.c_str());
        inserted->markRenameTold();
        ZtString stored = pathOf(ZtString(name, length).c_str());
        stored.append(L"/");
        top()->noteRenamedFolder(inserted, stored);
        return inserted;
    }
    return nullptr;
}

ArchiveFolder* ArchiveFolder::top() {
    ArchiveFolder* at = this;
    while (ArchiveFolder* up = folderAbove(at)) at = up;
    return at;
}

void ArchiveFolder::keepByTop(ZtArchiveItemUpdate* item, u32 code) {
    top()->keepUnplaced(item, code);
}

ZtArchiveItem* ArchiveFolder::place(ZtArchiveItemUpdate* item, u32 addFlags, bool own) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    const wchar_t* name = item->getName();
    if (!name) {
        if (addFlags & ZT_ADD_AS_IS) throw ZtException(ZT_E_NO_OBJECT);
        name = L"";
    }
    // Every mode trims: a name never reaches the tree with "..", "." or empty components or a
    // leading '/'. Insertion does not follow symbolic links: an entry stays under the path it has.
    // An own name is walked from here and never climbs above this folder.
    ZtString lastName;
    u32 trimFlags = 0;
    ArchiveFolder* folder = parsePath(lastName, name, true, &trimFlags, true, !own);
    if (!folder) {
        // Kept under its path from the top, as a path given whole would name it: too deep, or
        // a folder on its path found no numbered name free beside a file of its name.
        if (own) {
            const ZtString path = pathOf(name);
            item->setName(path.c_str());
        }
        keepByTop(item,
                  (trimFlags & ZT_TRIM_TOO_DEEP) ? u32{ZT_E_PATH_TOO_DEEP} : u32{ZT_E_SINGLE_ITEM});
        return nullptr;
    }
    bool folderByName = !(addFlags & ZT_ADD_AS_IS) && (trimFlags & ZT_TRIM_TRAILING_SLASH);
    bool isFolder = (item->getFlags() & ZT_ITEM_FOLDER) || folderByName;
    if (folderByName && !(item->getFlags() & ZT_ITEM_LINK)) makeFolderAttributes(item);
    ZtPtr<ArchiveFolderItem> entry;
    if (isFolder) entry = ArchiveFolderItem::create(item);

    if (isSymbolicLink(item)) {
        folderFlags_ |= ZT_FOLDER_HAS_LINKS;
        // The folder that receives the link is where lookups meet it.
        folder->folderFlags_ |= ZT_FOLDER_HAS_LINKS;
    }
    if (lastName.isEmpty()) {
        if ((addFlags & ZT_ADD_DROP_EMPTY) && item->getSize() == 0) return nullptr;
        // An entry without a name would stand for its folder itself: it gets one.
        lastName = L"no_name";
        item->setFlags(ZT_ITEM_NAME_CHANGED, 0);
    }
    item->setName(lastName.c_str());

    if (!(addFlags & ZT_ADD_RENAME)) {
        if (!(addFlags & ZT_ADD_AS_IS) && folder->otherKindHasName(item->getName(), isFolder)) {
            return nullptr;
        }
        return folder->insertNamed(item, entry.get(), addFlags);
    }
    // A folder whose name a file holds: what the paths through its name went into already (a
    // virtual folder made under a numbered name) becomes it; else it takes a numbered name, which
    // the paths through its name follow from then on.
    const bool fileHoldsName =
        isFolder && folder->fileHoldsName(lastName.c_str(), lastName.getLength());
    if (fileHoldsName) {
        ArchiveFolderItem* led = folder->ledFolder(lastName.c_str(), lastName.getLength());
        if (led && led->isVirtual()) {
            const ZtString ledName(led->getName());
            item->setName(ledName.c_str());
            item->setFlags(ZT_ITEM_NAME_CHANGED, 0);
            if (ZtArchiveItem* inserted = folder->insertNamed(item, entry.get(), addFlags))
                return inserted;
            item->setName(lastName.c_str());
        }
    }
    for (u32 tries = 0;; ++tries) {
        if (!folder->otherKindHasName(item->getName(), isFolder)) {
            if (ZtArchiveItem* inserted = folder->insertNamed(item, entry.get(), addFlags)) {
                if (fileHoldsName && tries > 0 &&
                    !folder->ledFolder(lastName.c_str(), lastName.getLength()))
                    folder->leadTo(lastName.c_str(), lastName.getLength(), item->getName());
                return inserted;
            }
        }
        if (tries + 1 >= kRenameTries) {
            // Every numbered name is taken: kept by the top under its path, as a path too deep.
            const ZtString path = folder->pathOf(lastName.c_str());
            item->setName(path.c_str());
            keepByTop(item, ZT_E_SINGLE_ITEM);
            return nullptr;
        }
        item->setName(nextNumberedName(item->getName()).c_str());
        item->setFlags(ZT_ITEM_NAME_CHANGED, 0);
    }
}

ZtArchiveItem* ArchiveFolder::insertItem(ZtArchiveItemUpdate* item, u32 addFlags) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    item->setParentFolder(owner_);
    bool cs = isCaseSensitive();
    if (addFlags & ZT_ADD_APPEND) {
        items_.append(item);
        item->addRef();
        return item;
    }
    const wchar_t* name = item->getName();
    ZtArchiveItemUpdate** slot = items_.insertUnique(item, name, std::wcslen(name), cs);
    if (!slot) {
        item->addRef();
        return item;
    }
    if (!(addFlags & ZT_ADD_REPLACE)) {
        // Refused: the item is in no folder, and keeps no pointer to one that may go away.
        item->setParentFolder(nullptr);
        return nullptr;
    }
    ZtArchiveItemUpdate* old = *slot;
    if (old == item) return item;
    item->addRef();
    *slot = item;
    old->setParentFolder(nullptr);
    old->release();
    return item;
}

ArchiveFolderItem* ArchiveFolder::insertFolder(ArchiveFolderItem* entry, u32 addFlags) {
    if (!entry) throw ZtException(ZT_E_BAD_ARGUMENT);
    bool cs = isCaseSensitive();
    ArchiveFolderItem** slot = nullptr;
    if (!(addFlags & ZT_ADD_APPEND)) {
        const wchar_t* name = entry->getName();
        slot = folders_.find(name, std::wcslen(name), cs);
        if (slot) {
            ArchiveFolderItem* existing = *slot;
            if (existing == entry) return entry;
            if (existing->getFlags() & ZT_ITEM_VIRTUAL) {
                // A folder that paths made up becomes the real one and keeps its contents.
                if (ZtArchiveItemUpdate* real = entry->getRealItem()) existing->convertToReal(real);
                return existing;
            }
            if (!(addFlags & ZT_ADD_REPLACE)) return nullptr;
        }
    }
    entry->contents().setRoot(root_);
    entry->contents().setFolderFlags(folderFlags_);
    entry->contents().depth_ = depth_ < 0xFFFF ? static_cast<u16>(depth_ + 1) : depth_;
    if (slot) {
        ArchiveFolderItem* old = *slot;
        entry->addRef();
        *slot = entry;
        old->setParent(nullptr);
        old->release();
    } else {
        if (addFlags & ZT_ADD_APPEND) {
            folders_.append(entry);
        } else {
            const wchar_t* name = entry->getName();
            folders_.insertUnique(entry, name, std::wcslen(name), cs);
        }
        entry->addRef();
    }
    entry->setParent(owner_);
    return entry;
}

bool ArchiveFolder::replaceEntry(ZtArchiveItemUpdate* old, ZtArchiveItemUpdate* item) {
    if (!old || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    const bool folder = (old->getFlags() & ZT_ITEM_FOLDER) != 0;
    if (folder != ((item->getFlags() & ZT_ITEM_FOLDER) != 0) || !old->getName()) return false;
    const ZtString name(old->getName());
    const bool cs = isCaseSensitive();
    ArchiveFolderItem** folderSlot = nullptr;
    ZtArchiveItemUpdate** fileSlot = nullptr;
    if (folder) {
        folderSlot = folders_.find(name.c_str(), name.getLength(), cs);
        if (!folderSlot || (*folderSlot)->getRealItem() != old) return false;
    } else {
        fileSlot = items_.find(name.c_str(), name.getLength(), cs);
        if (!fileSlot || *fileSlot != old) return false;
    }
    item->setName(name.c_str());
    if (old->getFlags() & ZT_ITEM_NAME_CHANGED) item->setFlags(ZT_ITEM_NAME_CHANGED, 0);
    const ZtPtr<ZtArchiveItemUpdate> kept(old);  // the tree may hold the last reference
    if (folderSlot) {
        (*folderSlot)->convertToReal(item);
    } else {
        item->addRef();
        *fileSlot = item;
        item->setParentFolder(owner_);
        old->release();
    }
    old->setParentFolder(nullptr);
    return true;
}

void ArchiveFolder::removeItem(ZtArchiveItem* item) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtArchiveItemUpdate* removed = items_.removeIf(
        [item](ZtArchiveItemUpdate* entry) { return static_cast<ZtArchiveItem*>(entry) == item; });
    if (!removed) return;
    removed->setParentFolder(nullptr);
    removed->release();
}

void ArchiveFolder::removeFolder(ZtArchiveFolderItem* entry) {
    if (!entry) throw ZtException(ZT_E_BAD_ARGUMENT);
    ArchiveFolderItem* removed = folders_.removeIf([entry](ArchiveFolderItem* folder) {
        return static_cast<ZtArchiveFolderItem*>(folder) == entry;
    });
    if (!removed) return;
    removed->setParent(nullptr);
    removed->release();
}

void ArchiveFolder::removeEmptyFolders() {
    for (size_t i = 0; i < folders_.size();) {
        ArchiveFolderItem* folder = folderAt(static_cast<u32>(i));
        u32 flags = folder->getFlags();
        folder->contents().removeEmptyFolders();
        if ((flags & ZT_ITEM_VIRTUAL) && folder->contents().itemCount(ZT_QUERY_ALL, false) == 0) {
            folders_.eraseAt(i);
            folder->setParent(nullptr);
            folder->release();
        } else {
            ++i;
        }
    }
}

void ArchiveFolder::removeAll() {
    items_.clear([](ZtArchiveItemUpdate* item) {
        item->setParentFolder(nullptr);
        item->release();
    });
    folders_.clear([](ArchiveFolderItem* folder) {
        folder->setParent(nullptr);
        folder->release();
    });
}

void ArchiveFolder::reserveSize(u32 count, u32 kindMask) {
    if (kindMask & ZT_QUERY_FILES) items_.reserve(count);
    if (kindMask & ZT_QUERY_FOLDERS) folders_.reserve(count);
}

bool ArchiveFolder::isDirty() {
    bool dirty = false;
    items_.forEach([&](ZtArchiveItemUpdate* item) {
        if (item->getFlags() & ZT_ITEM_DIRTY_MASK) dirty = true;
    });
    if (dirty) return true;
    folders_.forEach([&](ArchiveFolderItem* folder) {
        if (!dirty && ((folder->getFlags() & ZT_ITEM_DIRTY_MASK) || folder->contents().isDirty())) {
            dirty = true;
        }
    });
    return dirty;
}
