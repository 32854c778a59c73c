// Stand-ins for tests of the item tree and of engine parts that walk one: FakeArchive is a minimal
// archive (ZtArchiveRootFolder) around an ArchiveRootFolder, FakeItem an entry whose format values
// (comment, checksum, method, ratio inputs) a test sets, FakeLinkItem an entry that is a symbolic
// or hard link to a target text.
#pragma once

#include <string>

#include "api/zt_item_collection.h"
#include "core/compress_method.h"
#include "engine/archive_root_folder.h"
#include "engine/base_archive_item.h"
#include "engine/linkable_archive_item.h"

namespace cvtest {

// Tells an entry without a comment from one with an empty comment: setComment(nullptr) makes
// getComment give null, setComment(L"") makes it give an empty text. The checksum and method are
// plain stored values, not worked out from any data, so a test may pair them freely with whatever
// size it sets.
class FakeItem : public BaseArchiveItem {
public:
    static ZtPtr<FakeItem> make(const wchar_t* name, u32 attributes = 0x81A40000u, u64 size = 0) {
        ZtPtr<FakeItem> item(ztNew<FakeItem>());
        item->setName(name);
        item->setAttributes(attributes);
        item->setSize(size);
        return item;
    }

    const wchar_t* getComment() override { return hasComment_ ? comment_.c_str() : nullptr; }
    void setComment(const wchar_t* comment) override {
        hasComment_ = comment != nullptr;
        comment_ = comment ? comment : L"";
    }
    u32 getCheckSum() override { return checksum_; }
    void setCheckSum(u32 value) { checksum_ = value; }
    ZT_COMPRESS_METHOD getCompressMethodID() override { return method_; }
    void setCompressMethodID(ZT_COMPRESS_METHOD method) override { method_ = method; }

private:
    ZtString comment_;
    bool hasComment_ = false;
    u32 checksum_ = 0;
    ZT_COMPRESS_METHOD method_ = ZT_COMPRESS_STORE;
};

// `type_` decides whether the entry counts as a link at all: with 0, isLink answers 0 and
// getLinkInfo leaves the caller's string as it was, even when a target is stored. The attributes
// are the same for every type, so code that must tell the types apart has to ask isLink or
// getLinkInfo.
class FakeLinkItem : public LinkableArchiveItem {
public:
    static ZtPtr<FakeLinkItem> make(const wchar_t* name, u32 type, const wchar_t* target) {
        ZtPtr<FakeLinkItem> item(ztNew<FakeLinkItem>());
        item->setName(name);
        item->setAttributes(0xA1FF0000u);
        item->setFlags(ZT_ITEM_LINK, 0);
        item->type_ = type;
        item->target_ = target;
        return item;
    }
    u32 isLink() override { return type_; }
    u32 getLinkInfo(ZtString& target) override {
        if (type_ != 0) target = target_.c_str();
        return type_;
    }
    // Changes the text only; the type given to make stays.
    void setTarget(const wchar_t* target) { target_ = target; }

private:
    u32 type_ = 0;
    ZtString target_;
};

// Keeps the entries in a real ArchiveRootFolder and passes iteration, counting and lookup on to
// it, so tests exercise the engine's own tree code. Only the archive around the tree is faked.
// Create it with make: the constructor alone leaves the tree without its archive.
class FakeArchive : public ZtObjectImpl<ZtArchiveRootFolder> {
public:
    // `flags`: the archive flags; bit 0x01 makes names compare case-sensitively.
    static ZtPtr<FakeArchive> make(u32 flags = 0x01) {
        ZtPtr<FakeArchive> archive(ztNew<FakeArchive>(flags));
        // Done here and not in the constructor, so that the archive is complete and held by a
        // ZtPtr before the tree is given its pointer.
        archive->root_->assign(archive.get());
        return archive;
    }
    explicit FakeArchive(u32 flags) : flags_(flags), root_(ArchiveRootFolder::create()) {}

    ZtObject* getInterface(u32 id) override {
        // The two interface ids give this wrapper, the two class ids are answered by the tree
        // behind it. Code that needs the tree itself must therefore ask by class id.
        switch (id) {
            case ZT_IID_ARCHIVE_FOLDER:
            case ZT_IID_ARCHIVE_ROOT_FOLDER: return static_cast<ZtArchiveRootFolder*>(this);
            case ZT_CID_ARCHIVE_FOLDER:
            case ZT_CID_ARCHIVE_ROOT_FOLDER: return root_->getInterface(id);
            default: return nullptr;
        }
    }
    ZtPtr<ZtIterator> itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                   u32 excludeMask) override {
        return root_->itemIterator(kindMask, recurse, sort, excludeMask);
    }
    u32 itemCount(u32 kindMask, bool recurse) override {
        return root_->itemCount(kindMask, recurse);
    }
    ZtArchiveItem* getItem(u32 index, u32 kindMask) override {
        return root_->getItem(index, kindMask);
    }
    ZtArchiveItem* findItem(const wchar_t* path, u32 flags) override {
        return root_->findItem(path, flags);
    }
    u32 getArchiveFlags() override { return flags_; }
    // Only stores the value; entries already in the tree are not added again or compared anew.
    void setArchiveFlags(u32 flags) override { flags_ = flags; }
    ZtArchiveOptions* getArchiveOptions() override { return nullptr; }
    ZT_ARCHIVE_TYPE getArchiveType() override { return static_cast<ZT_ARCHIVE_TYPE>(0); }
    const wchar_t* getComment() override { return root_->getComment(); }
    // Fixed at 0, as is getSize, whatever sizes the added entries have; itemCount does follow the
    // tree.
    u64 getCompressSize() override { return 0; }
    ZtItemOptions* getItemOptions() override { return nullptr; }
    u32 getSegmentCount() override { return root_->getSegmentCount(); }
    ZtSession* getSession() override { return nullptr; }
    u64 getSize() override { return 0; }
    u32 getStat(ZtStat*) override { return 0; }

    ArchiveRootFolder& root() { return *root_; }
    // Adds an entry under `path` with the tree's add flags; a name ending in '/' is a folder.
    ZtArchiveItem* add(const wchar_t* path, u32 addFlags = 0, u64 size = 0) {
        std::wstring text(path);
        // The empty check comes first because back() on an empty string is undefined. L"a/b/"
        // makes a folder and L"a/b" a file; the slash stays in the name handed to the tree.
        bool folder = !text.empty() && text.back() == L'/';
        ZtPtr<FakeItem> item = FakeItem::make(path, folder ? 0x41ED0000u : 0x81A40000u, size);
        // `item` lets go of its reference on return, so the plain pointer given back is good only
        // while something else, such as the tree, holds the entry.
        return root_->addItem(item.get(), addFlags);
    }
    // Unlike add, a trailing '/' has no effect on the attributes, and the add flags are fixed at
    // 0.
    ZtArchiveItem* addLink(const wchar_t* path, u32 type, const wchar_t* target) {
        ZtPtr<FakeLinkItem> item = FakeLinkItem::make(path, type, target);
        return root_->addItem(item.get(), 0);
    }

private:
    u32 flags_;
    ZtPtr<ArchiveRootFolder> root_;
};

// The full name of an entry from the root ("" for null).
inline std::wstring fullName(ZtArchiveItem* item) {
    // Lets a test pass a lookup's result straight in: a null one compares as an empty name instead
    // of crashing.
    if (!item) return L"";
    ZtString name;
    item->getFullName(name, nullptr, true);
    return name.c_str();
}

}  // namespace cvtest
