#include "formats/gzip/gzip_archive_item.h"

#include <string>

#include "api/zt_stream.h"
#include "core/text_convert.h"
#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "core/zt_stat.h"

namespace {

constexpr u8 kMagic0 = 0x1F;
constexpr u8 kMagic1 = 0x8B;
constexpr u8 kMethodDeflate = 8;

// Reads and drops `count` bytes; false when the data ends first.
bool skipBytes(ZtStream* stream, u32 count, u64& consumed) {
    u8 scratch[512];
    while (count > 0) {
        u32 step = count < sizeof(scratch) ? count : static_cast<u32>(sizeof(scratch));
        u32 got = ztStreamReadFully(stream, scratch, step);
        consumed += got;
        if (got != step) return false;
        count -= step;
    }
    return true;
}

// Reads a NUL-terminated text of at most kMaxTextLength bytes into `out` (without the NUL); false
// when the data ends or the text runs on past the limit.
bool readText(ZtStream* stream, std::string& out, u64& consumed) {
    out.clear();
    for (;;) {
        u8 byte = 0;
        if (stream->read(&byte, 1) != 1) return false;
        ++consumed;
        if (byte == 0) return true;
        if (out.size() == GZipArchiveItem::kMaxTextLength) return false;
        out.push_back(static_cast<char>(byte));
    }
}

// Stored names and comments are taken in the file-system form: gzip stores a name's bytes as the
// system gave them, and code page 0 restores every byte sequence.
ZtString toText(const std::string& bytes) {
    if (bytes.empty()) return ZtString();
    return ZtString(bytes.data(), static_cast<u32>(bytes.size()), ZT_CP_FILESYSTEM);
}

}  // namespace

ZtPtr<GZipArchiveItem> GZipArchiveItem::create() {
    return ZtPtr<GZipArchiveItem>(ztNew<GZipArchiveItem>());
}

ZtObject* GZipArchiveItem::getInterface(u32 id) {
    if (id == ZT_CID_G_ZIP_ARCHIVE_ITEM) return static_cast<ZtArchiveItemUpdate*>(this);
    return BaseArchiveItem::getInterface(id);
}

u32 GZipArchiveItem::getUsageMask() {
    return BaseArchiveItem::getUsageMask() | (hasTrailer_ ? ZT_ITEM_USE_CHECKSUM : 0u);
}

u32 GZipArchiveItem::readHeader(ZtStream* stream, u32 offset, bool whole) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8 fixed[kFixedHeaderSize];
    u64 consumed = ztStreamReadFully(stream, fixed, kFixedHeaderSize);
    if (consumed != kFixedHeaderSize || fixed[0] != kMagic0 || fixed[1] != kMagic1) {
        return ZT_E_GZIP_HEADER;
    }
    if (fixed[2] != kMethodDeflate) return ZT_E_GZIP_METHOD;
    headerFlags_ = fixed[3];
    modificationTime_ = ztGetLE32(fixed + 4);
    operatingSystem_ = fixed[9];

    if (headerFlags_ & kFlagExtra) {
        u8 size[2];
        u32 got = ztStreamReadFully(stream, size, 2);
        consumed += got;
        if (got != 2 || !skipBytes(stream, ztGetLE16(size), consumed)) return ZT_E_GZIP_HEADER;
    }
    std::string text;
    if (headerFlags_ & kFlagName) {
        if (!readText(stream, text, consumed)) return ZT_E_GZIP_HEADER;
        setName(toText(text).c_str());
    }
    // The comment and the header CRC come before the data too: a member that has them would
    // otherwise be decompressed from the wrong place.
    if (headerFlags_ & kFlagComment) {
        if (!readText(stream, text, consumed)) return ZT_E_GZIP_HEADER;
        comment_ = toText(text);
        hasComment_ = true;
    }
    if ((headerFlags_ & kFlagHeaderCrc) && !skipBytes(stream, 2, consumed)) {
        return ZT_E_GZIP_HEADER;
    }
    dataOffset_ = offset + consumed;
    setStreamPosition(dataOffset_, 0, 0);
    if (modificationTime_ != 0) {
        setDate(ZtDate::fromSeconds(modificationTime_), ZT_DATE_MODIFY);
    }
    if (!whole) return 0;

    ZtStat status;
    u32 caps = stream->getStat(&status);
    if (status.getUsageMask() & ZtStat::USE_ATTRIBUTES) setAttributes(status.getAttributes());
    if (modificationTime_ == 0 && (status.getUsageMask() & ZtStat::USE_MODIFY_DATE)) {
        setDate(status.getModifyDate(), ZT_DATE_MODIFY);
    }
    if (caps & ZT_CAP_RANDOM) {
        const i64 data = stream->tell();
        const i64 end = stream->seek(0, ZT_SEEK_END, ZT_SEGMENT_CURRENT);
        if (end - data >= static_cast<i64>(kTrailerSize)) {
            stream->seek(end - kTrailerSize, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
            u8 trailer[kTrailerSize];
            if (ztStreamReadFully(stream, trailer, kTrailerSize) == kTrailerSize) {
                crc_ = ztGetLE32(trailer);
                setSize(ztGetLE32(trailer + 4));
                setCompressSize(static_cast<u64>(end - data) - kTrailerSize);
                hasTrailer_ = true;
            }
        }
        stream->seek(data, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    }
    return 0;
}

bool GZipArchiveItem::findStoredName(const u8* header, u32 length, const u8** name,
                                     u32* nameLength) noexcept {
    if (!header || length < kFixedHeaderSize || header[0] != kMagic0 || header[1] != kMagic1) {
        return false;
    }
    const u8 flags = header[3];
    if (!(flags & kFlagName)) return false;
    u64 at = kFixedHeaderSize;
    if (flags & kFlagExtra) {
        if (at + 2 > length) return false;
        at += 2 + static_cast<u64>(ztGetLE16(header + at));
    }
    if (at >= length) return false;
    u32 end = static_cast<u32>(at);
    while (end < length && header[end] != 0) ++end;
    if (name) *name = header + at;
    if (nameLength) *nameLength = end - static_cast<u32>(at);
    return true;
}
