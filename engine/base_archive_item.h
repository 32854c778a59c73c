// BaseArchiveItem (class id 108): the fields every archive format's entry shares and the
// ZtArchiveItem / ZtArchiveItemUpdate behaviour built on them. Every format's entry class derives
// from it (ZIP, Tar, GZip, BZip2, UU/XX, compress, LHA, ARJ, RAR, 7z, OpenPGP): it answers its own
// class id and extra interfaces in getInterface and then defers to this class, overrides the
// getters whose values the format holds (checksum, comment, methods, other dates, usage mask) and
// the setters it stores, and calls copy from its own copy constructor. Entries that may be links
// derive from LinkableArchiveItem instead (engine/linkable_archive_item.h).
//
// A reader makes an entry (count 0), fills it through the setters, gives it the entry's whole
// '/' path as its name and puts it into the tree with ArchiveFolder::addItem, which takes a
// reference, sets the parent and renames the entry to the path's last component.
#pragma once

#include "api/zt_archive_item.h"
#include "api/zt_item_collection.h"
#include "core/zt_date.h"
#include "core/zt_string.h"

class BaseArchiveItem : public ZtObjectImpl<ZtArchiveItemUpdate> {
public:
    // Usage mask of the base: name, attributes, modify date, size, comment, method, compressed
    // size, encryption method and stream position.
    static constexpr u32 kUsageMask = 0x1E006B;

    BaseArchiveItem() noexcept = default;
    ~BaseArchiveItem() override;

    // Answers 3, 4 and 108 with itself.
    ZtObject* getInterface(u32 id) override;

    ZtArchiveRootFolder* getArchive() override;
    u32 getAttributes() override { return attributes_; }
    u32 getCheckSum() override { return 0; }
    const wchar_t* getComment() override { return nullptr; }
    ZT_COMPRESS_METHOD getCompressMethodID() override;
    // The name of method 0, "Store".
    const wchar_t* getCompressMethodName(ZtString& out, u32 reserved) override;
    float getCompressRatio() override;
    u64 getCompressSize() override { return compressSize_; }
    // The modify date whatever type is asked.
    ZtDate getDate(ZT_DATE_TYPE) override { return modifyDate_; }
    ZT_ENCRYPT_METHOD getEncryptMethod(u32* keyLength, u32* flags) override;
    const wchar_t* getEncryptMethodName(ZtString& out, u32 reserved) override;
    u32 getFlags() override { return flags_; }
    bool getFullName(ZtString& out, ZtArchiveFolder* relativeTo, bool clear) override;
    const wchar_t* getName() override { return name_ ? name_ : L""; }
    ZtArchiveFolder* getParentFolder() override;
    u64 getSize() override { return size_; }
    void getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) override;
    u64 getStreamOffset(u16) override { return offset_; }
    u32 getStreamSegment(u16) override { return segment_; }
    u32 getUsageMask() override { return kUsageMask; }

    // Stores the attributes; the entry becomes a folder (0x10) for a Unix directory mode or the
    // DOS directory bit, else a file (0x80).
    void setAttributes(u32 attributes) override;
    void setCompressMethodID(ZT_COMPRESS_METHOD) override {}
    void setCompressSize(u64 size) override { compressSize_ = size; }
    void setComment(const wchar_t*) override {}
    // Only the modify date (type 2) is kept.
    void setDate(const ZtDate& date, ZT_DATE_TYPE type) override;
    void setEncryptMethod(ZT_ENCRYPT_METHOD, u32, u32) override {}
    u32 setFlags(u32 value, u32 mask) override {
        flags_ = value | (flags_ & ~mask);
        return flags_;
    }
    // Null empties the name.
    void setName(const wchar_t* name) override;
    void setOptions(ZtItemOptions*) override {}
    void setParentFolder(ZtArchiveFolder* folder) override;
    void setSize(u64 size) override { size_ = size; }
    void setStat(const ZtStat& st, u16 flags) override;
    void setStreamPosition(u64 offset, u32 segment, u16) override {
        offset_ = offset;
        segment_ = segment;
    }

    // Takes over attributes, compressed size, modify date, flags, name, parent, size and stream
    // position (not the reference count).
    void copy(const BaseArchiveItem& other);

    // The holding collection when it is not a folder (an entry's alternate streams); such a parent
    // is kept for the entry but getParentFolder answers null for it.
    void setParentCollection(ZtItemCollection* collection);
    ZtItemCollection* getParentCollection() const noexcept { return parent_; }

private:
    // A loaded archive holds one entry per member, so the fields are laid out without gaps (the
    // first one fills the reference count's padding) and the name is one piece of the item arena.
    u32 attributes_ = 0;
    ZtItemCollection* parent_ = nullptr;  // not counted
    ZtDate modifyDate_;
    wchar_t* name_ = nullptr;  // null: empty; in the item arena or (a long one) from the heap
    u64 compressSize_ = 0;
    u64 size_ = 0;
    u64 offset_ = 0;
    u32 segment_ = 0;
    u32 flags_ = ZT_ITEM_UNCHANGED | ZT_ITEM_FILE;
    bool parentIsFolder_ = false;
    bool nameInArena_ = false;
};

// Shared by every item class: the walk from an entry up to the archive that holds its tree, the
// full-name rule and the compression ratio, so folder and update entries give the same answers.
ZtArchiveRootFolder* ztArchiveItemGetArchive(ZtArchiveItem* item);
bool ztArchiveItemGetFullName(ZtArchiveItem* item, ZtString& out, ZtArchiveFolder* relativeTo,
                              bool clear);
float ztArchiveItemCompressRatio(u64 size, u64 compressSize);
