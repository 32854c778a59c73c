/*
 * Parses one LHA entry header, level 0, 1 or 2, into an archive item and leaves the stream on the
 * entry's data. readHeader checks the fixed part and hands over to readBase or readLevel2, which
 * verify their layout and pass optional records to applyExtension or applyUnixBlock. Those only
 * collect raw names, modes and dates; finish runs last and combines them into path, link target
 * and attributes. The flags for a stored mode or name are set but not cleared here, so each header
 * needs a fresh item.
 */
#include "formats/lha/lha_archive_item.h"

#include <cstring>
#include <vector>

#include "core/compress_method.h"
#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "core/zt_stat.h"
#include "engine/archive_folder.h"

namespace {

constexpr u32 kUnixKindMask = 0170000;
constexpr u32 kLhaUnixFolder = 0040000;
constexpr u32 kLhaUnixFile = 0100000;
constexpr u32 kUnixLink = 0120000;
constexpr u32 kLhaPermissionBits = 07777;
constexpr u32 kLhaDosFolder = 0x10;

// The fixed part every level shares: size, checksum or size, method, sizes, time, level.
constexpr u32 kFixedSize = 21;
constexpr u32 kUnixBlockSize = 12;

bool readFully(ZtStream* stream, u8* out, u32 length) {
    return ztStreamReadFully(stream, out, length) == length;
}

// CRC-16 of the LHA header check (reflected 0xA001, from 0).
u16 crc16(const u8* data, u32 length) {
    u16 crc = 0;
    for (u32 i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? static_cast<u16>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

ZtString text(const u8* bytes, u32 length) {
    if (length == 0) return ZtString();
    return ZtString(reinterpret_cast<const char*>(bytes), length, ZT_CP_FILESYSTEM);
}

// An all-zero FILETIME means no date was stored and gives an empty ZtDate, which the callers
// detect by a zero getStdTime64.
ZtDate fromFileTime(const u8* p) {
    FILETIME ft;
    ft.dwLowDateTime = ztGetLE32(p);
    ft.dwHighDateTime = ztGetLE32(p + 4);
    return (ft.dwLowDateTime | ft.dwHighDateTime) ? ZtDate(ft) : ZtDate();
}

}  // namespace

ZtPtr<LhaArchiveItem> LhaArchiveItem::create() {
    return ZtPtr<LhaArchiveItem>(ztNew<LhaArchiveItem>());
}

// The cast retraces the one in getInterface through ZtArchiveItemUpdate; the two must name the
// same base, or the pointer would be wrong.
LhaArchiveItem* LhaArchiveItem::from(ZtObject* object) {
    ZtObject* answer = object ? object->getInterface(ZT_CID_LHA_ARCHIVE_ITEM) : nullptr;
    return answer ? static_cast<LhaArchiveItem*>(static_cast<ZtArchiveItemUpdate*>(answer))
                  : nullptr;
}

ZtObject* LhaArchiveItem::getInterface(u32 id) {
    if (id == ZT_CID_LHA_ARCHIVE_ITEM) return static_cast<ZtArchiveItemUpdate*>(this);
    return LinkableArchiveItem::getInterface(id);
}

ZT_COMPRESS_METHOD LhaArchiveItem::getCompressMethodID() {
    return static_cast<ZT_COMPRESS_METHOD>(methodId_);
}

// The method text keeps its dashes, so "-lh5-" is shown as "LHA-lh5-".
const wchar_t* LhaArchiveItem::getCompressMethodName(ZtString& out, u32) {
    out = L"LHA";
    out.append(method_, ZT_ALL, ZT_CP_FILESYSTEM);
    return out.c_str();
}

// An access or creation date that was not stored falls back to the modification date, as does any
// other type asked for.
ZtDate LhaArchiveItem::getDate(ZT_DATE_TYPE type) {
    if (type == ZT_DATE_ACCESS && accessDate_.getStdTime64() != 0) return accessDate_;
    if (type == ZT_DATE_CREATE && createDate_.getStdTime64() != 0) return createDate_;
    return LinkableArchiveItem::getDate(ZT_DATE_MODIFY);
}

// The base fills the stat first, then stored values replace its answers, only for fields the
// caller asked for. A zero user or group id counts as not stored.
void LhaArchiveItem::getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) {
    const u16 wanted = st.getUsageMask();
    LinkableArchiveItem::getStat(st, flags, relativeTo);
    if ((wanted & ZtStat::USE_CREATE_DATE) && createDate_.getStdTime64() != 0)
        st.setCreateDate(createDate_);
    if ((wanted & ZtStat::USE_ACCESS_DATE) && accessDate_.getStdTime64() != 0)
        st.setAccessDate(accessDate_);
    if ((wanted & ZtStat::USE_USER) && userId_ != 0) st.setUserID(userId_);
    if ((wanted & ZtStat::USE_GROUP) && groupId_ != 0) st.setGroupID(groupId_);
}

u32 LhaArchiveItem::getUsageMask() {
    u32 mask = kUsageMask | ZT_ITEM_USE_CHECKSUM;
    if (createDate_.getStdTime64() != 0) mask |= 0x10;
    if (accessDate_.getStdTime64() != 0) mask |= 0x04;
    return mask;
}

u32 LhaArchiveItem::getLinkInfo(ZtString& target) {
    if (linkTarget_.isEmpty()) return ZT_LINK_NONE;
    target = linkTarget_;
    return ZT_LINK_SYMBOLIC;
}

// Returns false for the end of the entries, a short read or a malformed header alike; only a null
// stream throws. Fields may already be changed when it returns false.
bool LhaArchiveItem::readHeader(ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8 head[kFixedSize];
    // This byte is the base header's size at levels 0 and 1 and the low half of the total size at
    // level 2. Zero ends the reading before the level is known.
    if (!readFully(stream, head, 1) || head[0] == 0) return false;
    if (!readFully(stream, head + 1, kFixedSize - 1)) return false;
    if (head[2] != '-' || head[3] != 'l' || head[6] != '-') return false;
    const u8 kind = head[4], variant = head[5];
    if (kind == 'z') {
        if (variant != '4' && variant != 's') return false;
    } else if (kind == 'h') {
        if (!((variant >= '0' && variant <= '8') || variant == 'd')) return false;
    } else {
        return false;
    }
    level_ = head[20];
    if (level_ > 2) return false;
    std::memcpy(method_, head + 2, 5);
    method_[5] = 0;
    const bool stored = std::strcmp(method_, "-lz4-") == 0 || std::strcmp(method_, "-lh0-") == 0;
    // A "-lhd-" entry, a folder or link, counts as stored because it has no packed data to decode.
    methodId_ = stored || variant == 'd' ? kMethodStored : kMethodOther;
    // Sizes and date are set before the rest is read, because extended headers may replace them
    // and level 1 subtracts its chain from the compressed size.
    setCompressSize(ztGetLE32(head + 7));
    setSize(ztGetLE32(head + 11));
    const u32 time = ztGetLE32(head + 15);
    if (level_ < 2) {
        setDate(ZtDate(static_cast<u16>(time >> 16), static_cast<u16>(time)), ZT_DATE_MODIFY);
        if (!readBase(stream, head, head[0])) return false;
    } else {
        // Unix times are UTC and taken as they stand.
        setDate(ZtDate(static_cast<u64>(time)), ZT_DATE_MODIFY);
        if (!readLevel2(stream, head)) return false;
    }
    finish();
    // All header bytes have been consumed by now, so the current position is the first byte of the
    // entry's data.
    setStreamPosition(static_cast<u64>(stream->tell()), stream->getSegment(), 0);
    return true;
}

bool LhaArchiveItem::readBase(ZtStream* stream, const u8* head, u32 headerSize) {
    // Levels 0 and 1: the size byte counts from offset 2 to the end of the base header.
    const u32 total = headerSize + 2;
    u8 base[257 + 2];
    // At least 22 bytes are needed so that the name length at offset 21 exists. The largest total
    // is 255 + 2 = 257, which fits the buffer.
    if (total < kFixedSize + 1) return false;
    std::memcpy(base, head, kFixedSize);
    if (!readFully(stream, base + kFixedSize, total - kFixedSize)) return false;
    // The checksum is the byte sum modulo 256 from offset 2 on; the size byte and the checksum
    // itself stay out of it.
    u8 sum = 0;
    for (u32 i = 2; i < total; ++i) sum = static_cast<u8>(sum + base[i]);
    if (sum != base[1]) return false;
    const u32 nameLength = base[21];
    const u32 afterName = 22 + nameLength;
    // Level 0: name, CRC-16, then an extra area; level 1: name, CRC-16, operating system, an
    // extra area and the size of the first extended header.
    const u32 minimum = afterName + 2 + (level_ == 1 ? 3 : 0);
    if (total < minimum) return false;
    baseName_ = text(base + 22, nameLength);
    dosNames_ = true;
    crc_ = ztGetLE16(base + afterName);
    if (level_ == 0) {
        dosAttributes_ = base[19];
        // The Unix block is recognised by its length alone. With an 8-byte name the CRC-16 is at
        // 30 and the area at 32, so a total of 44 leaves exactly 12.
        if (total - (afterName + 2) == kUnixBlockSize) applyUnixBlock(base + afterName + 2);
        return true;
    }
    const u32 areaStart = afterName + 3;
    if (total - 2 - areaStart == kUnixBlockSize) applyUnixBlock(base + areaStart);
    // The chain of extended headers; level 1 counts them in the compressed size.
    u64 chain = 0;
    // The last two bytes of the base header, and then of each extended header, give the size of
    // the next one; zero ends the chain. A size covers the type byte, the data and that trailing
    // size, hence the minimum of 3.
    u32 size = ztGetLE16(base + total - 2);
    std::vector<u8> ext;
    while (size != 0) {
        if (size < 3) return false;
        chain += size;
        // Checked before the buffer grows, so a chain cannot claim more than the compressed size
        // known at that point.
        if (chain > getCompressSize()) return false;
        ext.resize(size);
        if (!readFully(stream, ext.data(), size)) return false;
        if (!applyExtension(ext[0], ext.data() + 1, size - 3)) return false;
        size = ztGetLE16(ext.data() + size - 2);
    }
    // What remains is the data alone: a stated 1000 with extended headers of 8 and 5 bytes leaves
    // 987.
    setCompressSize(getCompressSize() - chain);
    return true;
}

bool LhaArchiveItem::readLevel2(ZtStream* stream, const u8* head) {
    // The whole header, padding included, is `total` bytes; the data follows it.
    const u32 total = ztGetLE16(head);
    // 26 bytes are the fixed 21, the data's CRC-16, one more byte and the first extended header's
    // size.
    if (total < kFixedSize + 5) return false;
    std::vector<u8> header(total);
    std::memcpy(header.data(), head, kFixedSize);
    if (!readFully(stream, header.data() + kFixedSize, total - kFixedSize)) return false;
    crc_ = ztGetLE16(header.data() + 21);
    u32 at = 26;
    u32 size = ztGetLE16(header.data() + 24);
    i64 crcAt = -1;
    while (size != 0) {
        // `at` never passes `total`, so the subtraction cannot wrap and each record stays inside
        // the buffer.
        if (size < 3 || size > total - at) return false;
        const u8 type = header[at];
        if (type == 0x00 && size == 5) crcAt = at + 1;
        if (!applyExtension(type, header.data() + at + 1, size - 3)) return false;
        at += size;
        size = ztGetLE16(header.data() + at - 2);
    }
    if (crcAt >= 0) {
        const u16 stated = ztGetLE16(header.data() + crcAt);
        // The header CRC is computed with its own two bytes as zero, so they are cleared after the
        // stated value is saved. A header without this record is accepted unchecked.
        header[static_cast<size_t>(crcAt)] = header[static_cast<size_t>(crcAt) + 1] = 0;
        if (crc16(header.data(), total) != stated) return false;
    }
    return true;
}

// Records of an unknown type or an unexpected length are skipped without failing the header.
// `length` excludes the type byte and the next size.
bool LhaArchiveItem::applyExtension(u8 type, const u8* data, u32 length) {
    switch (type) {
        case 0x01:
            fileName_ = text(data, length);
            hasFileName_ = true;
            break;
        case 0x02: {
            // Folder names are separated by 0xFF. The raw bytes are changed before text
            // conversion, which might not keep 0xFF recognisable.
            std::vector<u8> path(data, data + length);
            for (u8& c : path) {
                if (c == 0xFF) c = '/';
            }
            folderName_ = text(path.data(), length);
            break;
        }
        case 0x40:
            if (length == 2) dosAttributes_ = ztGetLE16(data);
            break;
        case 0x41:
            if (length == 24) {
                createDate_ = fromFileTime(data);
                ZtDate modified = fromFileTime(data + 8);
                // An empty modification time leaves the date from the fixed part in place.
                if (modified.getStdTime64() != 0) setDate(modified, ZT_DATE_MODIFY);
                accessDate_ = fromFileTime(data + 16);
            }
            break;
        case 0x42:
            if (length == 16) {
                // These 64-bit sizes replace the 32-bit ones of the fixed part.
                setCompressSize(ztGetLE64(data));
                setSize(ztGetLE64(data + 8));
            }
            break;
        case 0x50:
            if (length == 2) {
                unixMode_ = ztGetLE16(data);
                hasUnixMode_ = true;
            }
            break;
        case 0x51:
            if (length == 4) {
                // The group comes first here, whereas the Unix block stores the user first.
                groupId_ = ztGetLE16(data);
                userId_ = ztGetLE16(data + 2);
            }
            break;
        case 0x54:
            if (length == 4) setDate(ZtDate(static_cast<u64>(ztGetLE32(data))), ZT_DATE_MODIFY);
            break;
        default: break;  // the header CRC (0x00, checked by the caller), comments, others
    }
    return true;
}

void LhaArchiveItem::applyUnixBlock(const u8* block) {
    // Type and version bytes, then time, mode, user and group.
    setDate(ZtDate(static_cast<u64>(ztGetLE32(block + 2))), ZT_DATE_MODIFY);
    unixMode_ = ztGetLE16(block + 6);
    hasUnixMode_ = true;
    userId_ = ztGetLE16(block + 8);
    groupId_ = ztGetLE16(block + 10);
}

void LhaArchiveItem::finish() {
    ZtString name = hasFileName_ ? fileName_ : baseName_;
    // Only a base header name has its backslashes turned into slashes; a name from an extended
    // header is kept as stored.
    if (dosNames_ && !hasFileName_) name.findAndReplace(L'\\', L'/');
    const bool folderMethod = method_[3] == 'd';
    // A symbolic link is a "-lhd-" entry with a link mode and "name|target" as its name.
    if (folderMethod && hasUnixMode_ && (unixMode_ & kUnixKindMask) == kUnixLink) {
        // With a link mode, "a|b" becomes an item named "a" that points to "b". Without a bar or a
        // target the entry stays a folder.
        const u32 bar = ZtString::indexOf(name.c_str(), L'|');
        if (bar != ZT_ALL) {
            linkTarget_ = ZtString(name.c_str() + bar + 1);
            name.truncate(bar);
        }
    }
    const bool link = !linkTarget_.isEmpty();
    const bool folder = folderMethod && !link;
    ZtString path = folderName_;
    // The separator is added only when missing: "a/b" and "a/b/" both join with "c" as "a/b/c".
    if (!path.isEmpty() && !path.endsWith(L'/')) path.append(L'/');
    path += name;
    setName(path.c_str());
    // DOS attributes fill the low 16 bits and the Unix mode the high 16. The folder bit and the
    // kind follow the decision above, not the stored values: a file with 0x20 and mode 0644 gives
    // 0x81A40020.
    u32 attributes = dosAttributes_ & 0xFFFF & ~kLhaDosFolder;
    if (folder) attributes |= kLhaDosFolder;
    if (hasUnixMode_) {
        const u32 kind = link ? kUnixLink : folder ? kLhaUnixFolder : kLhaUnixFile;
        const u32 bits = unixMode_ & kLhaPermissionBits;
        // A folder stored with a file's mode (0644, or one made for an empty name) can still be
        // entered.
        attributes |= ((folder ? ztFolderPermissions(bits) : bits) | kind) << 16;
    }
    setAttributes(attributes);
    setFlags(link ? ZT_ITEM_LINK : 0, ZT_ITEM_LINK);
}
