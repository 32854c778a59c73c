// ArchiveFolderItem (class id 103): a folder entry of the tree, an item (its ZtArchiveItem face)
// and a folder (its ZtArchiveFolder face) at once. It holds the folder's contents (an
// ArchiveFolder whose owner is this entry's folder face) and either stands alone as a virtual
// folder (one that exists only because paths pass through it) or is backed by the real folder
// entry a reader or writer made, to which it forwards the item questions. The folder tree makes
// these entries; readers meet them when they walk the tree, and reach the real item through
// getInterface(ZT_IID_ARCHIVE_ITEM_UPDATE).
//
// The object has two ZtObject bases: convert it with asItem / asFolder, and convert a ZtObject*
// answered for ids 2, 3 or 103 with ztArchiveFolderItemOf.
#pragma once

#include "api/zt_item_collection.h"
#include "core/zt_string.h"
#include "engine/archive_folder.h"

class ArchiveFolderItem final : public ZtObjectImpl<ZtArchiveFolderItem> {
public:
    // Usage mask of a virtual folder entry.
    static constexpr u32 kVirtualUsageMask = 0xE0023;

    // A virtual entry named by the first `length` characters of `name` (ZT_ALL: all of them).
    // Null name or length 0: 104; out of memory: 101.
    static ZtPtr<ArchiveFolderItem> create(const wchar_t* name, u32 length);
    // An entry backed by `item` (reference taken); the item is flagged a folder. Null: 104.
    static ZtPtr<ArchiveFolderItem> create(ZtArchiveItemUpdate* item);

    ArchiveFolderItem() noexcept;
    ~ArchiveFolderItem() override;

    // 1 the folder face; 2, 3 and 103 the entry; 102 the contents; other ids the real item's
    // answer (null without one).
    ZtObject* getInterface(u32 id) override;

    // ZtArchiveItem face.
    ZtArchiveRootFolder* getArchive() override;
    u32 getAttributes() override;
    u32 getCheckSum() override;
    const wchar_t* getComment() override;
    ZT_COMPRESS_METHOD getCompressMethodID() override;
    const wchar_t* getCompressMethodName(ZtString& out, u32 reserved) override;
    float getCompressRatio() override;
    u64 getCompressSize() override;
    ZtDate getDate(ZT_DATE_TYPE type) override;
    ZT_ENCRYPT_METHOD getEncryptMethod(u32* keyLength, u32* flags) override;
    const wchar_t* getEncryptMethodName(ZtString& out, u32 reserved) override;
    // Always 0x10 (never 0x80); 0x40 when the contents hold sub-folders; a virtual entry adds 0x21.
    u32 getFlags() override;
    bool getFullName(ZtString& out, ZtArchiveFolder* relativeTo, bool clear) override;
    const wchar_t* getName() override;
    ZtArchiveFolder* getParentFolder() override { return parent_; }
    u64 getSize() override;
    void getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) override;
    u64 getStreamOffset(u16 which) override;
    u32 getStreamSegment(u16 which) override;
    u32 getUsageMask() override;

    // ZtArchiveFolder face: the contents'.
    ZtPtr<ZtIterator> itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                   u32 excludeMask) override {
        return contents_.itemIterator(kindMask, recurse, sort, excludeMask);
    }
    u32 itemCount(u32 kindMask, bool recurse) override {
        return contents_.itemCount(kindMask, recurse);
    }
    ZtArchiveItem* getItem(u32 index, u32 kindMask) override {
        return contents_.getItem(index, kindMask);
    }
    ZtArchiveItem* findItem(const wchar_t* path, u32 flags) override {
        return contents_.findItem(path, flags);
    }

    // Forwarded to the real item; a virtual entry keeps them itself (16 bits). Returns getFlags().
    u32 setFlags(u32 value, u32 mask);
    // Null: 104.
    void setName(const wchar_t* name);
    // Replaces the real item by `item` and drops the own name; the item's parent becomes this
    // entry's parent. Null: 104.
    void convertToReal(ZtArchiveItemUpdate* item);
    // The same, but null makes the entry virtual without keeping a name.
    void setRealItem(ZtArchiveItemUpdate* item);
    // Keeps the real item's name and releases it: the entry becomes virtual.
    void removeRealItem();
    ZtArchiveItemUpdate* getRealItem() const noexcept { return real_.get(); }
    bool isVirtual() const noexcept { return !real_; }

    // A virtual folder the tree made under a numbered name for the paths through a name a file
    // holds tells its rename itself (ArchiveFolder::noteRenamedFolder): the folder entry of the
    // stored name that becomes it later has been told of already.
    void markRenameTold() noexcept { renameTold_ = true; }
    bool renameTold() const noexcept { return renameTold_; }

    // The folder tree sets the parent when it inserts the entry (with the real item's).
    void setParent(ZtArchiveFolder* parent);
    ArchiveFolder& contents() noexcept { return contents_; }

private:
    ZtArchiveFolder* parent_ = nullptr;  // not counted
    ArchiveFolder contents_;
    ZtString name_;  // while virtual
    ZtPtr<ZtArchiveItemUpdate> real_;
    u16 flags_ = 0;  // while virtual
    bool renameTold_ = false;
};

// The ArchiveFolderItem behind an answer to id 2, 3 or 103 of a folder entry, or null.
inline ArchiveFolderItem* ztArchiveFolderItemOf(ZtObject* object) noexcept {
    ZtObject* answer = object ? object->getInterface(ZT_CID_ARCHIVE_FOLDER_ITEM) : nullptr;
    return answer ? static_cast<ArchiveFolderItem*>(static_cast<ZtArchiveItem*>(answer)) : nullptr;
}
