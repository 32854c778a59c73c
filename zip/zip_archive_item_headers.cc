// ZipArchiveItem's headers: sizing, writing and reading its local and central headers and data
// descriptors, the version numbers, and the exported record entry points.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "api/stream_factories.h"
#include "api/zt_crypto_provider.h"
#include "core/text_convert.h"
#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "engine/archive_folder.h"
#include "zip/extra_field.h"
#include "zip/zip64_extra_field.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_central_header.h"
#include "zip/zip_data_descriptor.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_item_signatures.h"
#include "zip/zip_local_header.h"

namespace {

// Every parse and delete of extra fields below passes this width, so all of them agree on the
// 4-byte id and size in front of a record's data, which localExtra counts on when it copies 4 +
// size bytes.
constexpr u32 kHeadersWidth = ZT_EXTRA_WIDTH_HEADER;
// A 32-bit header field holding this value sends the reader to the Zip64 field. A real size of
// exactly 0xFFFFFFFF therefore cannot be stored directly, which is why the tests below use >= and
// not >.
constexpr u32 kEscape = 0xFFFFFFFFu;
// The version that reads Zip64 fields.
constexpr u16 kVersionZip64 = 45;

// Refuses a length that does not fit instead of cutting it down: 0x10000 cast to 16 bits would be
// written as 0, and a reader would take the bytes that follow for the next part of the header.
u16 clampLength(u32 length) {
    if (length > 0xFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
    return static_cast<u16>(length);
}

// The CRC-32 of a header's name bytes, which tells two headers' names apart.
u32 nameCrcOf(const u8* bytes, u32 length) {
    // An empty name may come with a null pointer, so zlib gets a valid address here; the CRC of no
    // bytes is 0.
    return static_cast<u32>(::crc32(0, length ? bytes : reinterpret_cast<const u8*>(""), length));
}

// The code page a name stored in `codePage` is decoded with. A name said to be UTF-8 that is
// not keeps its bytes as U+DC80..U+DCFF (the file system's form), like a Unix name without the
// flag: it comes back byte for byte on disk, and two such names never meet under one.
u32 nameCodePage(u32 codePage) { return codePage == ZT_CP_UTF8 ? ZT_CP_FILESYSTEM : codePage; }

// Whether a local header's extra fields show that it was written on Unix: a Unix owner or mode
// field (0x000D, 0x5855, 0x7855, 0x7875). A local header records no host, which the central
// header's version made by gives; a reader that has only the local header (a stream read front
// to back) learns it here. The extended timestamp 0x5455 alone does not tell: writers on other
// systems store it too, with names in their own code page.
bool writtenOnUnix(const u8* extra, u32 length) {
    u32 remaining = length;
    const u8* p = extra;
    u16 id;
    u32 size;
    while (const u8* data = ztParseExtraField(p, id, size, remaining, kHeadersWidth)) {
        if (id == ZT_ZIP_EXTRA_UNIX || id == ZT_ZIP_EXTRA_INFOZIP_UNIX1 ||
            id == ZT_ZIP_EXTRA_INFOZIP_UNIX2 || id == ZT_ZIP_EXTRA_INFOZIP_UNIX3)
            return true;
        remaining -= size;
        p = data + size;
    }
    return false;
}

// Converts `text` into `out` in `codePage`; returns the byte count (0 for empty text).
u32 convert(const ZtString& text, ZtBuffer& out, u32 codePage) {
    // Released before the empty test, so that empty text does not leave the bytes of an earlier
    // conversion in the buffer.
    out.release();
    if (text.isEmpty()) return 0;
    u32 length = 0;
    text.convertToMultiByte(out, &length, codePage);
    return length;
}

}  // namespace

// Picks the records that localExtra keeps when a caller asks for some extra data but not for all
// of it. The central header does not use this choice: it carries the item's whole block.
bool ZipArchiveItem::isLocalExtraData(u16 id) {
    return id == ZT_ZIP_EXTRA_FINDER_INFO || id == ZT_ZIP_EXTRA_SIGNATURE_0020 ||
           id == ZT_ZIP_EXTRA_AES_RECIPIENTS || id == ZT_ZIP_EXTRA_AES;
}

// Fills nameBytes and nameLength together, so the two stay in step for the writers. The limit of
// 65535 applies to the converted bytes, not to the characters, since the length is checked after
// the conversion.
void ZipArchiveItem::nameBytes(HeaderInfo& info, bool masked, u32 codePage) {
    ZtString name;
    if (masked) {
        // The entry's ordinal number, kept in the secondary position until the directory is
        // written, stands in for its name.
        char hex[24];
        // An ordinal of 26 gives the name "1a". A 64-bit value needs at most 16 hex digits and the
        // terminator, which fits the 24 characters.
        std::snprintf(hex, sizeof(hex), "%llx", static_cast<unsigned long long>(secondaryOffset_));
        name = ZtString(hex, ZT_ALL, ZT_CP_UTF8);
    } else {
        getFullName(name, nullptr, true);
    }
    info.nameLength = clampLength(convert(name, info.nameBytes, codePage));
}

// Yields nothing, the whole block or the records isLocalExtraData accepts, depending on the
// selection. It runs once for the size and again for the bytes, so the item's block must not
// change between getLocalHeaderSize and writeLocalHeader, or the lengths would disagree.
void ZipArchiveItem::localExtra(ZtBuffer& out, u32& length, u16 extraSelect) {
    out.release();
    length = 0;
    if (!(extraSelect & kExtraSelectAny) || extraSize_ == 0) return;
    if (extraSelect & kExtraSelectAll) {
        out.assign(extra_, extraSize_);
        length = extraSize_;
        return;
    }
    // The source size is enough room, because the loop copies each record at most once.
    out.allocate(extraSize_, false);
    u32 remaining = extraSize_;
    const u8* p = extra_;
    u16 id;
    u32 size;
    while (const u8* data = ztParseExtraField(p, id, size, remaining, kHeadersWidth)) {
        if (isLocalExtraData(id)) {
            // Here p still points at the record's id and size, so 4 + size bytes copy the record
            // complete with its header.
            std::memcpy(out.bytes() + length, p, 4 + size);
            length += 4 + size;
        }
        remaining -= size;
        p = data + size;
    }
}

// Besides measuring, this prepares the item for writing: it may set the modification time and it
// sets or clears the UTF-8 flag that writeLocal puts into the header. It therefore has to run
// before writeLocal, with the same HeaderInfo. As an example, a 9-byte name, no extra data and a
// forced Zip64 field give 30 + 9 + 20 = 59 bytes.
u32 ZipArchiveItem::getLocalHeaderSize(HeaderInfo& info, u16 extraSelect, u32 sizeMargin,
                                       u32 headerFlags, u32 codePage) {
    // A missing date is stored in the item and not just in this header, so that the central header
    // written later does not have to make up a time of its own.
    if (BaseArchiveItem::getDate(ZT_DATE_MODIFY).getStdTime64() == 0) {
        setDate(ZtDate::currentTime(), ZT_DATE_MODIFY);
    }
    const u32 cp = codePageFor(codePage);
    info.extraSelect = extraSelect;
    info.headerFlags = headerFlags;
    // The flag written always matches the bytes written.
    if (cp == ZT_CP_UTF8) {
        generalFlags_ |= kZipFlagUtf8;
    } else {
        generalFlags_ &= static_cast<u16>(~kZipFlagUtf8);
    }
    const bool masked = headerFlags & kHeaderMasked;
    nameBytes(info, masked, cp);
    // A masked header hides the uncompressed size, so its Zip64 field carries only the compressed
    // size, forced or not: a reader then finds the value the header's escape points to.
    u32 zip64 = 0;
    if (headerFlags & kHeaderForceZip64) {
        // The field holds two 8-byte sizes, or just the compressed one when the header is masked.
        zip64 = masked ? 8 : 16;
    } else if (getSize() + sizeMargin >= kEscape) {
        // The margin lets a size close to the limit take the Zip64 form early: 0xFFFFFFF0 with a
        // margin of 0x10 reaches 0x100000000 and gets the field, while with no margin it would
        // not.
        zip64 = masked ? 8 : 16;
    }
    // Adds the record's own 4-byte header, giving 20 or 12. writeLocal recognizes the masked form
    // by the 12, so these two values must keep their meaning there.
    info.zip64Length = static_cast<u16>(zip64 ? zip64 + 4 : 0);
    ZtBuffer extra;
    u32 extraLength = 0;
    // Built here for its length alone; writeLocalHeader builds the bytes again from the selection
    // kept in info.
    localExtra(extra, extraLength, extraSelect);
    info.extraLength = clampLength(extraLength);
    // A local header has no comment, so whatever an earlier use of this info left there is
    // cleared.
    info.commentLength = 0;
    info.commentBytes.release();
    info.headerSize =
        ZipLocalHeader::kFixedSize + info.nameLength + info.extraLength + info.zip64Length;
    return info.headerSize;
}

// Measures what writeCentralHeader will write, which relies on the lengths and bytes kept in info.
// The name is the real one even if the local header was masked, and the extra data counts in full;
// extraSelect is recorded but does not shorten it.
u32 ZipArchiveItem::getCentralHeaderSize(HeaderInfo& info, u16 extraSelect, u32 headerFlags,
                                         u32 codePage) {
    const u32 cp = codePageFor(codePage);
    info.extraSelect = extraSelect;
    info.headerFlags = headerFlags;
    nameBytes(info, false, cp);
    const ZtString none;
    // The comment lives in the optional rare_ part; an item without one is measured with an empty
    // comment.
    info.commentLength = clampLength(convert(rare_ ? rare_->comment : none, info.commentBytes, cp));
    // The offset and segment are passed along with the sizes because a central Zip64 field can
    // carry them too, so a small entry placed far into the archive may still need one.
    const u32 zip64 = ZipZip64ExtraField::centralDataLength(
        getSize(), getCompressSize(), BaseArchiveItem::getStreamOffset(0),
        BaseArchiveItem::getStreamSegment(0), headerFlags & kHeaderForceZip64);
    info.zip64Length = static_cast<u16>(zip64 ? zip64 + 4 : 0);
    info.extraLength = clampLength(extraSize_);
    info.headerSize = ZipCentralHeader::kFixedSize + info.nameLength + info.extraLength +
                      info.zip64Length + info.commentLength;
    return info.headerSize;
}

// Both ways of writing a local header end here; they differ in where the extra data comes from.
// The lengths in info must already describe this extra data and the Zip64 field. Returns the
// number of bytes written.
u32 ZipArchiveItem::writeLocal(ZtStream* stream, const HeaderInfo& info, const u8* extra,
                               u32 extraLength) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Taken before anything is written, so the item remembers where its header starts. The central
    // header stores this position, and skipLocalHeader and readLocalExtraData seek to it.
    setStreamPosition(static_cast<u64>(stream->tell()), stream->getSegment(), 0);
    const bool masked = info.headerFlags & kHeaderMasked;
    const bool zip64 = info.zip64Length != 0;
    // A reader must know Zip64 to read this header; the central header says the same.
    if (zip64) {
        // Remembered so that a later setVersion does not drop back below 45 when both sizes turn
        // out to be small.
        localZip64_ = true;
        if (versionNeeded_ < kVersionZip64) versionNeeded_ = kVersionZip64;
    }
    ZipLocalHeader h;
    h.versionNeeded = versionNeeded_;
    // The masked bit goes into the written header alone; generalFlags_ stays as it is, so the
    // central header does not get the bit from here.
    h.generalFlags = static_cast<u16>(masked ? generalFlags_ | kZipFlagMasked : generalFlags_);
    h.method = static_cast<u16>(method_);
    if (!masked) {
        const u32 dos = getRawDosDateTime();
        // The packed value has the time in its low 16 bits and the date in its high 16 bits.
        h.dosTime = static_cast<u16>(dos);
        h.dosDate = static_cast<u16>(dos >> 16);
    }
    u32 bits = 0;
    const bool ae2 = method_ == 99 && getEncryptMethod(&bits, nullptr) == ZT_ENCRYPT_AE2;
    // AE-2 entries store 0 as their CRC, as the format demands, because their authentication code
    // does the checking and a CRC of the plain data would give something away about it.
    // writeCentralHeader applies the same rule, so the two headers agree.
    h.crc32 = (masked || ae2) ? 0 : checksum_;
    // With a Zip64 field both sizes are escaped even if they are small, since the local field
    // carries them as a pair. A masked header escapes the compressed size and writes 0 for the
    // other, which matches its shorter field.
    h.compressedSize = zip64 ? kEscape : static_cast<u32>(getCompressSize());
    h.size = masked ? 0 : (zip64 ? kEscape : static_cast<u32>(getSize()));
    h.setName(info.nameBytes.bytes(), info.nameLength);
    h.setExtra(extra, clampLength(extraLength));
    u8 field[ZipZip64ExtraField::kMaxFieldLength];
    u32 fieldLength = 0;
    if (zip64)
        fieldLength = ZipZip64ExtraField::writeLocal(field, getSize(), getCompressSize(),
                                                     info.zip64Length == 12);
    const u32 written = h.write(stream, field, fieldLength);
    stream->flush();
    return written;
}

// Expects info from getLocalHeaderSize on this item, and repeats its selection so that the extra
// bytes match the length counted there.
u32 ZipArchiveItem::writeLocalHeader(ZtStream* stream, const HeaderInfo& info) {
    ZtBuffer extra;
    u32 extraLength = 0;
    localExtra(extra, extraLength, info.extraSelect);
    return writeLocal(stream, info, extra.bytes(), extraLength);
}

// Returns the size whether or not it reserves anything. With kHeaderReserve the space is claimed
// before the first header byte goes out, so a lack of room shows up as an exception and not as
// half a header.
u32 ZipArchiveItem::reserveLocal(ZtStream* stream, u32 size, u32 headerFlags) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (headerFlags & kHeaderReserve) {
        if (!stream->reserve(size, 1)) throw ZtException(ZT_E_SHORT_WRITE);
        // Steps back over the reserved bytes, so that the header is written into them and not
        // after them.
        stream->seek(-static_cast<i64>(size), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
    }
    return size;
}

u32 ZipArchiveItem::writeLocalHeader(ZtStream* stream, u16 extraSelect, u32 headerFlags,
                                     u32 codePage) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    HeaderInfo info;
    // The size must be known before the space can be reserved, and the same call fills the info
    // the write below uses.
    reserveLocal(stream, getLocalHeaderSize(info, extraSelect, 0, headerFlags, codePage),
                 headerFlags);
    return writeLocalHeader(stream, info);
}

// Writes the caller's extra block in place of the item's own. The caller's buffer is edited in
// place when it holds a Zip64 record.
u32 ZipArchiveItem::writeLocalHeaderExtra(ZtStream* stream, u8* extra, u32 extraLength,
                                          u32 headerFlags, u32 codePage) {
    if (!stream || (!extra && extraLength)) throw ZtException(ZT_E_BAD_ARGUMENT);
    // writeLocal adds a Zip64 field of its own, so one in the caller's block would leave two in
    // the header, possibly with different sizes.
    if (extra) extraLength = ztDelExtraField(extra, ZT_ZIP_EXTRA_ZIP64, extraLength, kHeadersWidth);
    HeaderInfo info;
    // A selection of 0 makes the item's own extra data count as nothing, so adding extraLength to
    // the header size below gives the exact total.
    getLocalHeaderSize(info, 0, 0, headerFlags, codePage);
    info.extraLength = clampLength(extraLength);
    info.headerSize += extraLength;
    reserveLocal(stream, info.headerSize, headerFlags);
    return writeLocal(stream, info, extra, extraLength);
}

// Needs info from getCentralHeaderSize and at least info.headerSize bytes at out; returns the
// address just past the header, so headers can be placed one after another. It also changes the
// item, which counts as unchanged afterwards.
u8* ZipArchiveItem::writeCentralHeader(u8* out, const HeaderInfo& info) {
    const bool forced = info.headerFlags & kHeaderForceZip64;
    const u64 offset = BaseArchiveItem::getStreamOffset(0);
    const u32 segment = BaseArchiveItem::getStreamSegment(0);
    // 1000 is written as it is, while 0x140000000, or any value when Zip64 is forced, becomes
    // 0xFFFFFFFF and has its real value in the Zip64 field.
    auto clamp32 = [forced](u64 v) {
        return forced || v >= kEscape ? kEscape : static_cast<u32>(v);
    };
    ZipCentralHeader h;
    h.versionMadeBy = versionMadeBy_;
    h.versionNeeded = versionNeeded_;
    h.generalFlags = generalFlags_;
    h.method = static_cast<u16>(method_);
    const u32 dos = getRawDosDateTime();
    h.dosTime = static_cast<u16>(dos);
    h.dosDate = static_cast<u16>(dos >> 16);
    u32 bits = 0;
    h.crc32 = (method_ == 99 && getEncryptMethod(&bits, nullptr) == ZT_ENCRYPT_AE2) ? 0 : checksum_;
    h.compressedSize = clamp32(getCompressSize());
    h.size = clamp32(getSize());
    // The disk number has 16 bits, so its escape value is 0xFFFF and not 0xFFFFFFFF.
    h.diskStart = static_cast<u16>(forced || segment >= 0xFFFF ? 0xFFFF : segment);
    h.internalAttributes = internalAttributes_;
    h.externalAttributes = BaseArchiveItem::getAttributes();
    h.localHeaderOffset = clamp32(offset);
    h.setName(info.nameBytes.bytes(), info.nameLength);
    h.setComment(info.commentBytes.bytes(), info.commentLength);
    // The central copy of the block never carries a signature record's status byte.
    ZtBuffer extra;
    if (extraSize_) {
        // The status is cleared in a copy, so the item's own block keeps it.
        extra.assign(extra_, extraSize_);
        ZipItemSignatures::clearStatus(extra.bytes(), extraSize_);
    }
    h.setExtra(extra.bytes(), clampLength(extraSize_));
    u8 field[ZipZip64ExtraField::kMaxFieldLength];
    const u32 fieldLength =
        ZipZip64ExtraField::writeCentral(field, info.zip64Length ? info.zip64Length - 4u : 0u,
                                         getSize(), getCompressSize(), offset, segment, forced);
    // Raised in the header being written; versionNeeded_ of the item stays as it was.
    if (fieldLength && h.versionNeeded < kVersionZip64) h.versionNeeded = kVersionZip64;
    u8* end = h.assemble(out, field, fieldLength);
    BaseArchiveItem::setFlags(ZT_ITEM_UNCHANGED, ZT_ITEM_STATE_MASK);
    resetFlags();
    return end;
}

// Loads the item from a local header at the stream's current position. The fixed fields come
// first, then the extra block, and loadData last, because it corrects sizes and name from that
// block.
void ZipArchiveItem::readLocalHeader(ZtStream* stream, u32 readFlags, u32 codePage) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZipLocalHeader h;
    // The flag means the caller has already read the 4 signature bytes, for instance to find out
    // which record comes next.
    h.read(stream, readFlags & kReadSignatureConsumed);
    versionNeeded_ = h.versionNeeded;
    generalFlags_ = h.generalFlags;
    method_ = h.method;
    setDate(ZtDate(h.dosDate, h.dosTime), ZT_DATE_MODIFY);
    checksum_ = h.crc32;
    setCompressSize(h.compressedSize);
    setSize(h.size);
    // Names written on Unix are the file system's bytes, as the central header would say.
    const bool onUnix = h.extraLength && writtenOnUnix(h.extraBytes, h.extraLength);
    const u32 cp = codePageFor(onUnix ? ZT_CP_FILESYSTEM : codePage);
    // The item starts as a file, so a folder mark from an earlier use does not survive; the slash
    // tests below may turn it into a folder.
    BaseArchiveItem::setFlags(ZT_ITEM_FILE, ZT_ITEM_FOLDER);
    if (h.nameLength && h.nameBytes[h.nameLength - 1] == '/' && h.size == 0 && h.crc32 == 0) {
        setFlags(ZT_ITEM_FOLDER, ZT_ITEM_FILE);
    }
    if (h.extraLength) copyBlock(h.extraBytes, h.extraLength);
    // Takes the CRC of the bytes as stored, before decoding or a Unicode path record can give the
    // item a different name.
    noteStoredName(h.nameBytes, h.nameLength);
    loadData(h.nameBytes, h.nameLength, nullptr, 0, cp, false);
    // A streaming writer may put 0xFFFFFFFF into the header and the folder's size 0 into the
    // Zip64 field: such a folder is known once the field is resolved. (A local header holds no
    // attributes; a folder gets the folder's default mode from being known as one.)
    if (!(getFlags() & ZT_ITEM_FOLDER) && h.nameLength && h.nameBytes[h.nameLength - 1] == '/' &&
        getSize() == 0 && h.crc32 == 0) {
        // The file mode derived meanwhile (the link test asks for it) gives way to the folder's.
        BaseArchiveItem::setAttributes(0);
        setFlags(ZT_ITEM_FOLDER, ZT_ITEM_FILE);
        resetFlags();
    }
}

// Loads the item from a central header and notes where that header lies. Unlike a local header,
// this one supplies attributes, a comment and the position of the local header.
void ZipArchiveItem::readCentralHeader(ZtStream* stream, u32 readFlags, u32 codePage) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    const bool consumed = readFlags & kReadSignatureConsumed;
    const i64 position = stream->tell();
    // The position has to be that of the signature: if the caller has consumed it and the stream
    // stands at 104, the header began at 100.
    secondaryOffset_ = static_cast<u64>(consumed ? position - 4 : position);
    secondarySegment_ = stream->getSegment();
    ZipCentralHeader h;
    h.read(stream, consumed);
    versionMadeBy_ = h.versionMadeBy;
    versionNeeded_ = h.versionNeeded;
    generalFlags_ = h.generalFlags;
    method_ = h.method;
    setDate(ZtDate(h.dosDate, h.dosTime), ZT_DATE_MODIFY);
    checksum_ = h.crc32;
    setCompressSize(h.compressedSize);
    setSize(h.size);
    internalAttributes_ = h.internalAttributes;
    // A name ending in '/' with no data is a folder whatever its attributes say, as its local
    // header makes it one: writers that know no attribute word of their own leave it 0 (read as
    // the DOS folder bit), others give a folder entry a file's mode, which becomes a folder's
    // with a search bit beside each read bit.
    u32 external = h.externalAttributes;
    if (h.nameLength && h.nameBytes[h.nameLength - 1] == '/' && h.size == 0 && h.crc32 == 0) {
        u32 mode = external >> 16;
        if (mode != 0 && (mode & 0170000u) != 0040000u)
            mode = 0040000u | ztFolderPermissions(mode & 07777u);
        external = (mode << 16) | (external & 0xFFFFu) | 0x10u;
    }
    BaseArchiveItem::setAttributes(external);
    // These may still be escape values here; loadData replaces them from the Zip64 field, which is
    // why it has to run after this.
    BaseArchiveItem::setStreamPosition(h.localHeaderOffset, h.diskStart, 0);
    const u32 cp = codePageFor(codePage);
    const u32 attributes = getAttributes();
    // Either mark is enough: the DOS folder bit 0x10, or a Unix file type of 0040000, which is a 4
    // in the top four bits of the attributes.
    const bool folder = (attributes & 0x10) || (attributes >> 28) == 0x4;
    BaseArchiveItem::setFlags(folder ? ZT_ITEM_FOLDER : ZT_ITEM_FILE,
                              ZT_ITEM_FOLDER | ZT_ITEM_FILE);
    if (h.extraLength) copyBlock(h.extraBytes, h.extraLength);
    noteStoredName(h.nameBytes, h.nameLength);
    loadData(h.nameBytes, h.nameLength, h.commentLength ? h.commentBytes : nullptr, h.commentLength,
             cp, true);
}

void ZipArchiveItem::noteStoredName(const u8* bytes, u32 length) {
    nameCrc_ = nameCrcOf(bytes, length);
    nameRead_ = true;
}

// Without a name read from a header there is nothing to compare, and the answer is false. False
// does not prove the names equal, since different names can share a CRC; true does prove them
// different.
bool ZipArchiveItem::storedNameDiffers(const u8* bytes, u32 length) const {
    return nameRead_ && nameCrcOf(bytes, length) != nameCrc_;
}

bool ZipArchiveItem::storedNameDiffers(const ZipArchiveItem& other) const {
    return nameRead_ && other.nameRead_ && other.nameCrc_ != nameCrc_;
}

ZtString ZipArchiveItem::decodeName(const u8* bytes, u32 length, u16 generalFlags) const {
    if (!bytes || length == 0) return ZtString();
    // The UTF-8 flag decides first; without it the host in the high byte of the version made by
    // does, so 0x031E means Unix and the file system's bytes. The flags come from the argument and
    // not from the item, so the name of another header can be decoded by that header's own flags.
    const u32 cp = (generalFlags & 0x0800)              ? ZT_CP_UTF8
                   : (versionMadeBy_ >> 8) == kHostUnix ? ZT_CP_FILESYSTEM
                                                        : ZT_CP_DOS;
    return ZtString(reinterpret_cast<const char*>(bytes), length, nameCodePage(cp));
}

// Applies the extra records that override header fields, removes them from the block, and falls
// back to the header's own name and comment where no record supplied one. The caller must have set
// the sizes, the CRC and the extra block before, and for a central header the position too.
void ZipArchiveItem::loadData(const u8* name, u32 nameLength, const u8* comment, u32 commentLength,
                              u32 codePage, bool central) {
    bool nameDone = false;
    bool commentDone = false;
    u32 remaining = extraSize_;
    const u8* p = getExtraData();
    u16 id;
    u32 size;
    while (const u8* data = ztParseExtraField(p, id, size, remaining, kHeadersWidth)) {
        // The smallest value a Zip64 record can carry is the 4-byte disk number, so anything
        // shorter is ignored.
        if (id == ZT_ZIP_EXTRA_ZIP64 && size >= 4) {
            u64 uncompressed = getSize(), compressed = getCompressSize();
            u64 offset = BaseArchiveItem::getStreamOffset(0);
            u32 disk = BaseArchiveItem::getStreamSegment(0);
            // The present values go in because the ones holding an escape are those to be
            // replaced. A local header has no offset or disk, so null is passed for them and the
            // item's position is stored back as it was.
            ZipZip64ExtraField::resolve(data, size, uncompressed, compressed,
                                        central ? &offset : nullptr, central ? &disk : nullptr);
            setSize(uncompressed);
            setCompressSize(compressed);
            BaseArchiveItem::setStreamPosition(offset, disk, 0);
        } else if (id == ZT_ZIP_EXTRA_UNICODE_PATH && !nameDone) {
            ZipUnicodeExtra unicode;
            // The record is checked against the name in the header. If it is not accepted,
            // nameDone stays false and the header's name is used below.
            if (unicode.parse(data, size, name, nameLength)) {
                generalFlags_ |= kZipFlagUtf8;
                u32 length = unicode.textLength;
                if (length && unicode.text[length - 1] == '/') {
                    // The item's name is set without the closing slash; being a folder is kept in
                    // the flags instead.
                    --length;
                    if (getSize() == 0 && checksum_ == 0) setFlags(ZT_ITEM_FOLDER, ZT_ITEM_FILE);
                }
                setName(ZtString(reinterpret_cast<const char*>(unicode.text), length,
                                 nameCodePage(ZT_CP_UTF8))
                            .c_str());
                nameDone = true;
            }
        } else if (id == ZT_ZIP_EXTRA_UNICODE_COMMENT && !commentDone) {
            ZipUnicodeExtra unicode;
            if (unicode.parse(data, size, comment, commentLength)) {
                generalFlags_ |= kZipFlagUtf8;
                keepComment(ZtString(reinterpret_cast<const char*>(unicode.text),
                                     unicode.textLength, ZT_CP_UTF8));
                commentDone = true;
            }
        }
        remaining -= size;
        p = data + size;
    }
    // Their content now lives in the item's own fields, and the writers add a fresh Zip64 field,
    // so keeping the old one would put two into a header. This waits until the loop is done,
    // because deleting shifts the block that p walks through.
    for (u16 gone : {ZT_ZIP_EXTRA_ZIP64, ZT_ZIP_EXTRA_UNICODE_PATH, ZT_ZIP_EXTRA_UNICODE_COMMENT}) {
        if (extraSize_) extraSize_ = ztDelExtraField(extra_, gone, extraSize_, kHeadersWidth);
    }
    if (!nameDone) {
        setName(nameLength ? ZtString(reinterpret_cast<const char*>(name), nameLength,
                                      nameCodePage(codePage))
                                 .c_str()
                           : L"");
    }
    if (!commentDone) {
        try {
            keepComment(commentLength ? ZtString(reinterpret_cast<const char*>(comment),
                                                 commentLength, codePage)
                                      : ZtString());
        } catch (const ZtException& e) {
            // A comment that cannot be converted is dropped and the entry stays readable, whereas
            // a name that cannot be converted still fails the read. Other errors are passed on.
            if (e.code != ZT_E_CONVERSION) throw;
            if (rare_) rare_->comment = ZtString();
        }
    }
    resetFlags();
    // Comes last because the link test depends on what was loaded above; the mask clears an old
    // link mark when the item is not a link.
    BaseArchiveItem::setFlags(isLink() ? ZT_ITEM_LINK : 0, ZT_ITEM_LINK);
}

// Takes the CRC and sizes that follow the data of a streamed entry. The caller has to say whether
// the sizes are 8 bytes wide. When nothing is read the result is 0 and both the item and raw stay
// untouched.
u32 ZipArchiveItem::readDataDescriptor(ZtStream* stream, bool zip64, ZtBuffer* raw) {
    ZipDataDescriptor d;
    // Room for the longest form: signature and CRC of 4 bytes each and two 8-byte sizes make 24.
    u8 bytes[24];
    const u32 n = d.read(stream, zip64, bytes);
    if (n == 0) return 0;
    checksum_ = d.crc32;
    setCompressSize(d.compressedSize);
    setSize(d.size);
    if (raw) raw->assign(bytes, n);
    return n;
}

// Leaves the stream at the first byte of the entry's data and returns the length of the header.
// The lengths come from the local header itself, because its name and extra data may differ in
// size from the central ones.
u32 ZipArchiveItem::skipLocalHeader(ZtStream* stream, bool check) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    stream->seek(static_cast<i64>(BaseArchiveItem::getStreamOffset(0)), ZT_SEEK_BEGIN,
                 BaseArchiveItem::getStreamSegment(0));
    u8 fixed[ZipLocalHeader::kFixedSize];
    if (ztStreamReadFully(stream, fixed, sizeof(fixed)) != sizeof(fixed)) {
        throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
    }
    ZipLocalHeader h;
    h.parseFixed(fixed, sizeof(fixed), false);
    if (check &&
        ((h.generalFlags ^ generalFlags_) & (kZipFlagEncrypted | kZipFlagPatched | kZipFlagStrong)))
        throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
    const u32 rest = u32(h.nameLength) + h.extraLength;
    stream->seek(rest, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
    return ZipLocalHeader::kFixedSize + rest;
}

// Reads the extra block as the local header stores it, leaving the item's own block alone. When
// the header has none, the result is 0 and the caller's buffer keeps its old content.
u32 ZipArchiveItem::readLocalExtraData(ZtStream* stream, ZtBuffer& extra) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    stream->seek(static_cast<i64>(BaseArchiveItem::getStreamOffset(0)), ZT_SEEK_BEGIN,
                 BaseArchiveItem::getStreamSegment(0));
    u8 fixed[ZipLocalHeader::kFixedSize];
    if (ztStreamReadFully(stream, fixed, sizeof(fixed)) != sizeof(fixed)) {
        throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
    }
    ZipLocalHeader h;
    h.parseFixed(fixed, sizeof(fixed), false);
    stream->seek(h.nameLength, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
    if (h.extraLength == 0) return 0;
    ZtBuffer block;
    block.allocate(h.extraLength, false);
    if (ztStreamReadFully(stream, block.bytes(), h.extraLength) != h.extraLength) {
        throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
    }
    // Handed over after the whole block has been read, so a short read throws without touching the
    // caller's buffer.
    extra = std::move(block);
    return h.extraLength;
}

// Works out the lowest version that covers every feature the item uses, by raising v step by step.
// A deflated file with 10 requested gets 20, and 45 once a size reaches 0xFFFFFFFF.
void ZipArchiveItem::setVersion(u16 requested) {
    u16 v = requested < 10 ? 10 : requested;
    auto atLeast = [&v](u16 n) {
        if (v < n) v = n;
    };
    // Tests the old version made by, where a high byte of 0 means DOS attributes and 0x08 is the
    // volume label. It must come before versionMadeBy_ is overwritten at the end.
    if (versionMadeBy_ < 256 && (BaseArchiveItem::getAttributes() & 0x08)) atLeast(11);
    if (getFlags() & ZT_ITEM_FOLDER) {
        atLeast(20);
        // A folder has no data to compress or encrypt. Resetting both here, before the switch and
        // the encryption tests, keeps an old method from raising the version.
        method_ = 0;
        setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
    }
    switch (method_) {
        case 0: atLeast(10); break;
        case 8: atLeast(20); break;
        case 9: atLeast(21); break;
        case 10: atLeast(25); break;
        case 11: atLeast(50); break;
        case 12: atLeast(46); break;
        case 14:
        case 98: atLeast(63); break;
        case 99: atLeast(51); break;
        default: break;
    }
    if (isStrongEncrypted()) {
        atLeast(50);
        // For a strongly encrypted item, a request of exactly 10 does not lower the version it
        // already had.
        if (requested == 10) atLeast(versionNeeded_);
    } else if (isEncrypted()) {
        atLeast(20);
    }
    if (isPatched()) atLeast(27);
    // localZip64_ counts even when both sizes are small, so the central header does not ask for
    // less than the local header already written.
    if (getSize() >= kEscape || getCompressSize() >= kEscape || localZip64_) atLeast(kVersionZip64);
    if (getFlags() & ZT_ITEM_ALT_STREAM) atLeast(64);
    versionMadeBy_ = kVersionMadeBy;
    versionNeeded_ = v;
}

// ---- Exported entry points --------------------------------------------------------------------

u32 ztCreateZipArchiveItem(const ZtBuffer* record, ZtArchiveItem** item) {
    try {
        // The record starts with a 4-byte count, so anything shorter cannot be one.
        if (!record || !item || record->getLength() < 4) return ZT_E_BAD_ARGUMENT;
        // The number of alternate-stream headers that follow the main one; the main header itself
        // is not counted.
        const u32 count = ztGetLE32(record->bytes());
        // Declared before the stream that reads from it, so it is destroyed after the stream.
        ZtBuffer body;
        body.assign(record->bytes() + 4, record->getLength() - 4);
        ZtPtr<ZtStream> stream = ztCreateMemoryStream(body.bytes(), body.getLength());
        ZtPtr<ZipArchiveItem> main = ZipArchiveItem::create();
        main->readCentralHeader(stream.get(), 0, ZT_CP_DOS);
        for (u32 i = 0; i < count; ++i) {
            ZtPtr<ZipArchiveItem> altStream = ZipArchiveItem::create();
            altStream->readCentralHeader(stream.get(), 0, ZT_CP_DOS);
            // A stream's header names it by the engine's alternate-stream naming
            // (ztAltStreamParseName), which is not in the tree yet. Until it is, no name parses as
            // a stream, and such headers are read and dropped as the record's rules say; with it,
            // the stream is attached here with addAltStream(altStream, kind).
        }
        // The caller's old item is released once everything has been read, so a failed call leaves
        // it in place. This also means *item must be null or a valid item on entry.
        if (*item) (*item)->release();
        *item = main.detach();
        return 0;
    } catch (const ZtException& e) {
        return e.code;
    } catch (...) {
        return ZT_E_OTHER;
    }
}

u32 ztSaveZipArchiveItemCD(ZtArchiveItem* item, ZtBuffer& record) {
    try {
        if (!item) return ZT_E_NO_OBJECT;
        ZtPtr<ZipArchiveItem> zip(ZipArchiveItem::from(item));
        if (!zip) {
            // An item of another kind is turned into a temporary ZIP item from its stat data and
            // position, so that the code below has a single type to deal with.
            zip = ZipArchiveItem::create();
            ZtStat st;
            st.setUsageMask(0xFFFF);
            item->getStat(st, ZT_STAT_FULL_NAME, nullptr);
            zip->setStat(st, 0);
            zip->setStreamPosition(item->getStreamOffset(0), item->getStreamSegment(0), 0);
            zip->resetFlags();
        }
        constexpr u16 kSelect = 5;
        constexpr u32 kFlags = ZipArchiveItem::kHeaderForceZip64;
        // The main item is first and its streams follow, the order in which ztCreateZipArchiveItem
        // reads them back.
        std::vector<ZtPtr<ZipArchiveItem>> items{zip};
        if (zip->getFlags() & ZT_ITEM_HAS_ALT_STREAMS) {
            ZtPtr<ZtIterator> streams = zip->itemIterator(ZT_QUERY_ALL, false, ZT_SORT_NONE, 0);
            if (!streams) return ZT_E_NO_OBJECT;
            while (ZtArchiveItem* s = streams->next()) {
                // A stream that is not a ZIP item is left out here, and so out of the stored count
                // as well.
                if (ZipArchiveItem* altStream = ZipArchiveItem::from(s))
                    items.emplace_back(altStream);
            }
        }
        // One info for each item, kept from sizing to writing, because the writer takes the name
        // and comment bytes from it.
        std::vector<ZipArchiveItem::HeaderInfo> infos(items.size());
        // Starts with the 4 bytes of the count and adds up in 64 bits, so the limit test below
        // sees the true total and not a wrapped one. Headers of 100 and 80 bytes give 184, with a
        // stored count of 1.
        u64 size = 4;
        for (size_t i = 0; i < items.size(); ++i) {
            size += items[i]->getCentralHeaderSize(infos[i], kSelect, kFlags, ZT_CP_DOS);
        }
        if (size > 0xFFFFFFFFu) return ZT_E_OUT_OF_MEMORY;
        record.allocate(static_cast<u32>(size), false);
        ztPutLE32(record.bytes(), static_cast<u32>(items.size() - 1));
        u8* p = record.bytes() + 4;
        for (size_t i = 0; i < items.size(); ++i) {
            u8* end = items[i]->writeCentralHeader(p, infos[i]);
            // A header that differs from its computed size would put the ones after it in the
            // wrong place, so the save fails instead.
            if (static_cast<u64>(end - p) != infos[i].headerSize) return ZT_E_OUT_OF_MEMORY;
            p = end;
        }
        return 0;
    } catch (const ZtException& e) {
        return e.code;
    } catch (...) {
        return ZT_E_OTHER;
    }
}
