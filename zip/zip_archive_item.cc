/*
 * Keeps one ZIP entry in memory: its header values, its block of extra fields and its chain of
 * alternate streams. Extra-field dates, link targets, encryption details and signatures are
 * decoded from the block when asked for. The block is replaced through takeBlock and copyBlock or
 * edited in place, so a pointer into it does not outlive the next change. Item flags that follow
 * from this data are recomputed by resetFlags, which also clears the changed mark. Alternate
 * streams are items of the same class, linked from their main item in name order.
 */
#include "zip/zip_archive_item.h"

#include <cstring>

#include "api/zt_alt_stream.h"
#include "api/zt_crypto_provider.h"
#include "api/zt_item_options.h"
#include "api/zt_zip_extract_archive.h"
#include "certificates/cav_method.h"
#include "certificates/certificate_id.h"
#include "core/compress_method.h"
#include "core/text_convert.h"
#include "core/zt_exception.h"
#include "core/zt_memory.h"
#include "core/zt_persist.h"
#include "crypto/crypto_provider.h"
#include "engine/item_arena.h"
#include "engine/item_pool.h"
#include "fs/file_name.h"
#include "platform/finder_info.h"
#include "zip/extra_field.h"
#include "zip/zip_alt_stream_iterator.h"
#include "zip/zip_ds.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_item_signatures.h"
#include "zip/zip_link_target.h"
#include "zip/zip_signature_host.h"

namespace {

constexpr u32 kWidth = ZT_EXTRA_WIDTH_HEADER;
// Item flag: a copy of another item.
constexpr u32 kItemCopy = 0x1000;
// getStat flags beside ZT_STAT_FULL_NAME: move the extra-field dates onto the DOS date when they
// differ by whole hours (a zone shift); consult no extra field.
constexpr u16 kStatAlignToDosDate = 0x2;
constexpr u16 kStatNoExtra = 0x4;

// The high half of the attributes is a Unix mode, whose top four bits are the file type: 2 is a
// character device, 6 a block device, 0xA a symbolic link. Attributes of 0xA1FF0000 give 0xA.
u32 unixType(u32 attributes) { return attributes >> 28; }
bool isDeviceType(u32 attributes) { return unixType(attributes) == 2 || unixType(attributes) == 6; }

ZtDate fromFileTime(u64 ticks) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<u32>(ticks);
    ft.dwHighDateTime = static_cast<u32>(ticks >> 32);
    return ZtDate(ft);
}

}  // namespace

namespace {

ItemPool& itemPool() {
    // Never destroyed: an item may be released while the process exits.
    static ItemPool* pool = new ItemPool(sizeof(ZipArchiveItem));
    return *pool;
}

}  // namespace

// The pool hands out pieces of exactly one size, so a request for another size is refused with
// null instead of being given a piece that does not fit.
void* ZipArchiveItem::operator new(size_t size, const std::nothrow_t&) noexcept {
    return size == sizeof(ZipArchiveItem) ? itemPool().allocate() : nullptr;
}

void* ZipArchiveItem::operator new(size_t size) {
    void* item = operator new(size, std::nothrow);
    if (!item) throw std::bad_alloc();
    return item;
}

void ZipArchiveItem::operator delete(void* item) noexcept { itemPool().release(item); }

// The language calls this form when a constructor throws after the non-throwing operator new, so
// the piece still returns to the pool.
void ZipArchiveItem::operator delete(void* item, const std::nothrow_t&) noexcept {
    itemPool().release(item);
}

ZtPtr<ZipArchiveItem> ZipArchiveItem::create() {
    return ZtPtr<ZipArchiveItem>(ztNew<ZipArchiveItem>());
}

// Makes an independent item with its own extra-field block. The copy mark set here is what
// setOptions later looks at to decide whether the item keeps its compression and encryption. Of
// the rarely used part, the comment alone is carried over here.
ZtPtr<ZipArchiveItem> ZipArchiveItem::create(const ZipArchiveItem& other) {
    ZtPtr<ZipArchiveItem> item(ztNew<ZipArchiveItem>());
    item->copy(other);
    item->BaseArchiveItem::setFlags(kItemCopy, 0);
    item->secondaryOffset_ = other.secondaryOffset_;
    item->secondarySegment_ = other.secondarySegment_;
    item->method_ = other.method_;
    item->checksum_ = other.checksum_;
    item->versionMadeBy_ = other.versionMadeBy_;
    item->versionNeeded_ = other.versionNeeded_;
    item->internalAttributes_ = other.internalAttributes_;
    if (other.rare_ && !other.rare_->comment.isEmpty())
        item->keepComment(ZtString(other.rare_->comment.c_str()));
    item->copyBlock(other.extra_, other.extraSize_);
    item->altKind_ = other.altKind_;
    // A data descriptor is the source entry's business, except for traditional encryption, whose
    // check byte depends on it.
    u16 flags = other.generalFlags_;
    // The mask covers the encrypted bit and the strong bit, so the flag survives only when the
    // encrypted bit stands alone. setEncryptMethod leaves an AE-1 or AE-2 entry with the same two
    // bits as a traditional one, so such an entry keeps its descriptor flag as well.
    if ((flags & kZipFlagStrongEncrypted) != kZipFlagEncrypted)
        flags &= static_cast<u16>(~kZipFlagDescriptor);
    item->generalFlags_ = flags;
    return item;
}

// getInterface answers a pointer to the ZtArchiveItemUpdate base. The cast back has to pass
// through that same base, because with several bases a direct cast could give a wrong address.
// Null goes in and comes out as null, as does an object of another class.
ZipArchiveItem* ZipArchiveItem::from(ZtObject* object) {
    ZtObject* answer = object ? object->getInterface(ZT_CID_ZIP_ARCHIVE_ITEM) : nullptr;
    return answer ? static_cast<ZipArchiveItem*>(static_cast<ZtArchiveItemUpdate*>(answer))
                  : nullptr;
}

ZipArchiveItem::~ZipArchiveItem() {
    freeBlock();
    // Release the chain iteratively so that a long chain cannot exhaust the stack.
    ZtPtr<ZipArchiveItem> next;
    if (ZtPtr<ZipArchiveItem>* link = altLink()) next = std::move(*link);
    // An item that somebody else also holds ends the loop, since the rest of the chain is still
    // that item's. Otherwise its link is emptied before the item is released, so its own
    // destructor finds nothing further to release.
    while (next && next->BaseArchiveItem::getRefCount() == 1) {
        ZtPtr<ZipArchiveItem> after;
        if (ZtPtr<ZipArchiveItem>* link = next->altLink()) after = std::move(*link);
        next = std::move(after);
    }
}

ZtObject* ZipArchiveItem::getInterface(u32 id) {
    switch (id) {
        case ZT_CID_ZIP_ARCHIVE_ITEM:
        case ZT_IID_ZIP_ARCHIVE_ITEM:
        case ZT_IID_SIGNATURE_LIST: return static_cast<ZtArchiveItemUpdate*>(this);
        case ZT_IID_ITEM_COLLECTION:
            // The collection interface is offered only while the flag is set. resetFlags derives
            // that flag from the chain, which is why addAltStream and removeAltStream call it
            // after they relink.
            return (getFlags() & ZT_ITEM_HAS_ALT_STREAMS) ? static_cast<ZtItemCollection*>(this)
                                                          : nullptr;
        default: return LinkableArchiveItem::getInterface(id);
    }
}

// ---- Values
// ---------------------------------------------------------------------------------------

u32 ZipArchiveItem::getAttributes() {
    u32 attributes = BaseArchiveItem::getAttributes();
    // An empty high half means that no Unix mode is known. One is derived from the DOS attributes
    // and stored, so later calls find it ready and take the short way.
    if ((attributes >> 16) == 0) {
        const u32 mode =
            ztFileNameConvertAttributes(attributes, ZT_OS_DOS_FAMILY, ZT_OS_UNIX_FAMILY);
        attributes |= mode << 16;
        // The kind is saved first because setting the attributes in the base may change the folder
        // and file flags.
        const u32 kind = getFlags() & (ZT_ITEM_FOLDER | ZT_ITEM_FILE);
        BaseArchiveItem::setAttributes(attributes);
        // Deriving the mode changes no kind the item already has.
        BaseArchiveItem::setFlags(kind, ZT_ITEM_FOLDER | ZT_ITEM_FILE);
    }
    return attributes;
}

const u8* ZipArchiveItem::getFinderInfo() {
    u32 size = 0;
    const u8* data =
        ztGetExtraFieldData(ZT_ZIP_EXTRA_FINDER_INFO, size, getExtraData(), extraSize_, kWidth);
    // Another version, or fewer bytes, is not a form this reader knows.
    if (!data || size < 2 + ZT_FINDER_INFO_SIZE || data[0] != 1 || data[1] != 0) return nullptr;
    // The answer points into the item's own block, past the two version bytes. It is valid until
    // the block is next changed.
    return data + 2;
}

ZT_COMPRESS_METHOD ZipArchiveItem::getCompressMethodID() {
    // Method 99 only says that the entry is AES encrypted; the real method stands in the AES
    // field. An entry with method_ 99 and 8 in the field answers 8. If the field is missing or
    // does not parse, 99 itself is the answer.
    if (method_ == 99) {
        u32 size = 0;
        const u8* data =
            ztGetExtraFieldData(ZT_ZIP_EXTRA_AES, size, getExtraData(), extraSize_, kWidth);
        ZipAesExtra aes;
        if (aes.parse(data, size)) return static_cast<ZT_COMPRESS_METHOD>(aes.method);
    }
    return static_cast<ZT_COMPRESS_METHOD>(method_);
}

const wchar_t* ZipArchiveItem::getCompressMethodName(ZtString& out, u32) {
    const ZT_COMPRESS_METHOD method = getCompressMethodID();
    out = ZtCompressMethod::getName(method);
    if (method == 8 || method == 9) {
        static const wchar_t* const kLetters[] = {L"N", L"X", L"F", L"S"};
        // Bits 1 and 2 of the general flags hold the Deflate level, the same bits
        // setCompressMethod sets. Flags of 0x0004 give (4 >> 1) & 3 = 2, the letter F.
        out.append(kLetters[(generalFlags_ >> 1) & 3]);
    }
    return out.c_str();
}

ZT_ENCRYPT_METHOD ZipArchiveItem::getEncryptMethod(u32* bits, u32* flags) {
    auto answer = [&](u32 method, u32 b, u32 f) {
        if (bits) *bits = b;
        if (flags) *flags = f;
        return static_cast<ZT_ENCRYPT_METHOD>(method);
    };
    // AES is tested first because an AES entry also carries the encrypted bit and would otherwise
    // be reported as traditional encryption at the end.
    if (method_ == 99) {
        u32 size = 0;
        const u8* data =
            ztGetExtraFieldData(ZT_ZIP_EXTRA_AES, size, getExtraData(), extraSize_, kWidth);
        ZipAesExtra aes;
        if (!aes.parse(data, size)) return answer(0, 0, 0);
        // For an unknown vendor version `bits` and `flags` are not written, so a caller must
        // initialise them, as getEncryptMethodName does with 0.
        if (aes.vendorVersion != 1 && aes.vendorVersion != 2)
            return static_cast<ZT_ENCRYPT_METHOD>(0xFFFF);
        return answer(aes.vendorVersion == 1 ? ZT_ENCRYPT_AE1 : ZT_ENCRYPT_AE2, aes.bits(),
                      aes.bits() ? 1 : 0);
    }
    if (isStrongEncrypted()) {
        u32 size = 0;
        const u8* data = ztGetExtraFieldData(ZT_ZIP_EXTRA_STRONG_ENCRYPTION, size, getExtraData(),
                                             extraSize_, kWidth);
        // A strong-encryption entry without its field is reported as an unknown method, while a
        // field that is there but malformed is an error of the central header and throws.
        if (!data) return answer(0xFFFF, 0, 0);
        ZipStrongEncryptionExtra strong;
        if (!strong.parse(data, size)) throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
        return answer(strong.algorithm, strong.bits, strong.flags);
    }
    if (isEncrypted()) return answer(ZT_ENCRYPT_TRADITIONAL, 96, 1);
    return answer(ZT_ENCRYPT_NONE, 0, 0);
}

const wchar_t* ZipArchiveItem::getEncryptMethodName(ZtString& out, u32) {
    u32 bits = 0;
    const ZT_ENCRYPT_METHOD method = getEncryptMethod(&bits, nullptr);
    return ztGetCryptoMethodName(out, method, bits);
}

bool ZipArchiveItem::isCRC32Valid() {
    // An AE-2 entry leaves the CRC-32 out of its header, so a zero there says nothing about the
    // data. Any other checksum, or a zero in an entry that is not AES, counts as a real value.
    if (method_ != 99 || checksum_ != 0) return true;
    u32 size = 0;
    const u8* data =
        ztGetExtraFieldData(ZT_ZIP_EXTRA_AES, size, getExtraData(), extraSize_, kWidth);
    ZipAesExtra aes;
    return !(aes.parse(data, size) && aes.isAE2());
}

u32 ZipArchiveItem::getRawDosDateTime() {
    return BaseArchiveItem::getDate(ZT_DATE_MODIFY).getDosDateTime();
}

ZtDate ZipArchiveItem::getDate(ZT_DATE_TYPE type) {
    ZtStat st;
    st.setUsageMask(0);
    // The sources are tried from the finest to the coarsest: the NTFS field, the Unix field, then
    // the DOS date. The first field that parses decides alone. With a Unix field present, the
    // creation date is therefore an empty date and the DOS date is not consulted.
    if (getExtraNTFS(ZtStat::USE_DATES, st)) {
        ZtDate d;
        st.getDate(d, type);
        return d;
    }
    st.setUsageMask(0);
    if (getExtraUnix(ZtStat::USE_ACCESS_DATE | ZtStat::USE_MODIFY_DATE, st)) {
        if (type == ZT_DATE_MODIFY) return st.getModifyDate();
        if (type == ZT_DATE_ACCESS) return st.getAccessDate();
        return ZtDate();
    }
    return type == ZT_DATE_MODIFY ? BaseArchiveItem::getDate(ZT_DATE_MODIFY) : ZtDate();
}

bool ZipArchiveItem::getFullName(ZtString& out, ZtArchiveFolder* relativeTo, bool clear) {
    // A stream is named after its main item ("a.txt@@MAC@RESOURCE-FORK@rsrc"): that is the name
    // its central header carries and the tree finds it by.
    ZipArchiveItem* main = getMainItem();
    // An item that is no stream, or has no main item, uses the plain name. For a stream the main
    // item's name is built first, so a folder prefix requested through `relativeTo` ends up in
    // front of the whole stream name.
    if (altKind_ == 0 || !main) return BaseArchiveItem::getFullName(out, relativeTo, clear);
    ZtString base;
    const bool result = main->getFullName(base, relativeTo, true);
    ZtString name;
    ztAltStreamMakeName(name, base.c_str(), altKind_, getName());
    // `out` is emptied only on request; otherwise the name is added to what the caller already has
    // there.
    if (clear) out = ZtString();
    out.append(name.c_str());
    return result;
}

u64 ZipArchiveItem::getStreamOffset(u16 which) {
    return (which & kSecondaryPosition) ? secondaryOffset_ : BaseArchiveItem::getStreamOffset(0);
}

u32 ZipArchiveItem::getStreamSegment(u16 which) {
    return (which & kSecondaryPosition) ? secondarySegment_ : BaseArchiveItem::getStreamSegment(0);
}

void ZipArchiveItem::setStreamPosition(u64 offset, u32 segment, u16 which) {
    if (which & kSecondaryPosition) {
        secondaryOffset_ = offset;
        secondarySegment_ = segment;
    } else {
        BaseArchiveItem::setStreamPosition(offset, segment, 0);
    }
}

u32 ZipArchiveItem::getUsageMask() {
    // The sizes count as unknown only when all of these hold together: descriptor flag, both sizes
    // at the escape value, and zero checksum and secondary position. The answer then lacks the
    // bits 0x050020 of the full mask. One known value is enough to get the full mask.
    const bool unknownSizes = (generalFlags_ & kZipFlagDescriptor) && getSize() == 0xFFFFFFFFu &&
                              getCompressSize() == 0xFFFFFFFFu && checksum_ == 0 &&
                              secondaryOffset_ == 0 && secondarySegment_ == 0;
    return unknownSizes ? 0x3A005F : 0x3F007F;
}

void ZipArchiveItem::getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) {
    // The mask has two roles: on entry it says what the caller wants, on return what was filled
    // in. The request must be saved before the mask is overwritten.
    const u16 wanted = st.getUsageMask();
    st.setUsageMask(ZtStat::USE_NAME);
    if (flags & ZT_STAT_FULL_NAME) {
        getFullName(st.getName(), relativeTo, true);
    } else {
        st.setName(getName());
    }
    if (wanted & ZtStat::USE_ATTRIBUTES) st.setAttributes(getAttributes());
    if (wanted & ZtStat::USE_SIZE) st.setSize(getSize());
    if (wanted & ZtStat::USE_COMMENT) {
        if (const wchar_t* comment = getComment()) st.setComment(comment);
    }
    const ZtDate dosDate = BaseArchiveItem::getDate(ZT_DATE_MODIFY);
    if (flags & kStatNoExtra) {
        if (wanted & ZtStat::USE_MODIFY_DATE) st.setModifyDate(dosDate);
        return;
    }
    // The Unix field is read only when there is no usable NTFS field. The call succeeds as soon as
    // a field parses, even if it filled in none of the wanted dates, and then the DOS date is not
    // used.
    const bool fromExtra = getExtraNTFS(wanted, st) || getExtraUnix(wanted, st);
    if (!fromExtra) {
        if (wanted & ZtStat::USE_MODIFY_DATE) st.setModifyDate(dosDate);
        return;
    }
    if ((flags & kStatAlignToDosDate) && (st.getUsageMask() & ZtStat::USE_MODIFY_DATE)) {
        // A whole-hour difference is a time-zone shift of the DOS date: move every date by it.
        const ZtDateSpan span = st.getModifyDate() - dosDate;
        // The test counts whole hours, so a difference of some seconds or of 40 minutes leaves the
        // dates alone. With 14:00 in the extra field and 12:00 as DOS date the span is two hours,
        // and all three dates move back by it. The span is taken before the modify date changes,
        // so each date moves by the same amount.
        if (span.getTotalHours() != 0) {
            st.getModifyDate() -= span;
            if (st.getUsageMask() & ZtStat::USE_CREATE_DATE) st.getCreateDate() -= span;
            if (st.getUsageMask() & ZtStat::USE_ACCESS_DATE) st.getAccessDate() -= span;
        }
    }
}

void ZipArchiveItem::setStat(const ZtStat& st, u16 flags) {
    const u16 usage = st.getUsageMask();
    if (usage & ZtStat::USE_NAME) setName(st.getName().c_str());
    if (usage & ZtStat::USE_ATTRIBUTES) {
        // Without extra fields only the six low DOS attribute bits are taken over, and the Unix
        // mode is left out.
        setAttributes((flags & kStatNoExtra) ? (st.getAttributes() & 0x3F) : st.getAttributes());
    }
    if (usage & ZtStat::USE_SIZE) setSize(st.getSize());
    if (usage & ZtStat::USE_COMMENT) setComment(st.getComment().c_str());
    if (usage & ZtStat::USE_MODIFY_DATE) setDate(st.getModifyDate(), ZT_DATE_MODIFY);
    // An item must not end up without a modify date. This has to come before the extra fields are
    // built, because setExtraUnix falls back on the item's date for times it is not given.
    if (BaseArchiveItem::getDate(ZT_DATE_MODIFY).getStdTime64() == 0) {
        setDate(ZtDate::currentTime(), ZT_DATE_MODIFY);
    }
    if (!(flags & kStatNoExtra)) {
        const u16 unixBits =
            ZtStat::USE_LINK_NAME | ZtStat::USE_DEVICE | ZtStat::USE_USER | ZtStat::USE_GROUP;
        // Links, devices and owners fit only in the Unix field, so any of them selects it.
        // Otherwise the NTFS field is written, which has finer times and a creation date.
        if (usage & unixBits) {
            setExtraUnix(st);
        } else {
            setExtraNTFS(st);
        }
    }
    if ((usage & ZtStat::USE_LINK_NAME) && !st.getLinkName().isEmpty() && !st.isFolder()) {
        // A link count above 1 marks a hard link, anything else a symbolic one. The bits 0x800 and
        // 0x400 record the choice in the attributes, where isLink tests the first of them.
        const bool hard = (usage & ZtStat::USE_LINK_COUNT) && st.getLinkCount() > 1;
        setAttributes(st.getAttributes() | (hard ? 0x800u : 0x400u));
    }
    BaseArchiveItem::setFlags(ZT_ITEM_NAME_CHANGED, 0);
}

void ZipArchiveItem::setCompressMethodID(ZT_COMPRESS_METHOD method) {
    u32 size = 0;
    const u8* data = method_ == 99 ? ztGetExtraFieldData(ZT_ZIP_EXTRA_AES, size, getExtraData(),
                                                         extraSize_, kWidth)
                                   : nullptr;
    // In an AES entry method_ has to stay 99, so the new method is written into the AES field, at
    // offset 5 after version, vendor id and strength. The length test guarantees that the two
    // bytes exist. The pointer is rebuilt from extra_ because `data` is read-only.
    if (data && size == ZipAesExtra::kLength) {
        ztPutLE16(extra_ + (data - extra_) + 5, static_cast<u16>(method));
    } else {
        method_ = static_cast<u16>(method);
    }
    BaseArchiveItem::setFlags(method ? ZT_ITEM_COMPRESSED : 0, ZT_ITEM_COMPRESSED);
}

void ZipArchiveItem::setCompressMethod(const ZtCompressMethod& method) {
    const ZT_COMPRESS_METHOD id = method.getMethodID();
    setCompressMethodID(id);
    // The meaning of these bits depends on the method, so those of the former method must go
    // before new ones are set.
    generalFlags_ &= static_cast<u16>(~kZipFlagMethodOptions);
    // The engine's LZMA encoder always ends its data with the end-of-stream marker; bit 1 says
    // so, and readers check the data against it.
    if (id == ZT_COMPRESS_LZMA) generalFlags_ |= kZipFlagLzmaEndMarker;
    // Only these three methods record their level in the flags. Levels other than 9, 2 and 1 leave
    // the bits clear, which getCompressMethodName shows as N for methods 8 and 9.
    if (id == 8 || id == 9 || id == 12) {
        switch (method.getLevel()) {
            case 9: generalFlags_ |= kZipFlagLevelMaximum; break;
            case 2: generalFlags_ |= kZipFlagLevelFast; break;
            case 1: generalFlags_ |= kZipFlagLevelSuperFast; break;
            default: break;
        }
    }
}

void ZipArchiveItem::setEncryptMethod(ZT_ENCRYPT_METHOD method, u32 bits, u32) {
    if (method == ZT_ENCRYPT_NONE) {
        generalFlags_ &= static_cast<u16>(~kZipFlagStrongEncrypted);
        BaseArchiveItem::setFlags(0, ZT_ITEM_ENCRYPTED);
        return;
    }
    if (method == ZT_ENCRYPT_TRADITIONAL || method == ZT_ENCRYPT_AE1 || method == ZT_ENCRYPT_AE2) {
        if (method != ZT_ENCRYPT_TRADITIONAL) {
            u8 field[ZipAesExtra::kLength];
            // The real method must be read before method_ becomes 99, since the AES field is the
            // only place that keeps it afterwards. If adding the field throws, method_ and the
            // flags are still as they were.
            ZipAesExtra::build(field, method == ZT_ENCRYPT_AE1 ? 1 : 2, bits,
                               getCompressMethodID());
            addExtraField(ZT_ZIP_EXTRA_AES, field, sizeof(field));
            method_ = 99;
        }
        // AE-1 and AE-2 share the plain encrypted bit with traditional encryption, and what tells
        // them apart is method 99. The strong bit is cleared in case the item had it from an
        // earlier setting.
        generalFlags_ = static_cast<u16>((generalFlags_ | kZipFlagEncrypted) & ~kZipFlagStrong);
    } else {
        generalFlags_ |= kZipFlagStrongEncrypted;
    }
    BaseArchiveItem::setFlags(ZT_ITEM_ENCRYPTED, 0);
}

u32 ZipArchiveItem::setFlags(u32 value, u32 mask) {
    // Must be read before the base changes the flags, or an item that becomes a folder could not
    // be told from one that already was.
    const bool wasFolder = BaseArchiveItem::getFlags() & ZT_ITEM_FOLDER;
    BaseArchiveItem::setFlags(value, mask);
    if (value & ZT_ITEM_FOLDER) {
        // An entry that becomes a folder has no data to compress. One known as a folder already
        // keeps its method: the one-pass walk reads the data a writer gave a folder by it.
        if (!wasFolder) method_ = 0;
        const u32 attributes = BaseArchiveItem::getAttributes();
        // Without a Unix mode the folder gets a complete one: 0x41FF is a directory with
        // permissions 0777, and 0x10 is the DOS directory bit. With a mode present, only the
        // directory type bit and the DOS bit are added, so its permissions stay.
        const u32 folder = (attributes >> 16) == 0 ? 0x41FF0010u : 0x40000010u;
        BaseArchiveItem::setAttributes(attributes | folder);
    }
    // Bit 0 of the internal attributes mirrors the text flag, since that is the form the header
    // stores and resetFlags reads back. A flag that is in neither `value` nor `mask` leaves the
    // bit alone.
    if (value & ZT_ITEM_TEXT) {
        internalAttributes_ |= 0x0001;
    } else if (mask & ZT_ITEM_TEXT) {
        internalAttributes_ &= static_cast<u16>(~0x0001u);
    }
    return getFlags();
}

void ZipArchiveItem::setContentType(u32 type) {
    // Type 0 is text and types 1 and 2 are not. Other types leave the flag as it is.
    if (type == 0) {
        setFlags(ZT_ITEM_TEXT, 0);
    } else if (type == 1 || type == 2) {
        setFlags(0, ZT_ITEM_TEXT);
    }
}

void ZipArchiveItem::setOptions(ZtItemOptions* options) {
    if (!options) throw ZtException(ZT_E_BAD_ARGUMENT);
    // A folder has no data, so it takes nothing from the options and loses its method, encryption
    // bits and text mark.
    if (getFlags() & ZT_ITEM_FOLDER) {
        method_ = 0;
        generalFlags_ &= static_cast<u16>(~kZipFlagStrongEncrypted);
        internalAttributes_ &= static_cast<u16>(~0x0001u);
        return;
    }
    // A copy keeps its compression and encryption unless the options ask to apply theirs to
    // copies too.
    const u16 optionFlags = options->getOptionFlags();
    const bool copy = getFlags() & kItemCopy;
    if (!copy || (optionFlags & ZT_IOPT_TAKE_COMPRESSION)) {
        setCompressMethod(options->getCompressMethod());
    }
    if (!copy || (optionFlags & ZT_IOPT_TAKE_ENCRYPTION)) {
        // The AES field and the strong-encryption records are the writer's to set up.
        const ZT_ENCRYPT_METHOD method = options->getEncryptMethod(nullptr, nullptr);
        if (method != ZT_ENCRYPT_NONE)
            generalFlags_ |= method <= ZT_ENCRYPT_AE2 ? kZipFlagEncrypted : kZipFlagStrongEncrypted;
    }
    if (getFlags() & ZT_ITEM_ALT_STREAM) {
        generalFlags_ |= kZipFlagAltStreams;
    } else {
        generalFlags_ &= static_cast<u16>(~kZipFlagAltStreams);
    }
}

void ZipArchiveItem::resetFlags() {
    // The mask names all derived flags, so those not set again below are cleared. The changed mark
    // is in the mask but is never set here. A caller that has changed the entry must therefore set
    // it after this call, as addSignature and removeSignature do.
    constexpr u32 kDerived = ZT_ITEM_COMPRESSED | ZT_ITEM_ENCRYPTED | ZT_ITEM_SIGNED |
                             ZT_ITEM_TEXT | ZT_ITEM_NAME_CHANGED | ZT_ITEM_ALT_STREAM |
                             ZT_ITEM_HAS_ALT_STREAMS;
    u32 set = 0;
    if (method_ != 0) set |= ZT_ITEM_COMPRESSED;
    if (generalFlags_ & kZipFlagEncrypted) set |= ZT_ITEM_ENCRYPTED;
    if (ZipItemSignatures::count(getExtraData(), extraSize_)) set |= ZT_ITEM_SIGNED;
    if (internalAttributes_ & 0x0001) set |= ZT_ITEM_TEXT;
    if (altKind_ == 1 || altKind_ == 3) set |= ZT_ITEM_ALT_STREAM;
    if (altKind_ == 0 && nextAltStream()) set |= ZT_ITEM_HAS_ALT_STREAMS;
    BaseArchiveItem::setFlags(set, kDerived);
}

// ---- The extra-field block
// ------------------------------------------------------------------------

void ZipArchiveItem::takeBlock(u8* block, u32 length) {
    // Takes ownership of `block`, which must come from the block allocator because it is released
    // with ztBlockFree. Null means that the helper could not build the enlarged block; the item
    // then still has its old one.
    if (!block) throw ZtException(ZT_E_ZIP_EXTRA_TOO_LARGE);
    if (length <= ItemArena::kMaxPiece) {
        // Small blocks live in the item arena.
        try {
            copyBlock(block, length);
        } catch (...) {
            ztBlockFree(block, length);
            throw;
        }
        ztBlockFree(block, length);
        return;
    }
    // Larger blocks are kept as they are. freeBlock also clears the arena mark, without which this
    // block would later be handed to the arena that never owned it.
    freeBlock();
    extra_ = block;
    extraRoom_ = extraSize_ = length;
}

void ZipArchiveItem::copyBlock(const u8* bytes, u32 length) {
    if (!bytes || length == 0) {
        freeBlock();
        return;
    }
    if (extra_ && extraInArena_ && length <= extraRoom_) {
        // The piece held takes it, and gives the rest back.
        std::memmove(extra_, bytes, length);
        // The arena needs the room the piece had until now, so extraRoom_ may be updated only
        // after this call. memmove is used above because the bytes may come from the same piece.
        ItemArena::shared().shrink(extra_, extraRoom_, length);
        extraRoom_ = extraSize_ = length;
        return;
    }
    auto* block = static_cast<u8*>(ItemArena::shared().allocate(length));
    const bool inArena = block != nullptr;
    // The arena may have no piece to give, for instance for a large block. The heap takes over
    // then, and extraInArena_ remembers which of the two has to release the block.
    if (!block) block = static_cast<u8*>(ztBlockAlloc(length, false));
    if (!block) throw ZtException(ZT_E_OUT_OF_MEMORY);
    // Copied before the old block goes: the bytes may lie inside it.
    std::memcpy(block, bytes, length);
    freeBlock();
    extra_ = block;
    extraRoom_ = extraSize_ = length;
    extraInArena_ = inArena;
}

void ZipArchiveItem::freeBlock() noexcept {
    // The length released is extraRoom_, not extraSize_. Deleting a field shortens extraSize_ in
    // place while the allocation keeps its size, and the allocator must be told the size it gave
    // out.
    if (extraInArena_) {
        ItemArena::shared().release(extra_, extraRoom_);
    } else {
        ztBlockFree(extra_, extraRoom_);
    }
    extra_ = nullptr;
    extraRoom_ = extraSize_ = 0;
    extraInArena_ = false;
}

ZipArchiveItem::Rare& ZipArchiveItem::rare() {
    // Created on first use, so that an ordinary entry does not pay for a comment and a stream link
    // it does not have.
    if (!rare_) rare_.reset(ztNew<Rare>());
    return *rare_;
}

void ZipArchiveItem::keepComment(ZtString&& text) {
    if (text.isEmpty()) {
        // Clearing a comment must not create the rare part just to store an empty string in it.
        if (rare_) rare_->comment = ZtString();
    } else {
        rare().comment = std::move(text);
    }
}

void ZipArchiveItem::markChangedUnless(u16 id) {
    // The changed mark goes into the status that getSignature reports. These three fields are the
    // archive's own bookkeeping, so adding or deleting them does not count as a change of the
    // entry.
    if (id != ZT_ZIP_EXTRA_ZIP64 && id != ZT_ZIP_EXTRA_CERT_STORE &&
        id != ZT_ZIP_EXTRA_CENTRAL_SIGNER) {
        BaseArchiveItem::setFlags(ZT_ITEM_NAME_CHANGED, 0);
    }
}

const u8* ZipArchiveItem::parseExtraField(const u8* p, u16& id, u16& size, u32& remaining) {
    u32 wide = 0;
    const u8* data = ztParseExtraField(p, id, wide, remaining, kWidth);
    // `size` is written only when a field was found; on a null answer the caller's value is left
    // alone.
    if (data) size = static_cast<u16>(wide);
    return data;
}

void ZipArchiveItem::addExtraField(u16 id, const u8* data, u32 length) {
    if (!data || length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 newLength = 0;
    u8* block = ztAddExtraField(getExtraData(), extraSize_, id, length, data, newLength, kWidth);
    // The new block is built while the old one is still in place, and only then swapped in. If the
    // helper answers null, takeBlock throws and the item keeps its fields unmarked.
    takeBlock(block, newLength);
    markChangedUnless(id);
}

// Used for signatures, of which an entry can hold several under the same id.
void ZipArchiveItem::appendExtraField(u16 id, const u8* data, u32 length) {
    if (!data || length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 newLength = 0;
    u8* block = ztAppendExtraField(getExtraData(), extraSize_, id, length, data, newLength, kWidth);
    takeBlock(block, newLength);
    markChangedUnless(id);
}

void ZipArchiveItem::delExtraField(u16 id) {
    // The fields behind the deleted one move up within the same allocation, so only extraSize_
    // shrinks and extraRoom_ stays.
    if (extraSize_) extraSize_ = ztDelExtraField(extra_, id, extraSize_, kWidth);
    markChangedUnless(id);
}

bool ZipArchiveItem::getExtraNTFS(u16 mask, ZtStat& st) {
    u32 size = 0;
    const u8* data =
        ztGetExtraFieldData(ZT_ZIP_EXTRA_NTFS, size, getExtraData(), extraSize_, kWidth);
    ZipNtfsExtra ntfs;
    // The answer says whether a usable field exists, not whether `mask` selected anything from it.
    if (!ntfs.parse(data, size)) return false;
    if (mask & ZtStat::USE_MODIFY_DATE) st.setModifyDate(fromFileTime(ntfs.modify));
    if (mask & ZtStat::USE_ACCESS_DATE) st.setAccessDate(fromFileTime(ntfs.access));
    if (mask & ZtStat::USE_CREATE_DATE) st.setCreateDate(fromFileTime(ntfs.create));
    return true;
}

bool ZipArchiveItem::getExtraUnix(u16 mask, ZtStat& st) {
    u32 size = 0;
    const u8* data =
        ztGetExtraFieldData(ZT_ZIP_EXTRA_UNIX, size, getExtraData(), extraSize_, kWidth);
    ZipUnixExtra unix;
    if (!unix.parse(data, size)) return false;
    if (mask & ZtStat::USE_ACCESS_DATE) st.setAccessDate(ZtDate(u64(unix.access)));
    if (mask & ZtStat::USE_MODIFY_DATE) st.setModifyDate(ZtDate(u64(unix.modify)));
    if (mask & ZtStat::USE_USER) st.setUserID(unix.user);
    if (mask & ZtStat::USE_GROUP) st.setGroupID(unix.group);
    const u32 attributes = getAttributes();
    // The variable part has two meanings that only the file type tells apart. On a device its 8
    // bytes are the major and minor number; on a symbolic link 8 bytes are a target such as
    // "../a.txt". A device has no link data, so both link bits are removed.
    if (unix.variableLength == 8 && isDeviceType(attributes)) {
        st.setDevice(ztGetLE32(unix.variable), ztGetLE32(unix.variable + 4));
        st.setUsageMask(0, ZtStat::USE_LINK_COUNT | ZtStat::USE_LINK_NAME);
        return true;
    }
    if (unix.variableLength) {
        st.getLinkName() = ZtString(reinterpret_cast<const char*>(unix.variable),
                                    unix.variableLength, ZT_CP_FILESYSTEM);
        st.setUsageMask(ZtStat::USE_LINK_NAME, 0);
    }
    // The count encodes the kind of link: 0 without a target, 1 for a symbolic link, 2 for a hard
    // one. getLinkInfo relies on these values.
    if (mask & ZtStat::USE_LINK_COUNT) {
        u16 count = 1;
        if (unix.variableLength == 0) {
            count = 0;
        } else if ((getRawAttributes() >> 16) != 0 && (attributes & 0x800)) {
            count = 2;
        }
        st.setLinkCount(count);
    }
    return true;
}

void ZipArchiveItem::setExtraNTFS(const ZtStat& st) {
    const u16 usage = st.getUsageMask();
    if (!(usage & ZtStat::USE_DATES)) return;
    auto ticks = [&](u16 bit, const ZtDate& d) { return (usage & bit) ? d.getFileTime() : 0; };
    u32 size = 0;
    const u8* old =
        ztGetExtraFieldData(ZT_ZIP_EXTRA_NTFS, size, getExtraData(), extraSize_, kWidth);
    ZtBuffer field;
    // An existing field shorter than 4 bytes is not handed to the builder, which then starts
    // without an old field. Dates missing from `st` are passed as 0.
    ZipNtfsExtra::build(field, size >= 4 ? old : nullptr, size >= 4 ? size : 0,
                        ticks(ZtStat::USE_MODIFY_DATE, st.getModifyDate()),
                        ticks(ZtStat::USE_ACCESS_DATE, st.getAccessDate()),
                        ticks(ZtStat::USE_CREATE_DATE, st.getCreateDate()));
    try {
        addExtraField(ZT_ZIP_EXTRA_NTFS, field.bytes(), field.getLength());
    } catch (const ZtException&) {
        // These dates are an extra beside the DOS date, so an entry with no room for them goes on
        // without the field. setExtraUnix does let the exception pass.
        delExtraField(ZT_ZIP_EXTRA_NTFS);
    }
}

void ZipArchiveItem::setExtraUnix(const ZtStat& st) {
    const u16 usage = st.getUsageMask();
    const u16 wanted = ZtStat::USE_LINK_NAME | ZtStat::USE_DEVICE | ZtStat::USE_USER |
                       ZtStat::USE_GROUP | ZtStat::USE_MODIFY_DATE | ZtStat::USE_ACCESS_DATE;
    if (!(usage & wanted)) return;
    const u32 itemDate = BaseArchiveItem::getDate(ZT_DATE_MODIFY).getStdTime();
    auto seconds = [&](u16 bit, const ZtDate& d) {
        // A date that is missing or zero is replaced by the item's own modify date, so the field
        // does not hold the start of 1970 by accident.
        return ((usage & bit) && d.getStdTime64() != 0) ? d.getStdTime() : itemDate;
    };
    ZtBuffer variable;
    u32 variableLength = 0;
    // Link target and device numbers share the variable part, and the target goes first. Device
    // numbers are stored only if the item's mode really says device, because getExtraUnix would
    // otherwise read the 8 bytes as a link target.
    if ((usage & ZtStat::USE_LINK_NAME) && !st.getLinkName().isEmpty()) {
        st.getLinkName().convertToMultiByte(variable, &variableLength, ZT_CP_FILESYSTEM);
    } else if ((usage & ZtStat::USE_DEVICE) && isDeviceType(getAttributes())) {
        variable.allocate(8, false);
        ztPutLE32(variable.bytes(), st.getMajorDevice());
        ztPutLE32(variable.bytes() + 4, st.getMinorDevice());
        variableLength = 8;
    }
    ZtBuffer field;
    ZipUnixExtra::build(field, seconds(ZtStat::USE_ACCESS_DATE, st.getAccessDate()),
                        seconds(ZtStat::USE_MODIFY_DATE, st.getModifyDate()),
                        static_cast<u16>(st.getUserID()), static_cast<u16>(st.getGroupID()),
                        variable.bytes(), variableLength);
    addExtraField(ZT_ZIP_EXTRA_UNIX, field.bytes(), field.getLength());
}

u32 ZipArchiveItem::resolveInfoZIPUnix(ZtStream* stream) {
    static constexpr u16 kIds[] = {ZT_ZIP_EXTRA_EXT_TIME, ZT_ZIP_EXTRA_INFOZIP_UNIX1,
                                   ZT_ZIP_EXTRA_INFOZIP_UNIX2, ZT_ZIP_EXTRA_INFOZIP_UNIX3};
    u32 size = 0;
    bool any = false;
    // The central block is searched first, so that an entry without any of these fields costs no
    // read from the stream.
    for (u16 id : kIds)
        any = any || ztGetExtraFieldData(id, size, getExtraData(), extraSize_, kWidth);
    if (!any) return ZT_ZIP_LINK_OK;
    ZtBuffer local;
    // The values are taken from the local header's fields. This read also has to come before the
    // link target is read, because it leaves the stream at the entry's data.
    const u32 localLength = readLocalExtraData(stream, local);
    const u8* block = localLength ? local.bytes() : nullptr;
    ZtStat st;
    st.setUsageMask(0);
    st.setLinkCount(1);
    bool created = false;
    const u8* data = ztGetExtraFieldData(ZT_ZIP_EXTRA_EXT_TIME, size, block, localLength, kWidth);
    ZipExtendedTimeExtra times;
    if (times.parse(data, size)) {
        if (times.hasModify) st.setModifyDate(ZtDate(u64(times.modify)));
        if (times.hasAccess) st.setAccessDate(ZtDate(u64(times.access)));
        // A creation time of 0 is treated as absent, so it cannot lead to an NTFS field further
        // down.
        if (times.hasCreate && times.create != 0) {
            st.setCreateDate(ZtDate(u64(times.create)));
            created = true;
        }
    }
    u32 linkResult = ZT_ZIP_LINK_OK;
    for (u16 id :
         {ZT_ZIP_EXTRA_INFOZIP_UNIX1, ZT_ZIP_EXTRA_INFOZIP_UNIX2, ZT_ZIP_EXTRA_INFOZIP_UNIX3}) {
        data = ztGetExtraFieldData(id, size, block, localLength, kWidth);
        if (!data) continue;
        ZipInfoZipOwner owner;
        if (owner.parse(id, data, size)) {
            st.setUserID(owner.user);
            st.setGroupID(owner.group);
            if (unixType(getAttributes()) == 0xA) {
                // Info-ZIP stores a link's target as the entry's data; the stream stands there.
                ZtString target;
                linkResult = ZipLinkTarget::read(stream, method_, generalFlags_, getCompressSize(),
                                                 getSize(), target);
                if (linkResult == ZT_ZIP_LINK_OK) st.setLinkName(target.c_str());
            }
        }
        // The first of the three fields that is present decides, in the order listed, even when it
        // does not parse. Later ones are not consulted.
        break;
    }
    // Replacing the fields marks the item as changed, although its meaning is the same. The flags
    // are therefore saved here and put back whole at the end, so that reading an archive does not
    // affect the status of its signatures.
    const u32 flags = getFlags();
    for (u16 id : kIds) extraSize_ = ztDelExtraField(extra_, id, extraSize_, kWidth);
    // The Unix field has no place for a creation date and the NTFS field none for an owner. With
    // user and group 0 and a creation date the NTFS field is written; with user 1000 it is the
    // Unix field, and the creation date is not kept.
    if (st.getUserID() == 0 && st.getGroupID() == 0 && created) {
        setExtraNTFS(st);
    } else {
        setExtraUnix(st);
    }
    BaseArchiveItem::setFlags(flags, 0xFFFFFFFFu);
    return linkResult;
}

// ---- Links --------------------------------------------------------------------------------------

u32 ZipArchiveItem::isLink() {
    const u32 attributes = getAttributes();
    u32 type = ZT_LINK_NONE;
    if ((getRawAttributes() >> 16) != 0 && (attributes & 0x800)) {
        type = ZT_LINK_HARD;
    } else if (unixType(attributes) == 0xA) {
        type = ZT_LINK_SYMBOLIC;
    }
    if (type == ZT_LINK_NONE) return ZT_LINK_NONE;
    u32 size = 0;
    const u8* block = getExtraData();
    // The fixed part of the Unix field is 12 bytes: two times of 4 and two ids of 2. Anything
    // beyond is the link target, so a target of 8 characters gives a size of 20.
    if (ztGetExtraFieldData(ZT_ZIP_EXTRA_UNIX, size, block, extraSize_, kWidth) && size > 12)
        return type;
    for (u16 id :
         {ZT_ZIP_EXTRA_INFOZIP_UNIX1, ZT_ZIP_EXTRA_INFOZIP_UNIX2, ZT_ZIP_EXTRA_INFOZIP_UNIX3}) {
        // An Info-ZIP field is enough here whatever its content, because such entries keep the
        // target in their data. Attributes that say link without any of these fields give no link.
        if (ztGetExtraFieldData(id, size, block, extraSize_, kWidth)) return type;
    }
    return ZT_LINK_NONE;
}

u32 ZipArchiveItem::getLinkInfo(ZtString& target) {
    ZtStat st;
    st.setUsageMask(0);
    // `target` is written only when a link is found; on ZT_LINK_NONE it keeps the caller's
    // content.
    if (!getExtraUnix(ZtStat::USE_LINK_COUNT | ZtStat::USE_LINK_NAME, st)) return ZT_LINK_NONE;
    if (!(st.getUsageMask() & ZtStat::USE_LINK_NAME) || st.getLinkName().isEmpty())
        return ZT_LINK_NONE;
    target = st.getLinkName();
    return st.getLinkCount() < 2 ? ZT_LINK_SYMBOLIC : ZT_LINK_HARD;
}

// ---- Signatures and recipients
// --------------------------------------------------------------------

namespace {

ZtBaseCert* signerBase(ZtCertificate* signer) {
    // Answers the certificate's base interface and never null: a null certificate or one without
    // that interface throws, so callers use the result without a test.
    ZtBaseCert* base =
        signer ? static_cast<ZtBaseCert*>(signer->getInterface(ZT_IID_BASE_CERT)) : nullptr;
    if (!base) throw ZtException(ZT_E_BAD_ARGUMENT);
    return base;
}

// Loads the item-signature record in a 0x0015 field; false unless it uses the whole field.
bool loadRecord(const u8* data, u32 size, CAVMethod& record) {
    try {
        return record.load(data, size, 0) == size;
    } catch (const ZtException& e) {
        // A cancel has to end the whole operation. Any other failure only means that this record
        // cannot be used, and the walk goes on with the next one.
        if (e.code == ZT_E_CANCEL) throw;
        return false;
    }
}

// Calls `visit(record)` for each 0x0015 field whose record loads completely, in block order,
// until it answers false.
template <class Visit>
void forEachRecord(const u8* block, u32 length, Visit visit) {
    const u32 count = ZipItemSignatures::count(block, length);
    for (u32 i = 0; i < count; ++i) {
        u32 size = 0;
        const u8* data = ZipItemSignatures::field(block, length, i, &size);
        // Created anew for each field, so that nothing from a record that failed halfway reaches
        // the next one.
        CAVMethod record;
        if (data && loadRecord(data, size, record) && !visit(record)) return;
    }
}

bool sameSigner(const CAVMethod& record, const CertificateID& id) {
    return record.getCertificateID().isEqual(id.getIssuer(), id.getIssuerSize(), id.getSerial(),
                                             id.getSerialSize());
}

}  // namespace

ZtZipExtractArchive* ZipArchiveItem::signingArchive() {
    ZtArchiveRootFolder* archive = getArchive();
    // Signing needs the archive's session and certificate store, so an item outside an archive, or
    // in one without an extract archive, answers with an exception.
    ZtZipExtractArchive* reader = archive ? ztZipExtractArchiveOf(archive) : nullptr;
    if (!reader) throw ZtException(ZT_E_NOT_AVAILABLE);
    return reader;
}

u32 ZipArchiveItem::addSignature(ZtCertificate* signer, u16 hashAlg, const u8* hash,
                                 u32 hashLength) {
    if (!signer || !hash || hashLength == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtBaseCert* base = signerBase(signer);
    CertificateID id;
    base->getCertificateID(id);
    u32 count = 0;
    bool present = false;
    forEachRecord(getExtraData(), extraSize_, [&](const CAVMethod& record) {
        // The walk stops at the first match, so the last value assigned is the result. Both hash
        // algorithm and signer must agree: the same certificate may sign once with each algorithm.
        present = record.getHashAlgorithm() == hashAlg && sameSigner(record, id);
        return !present;
    });
    count = getSignatureCount();
    // Signing twice is no error. The unchanged count is the answer then, while a new signature
    // answers one more.
    if (present) return count;

    ZtPtr<ZtHash> digest = base->createHash(hashAlg);
    if (!digest) throw ZtException(ZT_E_CRYPTO);
    // The caller brings the finished hash. The hash object serves only to carry the value and its
    // algorithm into signHash.
    digest->setHashValue(hash, hashLength);
    ZtZipExtractArchive* reader = signingArchive();
    // The record holds just the certificate's id, so the certificate itself goes into the archive,
    // where getSignature can find it again.
    reader->addCertificate(signer);

    CAVMethod record;
    record.setHashAlgorithm(hashAlg);
    record.getCertificateID() = id;
    if (!base->signHash(getArchive()->getSession(), digest.get(), record.getSignature(), 0) ||
        record.getSignature().getLength() == 0)
        throw ZtException(ZT_E_CRYPTO);
    ZtBuffer bytes;
    const u32 size = record.sizeMax(0);
    bytes.allocate(size, false);
    // sizeMax is an upper bound for the allocation. save answers the length really used, and only
    // that much becomes the field; loadRecord rejects a record that does not fill its field.
    const u32 length = record.save(bytes.bytes(), size, 0);
    appendExtraField(ZT_ZIP_EXTRA_SIGNATURE, bytes.bytes(), length);
    resetFlags();
    BaseArchiveItem::setFlags(ZT_ITEM_NAME_CHANGED, 0);
    return count + 1;
}

bool ZipArchiveItem::isSignedBy(ZtCertificate* signer, u16 hashAlg) {
    CertificateID id;
    // Without a signer the id stays empty and any signer with the wanted hash algorithm counts.
    // The answer rests on the stored records alone; no signature is verified here.
    if (signer) signerBase(signer)->getCertificateID(id);
    bool found = false;
    forEachRecord(getExtraData(), extraSize_, [&](const CAVMethod& record) {
        found = record.getHashAlgorithm() == hashAlg && (!signer || sameSigner(record, id));
        return !found;
    });
    return found;
}

u32 ZipArchiveItem::getSignatureCount() {
    return ZipItemSignatures::count(getExtraData(), extraSize_);
}

ZtPtr<ZtCertificate> ZipArchiveItem::getSignature(u32 index, u16* hashAlg, u16* status) {
    // The signer is looked up in the archive's certificate store: the reader's (field 0x0014)
    // or the writer's signing store.
    ZtCertificateStore* store = nullptr;
    if (ZipSignatureHost* host = ztZipSignatureHostOf(getArchive())) {
        if (ZipDS* state = host->getSignatureState()) store = state->getCertificateStore();
    }
    return getSignature(store, index, hashAlg, status);
}

ZtPtr<ZtCertificate> ZipArchiveItem::getSignature(ZtCertificateStore* store, u32 index,
                                                  u16* hashAlg, u16* status) {
    ZipSignatureRecord record;
    if (!ZipItemSignatures::record(getExtraData(), extraSize_, index, record)) return nullptr;
    // Algorithm and status are filled in before the signer is looked up, so a null answer can
    // still come with both. If there is no record at `index`, neither is touched.
    if (hashAlg) *hashAlg = record.hashAlgorithm;
    if (status) {
        *status = ZipItemSignatures::reportedStatus(record, getFlags() & ZT_ITEM_NAME_CHANGED);
    }
    if (!store || !record.certificateIdLength) return nullptr;
    CertificateID id;
    try {
        id.load(record.certificateId, record.certificateIdLength,
                record.version == 2 ? CertificateID::FORM_COMPACT : CertificateID::FORM_LONG);
        return store->findByID(id.getIssuer(), id.getIssuerSize(), id.getSerial(),
                               id.getSerialSize());
    } catch (const ZtException& e) {
        if (e.code == ZT_E_CANCEL) throw;
        return nullptr;  // a damaged id names no signer
    }
}

void ZipArchiveItem::setSignatureStatus(u32 index, u8 status) {
    u32 size = 0;
    const u8* data = ZipItemSignatures::field(getExtraData(), extraSize_, index, &size);
    if (!data || size < 2) return;
    // The status is the second byte of the record and is changed in place. Neither the block's
    // size nor the item's flags change, so noting a result does not itself mark the entry as
    // changed.
    extra_[(data - extra_) + 1] = status;
}

void ZipArchiveItem::removeSignature(u32 index) {
    if (!extraSize_) return;
    const u32 length = ZipItemSignatures::remove(extra_, extraSize_, index);
    // An unchanged length means that there was no signature at `index`, and the item stays
    // unmarked.
    if (length == extraSize_) return;
    extraSize_ = length;
    resetFlags();
    BaseArchiveItem::setFlags(ZT_ITEM_NAME_CHANGED, 0);
}

void ZipArchiveItem::clearSignatureList() {
    if (extraSize_)
        extraSize_ = ztDelExtraField(extra_, ZT_ZIP_EXTRA_SIGNATURE, extraSize_, kWidth);
    // This recomputation clears the signed flag, now that no signature field is left. It also
    // clears the changed mark, which is why that is set afterwards.
    resetFlags();
    BaseArchiveItem::setFlags(ZT_ITEM_NAME_CHANGED, 0);
}

ZtPtr<ZtObjectIterator<ZtPtr<ZtCertificate>>> ZipArchiveItem::certificateIterator() {
    ZtPtr<ZtCertificateStore> store = signingArchive()->getCertificateStore();
    if (!store) return nullptr;
    ZtPtr<ObjectIterator<ZtPtr<ZtCertificate>>> signers;
    forEachRecord(getExtraData(), extraSize_, [&](const CAVMethod& record) {
        // The list is made at the first record that loads, so null means that there was none. A
        // signer the store does not know is skipped, which can leave the list empty or shorter
        // than the signature count.
        if (!signers) signers = ObjectIterator<ZtPtr<ZtCertificate>>::create();
        if (!signers) throw ZtException(ZT_E_OUT_OF_MEMORY);
        const CertificateID& id = record.getCertificateID();
        ZtPtr<ZtCertificate> found;
        try {
            found = store->findByID(id.getIssuer(), id.getIssuerSize(), id.getSerial(),
                                    id.getSerialSize());
        } catch (const ZtException& e) {
            if (e.code == ZT_E_CANCEL) throw;
        }
        if (found) signers->push_back(found);
        return true;
    });
    return signers;
}

u32 ZipArchiveItem::getRecipientHashData(u16* hashAlg, u16* hashSize, ZtBuffer& hashes) {
    return ZipItemSignatures::recipientHashData(getExtraData(), extraSize_, generalFlags_, method_,
                                                hashAlg, hashSize, hashes);
}

// ---- Alternate streams --------------------------------------------------------------------------

u32 ZipArchiveItem::addAltStream(ZipArchiveItem* stream, u32 kind) {
    // A stream cannot have streams of its own, so the chain is one level deep, and an item cannot
    // join its own chain.
    if (!stream || (getFlags() & ZT_ITEM_ALT_STREAM) || stream == this) {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    ZtPtr<ZipArchiveItem>* link = &rare().nextAlt;
    // `link` is the slot in which the new item will go, first the owner's and then that of each
    // stream passed. With "a" and "c" in the chain, "b" stops at the slot in "a" that holds "c".
    // An equal name throws before anything is relinked.
    while (*link) {
        const int order = ZtString::compare((*link)->getName(), stream->getName());
        if (order == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
        if (order > 0) break;
        link = &(*link)->rare().nextAlt;
    }
    ZtPtr<ZipArchiveItem> held(stream);
    ZtPtr<ZipArchiveItem>& heldNext = held->rare().nextAlt;
    // The successor must move into the new item before the slot is overwritten, or the rest of the
    // chain would be released.
    heldNext = std::move(*link);
    *link = held;
    held->setParentCollection(static_cast<ZtItemCollection*>(this));
    held->altKind_ = static_cast<u8>(kind);
    // Comes after altKind_ is set, because the flag for an alternate stream is derived from it.
    // The owner's call then finds the chain filled and sets its own flag.
    held->resetFlags();
    resetFlags();
    return 1;
}

bool ZipArchiveItem::removeAltStream(ZipArchiveItem* stream) {
    if (!stream) return false;
    for (ZtPtr<ZipArchiveItem>* link = altLink(); link && *link; link = (*link)->altLink()) {
        if (link->get() != stream) continue;
        // `held` keeps the stream alive while its slot is refilled with the successor. The move
        // leaves the slot empty, which is already right when the stream was the last one. Streams
        // are compared by identity, not by name.
        ZtPtr<ZipArchiveItem> held = std::move(*link);
        if (ZtPtr<ZipArchiveItem>* after = held->altLink()) *link = std::move(*after);
        held->setParentCollection(nullptr);
        held->altKind_ = 0;
        held->resetFlags();
        resetFlags();
        return true;
    }
    return false;
}

ZipArchiveItem* ZipArchiveItem::getMainItem() {
    ZtItemCollection* collection = getParentCollection();
    // An entry in a folder belongs to that folder. Only an item with a parent collection and no
    // folder is a stream, and the collection is its main item.
    if (!collection || getParentFolder()) return nullptr;
    return from(collection);
}

ZtPtr<ZtIterator> ZipArchiveItem::itemIterator(u32 kindMask, bool, ZT_ITEM_SORT, u32) {
    // Streams count as files, so a query for other kinds finds nothing. itemCount, getItem and
    // findItem follow the same rule.
    if (!(kindMask & ZT_QUERY_FILES)) return nullptr;
    return ZipAltStreamIterator::create(this);
}

u32 ZipArchiveItem::itemCount(u32 kindMask, bool) {
    if (!(getFlags() & ZT_ITEM_HAS_ALT_STREAMS) || !(kindMask & ZT_QUERY_FILES)) return 0;
    u32 n = 0;
    for (ZipArchiveItem* s = nextAltStream(); s; s = s->nextAltStream()) ++n;
    return n;
}

ZtArchiveItem* ZipArchiveItem::getItem(u32 index, u32 kindMask) {
    if (!(getFlags() & ZT_ITEM_HAS_ALT_STREAMS) || !(kindMask & ZT_QUERY_FILES)) return nullptr;
    ZipArchiveItem* s = nextAltStream();
    // Each call walks from the head of the chain, and an index past the end runs into null. The
    // iterator is the cheaper way to visit them all.
    for (u32 i = 0; s && i < index; ++i) s = s->nextAltStream();
    return s;
}

ZtArchiveItem* ZipArchiveItem::findItem(const wchar_t* name, u32 kindMask) {
    if (!name) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!(getFlags() & ZT_ITEM_HAS_ALT_STREAMS) || !(kindMask & ZT_QUERY_FILES)) return nullptr;
    for (ZipArchiveItem* s = nextAltStream(); s; s = s->nextAltStream()) {
        // The same comparison keeps names unique in addAltStream, so at most one stream can match.
        if (ZtString::compare(s->getName(), name) == 0) return s;
    }
    return nullptr;
}
