#include "engine/archive_folder_item.h"

#include <cwchar>

#include "api/zt_crypto_provider.h"
#include "core/compress_method.h"
#include "engine/base_archive_item.h"

ZtPtr<ArchiveFolderItem> ArchiveFolderItem::create(const wchar_t* name, u32 length) {
    if (!name) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (length == ZT_ALL) length = ZtString::length(name);
    if (length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ArchiveFolderItem> entry(ztNew<ArchiveFolderItem>());
    entry->name_ = ZtString(name, length);
    return entry;
}

ZtPtr<ArchiveFolderItem> ArchiveFolderItem::create(ZtArchiveItemUpdate* item) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ArchiveFolderItem> entry(ztNew<ArchiveFolderItem>());
    entry->real_ = item;
    // A folder is never also a file: a reader that named a folder by its trailing '/' may have
    // left the file bit of a fresh entry standing.
    item->setFlags(ZT_ITEM_FOLDER, ZT_ITEM_FILE);
    return entry;
}

ArchiveFolderItem::ArchiveFolderItem() noexcept : contents_(static_cast<ZtArchiveFolder*>(this)) {}

ArchiveFolderItem::~ArchiveFolderItem() {
    // The contents go first, while this entry's faces (their parent) still exist.
    contents_.removeAll();
}

ZtObject* ArchiveFolderItem::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ARCHIVE_FOLDER: return static_cast<ZtArchiveFolder*>(this);
        case ZT_IID_ARCHIVE_FOLDER_ITEM:
        case ZT_IID_ARCHIVE_ITEM:
        case ZT_CID_ARCHIVE_FOLDER_ITEM: return static_cast<ZtArchiveItem*>(this);
        case ZT_CID_ARCHIVE_FOLDER: return static_cast<ZtArchiveFolder*>(&contents_);
        default: return real_ ? real_->getInterface(id) : nullptr;
    }
}

ZtArchiveRootFolder* ArchiveFolderItem::getArchive() { return ztArchiveItemGetArchive(this); }

u32 ArchiveFolderItem::getAttributes() {
    return real_ ? real_->getAttributes() : ZT_ITEM_FOLDER;  // the DOS directory bit
}

u32 ArchiveFolderItem::getCheckSum() { return real_ ? real_->getCheckSum() : 0; }

const wchar_t* ArchiveFolderItem::getComment() { return real_ ? real_->getComment() : nullptr; }

ZT_COMPRESS_METHOD ArchiveFolderItem::getCompressMethodID() { return ZT_COMPRESS_STORE; }

const wchar_t* ArchiveFolderItem::getCompressMethodName(ZtString& out, u32) {
    out.truncate(0);
    return out.c_str();
}

float ArchiveFolderItem::getCompressRatio() { return real_ ? real_->getCompressRatio() : 0.0f; }

u64 ArchiveFolderItem::getCompressSize() { return real_ ? real_->getCompressSize() : 0; }

ZtDate ArchiveFolderItem::getDate(ZT_DATE_TYPE type) {
    return real_ ? real_->getDate(type) : ZtDate();
}

ZT_ENCRYPT_METHOD ArchiveFolderItem::getEncryptMethod(u32* keyLength, u32* flags) {
    if (keyLength) *keyLength = 0;
    if (flags) *flags = 0;
    return ZT_ENCRYPT_NONE;
}

const wchar_t* ArchiveFolderItem::getEncryptMethodName(ZtString& out, u32) {
    out.truncate(0);
    return out.c_str();
}

u32 ArchiveFolderItem::getFlags() {
    u32 flags = real_ ? (real_->getFlags() & ~ZT_ITEM_FILE)
                      : (u32(flags_) | ZT_ITEM_VIRTUAL | ZT_ITEM_UNCHANGED);
    return flags |
           (contents_.hasChildFolder() ? ZT_ITEM_FOLDER | ZT_ITEM_HAS_SUBFOLDERS : ZT_ITEM_FOLDER);
}

bool ArchiveFolderItem::getFullName(ZtString& out, ZtArchiveFolder* relativeTo, bool clear) {
    // The string grows below to the exact length, so a cleared one starts empty.
    if (clear) out.truncate(0);
    // The same as each folder entry above writing its part and then this one its name and '/',
    // but in two passes over the chain of folder entries, so a deep path is written in one go:
    // first the length and where the chain stops (at `relativeTo`, at the top, or at a folder
    // entry of another class, which writes its own part), then the names from the end backwards.
    bool result = true;
    size_t length = 0;
    u32 count = 0;
    for (ArchiveFolderItem* at = this;;) {
        if (relativeTo && (relativeTo == at->asFolder() || relativeTo == &at->contents_)) {
            result = false;
            break;
        }
        length += std::wcslen(at->getName()) + 1;
        ++count;
        ArchiveFolderItem* up = ztArchiveFolderItemOf(at->parent_);
        if (up) {
            at = up;
            continue;
        }
        if (ZtArchiveFolderItem* other =
                ztGetInterface<ZtArchiveFolderItem>(at->parent_, ZT_IID_ARCHIVE_FOLDER_ITEM)) {
            result = other->getFullName(out, relativeTo, false);
        }
        break;
    }
    if (count == 0) return result;
    u32 start = out.getLength();
    if (length > 0x3FFFFFFFu - start) throw ZtException(ZT_E_OUT_OF_MEMORY);
    out.reallocate(start + static_cast<u32>(length));
    wchar_t* end = out.getBuffer() + start + length;
    *end = 0;
    ArchiveFolderItem* at = this;
    for (u32 i = 0; i < count; ++i) {
        const wchar_t* name = at->getName();
        size_t size = std::wcslen(name);
        *--end = L'/';
        end -= size;
        std::wmemcpy(end, name, size);
        at = ztArchiveFolderItemOf(at->parent_);
    }
    return result;
}

const wchar_t* ArchiveFolderItem::getName() { return real_ ? real_->getName() : name_.c_str(); }

u64 ArchiveFolderItem::getSize() { return real_ ? real_->getSize() : 0; }

void ArchiveFolderItem::getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) {
    if (real_) {
        real_->getStat(st, static_cast<u16>(flags & ~ZT_STAT_FULL_NAME), nullptr);
        if (flags & ZT_STAT_FULL_NAME) getFullName(st.getName(), relativeTo, true);
        return;
    }
    u16 wanted = st.getUsageMask();
    st.setUsageMask(ZtStat::USE_NAME, 0xFFFF);
    if (flags & ZT_STAT_FULL_NAME) {
        getFullName(st.getName(), relativeTo, true);
    } else {
        st.setName(name_.c_str());
    }
    if (wanted & ZtStat::USE_ATTRIBUTES) {
        st.attributes = 0;  // no value left over from an earlier use of the record
        st.setFolder(true);
    }
}

u64 ArchiveFolderItem::getStreamOffset(u16 which) {
    return real_ ? real_->getStreamOffset(which) : 0;
}

u32 ArchiveFolderItem::getStreamSegment(u16 which) {
    return real_ ? real_->getStreamSegment(which) : 0;
}

u32 ArchiveFolderItem::getUsageMask() { return real_ ? real_->getUsageMask() : kVirtualUsageMask; }

u32 ArchiveFolderItem::setFlags(u32 value, u32 mask) {
    if (real_) {
        real_->setFlags(value, mask);
    } else {
        flags_ = static_cast<u16>((flags_ & ~mask) | value);
    }
    return getFlags();
}

void ArchiveFolderItem::setName(const wchar_t* name) {
    if (!name) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (real_) {
        real_->setName(name);
    } else if (name_.aliases(name)) {
        ZtString copy(name);
        name_ = std::move(copy);
    } else {
        name_ = name;
    }
}

void ArchiveFolderItem::convertToReal(ZtArchiveItemUpdate* item) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    real_ = item;
    name_ = ZtString();
    item->setParentFolder(parent_);
}

void ArchiveFolderItem::setRealItem(ZtArchiveItemUpdate* item) {
    real_ = item;
    if (item) item->setParentFolder(parent_);
}

void ArchiveFolderItem::removeRealItem() {
    if (!real_) return;
    name_ = real_->getName();
    real_.reset();
}

void ArchiveFolderItem::setParent(ZtArchiveFolder* parent) {
    parent_ = parent;
    if (real_) real_->setParentFolder(parent);
}
