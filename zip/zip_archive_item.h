// ZipArchiveItem (class id 168): one entry of a ZIP archive in memory. It is the engine's item
// (with the link face of LinkableArchiveItem) plus everything a ZIP entry carries: method id,
// CRC-32, versions, general-purpose flags, internal attributes, comment, the extra-field block,
// the position of its central header and its alternate streams (NTFS streams and security data, a
// Mac resource fork) as a chain of further items sorted by name. It reads and writes its own local
// and central headers and data descriptors, turns its extra fields into dates, owners and links,
// and exposes its item signatures and recipients. The ZIP reader makes one per central header,
// the writer one per entry written.
//
// One thread changes an item at a time; only the reference count is atomic.
#pragma once

#include <memory>
#include <new>

class ZtZipExtractArchive;

#include "api/finder_info_item.h"
#include "api/zt_certificate_store.h"
#include "api/zt_stream.h"
#include "api/zt_zip_archive_item.h"
#include "core/zt_buffer.h"
#include "core/zt_string.h"
#include "engine/linkable_archive_item.h"
#include "zip/zip_general_flags.h"

class ZtCompressMethod;

class ZipArchiveItem final : public LinkableArchiveItem,
                             public ZtZipArchiveItem,
                             public ZtItemCollection,
                             public FinderInfoItem {
public:
    // One header's sizing results, from getLocalHeaderSize or getCentralHeaderSize to the write.
    struct HeaderInfo {
        u32 headerSize = 0;
        ZtBuffer nameBytes;
        u16 nameLength = 0;
        ZtBuffer commentBytes;
        u16 commentLength = 0;
        u16 extraLength = 0;  // the item's fields in this header, without the Zip64 field
        u16 zip64Length = 0;  // the Zip64 field with its header; 0: none
        u16 extraSelect = 0;
        u32 headerFlags = 0;
    };
    // Extra selection (local headers): carry extra fields at all; carry the whole block (else
    // only the local fields 0x0010, 0x0020, 0x0021, 0x9901).
    static constexpr u16 kExtraSelectAny = 0x1;
    static constexpr u16 kExtraSelectAll = 0x2;
    // Header flags: masked local header; reserve the header's room first; force Zip64.
    static constexpr u32 kHeaderMasked = 0x2;
    static constexpr u32 kHeaderReserve = 0x4;
    static constexpr u32 kHeaderForceZip64 = 0x8;
    // Read flag: the header's signature was already consumed.
    static constexpr u32 kReadSignatureConsumed = 0x1;
    // getStreamOffset / getStreamSegment / setStreamPosition: the central header's position.
    static constexpr u16 kSecondaryPosition = 0x1000;
    // Version made by of every entry written: ZIP format version 6.5 on a Unix host, whose readers
    // take the external attributes' upper half as the file mode and names without general flag
    // 0x0800 as the file system's own bytes.
    static constexpr u16 kHostUnix = 3;
    static constexpr u16 kVersionMadeBy = (kHostUnix << 8) | 65;

    static ZtPtr<ZipArchiveItem> create();
    // A copy of `other` (item flag 0x1000 added); the alternate streams are not copied.
    static ZtPtr<ZipArchiveItem> create(const ZipArchiveItem& other);

    // The ZIP item behind an object that answers class id 168, or null.
    static ZipArchiveItem* from(ZtObject* object);

    ZipArchiveItem() = default;
    ~ZipArchiveItem() override;

    // Items come from a pool of slots of their own size: a loaded archive holds one per entry.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* item) noexcept;
    static void operator delete(void* item, const std::nothrow_t&) noexcept;

    u32 addRef() override { return BaseArchiveItem::addRef(); }
    u32 release() override { return BaseArchiveItem::release(); }
    ZtObject* getInterface(u32 id) override;

    // ---- ZtArchiveItem / ZtArchiveItemUpdate
    u32 getAttributes() override;
    u32 getCheckSum() override { return checksum_; }
    const wchar_t* getComment() override {
        return rare_ && !rare_->comment.isEmpty() ? rare_->comment.c_str() : nullptr;
    }
    ZT_COMPRESS_METHOD getCompressMethodID() override;
    const wchar_t* getCompressMethodName(ZtString& out, u32 reserved) override;
    ZtDate getDate(ZT_DATE_TYPE type) override;
    ZT_ENCRYPT_METHOD getEncryptMethod(u32* bits, u32* flags) override;
    const wchar_t* getEncryptMethodName(ZtString& out, u32 reserved) override;
    bool getFullName(ZtString& out, ZtArchiveFolder* relativeTo, bool clear) override;
    void getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) override;
    u64 getStreamOffset(u16 which) override;
    u32 getStreamSegment(u16 which) override;
    u32 getUsageMask() override;
    void setCompressMethodID(ZT_COMPRESS_METHOD method) override;
    void setComment(const wchar_t* comment) override { keepComment(ZtString(comment)); }
    void setEncryptMethod(ZT_ENCRYPT_METHOD method, u32 bits, u32 flags) override;
    u32 setFlags(u32 value, u32 mask) override;
    void setOptions(ZtItemOptions* options) override;
    void setStat(const ZtStat& st, u16 flags) override;
    void setStreamPosition(u64 offset, u32 segment, u16 which) override;

    // ---- ZtSHLink
    u32 isLink() override;
    u32 getLinkInfo(ZtString& target) override;

    // ---- ZtZipArchiveItem and its signature list
    u32 addSignature(ZtCertificate* signer, u16 hashAlg, const u8* hash, u32 hashLength) override;
    u32 getSignatureCount() override;
    ZtPtr<ZtCertificate> getSignature(u32 index, u16* hashAlg, u16* status) override;
    ZtPtr<ZtCertificate> getSignature(ZtCertificateStore* store, u32 index, u16* hashAlg,
                                      u16* status);
    void removeSignature(u32 index) override;
    void clearSignatureList() override;
    // Sets the status byte of the `index`-th 0x0015 record in the in-memory block (what
    // verification found; central headers are written without it). No such record: nothing.
    void setSignatureStatus(u32 index, u8 status);
    u32 getAuthMethod() override { return (getFlags() & ZT_ITEM_SIGNED) ? 2 : 0; }
    u16 getGeneralFlags() override { return generalFlags_; }
    u16 getInternalAttributes() override { return internalAttributes_; }
    u16 getVersionCreatedBy() override { return versionMadeBy_; }
    u16 getVersionToExtract() override { return versionNeeded_; }
    ZtPtr<ZtObjectIterator<ZtPtr<ZtCertificate>>> certificateIterator() override;
    bool isSignedBy(ZtCertificate* signer, u16 hashAlg) override;
    u32 getRecipientHashData(u16* hashAlg, u16* hashSize, ZtBuffer& hashes) override;
    const u8* getExtraData() override { return extraSize_ ? extra_ : nullptr; }
    u32 getExtraSize() override { return extraSize_; }
    const u8* parseExtraField(const u8* p, u16& id, u16& size, u32& remaining) override;
    void addExtraField(u16 id, const u8* data, u32 length) override;
    void appendExtraField(u16 id, const u8* data, u32 length) override;
    void delExtraField(u16 id) override;

    // ---- ZtItemCollection: the alternate streams (files only)
    ZtPtr<ZtIterator> itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                   u32 excludeMask) override;
    u32 itemCount(u32 kindMask, bool recurse) override;
    ZtArchiveItem* getItem(u32 index, u32 kindMask) override;
    ZtArchiveItem* findItem(const wchar_t* name, u32 kindMask) override;
    // Attaches `stream` (kind 1 NTFS stream, 2 NTFS security data, 3 resource fork) in name
    // order; returns 1. A null stream, an item that is itself a stream or a duplicate name: 104.
    u32 addAltStream(ZipArchiveItem* stream, u32 kind);
    // Detaches `stream` from this item's chain (the writer's undo of a stream that failed); false
    // when it is not attached here.
    bool removeAltStream(ZipArchiveItem* stream);
    // The main item a stream is attached to, or null.
    ZipArchiveItem* getMainItem();
    // On the main item the first alternate stream, on a stream the next one; null at the end.
    ZipArchiveItem* nextAltStream() const { return rare_ ? rare_->nextAlt.get() : nullptr; }
    u32 getAltStreamKind() override { return altKind_; }

    // ---- FinderInfoItem: extra field 0x0010, a version word of 1 and then the 32 bytes
    const u8* getFinderInfo() override;

    // ---- Values and edits
    u32 getRawAttributes() { return BaseArchiveItem::getAttributes(); }
    u32 getRawDosDateTime();
    void setCheckSum(u32 value) { checksum_ = value; }
    void setGeneralFlags(u16 value) { generalFlags_ = value; }
    void setInternalAttributes(u16 value) { internalAttributes_ = value; }
    // The method id, then general flag bits 0x0006 from the level for methods 8, 9 and 12, and
    // bit 0x0002 (end-of-stream marker) for LZMA.
    void setCompressMethod(const ZtCompressMethod& method);
    // 0 text, 1 and 2 binary.
    void setContentType(u32 type);
    void resetFlags();
    u32 getMethodID() const { return method_; }
    bool isEncrypted() const { return generalFlags_ & kZipFlagEncrypted; }
    bool isStrongEncrypted() const {
        return (generalFlags_ & kZipFlagStrongEncrypted) == kZipFlagStrongEncrypted;
    }
    bool isWinZipAES() const { return method_ == 99; }
    bool isPatched() const { return generalFlags_ & kZipFlagPatched; }
    bool isCRC32Valid();

    // ---- Extra fields as dates, owners and links
    bool getExtraNTFS(u16 mask, ZtStat& st);
    bool getExtraUnix(u16 mask, ZtStat& st);
    void setExtraNTFS(const ZtStat& st);
    void setExtraUnix(const ZtStat& st);
    // Turns the Info-ZIP time and owner fields (0x5455, 0x5855, 0x7855, 0x7875) into the item's
    // own NTFS or Unix field, reading the local extra block (and a stored link's target) from
    // `stream`; answers the ZT_ZIP_LINK_TARGET result of reading the target (0 when none).
    u32 resolveInfoZIPUnix(ZtStream* stream);

    // ---- Headers
    u32 getLocalHeaderSize(HeaderInfo& info, u16 extraSelect, u32 sizeMargin, u32 headerFlags,
                           u32 codePage);
    u32 getCentralHeaderSize(HeaderInfo& info, u16 extraSelect, u32 headerFlags, u32 codePage);
    u32 writeLocalHeader(ZtStream* stream, const HeaderInfo& info);
    u32 writeLocalHeader(ZtStream* stream, u16 extraSelect, u32 headerFlags, u32 codePage);
    u32 writeLocalHeaderExtra(ZtStream* stream, u8* extra, u32 extraLength, u32 headerFlags,
                              u32 codePage);
    u8* writeCentralHeader(u8* out, const HeaderInfo& info);
    // `codePage`: for names without the UTF-8 flag, unless the header's extra fields show a Unix
    // writer (its names are then the file system's bytes).
    void readLocalHeader(ZtStream* stream, u32 readFlags, u32 codePage);
    void readCentralHeader(ZtStream* stream, u32 readFlags, u32 codePage);
    // `central`: the values came from a central header (the Zip64 field may then also carry the
    // offset and disk).
    void loadData(const u8* name, u32 nameLength, const u8* comment, u32 commentLength,
                  u32 codePage, bool central = true);
    // Whether `bytes` (the name another header of this entry stores) differ from the name
    // bytes of the header the item was read from; false for an item not read from a header.
    bool storedNameDiffers(const u8* bytes, u32 length) const;
    bool storedNameDiffers(const ZipArchiveItem& other) const;
    // A checksum of the stored name bytes (0 for an item not read from a header): items whose
    // stored names are the same have the same key.
    u32 storedNameKey() const noexcept { return nameRead_ ? nameCrc_ : 0; }
    // `bytes` decoded as a name of this entry stored under `generalFlags`.
    ZtString decodeName(const u8* bytes, u32 length, u16 generalFlags) const;
    u32 readDataDescriptor(ZtStream* stream, bool zip64, ZtBuffer* raw);
    u32 skipLocalHeader(ZtStream* stream, bool check);
    u32 readLocalExtraData(ZtStream* stream, ZtBuffer& extra);
    void setVersion(u16 requested);
    static bool isLocalExtraData(u16 id);

private:
    // What few entries have, in a block of its own: the next alternate stream and a comment.
    struct Rare {
        ZtPtr<ZipArchiveItem> nextAlt;
        ZtString comment;  // empty: none
    };
    // The block, made on first need.
    Rare& rare();
    // The link to the next alternate stream, or null while there is no block.
    ZtPtr<ZipArchiveItem>* altLink() noexcept { return rare_ ? &rare_->nextAlt : nullptr; }

    // The reader the item belongs to, whose certificate store keeps signers (else 103).
    ZtZipExtractArchive* signingArchive();
    // The extra-field block becomes `block` (from ztBlockAlloc, `length` bytes, owned from now on;
    // a small one is copied into the item arena and freed).
    void takeBlock(u8* block, u32 length);
    // The extra-field block becomes a copy of `length` bytes at `bytes` (0: none), in the item
    // arena (a block too large for it from the heap); a copy that fits the arena piece held takes
    // its place.
    void copyBlock(const u8* bytes, u32 length);
    // Frees the extra-field block; the item then holds none.
    void freeBlock() noexcept;
    // The comment becomes `text` (an empty text drops it).
    void keepComment(ZtString&& text);
    void noteStoredName(const u8* bytes, u32 length);
    void markChangedUnless(u16 id);
    // The code page of the entry's name and comment: UTF-8 under general flag 0x0800; an entry
    // made on Unix without it holds the file system's own bytes (what Unix readers take them as,
    // and how a name that is no UTF-8 is kept byte for byte); otherwise `given`.
    u32 codePageFor(u32 given) const {
        if (generalFlags_ & kZipFlagUtf8) return 65001;
        return (versionMadeBy_ >> 8) == kHostUnix ? 0 : given;
    }
    void nameBytes(HeaderInfo& info, bool masked, u32 codePage);
    // The extra fields a local header carries under `extraSelect`, in block order.
    void localExtra(ZtBuffer& out, u32& length, u16 extraSelect);
    u32 writeLocal(ZtStream* stream, const HeaderInfo& info, const u8* extra, u32 extraLength);
    u32 reserveLocal(ZtStream* stream, u32 size, u32 headerFlags);

    // A loaded archive holds one item per entry: the fields are laid out without gaps, and what
    // few entries have is a block of its own.
    u64 secondaryOffset_ = 0;
    std::unique_ptr<Rare> rare_;  // null: no alternate streams and no comment
    // The extra-field block (a piece of the item arena, or a large one from ztBlockAlloc),
    // extraRoom_ bytes of which the first extraSize_ hold the fields (deleting a field shrinks the
    // fields in place).
    u8* extra_ = nullptr;
    u32 extraRoom_ = 0;
    u32 extraSize_ = 0;
    u32 secondarySegment_ = 0;
    u32 checksum_ = 0;
    // The CRC-32 of the name bytes of the header the item was read from (when read).
    u32 nameCrc_ = 0;
    u16 method_ = 8;
    u16 versionMadeBy_ = 0x0041;
    u16 versionNeeded_ = 10;
    u16 generalFlags_ = 0;
    u16 internalAttributes_ = 0;
    u8 altKind_ : 2 = 0;  // 0 none, else the stream kind (1 to 3)
    // The local header this item wrote carries a Zip64 field: version needed is then at least 45
    // in both headers, whatever the sizes turn out to be.
    bool localZip64_ : 1 = false;
    bool nameRead_ : 1 = false;
    bool extraInArena_ : 1 = false;  // extra_ is a piece of the item arena
};

// The exported entry points: an item with its alternate streams to a record of central headers
// (a u32 count of streams, then the main header and one per stream, all in the forced Zip64 form)
// and back. They answer status codes and never throw.
u32 ztCreateZipArchiveItem(const ZtBuffer* record, ZtArchiveItem** item);
u32 ztSaveZipArchiveItemCD(ZtArchiveItem* item, ZtBuffer& record);
