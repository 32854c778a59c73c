#include "engine/base_archive_item.h"

#include <cstring>
#include <cwchar>

#include "api/zt_crypto_provider.h"
#include "core/compress_method.h"
#include "core/zt_memory.h"
#include "engine/item_arena.h"

namespace {

// Room a cleared full name starts with: most paths fit without growing the string, and the block
// (1 KiB with the NUL) stays within the sizes the allocator hands out fastest. A string grows by a
// zeroed block, so a larger reserve costs every call.
constexpr u32 kItemFullNameReserve = 255;

// The bytes a name of `length` characters takes with its NUL.
constexpr size_t nameBytes(size_t length) noexcept { return (length + 1) * sizeof(wchar_t); }

// An exact copy of the `length` characters of `name` with its NUL, or null for an empty name:
// in the item arena (`inArena` set), a long name from the heap.
wchar_t* copyName(const wchar_t* name, size_t length, bool& inArena) {
    inArena = false;
    if (length == 0) return nullptr;
    const size_t bytes = nameBytes(length);
    auto* copy = static_cast<wchar_t*>(ItemArena::shared().allocate(bytes));
    if (copy) {
        inArena = true;
    } else {
        copy = static_cast<wchar_t*>(ztBlockAlloc(bytes, false));
        if (!copy) throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    std::memcpy(copy, name, length * sizeof(wchar_t));
    copy[length] = 0;
    return copy;
}

void freeName(wchar_t* name, bool inArena) noexcept {
    if (!name) return;
    const size_t bytes = nameBytes(std::wcslen(name));
    if (inArena) {
        ItemArena::shared().release(name, bytes);
    } else {
        ztBlockFree(name, bytes);
    }
}

// A Unix directory mode in the high half, or the DOS directory bit.
bool isFolderAttributes(u32 attributes) noexcept {
    return (attributes & 0xF0000000u) == 0x40000000u || (attributes & 0x10u) != 0;
}

}  // namespace

ZtArchiveRootFolder* ztArchiveItemGetArchive(ZtArchiveItem* item) {
    // Climb through folder entries; the first folder that is no entry is the top of the tree, and
    // what it answers for id 6 is the archive (null for a tree not attached to one).
    ZtArchiveItem* at = item;
    while (at) {
        ZtArchiveFolder* folder = at->getParentFolder();
        if (!folder) return nullptr;
        ZtArchiveFolderItem* entry =
            ztGetInterface<ZtArchiveFolderItem>(folder, ZT_IID_ARCHIVE_FOLDER_ITEM);
        if (!entry) {
            return ztGetInterface<ZtArchiveRootFolder>(folder, ZT_IID_ARCHIVE_ROOT_FOLDER);
        }
        at = entry->asItem();
    }
    return nullptr;
}

bool ztArchiveItemGetFullName(ZtArchiveItem* item, ZtString& out, ZtArchiveFolder* relativeTo,
                              bool clear) {
    if (clear) {
        out.truncate(0);
        out.reallocate(kItemFullNameReserve);
    }
    bool result = true;
    ZtArchiveFolderItem* parent =
        ztGetInterface<ZtArchiveFolderItem>(item->getParentFolder(), ZT_IID_ARCHIVE_FOLDER_ITEM);
    if (parent) result = parent->getFullName(out, relativeTo, false);
    out.append(item->getName());
    if (item->getFlags() & ZT_ITEM_FOLDER) out.append(L'/');
    return result;
}

float ztArchiveItemCompressRatio(u64 size, u64 compressSize) {
    if (size == 0) return 0.0f;
    // The difference as a signed 64-bit value (wrapping, as the stored sizes may be anything).
    i64 saved = static_cast<i64>(size - compressSize);
    return static_cast<float>(saved) / static_cast<float>(size) * 100.0f;
}

BaseArchiveItem::~BaseArchiveItem() { freeName(name_, nameInArena_); }

ZtObject* BaseArchiveItem::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ARCHIVE_ITEM:
        case ZT_IID_ARCHIVE_ITEM_UPDATE:
        case ZT_CID_BASE_ARCHIVE_ITEM: return static_cast<ZtArchiveItemUpdate*>(this);
        default: return nullptr;
    }
}

ZtArchiveRootFolder* BaseArchiveItem::getArchive() { return ztArchiveItemGetArchive(this); }

ZT_COMPRESS_METHOD BaseArchiveItem::getCompressMethodID() { return ZT_COMPRESS_STORE; }

const wchar_t* BaseArchiveItem::getCompressMethodName(ZtString& out, u32) {
    out = ZtCompressMethod::getName(ZT_COMPRESS_STORE);
    return out.c_str();
}

float BaseArchiveItem::getCompressRatio() {
    if (size_ == 0) return 0.0f;
    return ztArchiveItemCompressRatio(getSize(), getCompressSize());
}

ZT_ENCRYPT_METHOD BaseArchiveItem::getEncryptMethod(u32* keyLength, u32* flags) {
    if (keyLength) *keyLength = 0;
    if (flags) *flags = 0;
    return ZT_ENCRYPT_NONE;
}

const wchar_t* BaseArchiveItem::getEncryptMethodName(ZtString& out, u32) {
    out.truncate(0);
    return out.c_str();
}

bool BaseArchiveItem::getFullName(ZtString& out, ZtArchiveFolder* relativeTo, bool clear) {
    return ztArchiveItemGetFullName(this, out, relativeTo, clear);
}

ZtArchiveFolder* BaseArchiveItem::getParentFolder() {
    return parentIsFolder_ ? static_cast<ZtArchiveFolder*>(parent_) : nullptr;
}

void BaseArchiveItem::getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) {
    u16 wanted = st.getUsageMask();
    st.setUsageMask(ZtStat::USE_NAME, 0xFFFF);
    if (flags & ZT_STAT_FULL_NAME) {
        getFullName(st.getName(), relativeTo, true);
    } else {
        st.setName(getName());
    }
    if (wanted & ZtStat::USE_ATTRIBUTES) st.setAttributes(attributes_);
    if ((wanted & ZtStat::USE_MODIFY_DATE) && modifyDate_.getStdTime64() != 0) {
        st.setModifyDate(modifyDate_);
    }
    if (wanted & ZtStat::USE_SIZE) st.setSize(size_);
    if (wanted & ZtStat::USE_COMMENT) {
        if (const wchar_t* comment = getComment()) st.setComment(comment);
    }
}

void BaseArchiveItem::setAttributes(u32 attributes) {
    attributes_ = attributes;
    u32 kind = isFolderAttributes(attributes) ? ZT_ITEM_FOLDER : ZT_ITEM_FILE;
    flags_ = (flags_ & ~(ZT_ITEM_FOLDER | ZT_ITEM_FILE)) | kind;
}

void BaseArchiveItem::setDate(const ZtDate& date, ZT_DATE_TYPE type) {
    if (type == ZT_DATE_MODIFY) modifyDate_ = date;
}

void BaseArchiveItem::setName(const wchar_t* name) {
    const size_t length = name ? std::wcslen(name) : 0;
    if (name_ && nameInArena_ && length > 0) {
        // A name no longer than the one held takes its place, and the rest goes back to the
        // arena: an entry put into the tree trades its path for the path's last component.
        const size_t held = std::wcslen(name_);
        if (length <= held) {
            std::memmove(name_, name, length * sizeof(wchar_t));  // it may lie inside name_
            name_[length] = 0;
            ItemArena::shared().shrink(name_, nameBytes(held), nameBytes(length));
            return;
        }
    }
    // Copied before the old block goes: the new name may lie inside it (a path's last component).
    bool inArena = false;
    wchar_t* copy = copyName(name, length, inArena);
    freeName(name_, nameInArena_);
    name_ = copy;
    nameInArena_ = inArena;
}

void BaseArchiveItem::setParentFolder(ZtArchiveFolder* folder) {
    parent_ = folder;
    parentIsFolder_ = folder != nullptr;
}

void BaseArchiveItem::setParentCollection(ZtItemCollection* collection) {
    parent_ = collection;
    parentIsFolder_ = collection && dynamic_cast<ZtArchiveFolder*>(collection) != nullptr;
}

void BaseArchiveItem::setStat(const ZtStat& st, u16) {
    u16 usage = st.getUsageMask();
    if (usage & ZtStat::USE_ATTRIBUTES) setAttributes(st.getAttributes());
    if (usage & ZtStat::USE_COMMENT) setComment(st.getComment().c_str());
    if (usage & ZtStat::USE_MODIFY_DATE) modifyDate_ = st.getModifyDate();
    if (usage & ZtStat::USE_NAME) setName(st.getName().c_str());
    if (usage & ZtStat::USE_SIZE) size_ = st.getSize();
}

void BaseArchiveItem::copy(const BaseArchiveItem& other) {
    attributes_ = other.attributes_;
    compressSize_ = other.compressSize_;
    modifyDate_ = other.modifyDate_;
    flags_ = other.flags_;
    if (&other != this) setName(other.name_);
    parent_ = other.parent_;
    parentIsFolder_ = other.parentIsFolder_;
    size_ = other.size_;
    offset_ = other.offset_;
    segment_ = other.segment_;
}
