#include "formats/tar/tar_archive_item.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "api/zt_archive_type.h"
#include "api/zt_stream.h"
#include "core/text_convert.h"
#include "core/zt_date.h"
#include "core/zt_exception.h"
#include "core/zt_stat.h"
#include "engine/archive_folder.h"

namespace {

// Header block layout.
constexpr u32 kName = 0, kNameSize = 100;
constexpr u32 kMode = 100;
constexpr u32 kUid = 108;
constexpr u32 kGid = 116;
constexpr u32 kSize = 124, kSizeSize = 12;
constexpr u32 kMtime = 136;
constexpr u32 kCheckSumOffset = 148, kCheckSumLength = 8;
constexpr u32 kTypeflag = 156;
constexpr u32 kLinkName = 157, kLinkNameSize = 100;
constexpr u32 kMagic = 257;
constexpr u32 kUname = 265, kGname = 297, kOwnerSize = 32;
constexpr u32 kDevMajor = 329, kDevMinor = 337;
constexpr u32 kPrefix = 345, kPrefixSize = 155;

constexpr const char* kLongLink = "././@LongLink";
constexpr const char* kMagicUstar = "ustar";  // then a zero byte and the version "00"
constexpr const char* kMagicGnu = "ustar  ";  // then a zero byte
// Where pax header entries are named: relative, so that a reader that takes them for files keeps
// them inside its target.
constexpr const char* kPaxPrefix = "PaxHeaders.9951";

// The largest number each octal field holds: 7 digits for the 8-byte fields, 11 for the 12-byte
// ones.
constexpr u64 kOctal7 = 07777777;
constexpr u64 kOctal11 = 077777777777ull;
constexpr u64 kPaxSizeCap = 0xFFFFFFFF8ull;

constexpr u32 kTypeFile = 0x8000, kTypeLink = 0xA000, kTypeChar = 0x2000, kTypeBlock = 0x6000,
              kTypeFolder = 0x4000, kTypeFifo = 0x1000;

u64 padded(u64 size) { return (size + 511) & ~u64(511); }

// A numeric field: octal (leading blanks skipped, ended by a zero byte, a blank or the field's
// end), or base-256 when its first byte has the high bit (0x80 positive, 0xFF negative; only the
// last 8 bytes count). False when the field has no digits or holds anything else.
bool parseNumber(const u8* field, u32 width, i64& value) {
    value = 0;
    if (field[0] == 0x80 || field[0] == 0xFF) {
        const bool negative = field[0] == 0xFF;
        u64 bits = negative ? ~u64(0) : 0;
        const u32 from = width > 8 ? width - 8 : 1;
        for (u32 i = from; i < width; ++i) bits = (bits << 8) | field[i];
        value = static_cast<i64>(bits);
        return true;
    }
    u32 i = 0;
    while (i < width && field[i] == ' ') ++i;
    if (i == width) return false;
    u64 number = 0;
    u32 digits = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        number = (number << 3) | static_cast<u64>(field[i] - '0');
    }
    if (digits == 0) return false;
    if (i < width && field[i] != 0 && field[i] != ' ') return false;
    value = static_cast<i64>(number);
    return true;
}

u32 checkSumOf(const u8* block) {
    u32 sum = kCheckSumLength * ' ';
    for (u32 k = 0; k < TarArchiveItem::kBlockSize; ++k) {
        if (k < kCheckSumOffset || k >= kCheckSumOffset + kCheckSumLength) sum += block[k];
    }
    return sum;
}

// The bytes of a zero-padded text field, up to its first zero byte.
std::string fieldText(const u8* field, u32 width) {
    u32 n = 0;
    while (n < width && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

ZtString fromBytes(const std::string& bytes) {
    if (bytes.empty()) return ZtString();
    return ZtString(bytes.data(), static_cast<u32>(bytes.size()), ZT_CP_FILESYSTEM);
}

std::string toBytes(const ZtString& text) {
    if (text.isEmpty()) return std::string();
    return text.toFileSystem();
}

bool isZeroBlock(const u8* block) {
    for (u32 i = 0; i < TarArchiveItem::kBlockSize; ++i) {
        if (block[i]) return false;
    }
    return true;
}

// The data of an extension header (long name or pax records) whose block is `block`: its size
// and checksum are checked (1206), then the data and its padding are read (1205 when short).
std::vector<u8> readExtension(ZtStream* stream, const u8* block) {
    i64 size = 0;
    i64 stored = 0;
    if (!parseNumber(block + kCheckSumOffset, kCheckSumLength, stored) ||
        static_cast<u64>(stored) != checkSumOf(block)) {
        throw ZtException(ZT_E_TAR_EXTENSION);
    }
    if (!parseNumber(block + kSize, kSizeSize, size) || size < 0) {
        throw ZtException(ZT_E_TAR_HEADER);
    }
    if (static_cast<u64>(size) > TarArchiveItem::kMaxExtension) {
        throw ZtException(ZT_E_TAR_EXTENSION);
    }
    std::vector<u8> data(padded(static_cast<u64>(size)));
    if (!data.empty() &&
        ztStreamReadFully(stream, data.data(), static_cast<u32>(data.size())) != data.size()) {
        throw ZtException(ZT_E_TAR_HEADER);
    }
    data.resize(static_cast<size_t>(size));
    return data;
}

// Writes `value` into a numeric field of `width` bytes: octal with a zero byte when it fits the
// field's digits, else base-256 (only the GNU and pax forms ask for that; the caller refuses it
// for ustar).
void putNumber(u8* field, u32 width, u64 value) {
    const u64 limit = width == 12 ? kOctal11 : kOctal7;
    if (value <= limit) {
        const u32 digits = width - 1;
        for (u32 i = digits; i-- > 0;) {
            field[i] = static_cast<u8>('0' + (value & 7));
            value >>= 3;
        }
        field[digits] = 0;
        return;
    }
    std::memset(field, 0, width);
    field[0] = 0x80;
    for (u32 i = width; i-- > 1 && value != 0;) {
        field[i] = static_cast<u8>(value & 0xFF);
        value >>= 8;
    }
}

void putText(u8* field, u32 width, const std::string& text) {
    std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

// One pax record: "<length> key=value\n", the length counting its own digits.
std::string paxRecord(const std::string& key, const std::string& value) {
    const size_t body = 1 + key.size() + 1 + value.size() + 1;
    size_t length = body + 1;
    while (std::to_string(length).size() + body != length)
        length = std::to_string(length).size() + body;
    return std::to_string(length) + " " + key + "=" + value + "\n";
}

bool parseDecimal(const std::string& text, u64& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const u64 next = value * 10 + static_cast<u64>(c - '0');
        if (next < value) return false;
        value = next;
    }
    return true;
}

// The split of a name for the ustar prefix field: the first '/' at or after byte n - 100, with
// a prefix of at most 155 bytes and a non-empty name part; npos when there is none.
size_t ustarSplit(const std::string& name) {
    const size_t n = name.size();
    if (n <= kNameSize || n > kPrefixSize + 1 + kNameSize) return std::string::npos;
    size_t slash = name.find('/', n - kNameSize - 1 < n ? n - kNameSize - 1 : 0);
    while (slash != std::string::npos && n - slash - 1 > kNameSize)
        slash = name.find('/', slash + 1);
    if (slash == std::string::npos || slash == 0 || slash > kPrefixSize || slash + 1 == n) {
        return std::string::npos;
    }
    return slash;
}

}  // namespace

ZtPtr<TarArchiveItem> TarArchiveItem::create() {
    return ZtPtr<TarArchiveItem>(ztNew<TarArchiveItem>());
}

ZtPtr<TarArchiveItem> TarArchiveItem::create(const TarArchiveItem& other) {
    ZtPtr<TarArchiveItem> item(ztNew<TarArchiveItem>());
    item->copy(other);
    item->devMajor_ = other.devMajor_;
    item->devMinor_ = other.devMinor_;
    item->uid_ = other.uid_;
    item->gid_ = other.gid_;
    item->userName_ = other.userName_;
    item->groupName_ = other.groupName_;
    item->linkName_ = other.linkName_;
    item->form_ = other.form_;
    item->sparse_ = other.sparse_;
    // The copy belongs to no folder yet.
    item->setParentFolder(nullptr);
    item->BaseArchiveItem::setFlags(0x1000, 0);
    return item;
}

ZtObject* TarArchiveItem::getInterface(u32 id) {
    if (id == ZT_CID_TAR_ARCHIVE_ITEM) return static_cast<ZtArchiveItemUpdate*>(this);
    return LinkableArchiveItem::getInterface(id);
}

void TarArchiveItem::setSize(u64 size) {
    BaseArchiveItem::setSize(size);
    setCompressSize(size);
}

void TarArchiveItem::setAttributes(u32 attributes) {
    if (attributes == 8) {
        BaseArchiveItem::setAttributes(8);
        BaseArchiveItem::setFlags(ZT_ITEM_FILE, ZT_ITEM_FOLDER | ZT_ITEM_FILE);
        return;
    }
    if (attributes < 0x10000) {
        u32 mode = (attributes & 0x10) ? 040755u : 0100644u;
        if (attributes & 0x01) mode &= ~0222u;
        attributes = mode << 16;
    } else {
        attributes &= 0xFFFF0000u;
    }
    const bool folder = (attributes >> 28) == 0x4;
    if (folder) attributes |= 0x10;
    BaseArchiveItem::setAttributes(attributes);
    BaseArchiveItem::setFlags(folder ? ZT_ITEM_FOLDER : ZT_ITEM_FILE,
                              ZT_ITEM_FOLDER | ZT_ITEM_FILE);
}

void TarArchiveItem::setStat(const ZtStat& st, u16) {
    const u16 usage = st.getUsageMask();
    if (usage & ZtStat::USE_NAME) setName(st.getName().c_str());
    if (usage & ZtStat::USE_ATTRIBUTES) setAttributes(st.getAttributes());
    if (usage & ZtStat::USE_MODIFY_DATE) setDate(st.getModifyDate(), ZT_DATE_MODIFY);
    if (usage & ZtStat::USE_SIZE) setSize(st.getSize());
    if (usage & ZtStat::USE_GROUP) gid_ = st.getGroupID();
    if (usage & ZtStat::USE_USER) uid_ = st.getUserID();
    if (usage & ZtStat::USE_DEVICE) {
        devMajor_ = st.getMajorDevice();
        devMinor_ = st.getMinorDevice();
    }
    if (usage & ZtStat::USE_LINK_NAME) linkName_ = st.getLinkName();
}

void TarArchiveItem::getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) {
    const u16 wanted = st.getUsageMask();
    BaseArchiveItem::getStat(st, flags, relativeTo);
    if (wanted & ZtStat::USE_GROUP) st.setGroupID(gid_);
    if (wanted & ZtStat::USE_USER) st.setUserID(uid_);
    const u32 type = modeType();
    if ((wanted & ZtStat::USE_DEVICE) && (type == kTypeChar || type == kTypeBlock)) {
        st.setDevice(devMajor_, devMinor_);
    }
    if ((wanted & ZtStat::USE_LINK_NAME) && !linkName_.isEmpty()) {
        st.setLinkName(linkName_.c_str());
    }
    if (wanted & ZtStat::USE_LINK_COUNT) st.setLinkCount(static_cast<u16>(isLink()));
}

u32 TarArchiveItem::isLink() {
    if (linkName_.isEmpty()) return ZT_LINK_NONE;
    return modeType() == kTypeLink ? ZT_LINK_SYMBOLIC : ZT_LINK_HARD;
}

u32 TarArchiveItem::getLinkInfo(ZtString& target) {
    target = linkName_;
    return isLink();
}

bool TarArchiveItem::verifyCheckSum(const u8* block, u32 length) noexcept {
    if (!block || length < kBlockSize) return false;
    const u8* field = block + kCheckSumOffset;
    u32 i = 0;
    while (i < kCheckSumLength && field[i] == ' ') ++i;
    u32 stored = 0;
    u32 digits = 0;
    for (; i < kCheckSumLength && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        stored = stored * 8 + static_cast<u32>(field[i] - '0');
    }
    if (digits == 0) return false;
    // What follows the digits may only end the number.
    if (i < kCheckSumLength && field[i] != 0 && field[i] != ' ') return false;
    return checkSumOf(block) == stored;
}

// ---- Reading ------------------------------------------------------------------------------------

void TarArchiveItem::takePaxRecords(const u8* data, u32 length) {
    // A sparse member's real name: its header block holds a stand-in ("GNUSparseFile.N/...")
    // whatever the records' order, so the name wins over a path record.
    std::string sparseName;
    u32 at = 0;
    while (at < length && data[at] != 0) {
        // "<length> <key>=<value>\n": the length says where the record ends, so values may hold
        // any byte, newlines included.
        u32 digits = at;
        u64 size = 0;
        while (digits < length && data[digits] >= '0' && data[digits] <= '9' && size <= length) {
            size = size * 10 + static_cast<u64>(data[digits] - '0');
            ++digits;
        }
        // A record that runs past its header's data, or is not one, leaves the entry's fields
        // unknown: the header is damaged.
        if (digits == at || digits >= length || data[digits] != ' ' || size > length - at ||
            size < digits - at + 3) {
            throw ZtException(ZT_E_TAR_EXTENSION);
        }
        const u32 end = at + static_cast<u32>(size);
        if (data[end - 1] != '\n') throw ZtException(ZT_E_TAR_EXTENSION);
        const std::string record(reinterpret_cast<const char*>(data) + digits + 1,
                                 end - 1 - (digits + 1));
        at = end;
        // A record without its '=' is no record (the peers refuse it): its key and value are lost.
        const size_t eq = record.find('=');
        if (eq == std::string::npos) throw ZtException(ZT_E_TAR_EXTENSION);
        const std::string key = record.substr(0, eq);
        const std::string value = record.substr(eq + 1);
        u64 number = 0;
        if (key == "path") {
            setName(fromBytes(value).c_str());
        } else if (key == "linkpath") {
            linkName_ = fromBytes(value);
        } else if (key == "size") {
            if (parseDecimal(value, number)) {
                setSize(number);
                sizeSet_ = true;
            }
        } else if (key == "uid") {
            if (parseDecimal(value, number) && number <= 0xFFFFFFFFu) {
                uid_ = static_cast<u32>(number);
                idsSet_ = true;
            }
        } else if (key == "gid") {
            if (parseDecimal(value, number) && number <= 0xFFFFFFFFu) {
                gid_ = static_cast<u32>(number);
                idsSet_ = true;
            }
        } else if (key == "uname") {
            userName_ = value;
        } else if (key == "gname") {
            groupName_ = value;
        } else if (key.rfind("GNU.sparse.", 0) == 0) {
            if (key == "GNU.sparse.name") sparseName = value;
            sparse_ = true;
        }
    }
    if (!sparseName.empty()) setName(fromBytes(sparseName).c_str());
}

bool TarArchiveItem::readHeader(ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8 block[kBlockSize];
    bool zeroBefore = false;
    endBlocksRead_ = false;
    for (;;) {
        const u32 got = ztStreamReadFully(stream, block, kBlockSize);
        if (got == 0) {
            endBlocksRead_ = zeroBefore;
            return false;
        }
        if (got != kBlockSize) throw ZtException(ZT_E_TAR_HEADER);
        if (isZeroBlock(block)) {
            // Two zero blocks end the archive; whatever follows them is no entry of it.
            if (zeroBefore) {
                endBlocksRead_ = true;
                return false;
            }
            zeroBefore = true;
            continue;
        }
        zeroBefore = false;
        const u8 type = block[kTypeflag];
        if (fieldText(block + kName, kNameSize) == kLongLink) {
            // GNU long name ('L') or long link target ('K'); several may follow each other.
            const std::vector<u8> data = readExtension(stream, block);
            std::string text = fieldText(data.data(), static_cast<u32>(data.size()));
            if (type == 'K') {
                linkName_ = fromBytes(text);
            } else {
                setName(fromBytes(text).c_str());
            }
            form_ = ZT_ARCHIVE_TAR_GNU;
            continue;
        }
        const bool ustar = std::memcmp(block + kMagic, "ustar\0", 6) == 0;
        if (ustar && (type == 'x' || type == 'X' || type == 'g')) {
            const std::vector<u8> data = readExtension(stream, block);
            if (type == 'g') {
                // A global header sets defaults for the archive; it is never an entry.
                globalHeader_ = true;
                continue;
            }
            takePaxRecords(data.data(), static_cast<u32>(data.size()));
            form_ = ZT_ARCHIVE_TAR_PAX;
            continue;
        }
        u32 form = ZT_ARCHIVE_TAR_V7;
        if (form_ != 0) {
            form = form_;
        } else if (ustar) {
            form = ZT_ARCHIVE_TAR_USTAR;
        } else if (std::memcmp(block + kMagic, "ustar  \0", 8) == 0) {
            form = ZT_ARCHIVE_TAR_GNU;
        }
        readStdHeader(block, form);
        break;
    }
    const i64 at = stream->tell();
    setStreamPosition(at < 0 ? 0 : static_cast<u64>(at), 0, 0);
    BaseArchiveItem::setFlags(isLink() ? ZT_ITEM_LINK : 0, ZT_ITEM_LINK);
    return true;
}

void TarArchiveItem::readStdHeader(const u8* block, u32 form) {
    if (!block) throw ZtException(ZT_E_BAD_ARGUMENT);
    form_ = form;
    const bool ustarForm = std::memcmp(block + kMagic, "ustar\0", 6) == 0;
    if (ZtString(getName()).isEmpty()) {
        std::string name = fieldText(block + kName, kNameSize);
        // Only the POSIX forms have a prefix there; GNU headers keep other fields in its place.
        if (ustarForm && block[kPrefix] != 0) {
            name = fieldText(block + kPrefix, kPrefixSize) + "/" + name;
        }
        setName(fromBytes(name).c_str());
    }
    i64 mode = 0;
    if (!parseNumber(block + kMode, 8, mode) || mode < 0) throw ZtException(ZT_E_TAR_MODE);
    i64 number = 0;
    if (!idsSet_) {
        if (parseNumber(block + kUid, 8, number) && number >= 0 && number <= 0xFFFFFFFFll)
            uid_ = static_cast<u32>(number);
        if (parseNumber(block + kGid, 8, number) && number >= 0 && number <= 0xFFFFFFFFll)
            gid_ = static_cast<u32>(number);
    }
    if (userName_.empty() && block[kUname] != 0) userName_ = fieldText(block + kUname, kOwnerSize);
    if (groupName_.empty() && block[kGname] != 0) {
        groupName_ = fieldText(block + kGname, kOwnerSize);
    }
    if (!sizeSet_) {
        if (!parseNumber(block + kSize, kSizeSize, number) || number < 0) {
            throw ZtException(ZT_E_TAR_HEADER);
        }
        setSize(static_cast<u64>(number));
    }
    if (getDate(ZT_DATE_MODIFY).getStdTime64() == 0 && parseNumber(block + kMtime, 12, number)) {
        setDate(ZtDate::fromSeconds(number), ZT_DATE_MODIFY);
    }
    if (linkName_.isEmpty() && block[kLinkName] != 0) {
        linkName_ = fromBytes(fieldText(block + kLinkName, kLinkNameSize));
    }
    const u8 type = block[kTypeflag];
    devMajor_ = devMinor_ = 0;
    if (form != ZT_ARCHIVE_TAR_V7 && (type == '3' || type == '4')) {
        if (parseNumber(block + kDevMajor, 8, number) && number >= 0 && number <= 0xFFFFFFFFll)
            devMajor_ = static_cast<u32>(number);
        if (parseNumber(block + kDevMinor, 8, number) && number >= 0 && number <= 0xFFFFFFFFll)
            devMinor_ = static_cast<u32>(number);
    }

    // The type flag decides the kind: the mode's own type bits are replaced, never mixed with it.
    u32 bits = static_cast<u32>(mode) & 07777;
    u32 storedType = static_cast<u32>(mode) & 0xF000;
    u32 kind = storedType ? storedType : kTypeFile;
    switch (type) {
        case 0:
        case '0':
        case '7':
        case 'D': kind = kTypeFile; break;
        case '1': kind = kTypeFile; break;  // a hard link, whatever its mode says
        case '2': kind = kTypeLink; break;
        case '3': kind = kTypeChar; break;
        case '4': kind = kTypeBlock; break;
        case '5': kind = kTypeFolder; break;
        case '6': kind = kTypeFifo; break;
        case 'S':
            kind = kTypeFile;
            sparse_ = true;
            break;
        default: break;
    }
    // Old archives mark a folder by a trailing '/' on a file entry.
    ZtString name(getName());
    if (kind == kTypeFolder && !name.isEmpty() && !name.endsWith(L'/')) {
        name.append(L'/');
        setName(name.c_str());
    } else if ((type == 0 || type == '0') && name.endsWith(L'/')) {
        // A file's mode on a folder, which must be enterable.
        kind = kTypeFolder;
        bits = ztFolderPermissions(bits);
    }
    if (kind != kTypeLink && type != '1') {
        // Only links have targets: a link name on any other entry is ignored.
        linkName_ = ZtString();
    }
    setAttributes((bits | kind) << 16);
    if (type == 'V') setAttributes(8);

    i64 stored = 0;
    if (!parseNumber(block + kCheckSumOffset, kCheckSumLength, stored) ||
        (block[kCheckSumOffset] & 0x80) || static_cast<u64>(stored) != checkSumOf(block)) {
        throw ZtException(ZT_E_TAR_CHECKSUM);
    }
}

// ---- Writing ------------------------------------------------------------------------------------

u32 TarArchiveItem::writeHeaderBlock(ZtStream* stream, u32 form, u8 typeflag,
                                     const std::string& prefix, const std::string& name,
                                     const std::string& linkName, const char* magic, u64 size) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8 block[kBlockSize] = {};
    putText(block + kName, kNameSize, name);
    const bool longName = typeflag == 'L' || typeflag == 'K';
    const bool gnu = std::strcmp(magic, kMagicGnu) == 0;
    if (longName) {
        std::memcpy(block + kMode, "0000000", 7);
        std::memcpy(block + kUid, "0000000", 7);
        std::memcpy(block + kGid, "0000000", 7);
        std::memcpy(block + kMtime, "00000000000", 11);
        putText(block + kUname, kOwnerSize, "root");
        putText(block + kGname, kOwnerSize, "root");
    } else {
        putNumber(block + kMode, 8, (getAttributes() >> 16) & 0xFFFF);
        putNumber(block + kUid, 8, uid_);
        putNumber(block + kGid, 8, gid_);
        i64 seconds = getDate(ZT_DATE_MODIFY).getStdTime64();
        if (seconds < 0) seconds = 0;
        putNumber(block + kMtime, 12, static_cast<u64>(seconds));
        putText(block + kUname, kOwnerSize, userName_);
        putText(block + kGname, kOwnerSize, groupName_);
        if (typeflag == '3' || typeflag == '4') {
            putNumber(block + kDevMajor, 8, devMajor_);
            putNumber(block + kDevMinor, 8, devMinor_);
        }
    }
    if (size >= kUstarSizeLimit && form == ZT_ARCHIVE_TAR_PAX) {
        // The pax record holds the size; the field holds what its 12 digits can, unended.
        u64 capped = size < kPaxSizeCap ? size : kPaxSizeCap;
        for (u32 i = kSizeSize; i-- > 0;) {
            block[kSize + i] = static_cast<u8>('0' + (capped & 7));
            capped >>= 3;
        }
    } else {
        putNumber(block + kSize, kSizeSize, size);
    }
    block[kTypeflag] = typeflag;
    putText(block + kLinkName, kLinkNameSize, linkName);
    if (gnu) {
        std::memcpy(block + kMagic, "ustar  ", 8);
    } else {
        std::memcpy(block + kMagic, magic, std::strlen(magic));
        // POSIX puts the version "00" after "ustar" and its zero byte; readers check it.
        block[kMagic + 6] = '0';
        block[kMagic + 7] = '0';
    }
    putText(block + kPrefix, kPrefixSize, prefix);
    std::memset(block + kCheckSumOffset, ' ', kCheckSumLength);
    u32 sum = 0;
    for (u8 byte : block) sum += byte;
    if (gnu) {
        putNumber(block + kCheckSumOffset, 7, sum);  // 6 digits and a zero byte
        block[kCheckSumOffset + 7] = ' ';
    } else {
        putNumber(block + kCheckSumOffset, 8, sum);
    }
    ztStreamWriteAll(stream, block, kBlockSize);
    return kBlockSize;
}

u32 TarArchiveItem::writeHeader(ZtStream* stream, u32 form, u32 serial) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (form == ZT_ARCHIVE_TAR_V7) form = ZT_ARCHIVE_TAR_PAX;
    if (getDate(ZT_DATE_MODIFY).getStdTime64() == 0) {
        setDate(ZtDate::currentTime(), ZT_DATE_MODIFY);
    }
    ZtString full;
    getFullName(full, nullptr, true);
    std::string name = toBytes(full);
    const u32 type = modeType();
    const bool folder = (getFlags() & ZT_ITEM_FOLDER) || type == kTypeFolder;
    if (folder && !name.empty() && name.back() != '/') name.push_back('/');
    const std::string link = toBytes(linkName_);
    u8 typeflag = '0';
    if (folder) {
        typeflag = '5';
    } else if (type == kTypeLink) {
        typeflag = '2';
    } else if (!link.empty()) {
        typeflag = '1';  // an entry with a target is a hard link, whatever its mode's type
    } else if (type == kTypeChar) {
        typeflag = '3';
    } else if (type == kTypeBlock) {
        typeflag = '4';
    } else if (type == kTypeFifo) {
        typeflag = '6';
    }
    // Only links have targets; the data of every other entry follows its header.
    const std::string linkName = (typeflag == '1' || typeflag == '2') ? link : std::string();
    const u64 size = getSize();
    const size_t n = name.size();
    const size_t m = linkName.size();

    if (form == ZT_ARCHIVE_TAR_GNU) {
        u32 written = 0;
        // Long link targets and names go in front of the entry in headers of their own.
        auto longHeader = [&](u8 flag, const std::string& text) {
            written += writeHeaderBlock(stream, form, flag, std::string(), kLongLink, std::string(),
                                        kMagicGnu, text.size() + 1);
            std::vector<u8> data(padded(text.size() + 1), 0);
            std::copy(text.begin(), text.end(), data.begin());
            for (size_t at = 0; at < data.size(); at += kBlockSize) {
                ztStreamWriteAll(stream, data.data() + at, kBlockSize);
                written += kBlockSize;
            }
        };
        if (m >= kLinkNameSize) longHeader('K', linkName);
        if (n + 1 >= kNameSize) longHeader('L', name);
        return written + writeHeaderBlock(stream, form, typeflag, std::string(),
                                          name.substr(0, kNameSize),
                                          linkName.substr(0, kLinkNameSize), kMagicGnu, size);
    }

    const size_t split = ustarSplit(name);
    const bool nameFits = n <= kNameSize || split != std::string::npos;
    // What the ustar form must hold; owner names and ids beyond it are cut or written in base-256
    // there, as the other tars do, and go into records in the pax form.
    const bool fitsUstar = nameFits && m <= kLinkNameSize && size < kUstarSizeLimit;
    const bool fits = fitsUstar && uid_ <= kOctal7 && gid_ <= kOctal7 &&
                      userName_.size() <= kOwnerSize && groupName_.size() <= kOwnerSize;
    auto ustarBlock = [&]() {
        if (n <= kNameSize) {
            return writeHeaderBlock(stream, form, typeflag, std::string(), name, linkName,
                                    kMagicUstar, size);
        }
        return writeHeaderBlock(stream, form, typeflag, name.substr(0, split),
                                name.substr(split + 1), linkName, kMagicUstar, size);
    };
    if (form == ZT_ARCHIVE_TAR_USTAR) {
        // The ustar form has no room for more: nothing is cut in silence.
        if (!fitsUstar) throw ZtException(ZT_E_TAR_TOO_LARGE);
        return ustarBlock();
    }
    if (fits) return ustarBlock();

    std::string records;
    if (size >= kUstarSizeLimit) records += paxRecord("size", std::to_string(size));
    const bool pathRecord = !nameFits;
    if (pathRecord) records += paxRecord("path", name);
    const bool linkRecord = m > kLinkNameSize;
    if (linkRecord) records += paxRecord("linkpath", linkName);
    if (uid_ > kOctal7) records += paxRecord("uid", std::to_string(uid_));
    if (gid_ > kOctal7) records += paxRecord("gid", std::to_string(gid_));
    if (userName_.size() > kOwnerSize) records += paxRecord("uname", userName_);
    if (groupName_.size() > kOwnerSize) records += paxRecord("gname", groupName_);

    const std::string placeholder = std::to_string(u64(serial) + 1);
    // The entry's own block holds what fits: the name split or its placeholder.
    std::string entryPrefix;
    std::string entryName = name;
    if (pathRecord) {
        entryName = placeholder;
    } else if (n > kNameSize) {
        entryPrefix = name.substr(0, split);
        entryName = name.substr(split + 1);
    }
    const std::string entryLink = linkRecord ? placeholder : linkName;
    u32 written = writeHeaderBlock(stream, form, 'X', kPaxPrefix, entryName.substr(0, kNameSize),
                                   entryLink, kMagicUstar, records.size());
    std::vector<u8> data(padded(records.size()), 0);
    std::copy(records.begin(), records.end(), data.begin());
    ztStreamWriteAll(stream, data.data(), static_cast<u32>(data.size()));
    written += static_cast<u32>(data.size());
    written += writeHeaderBlock(stream, form, typeflag, entryPrefix, entryName.substr(0, kNameSize),
                                entryLink, kMagicUstar, size);
    return written;
}
