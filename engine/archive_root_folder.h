// ArchiveRootFolder (class id 106): the reference-counted top of one archive tree, with the
// archive-wide comment, segment count and self-extractor size. Every reader and writer holds one
// and forwards its collection operations to it; the reader or writer itself is the
// ZtArchiveRootFolder (id 6) of the tree, which it becomes with assign. A reader builds its tree by
//   root = ArchiveRootFolder::create(); root->assign(this);
//   root->reserveSize(n, ZT_QUERY_FILES);                 // optional
//   for each entry: item->setName(path) ...; root->addItem(item, addFlags);
// Until assign the root is its own owner, so entries have a parent folder but no archive.
#pragma once

#include <vector>

#include "core/zt_obj_base.h"
#include "core/zt_string.h"
#include "engine/archive_folder.h"
#include "engine/archive_folder_item.h"

class ArchiveRootFolder final : public ArchiveFolder, public ZtObjBaseMT {
public:
    // Out of memory: 101.
    static ZtPtr<ArchiveRootFolder> create();

    ArchiveRootFolder() noexcept;
    ~ArchiveRootFolder() override;

    u32 addRef() override { return doAddRef(); }
    u32 release() override { return doRelease(); }
    // Answers 106, then as ArchiveFolder (1, 102); never 6.
    ZtObject* getInterface(u32 id) override;

    // Binds the tree to `archive`: it becomes owner and root, the case rule is taken from bit 0 of
    // its archive flags, and empty virtual folders of a tree that was handed over are pruned.
    // Null: 104.
    void assign(ZtArchiveRootFolder* archive);
    // Removes the virtual folders below `folder` that hold nothing, last first. Null: 104.
    void trimVirtualFolders(ArchiveFolder* folder);

    // Never null.
    const wchar_t* getComment() const noexcept { return comment_.c_str(); }
    void setComment(const wchar_t* comment);
    u32 getSegmentCount() const noexcept { return segmentCount_; }
    void setSegmentCount(u32 count) noexcept { segmentCount_ = count; }
    // Bytes of executable code in front of the archive.
    u32 getSfxSize() const noexcept { return sfxSize_; }
    void setSfxSize(u32 size) noexcept { sfxSize_ = size; }

    // The entries that addItem refused because their paths have more components than the tree
    // takes (ZT_TREE_MAX_DEPTH), names as the archive gave them, or because every numbered form
    // of their names was taken, under their paths; in the order they came. Extraction of the
    // whole archive reports each as a failed item (1016, 1005), so that none is lost without a
    // word.
    const std::vector<ZtPtr<ZtArchiveItemUpdate>>& tooDeepItems() const noexcept {
        return tooDeep_;
    }
    // Keeps with them an entry a reader could not put into the tree for its path, with the code
    // its failure is reported with: 1018 for a path the archive's directory cannot give whole
    // (named by as much of it as was read). Null is ignored.
    void keepRefused(ZtArchiveItemUpdate* item, u32 code = ZT_E_PATH_TOO_DEEP);
    // The code the failure of tooDeepItems()[index] is reported with.
    u32 refusedCode(size_t index) const noexcept {
        return index < refusedCodes_.size() ? refusedCodes_[index] : u32{ZT_E_PATH_TOO_DEEP};
    }

    // A virtual folder the tree made under a numbered name (beside a file of the name the paths
    // through it give), with that name's path from the top, for the reader to report as a rename.
    struct RenamedFolder {
        ZtPtr<ArchiveFolderItem> entry;
        ZtString stored;
    };
    // The folders made so since the last call, in the order they were made; the list is emptied.
    std::vector<RenamedFolder> takeRenamedFolders();

protected:
    void keepUnplaced(ZtArchiveItemUpdate* item, u32 code) override { keepRefused(item, code); }
    void noteRenamedFolder(ArchiveFolderItem* entry, const ZtString& stored) override;

private:
    std::vector<RenamedFolder> renamedFolders_;
    std::vector<ZtPtr<ZtArchiveItemUpdate>> tooDeep_;
    std::vector<u32> refusedCodes_;  // beside tooDeep_
    ZtString comment_;
    u32 segmentCount_ = 1;
    u32 sfxSize_ = 0;
};
