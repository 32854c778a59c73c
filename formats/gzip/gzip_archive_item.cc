/*
 * Parses and builds the GZip framing around Deflate data, keeping the item's fields and the header
 * bytes in step. On reading, readHeader takes the fixed part, then the optional fields in stream
 * order, and may look ahead to the trailer for size and checksum before it returns to the data. On
 * writing, the order is writeHeader, the compressed data, then writeTrailer, because the trailer
 * step measures the data from the offset the header step left in dataOffset_. The usage bits
 * record which sizes and checksums are really known. findStoredName works on bytes in memory and
 * needs no item.
 */
#include "formats/gzip/gzip_archive_item.h"

#include <zlib.h>

#include <string>

#include "api/zt_item_options.h"
#include "api/zt_stream.h"
#include "core/compress_method.h"
#include "core/text_convert.h"
#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "core/zt_stat.h"
#include "fs/file_name.h"

namespace {

constexpr u8 kMagic0 = 0x1F;
constexpr u8 kMagic1 = 0x8B;
constexpr u8 kMethodDeflate = 8;

// Reads the header's bytes and keeps the CRC-32 of every byte read, for the header CRC.
class HeaderReader {
public:
    explicit HeaderReader(ZtStream* stream) noexcept : stream_(stream) {}

    // Exactly `count` bytes into `into`; false when the data ends first.
    bool read(void* into, u32 count) {
        const u32 got = ztStreamReadFully(stream_, into, count);
        add(into, got);
        return got == count;
    }
    // Bytes up to and including the next zero byte, at most `limit` of them before it (the zero
    // is not kept); false when the data ends first.
    bool text(std::string* out, u32 limit) {
        // When the limit is reached the result is still true and nothing past it has been
        // consumed, so the next read starts inside the rest of the text. A null `out` skips the
        // text while its bytes still enter the CRC.
        for (u32 n = 0; n < limit; ++n) {
            u8 byte = 0;
            if (!read(&byte, 1)) return false;
            if (byte == 0) return true;
            if (out) out->push_back(static_cast<char>(byte));
        }
        return true;
    }
    // The low 16 bits of the CRC-32 of the bytes read so far (RFC 1952's CRC16).
    u16 crc16() const noexcept { return static_cast<u16>(crc_); }

private:
    void add(const void* data, u32 length) noexcept {
        if (length) crc_ = ::crc32(crc_, static_cast<const Bytef*>(data), length);
    }

    ZtStream* stream_;
    uLong crc_ = ::crc32(0, Z_NULL, 0);
};

// `dot` must be a real index in `text`, so the ZT_ALL result of a search has to be ruled out
// first. The whole rest after the dot is compared: "GZ" matches "gz", "gz2" does not.
bool endsWithNoCase(const ZtString& text, u32 dot, const wchar_t* extension) {
    return ZtString::compareIgnoreCase(text.c_str() + dot + 1, extension) == 0;
}

}  // namespace

ZtPtr<GZipArchiveItem> GZipArchiveItem::create() {
    ZtPtr<GZipArchiveItem> item(ztNew<GZipArchiveItem>());
    item->BaseArchiveItem::setFlags(ZT_ITEM_COMPRESSED, 0);
    return item;
}

ZtObject* GZipArchiveItem::getInterface(u32 id) {
    if (id == ZT_CID_G_ZIP_ARCHIVE_ITEM) return static_cast<ZtArchiveItemUpdate*>(this);
    return BaseArchiveItem::getInterface(id);
}

ZT_COMPRESS_METHOD GZipArchiveItem::getCompressMethodID() { return ZT_COMPRESS_DEFLATE; }

const wchar_t* GZipArchiveItem::getCompressMethodName(ZtString& out, u32) {
    out = ZtCompressMethod::getName(ZT_COMPRESS_DEFLATE);
    return out.c_str();
}

// The header bits are only added here: a text or encrypted flag held by the base stays visible
// even when its header bit is clear. Flags parsed by readHeader show up without a call to
// setFlags.
u32 GZipArchiveItem::getFlags() {
    u32 flags = BaseArchiveItem::getFlags();
    if (headerFlags_ & kFlagText) flags |= ZT_ITEM_TEXT;
    if (headerFlags_ & kFlagEncrypted) flags |= ZT_ITEM_ENCRYPTED;
    return flags;
}

u32 GZipArchiveItem::setFlags(u32 value, u32 mask) {
    BaseArchiveItem::setFlags(value, mask);
    // Setting wins over clearing: a bit in `value` is set whatever `mask` says, a bit in `mask`
    // alone is cleared, and a bit in neither keeps its state.
    if (value & ZT_ITEM_TEXT) {
        headerFlags_ |= kFlagText;
    } else if (mask & ZT_ITEM_TEXT) {
        headerFlags_ &= static_cast<u8>(~kFlagText);
    }
    if (value & ZT_ITEM_ENCRYPTED) {
        headerFlags_ |= kFlagEncrypted;
    } else if (mask & ZT_ITEM_ENCRYPTED) {
        headerFlags_ &= static_cast<u8>(~kFlagEncrypted);
    }
    return getFlags();
}

void GZipArchiveItem::setOptions(ZtItemOptions* options) {
    if (!options) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (options->getContentType() == ZT_CONTENT_TEXT) {
        setFlags(ZT_ITEM_TEXT, 0);
    } else {
        setFlags(0, ZT_ITEM_TEXT);
    }
}

bool GZipArchiveItem::trustTrailer(u64 compressed, u32 size) noexcept {
    // For 1000 compressed bytes, a size of 981 passes (100062 against 100000) and 980 fails
    // (99960). The trailer holds the size modulo 2^32, so 5 GiB packed into 2 GiB reads as 1 GiB
    // and is turned down. The u64 cast keeps the product from wrapping at 32 bits.
    return size > compressed || compressed < 11 || u64(size) * 102 >= compressed * 100;
}

bool GZipArchiveItem::readString(ZtStream* stream, ZtString& out, u32 limit, u32 codePage) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::string bytes;
    while (bytes.size() < limit) {
        u8 byte = 0;
        // When the data ends early, the bytes gathered so far are dropped and `out` is left as it
        // was.
        if (stream->read(&byte, 1) != 1) return false;
        if (byte == 0) break;
        bytes.push_back(static_cast<char>(byte));
    }
    // The bytes are converted in one go, so a multi-byte character is not split between calls.
    if (!bytes.empty()) out.append(bytes.data(), static_cast<u32>(bytes.size()), codePage);
    return true;
}

void GZipArchiveItem::nameAfterArchive(const ZtString& archiveName) {
    ZtString name;
    // The folder part goes first, so that a dot in a folder name is not taken for the start of the
    // extension.
    if (!archiveName.isEmpty()) name = ztFileNameFindName(archiveName.c_str(), ZT_ALL);
    if (name.isEmpty()) {
        setName(L"data");
        return;
    }
    // Only the last extension counts: "v1.2.GZ" becomes "v1.2", while "backup.7" and "README"
    // become "backup.7.out" and "README.out".
    const u32 dot = ZtString::lastIndexOf(name.c_str(), L'.');
    if (dot == ZT_ALL) {
        name.append(L".out");
    } else if (endsWithNoCase(name, dot, L"gz") || endsWithNoCase(name, dot, L"gzip")) {
        name.truncate(dot);
    } else if (endsWithNoCase(name, dot, L"tgz")) {
        name.truncate(dot);
        name.append(L".tar");
    } else {
        name.append(L".out");
    }
    // An archive named ".gz" leaves nothing of its name: its item still needs one to be written.
    if (name.isEmpty()) name = L"data";
    setName(name.c_str());
}

// Fields are assigned as they are parsed, so an error code leaves the item partly updated and the
// stream wherever parsing stopped.
u32 GZipArchiveItem::readHeader(ZtStream* stream, u32 codePage, bool useStat) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtStat status;
    // With an empty mask, the later tests for date, name and size all fail when `useStat` is
    // false, which selects their fallbacks.
    status.setUsageMask(0);
    u32 caps = 0;
    if (useStat) {
        status.setUsageMask(0xFFFF);
        caps = stream->getStat(&status);
        if (status.getUsageMask() & ZtStat::USE_ATTRIBUTES) setAttributes(status.getAttributes());
        if (!(status.getUsageMask() & ZtStat::USE_SIZE)) usage_ &= ~ZT_ITEM_USE_COMPRESS_SIZE;
    }

    HeaderReader in(stream);
    u8 fixed[kFixedHeaderSize];
    if (!in.read(fixed, kFixedHeaderSize) || fixed[0] != kMagic0 || fixed[1] != kMagic1) {
        return ZT_E_GZIP_HEADER;
    }
    if (fixed[2] != kMethodDeflate) return ZT_E_GZIP_METHOD;
    headerFlags_ = fixed[3];
    modificationTime_ = ztGetLE32(fixed + 4);
    // Zero means the member carries no time. The archive's date then goes to the item only;
    // modificationTime_ stays 0.
    if (modificationTime_ != 0) {
        setDate(ZtDate::fromSeconds(modificationTime_), ZT_DATE_MODIFY);
    } else if (status.getUsageMask() & ZtStat::USE_MODIFY_DATE) {
        setDate(status.getModifyDate(), ZT_DATE_MODIFY);
    }
    extraFlags_ = fixed[8];
    operatingSystem_ = fixed[9];

    // The optional fields carry no offsets, so each one flagged must be consumed in this order
    // (extra, name, comment, header CRC) for the next to be found.
    if (headerFlags_ & kFlagExtra) {
        u8 size[2];
        if (!in.read(size, 2)) return ZT_E_GZIP_HEADER;
        const u32 length = ztGetLE16(size);
        extra_.release();
        if (length > 0) {
            extra_.allocate(length, false);
            if (!in.read(extra_.bytes(), length)) return ZT_E_GZIP_HEADER;
        }
    }
    ZtString stored;
    if (headerFlags_ & kFlagName) {
        std::string bytes;
        if (!in.text(&bytes, kMaxNameLength)) return ZT_E_GZIP_HEADER;
        if (!bytes.empty()) stored.append(bytes.data(), static_cast<u32>(bytes.size()), codePage);
    }
    // A single-file format has no folders: a stored path keeps only its last component, so a
    // name such as "../../x" can never lead the item anywhere but into the target folder.
    if (!stored.isEmpty()) stored = ztFileNameFindName(stored.c_str(), ZT_ALL);
    if (!stored.isEmpty()) {
        setName(stored.c_str());
    } else {
        nameAfterArchive((status.getUsageMask() & ZtStat::USE_NAME) ? status.getName()
                                                                    : ZtString());
    }
    // The comment is thrown away, but it is read through `in` because the header CRC covers it.
    if ((headerFlags_ & kFlagComment) && !in.text(nullptr, ~u32(0))) return ZT_E_GZIP_HEADER;
    if (headerFlags_ & kFlagHeaderCrc) {
        // The header CRC covers every header byte before it: a header that fails it is
        // damaged, whatever else it says.
        const u16 expected = in.crc16();
        u8 crc[2];
        if (ztStreamReadFully(stream, crc, 2) != 2) return ZT_E_GZIP_HEADER;
        if (ztGetLE16(crc) != expected) return ZT_E_DATA_CHECK;
    }

    const i64 data = stream->tell();
    dataOffset_ = static_cast<u64>(data);
    setStreamPosition(dataOffset_, stream->getSegment(), 0);
    // Size and checksum count as unknown until a trailer is accepted below; hasTrailer relies on
    // this.
    usage_ &= ~(ZtStat::USE_SIZE | ZT_ITEM_USE_CHECKSUM);

    const u64 archiveSize = status.getSize();
    // With a 1000-byte file and data at offset 24, the compressed size is 1000 - 24 - 8 = 968.
    // Testing first keeps the unsigned subtraction from wrapping. Any further members are counted
    // in, as everything up to the last 8 bytes is.
    if ((status.getUsageMask() & ZtStat::USE_SIZE) && archiveSize >= dataOffset_ + kTrailerSize) {
        setCompressSize(archiveSize - dataOffset_ - kTrailerSize);
        usage_ |= ZT_ITEM_USE_COMPRESS_SIZE;
    } else {
        setCompressSize(0);
        usage_ &= ~ZT_ITEM_USE_COMPRESS_SIZE;
    }
    const u64 compressed = getCompressSize();
    if (compressed != 0 && useStat && (caps & ZT_CAP_RANDOM)) {
        stream->seek(static_cast<i64>(archiveSize - kTrailerSize), ZT_SEEK_BEGIN,
                     ZT_SEGMENT_CURRENT);
        u8 trailer[kTrailerSize];
        // A short or implausible trailer is no error: the size and checksum stay unknown and the
        // header is still accepted.
        if (ztStreamReadFully(stream, trailer, kTrailerSize) == kTrailerSize &&
            trustTrailer(compressed, ztGetLE32(trailer + 4))) {
            setSize(ztGetLE32(trailer + 4));
            crc_ = ztGetLE32(trailer);
            usage_ |= ZtStat::USE_SIZE | ZT_ITEM_USE_CHECKSUM;
        }
        // Needed whatever the trailer gave, since the caller starts decoding at the current
        // position.
        stream->seek(data, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    }
    return 0;
}

void GZipArchiveItem::writeHeader(ZtStream* stream, u32 codePage) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtString name(getName());
    ZtBuffer nameBytes;
    u32 n = 0;
    if (!name.isEmpty()) name.convertToMultiByte(nameBytes, &n, codePage);
    // The flags follow what is actually written, not what an earlier header said, and must be
    // final before the fixed part is filled in.
    if (extra_.getLength() > 0) {
        headerFlags_ |= kFlagExtra;
    } else {
        headerFlags_ &= static_cast<u8>(~kFlagExtra);
    }
    if (n > 0) {
        headerFlags_ |= kFlagName;
    } else {
        headerFlags_ &= static_cast<u8>(~kFlagName);
    }
    // Neither field is written, and a bit left set would make a reader take compressed data for
    // it.
    headerFlags_ &= static_cast<u8>(~(kFlagHeaderCrc | kFlagComment));

    // MTIME holds 32 unsigned bits; a date outside them is stored as "none" rather than wrapped.
    const i64 seconds = getDate(ZT_DATE_MODIFY).getStdTime64();
    modificationTime_ = (seconds > 0 && seconds <= 0xFFFFFFFFll) ? static_cast<u32>(seconds) : 0;

    std::string header;
    header.reserve(kFixedHeaderSize + 2 + extra_.getLength() + n + 1);
    u8 fixed[kFixedHeaderSize] = {kMagic0, kMagic1, kMethodDeflate, headerFlags_};
    ztPutLE32(fixed + 4, modificationTime_);
    fixed[8] = extraFlags_;
    fixed[9] = operatingSystem_;
    header.append(reinterpret_cast<const char*>(fixed), kFixedHeaderSize);
    if (headerFlags_ & kFlagExtra) {
        // The extra field is one XLEN long at most: a longer one is cut to what XLEN can say.
        const u32 length = extra_.getLength() > 0xFFFF ? 0xFFFF : extra_.getLength();
        u8 size[2];
        ztPutLE16(size, static_cast<u16>(length));
        header.append(reinterpret_cast<const char*>(size), 2);
        header.append(reinterpret_cast<const char*>(extra_.bytes()), length);
    }
    if (headerFlags_ & kFlagName) {
        header.append(reinterpret_cast<const char*>(nameBytes.bytes()), n);
        header.push_back('\0');
    }
    ztStreamWriteAll(stream, header.data(), static_cast<u32>(header.size()));
    // writeTrailer subtracts this offset, so the data must follow the header directly.
    dataOffset_ = static_cast<u64>(stream->tell());
    setStreamPosition(dataOffset_, stream->getSegment(), 0);
}

// Checksum and size must be set on the item beforehand, and the stream must stand right after the
// last compressed byte.
void GZipArchiveItem::writeTrailer(ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    const i64 at = stream->tell();
    // With data from offset 24 and the stream at 1024, the compressed size becomes 1000. A
    // negative position or one before the data keeps the earlier value.
    if (at >= 0 && static_cast<u64>(at) >= dataOffset_) setCompressSize(u64(at) - dataOffset_);
    u8 trailer[kTrailerSize];
    ztPutLE32(trailer, crc_);
    // The cast keeps the size modulo 2^32: 5368709120 bytes are stored as 1073741824.
    ztPutLE32(trailer + 4, static_cast<u32>(getSize()));
    ztStreamWriteAll(stream, trailer, kTrailerSize);
}

// The name pointer refers into `header`, so it lasts only as long as those bytes. Both outputs may
// be null, and they stay untouched on false.
bool GZipArchiveItem::findStoredName(const u8* header, u32 length, const u8** name,
                                     u32* nameLength) noexcept {
    if (!header || length < kFixedHeaderSize || header[0] != kMagic0 || header[1] != kMagic1) {
        return false;
    }
    const u8 flags = header[3];
    if (!(flags & kFlagName)) return false;
    u64 at = kFixedHeaderSize;
    if (flags & kFlagExtra) {
        // XLEN must lie inside the bytes before it is read. With an extra field of 4 bytes the
        // name starts at 10 + 2 + 4 = 16.
        if (at + 2 > length) return false;
        at += 2 + static_cast<u64>(ztGetLE16(header + at));
    }
    // The extra field may claim more than the bytes at hand, so the start is checked again before
    // the scan.
    if (at >= length) return false;
    u32 end = static_cast<u32>(at);
    while (end < length && header[end] != 0) ++end;
    if (name) *name = header + at;
    if (nameLength) *nameLength = end - static_cast<u32>(at);
    return true;
}
