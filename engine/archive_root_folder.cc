#include "engine/archive_root_folder.h"

#include <new>

#include "engine/archive_folder_item.h"

ZtPtr<ArchiveRootFolder> ArchiveRootFolder::create() {
    return ZtPtr<ArchiveRootFolder>(ztNew<ArchiveRootFolder>());
}

// Until it is assigned to an archive the root is its own owner: its entries then have a parent
// folder (and full names, link resolution from their folder) but no archive.
ArchiveRootFolder::ArchiveRootFolder() noexcept { setOwner(this); }

ArchiveRootFolder::~ArchiveRootFolder() { removeAll(); }

ZtObject* ArchiveRootFolder::getInterface(u32 id) {
    if (id == ZT_CID_ARCHIVE_ROOT_FOLDER) return static_cast<ZtArchiveFolder*>(this);
    return ArchiveFolder::getInterface(id);
}

void ArchiveRootFolder::assign(ZtArchiveRootFolder* archive) {
    if (!archive) throw ZtException(ZT_E_BAD_ARGUMENT);
    setOwner(archive);
    setRoot(archive);
    u8 flags = getFolderFlags() & ~ZT_FOLDER_CASE_SENSITIVE;
    if (archive->getArchiveFlags() & 0x01) flags |= ZT_FOLDER_CASE_SENSITIVE;
    setFolderFlags(flags);
    // A tree handed over from another archive: its top-level entries name the new owner as their
    // parent from now on, so none points at an archive that may be gone.
    for (u32 i = 0; i < folderCount(); ++i) {
        ztArchiveFolderItemOf(getItem(i, ZT_QUERY_FOLDERS))->setParent(archive);
    }
    for (u32 i = 0; i < entryCount(); ++i) {
        ZtArchiveItemUpdate* entry = ztGetInterface<ZtArchiveItemUpdate>(
            getItem(i, ZT_QUERY_FILES), ZT_IID_ARCHIVE_ITEM_UPDATE);
        if (entry) entry->setParentFolder(archive);
    }
    trimVirtualFolders(this);
}

void ArchiveRootFolder::trimVirtualFolders(ArchiveFolder* folder) {
    if (!folder) throw ZtException(ZT_E_BAD_ARGUMENT);
    for (u32 i = folder->folderCount(); i-- > 0;) {
        ArchiveFolderItem* entry = ztArchiveFolderItemOf(folder->getItem(i, ZT_QUERY_FOLDERS));
        if (!entry) continue;
        trimVirtualFolders(&entry->contents());
        if (entry->isVirtual() && entry->contents().itemCount(ZT_QUERY_ALL, false) == 0) {
            folder->removeFolder(entry);
        }
    }
}

void ArchiveRootFolder::keepRefused(ZtArchiveItemUpdate* item, u32 code) {
    if (!item) return;
    try {
        // Room in both first, so that they never differ in length.
        const size_t room = tooDeep_.size() * 2 + 8;
        if (tooDeep_.size() == tooDeep_.capacity()) tooDeep_.reserve(room);
        if (refusedCodes_.size() == refusedCodes_.capacity()) refusedCodes_.reserve(room);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    tooDeep_.push_back(ZtPtr<ZtArchiveItemUpdate>(item));
    refusedCodes_.push_back(code);
}

void ArchiveRootFolder::noteRenamedFolder(ArchiveFolderItem* entry, const ZtString& stored) {
    if (!entry) return;
    try {
        renamedFolders_.push_back(RenamedFolder{ZtPtr<ArchiveFolderItem>(entry), stored});
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

std::vector<ArchiveRootFolder::RenamedFolder> ArchiveRootFolder::takeRenamedFolders() {
    std::vector<RenamedFolder> taken;
    taken.swap(renamedFolders_);
    return taken;
}

void ArchiveRootFolder::setComment(const wchar_t* comment) {
    if (comment_.aliases(comment)) return;
    comment_ = comment ? comment : L"";
}
