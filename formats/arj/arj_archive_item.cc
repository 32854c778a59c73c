/*
 * Turns a parsed ARJ header into an archive entry. readHeader notes the stream position, lets
 * ArjExtract parse the header, fills the item through setFromHeader and skips the packed data, so
 * repeated calls step from entry to entry. The host system decides how mode, time and name are
 * read.
 */
#include "formats/arj/arj_archive_item.h"

#include "api/zt_stream.h"
#include "core/compress_method.h"
#include "core/text_convert.h"
#include "engine/archive_folder.h"
#include "formats/arj/arj_extract.h"

namespace {

constexpr u32 kUnixFolder = 0040000;
constexpr u32 kUnixFile = 0100000;
constexpr u32 kPermissionBits = 07777;
constexpr u32 kDosFolder = 0x10;
// DOS-like hosts: read and write for everybody (0666) beside the DOS attributes; folders 0755.
constexpr u32 kDosFileMode = 0666;
constexpr u32 kDosFolderMode = 0755;

}  // namespace

ZtPtr<ArjArchiveItem> ArjArchiveItem::create() {
    return ZtPtr<ArjArchiveItem>(ztNew<ArjArchiveItem>());
}

ZtObject* ArjArchiveItem::getInterface(u32 id) {
    if (id == ZT_CID_ARJ_ARCHIVE_ITEM) return static_cast<ZtArchiveItemUpdate*>(this);
    return LinkableArchiveItem::getInterface(id);
}

u32 ArjArchiveItem::getLinkInfo(ZtString& target) {
    if (linkTarget_.isEmpty()) return ZT_LINK_NONE;
    target = linkTarget_;
    return ZT_LINK_HARD;
}

ZT_COMPRESS_METHOD ArjArchiveItem::getCompressMethodID() {
    // Methods other than 0 share the value 255; getCompressMethodName tells them apart by digit.
    return method_ == 0 ? ZT_COMPRESS_STORE : static_cast<ZT_COMPRESS_METHOD>(255);
}

const wchar_t* ArjArchiveItem::getCompressMethodName(ZtString& out, u32) {
    wchar_t text[] = L"ARJ 0";
    text[4] = static_cast<wchar_t>(L'0' + method_ % 10);
    out = text;
    return out.c_str();
}

bool ArjArchiveItem::readHeader(ZtStream* stream, ArjExtract* extract) {
    if (!stream || !extract) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Taken before parsing moves the stream, so the stored position is that of the header, not of
    // the data.
    const u64 offset = static_cast<u64>(stream->tell());
    const u32 segment = stream->getSegment();
    if (!extract->readHeader(stream)) return false;
    const ArjHeader& h = extract->header();
    setFromHeader(h, offset, segment);
    if (h.compressedSize != 0) stream->seek(h.compressedSize, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
    return true;
}

void ArjArchiveItem::setFromHeader(const ArjHeader& h, u64 offset, u32 segment) {
    setStreamPosition(offset, segment, 0);
    const bool unix = h.hostOS == ArjHeader::kHostUnix;
    // A folder is known by its file type, by the DOS attribute on other hosts, or by the mode's
    // type bits on Unix: 040755 masked with 0170000 gives 040000.
    const bool folder = h.fileType == ArjHeader::kFileDirectory ||
                        (!unix && (h.accessMode & kDosFolder)) ||
                        (unix && (h.accessMode & 0170000) == kUnixFolder);
    u32 attributes;
    if (unix) {
        // The Unix mode goes in the upper 16 bits and DOS attributes in the lower: a file with
        // mode 0644 becomes 0x81A40000.
        const u32 bits = h.accessMode & kPermissionBits;
        // A folder stored with a file's mode (0644, or one made for an empty name) can still be
        // entered.
        attributes = (folder ? ztFolderPermissions(bits) | kUnixFolder : bits | kUnixFile) << 16;
        if (folder) attributes |= kDosFolder;
        setDate(ZtDate(static_cast<u64>(h.time)), ZT_DATE_MODIFY);
    } else {
        // The mode is made up here, as such hosts store only attributes: a file with 0x20 gives
        // 0x01B60020, a folder with 0x10 gives 0x41ED0010.
        attributes = ((folder ? kDosFolderMode | kUnixFolder : kDosFileMode) << 16) |
                     (h.accessMode & 0xFFFF) | (folder ? kDosFolder : 0);
        setDate(ZtDate(static_cast<u16>(h.time >> 16), static_cast<u16>(h.time)), ZT_DATE_MODIFY);
    }
    const u32 codePage = unix || (h.flags & ArjHeader::kAnsiName) ? ZT_CP_FILESYSTEM : ZT_CP_DOS;
    ZtString name;
    if (!h.name.empty()) name = ZtString(h.name.data(), static_cast<u32>(h.name.size()), codePage);
    // Left alone for Unix hosts, where a backslash is an ordinary character in a file name.
    if (!unix) name.findAndReplace(L'\\', L'/');
    setName(name.c_str());
    // Cleared first, so an item filled a second time does not keep the target of its previous
    // header.
    linkTarget_ = ZtString();
    if (h.fileType == ArjHeader::kFileUnixSpecial && !h.hardLinkTo.empty())
        linkTarget_ =
            ZtString(h.hardLinkTo.data(), static_cast<u32>(h.hardLinkTo.size()), codePage);
    setAttributes(attributes);
    crc_ = h.crc;
    method_ = h.method;
    setCompressSize(h.compressedSize);
    setSize(h.originalSize);
    u32 flags = 0;
    if (h.method != 0) flags |= ZT_ITEM_COMPRESSED;
    if (h.flags & ArjHeader::kGarbled) flags |= ZT_ITEM_ENCRYPTED;
    if (h.fileType == ArjHeader::kFileText) flags |= ZT_ITEM_TEXT;
    // Derived from the stored target, so the flag and getLinkInfo agree.
    if (!linkTarget_.isEmpty()) flags |= ZT_ITEM_LINK;
    setFlags(flags, ZT_ITEM_COMPRESSED | ZT_ITEM_ENCRYPTED | ZT_ITEM_TEXT | ZT_ITEM_LINK);
}
