#include "archive/file_format.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

#include "core/zt_exception.h"
#include "core/zt_stat.h"
#include "formats/gzip/gzip_archive_item.h"
#include "formats/tar/tar_archive_item.h"
#include "fs/file_name.h"
#include "fs/file_stream.h"
#include "fs/file_system.h"
#include "streams/line_stream.h"
#include "zip/zip_central_dir_end.h"

namespace {

constexpr ZT_ARCHIVE_TYPE kUnknown = ZT_ARCHIVE_DETECT;
constexpr u32 kMaxExtension = 9;

struct ExtensionType {
    const wchar_t* extension;
    ZT_ARCHIVE_TYPE type;
};

// Sorted by extension: the look-up stops at the first row whose first character is greater than
// the extension's. "tar.bz" and "tar.bz2" are reached only by a caller that looks up a longer
// suffix itself; names give only the text after their last '.'.
constexpr ExtensionType kExtensionTypes[] = {
    {L"7z", ZT_ARCHIVE_7Z},
    {L"arj", ZT_ARCHIVE_ARJ},
    {L"asc", ZT_ARCHIVE_OPENPGP},
    {L"bz", ZT_ARCHIVE_BZIP2},
    {L"bz2", ZT_ARCHIVE_BZIP2},
    {L"cab", ZT_ARCHIVE_CABINET},
    {L"cdr", ZT_ARCHIVE_ISO9660},
    {L"ear", ZT_ARCHIVE_ZIP},
    {L"exe", ZT_ARCHIVE_EXECUTABLE},
    {L"gpg", ZT_ARCHIVE_OPENPGP},
    {L"gz", ZT_ARCHIVE_GZIP},
    {L"hqx", ZT_ARCHIVE_BINHEX},
    {L"img", ZT_ARCHIVE_ISO9660},
    {L"iso", ZT_ARCHIVE_ISO9660},
    {L"jar", ZT_ARCHIVE_ZIP},
    {L"lha", ZT_ARCHIVE_LHA},
    {L"lzh", ZT_ARCHIVE_LHA},
    {L"pgp", ZT_ARCHIVE_OPENPGP},
    {L"rar", ZT_ARCHIVE_RAR},
    {L"tar", ZT_ARCHIVE_TAR_V7},
    {L"tar.bz", ZT_ARCHIVE_TAR_IN_BZIP2},
    {L"tar.bz2", ZT_ARCHIVE_TAR_IN_BZIP2},
    {L"tbz", ZT_ARCHIVE_TAR_IN_BZIP2},
    {L"tgz", ZT_ARCHIVE_TAR_IN_GZIP},
    {L"uue", ZT_ARCHIVE_UU},
    {L"war", ZT_ARCHIVE_ZIP},
    {L"xxe", ZT_ARCHIVE_XX},
    {L"z", ZT_ARCHIVE_UNIX_COMPRESS},
    {L"zip", ZT_ARCHIVE_ZIP},
    {L"zipx", ZT_ARCHIVE_ZIP},
    {nullptr, ZT_ARCHIVE_DETECT},
};

// The armour header line of an OpenPGP message.
constexpr char kArmourHeader[] = "-----BEGIN PGP MESSAGE-----";
constexpr u32 kArmourHeaderLength = sizeof(kArmourHeader) - 1;  // 27
// The first line of a BinHex 4.0 file, and the part of it that every BinHex writer keeps (some
// replace the rest of the sentence with their own words).
constexpr char kBinHexLine[] = "(This file must be converted with BinHex 4.0)";
constexpr u32 kBinHexLineLength = sizeof(kBinHexLine) - 1;  // 45
constexpr char kBinHexPrefix[] = "(This file must be converted";
constexpr u32 kBinHexPrefixLength = sizeof(kBinHexPrefix) - 1;

bool startsWith(const u8* bytes, u32 length, const char* text, u32 textLength) {
    return length >= textLength && std::memcmp(bytes, text, textLength) == 0;
}

bool endsWith(const u8* bytes, u32 length, const char* text, u32 textLength) {
    return length >= textLength && std::memcmp(bytes + length - textLength, text, textLength) == 0;
}

// Characters of the UU alphabet that XX does not use.
bool isUUOnly(u8 c) {
    static constexpr char kUUOnly[] = "!\"#$%&'()*,./:;<=>?@[\\]^_`";
    return c != 0 && std::strchr(kUUOnly, c) != nullptr;
}

// The "end" line that closes an encoded file (blanks after it allowed).
bool isEndLine(const u8* line, u32 length) {
    if (!startsWith(line, length, "end", 3)) return false;
    for (u32 i = 3; i < length; ++i) {
        if (line[i] != ' ' && line[i] != '\t') return false;
    }
    return true;
}

// Whether `name` is something that must not be opened to look at: reading a FIFO, a socket or a
// character device blocks or consumes what belongs to someone else.
bool isStreamingEntry(const wchar_t* name) {
    if (!g_pFileSystem) return false;
    ZtStat status;
    if (!g_pFileSystem->getFileStat(status, name, nullptr)) return false;
    const u32 kind = (status.getAttributes() >> 16) & S_IFMT;
    return kind == S_IFIFO || kind == S_IFSOCK || kind == S_IFCHR;
}

bool isAsciiTarName(const u8* name, u32 length) {
    if (length <= 4) return false;
    const u8* tail = name + length - 4;
    return tail[0] == '.' && (tail[1] | 0x20) == 't' && (tail[2] | 0x20) == 'a' &&
           (tail[3] | 0x20) == 'r';
}

}  // namespace

ZT_ARCHIVE_TYPE FileFormat::getFormatByExtend(const wchar_t* extension) noexcept {
    if (!extension) return kUnknown;
    while (*extension == L'.') ++extension;
    const size_t length = std::wcslen(extension);
    if (length == 0 || length > kMaxExtension) return kUnknown;
    wchar_t lower[kMaxExtension + 1];
    for (size_t i = 0; i < length; ++i)
        lower[i] = static_cast<wchar_t>(std::towlower(extension[i]));
    lower[length] = 0;
    for (const ExtensionType* row = kExtensionTypes; row->extension; ++row) {
        if (row->extension[0] > lower[0]) break;
        if (std::wcscmp(row->extension, lower) == 0) return row->type;
    }
    return kUnknown;
}

ZT_ARCHIVE_TYPE FileFormat::extensionType(const wchar_t* name, u32 length) noexcept {
    if (!name || length == 0) return kUnknown;
    const u32 n = static_cast<u32>(wcsnlen(name, length));
    for (u32 i = n; i > 0; --i) {
        const wchar_t c = name[i - 1];
        if (c == L'/' || c == L'\\') return kUnknown;
        if (c == L'.') {
            // The extension is the rest of the name (at most n - i characters).
            wchar_t extension[kMaxExtension + 2];
            const u32 count = n - i;
            if (count > kMaxExtension) return kUnknown;
            std::wmemcpy(extension, name + i, count);
            extension[count] = 0;
            return getFormatByExtend(extension);
        }
    }
    return kUnknown;
}

ZT_ARCHIVE_TYPE FileFormat::getFormatByExtension(const wchar_t* name, u32 length) noexcept {
    ZT_ARCHIVE_TYPE type = extensionType(name, length);
    return type == ZT_ARCHIVE_EXECUTABLE ? kUnknown : type;
}

ZT_ARCHIVE_TYPE FileFormat::getFormat(bool details, const wchar_t* name, u32 length,
                                      ZtStream* stream) noexcept {
    const bool named = name && length != 0 && *name;
    if (!named && !stream) return kUnknown;
    stream_.reset();
    header_.release();
    length_ = 0;
    formatFlags_ = encryptMethod_ = keyBits_ = encryptFlags_ = 0;
    try {
        const u32 nameLength = named ? static_cast<u32>(wcsnlen(name, length)) : 0;
        const ZT_ARCHIVE_TYPE byExtension = extensionType(name, nameLength);
        if (stream) {
            stream_ = stream;
        } else {
            ZtString path(name, nameLength);
            u32 error = 0;
            ZtPtr<ZtStream> opened;
            if (!isStreamingEntry(path.c_str())) {
                opened = FileStream::create(path.c_str(), ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING,
                                            &error, nullptr, 0);
            }
            if (!opened) return byExtension == ZT_ARCHIVE_EXECUTABLE ? kUnknown : byExtension;
            stream_ = opened;
        }

        ZT_ARCHIVE_TYPE answer = checkContent(byExtension, details);

        // A GZip or BZip2 file whose name says it holds a tar archive.
        if (named && (answer == ZT_ARCHIVE_GZIP || answer == ZT_ARCHIVE_BZIP2)) {
            const wchar_t* found = ztFileNameFindName(name, nameLength);
            ZtString own(found, nameLength - static_cast<u32>(found - name));
            own.toLower();
            if (answer == ZT_ARCHIVE_GZIP && (own.endsWith(L".tgz") || own.endsWith(L".tar.gz"))) {
                answer = ZT_ARCHIVE_TAR_IN_GZIP;
            } else if (answer == ZT_ARCHIVE_BZIP2 &&
                       (own.endsWith(L".tbz") || own.endsWith(L".tbz2") ||
                        own.endsWith(L".tar.bz") || own.endsWith(L".tar.bz2"))) {
                answer = ZT_ARCHIVE_TAR_IN_BZIP2;
            }
        }
        return answer;
    } catch (...) {
        return kUnknown;
    }
}

ZT_ARCHIVE_TYPE FileFormat::checkContent(ZT_ARCHIVE_TYPE extensionType, bool details) {
    ZT_ARCHIVE_TYPE answer = kUnknown;
    switch (static_cast<u32>(extensionType)) {
        case ZT_ARCHIVE_ZIP:
        case ZT_ARCHIVE_ZIP_LOCAL:
            answer = checkZip(details);
            if (answer == kUnknown) answer = checkHeader();
            if (answer == kUnknown) answer = checkEncoding(extensionType);
            return answer;
        case ZT_ARCHIVE_UU:
        case ZT_ARCHIVE_XX:
        case ZT_ARCHIVE_NO_READER:
        case ZT_ARCHIVE_BINHEX:
            answer = checkEncoding(extensionType);
            if (answer == kUnknown) answer = checkHeader();
            if (answer == kUnknown) answer = checkZip(details);
            return answer;
        case ZT_ARCHIVE_OPENPGP:
            answer = checkPGP(ZT_ARCHIVE_OPENPGP);
            if (answer == ZT_ARCHIVE_OPENPGP) return answer;
            break;
        case ZT_ARCHIVE_EXECUTABLE: answer = checkCab(stream_.get(), nullptr); break;
        default: break;
    }
    if (answer == kUnknown) answer = checkHeader();
    if (answer == kUnknown) answer = checkZip(details);
    if (answer == kUnknown) answer = checkEncoding(extensionType);
    return answer;
}

void FileFormat::readHeader() {
    if (!header_.isEmpty()) return;
    if (!stream_) throw ZtException(ZT_E_NO_OBJECT);
    header_.allocate(kHeaderSize, true);
    stream_->seek(0, ZT_SEEK_BEGIN, 0);
    length_ = ztStreamReadFully(stream_.get(), header_.bytes(), kHeaderSize);
}

ZT_ARCHIVE_TYPE FileFormat::checkPGP(ZT_ARCHIVE_TYPE type) {
    if (type != ZT_ARCHIVE_OPENPGP) return type;
    readHeader();
    const u8* h = header_.bytes();
    if (length_ > 7 && (h[0] >= 0x80 || (length_ > 26 && startsWith(h, length_, kArmourHeader,
                                                                    kArmourHeaderLength)))) {
        return ZT_ARCHIVE_OPENPGP;
    }
    return kUnknown;
}

ZT_ARCHIVE_TYPE FileFormat::checkHeader() {
    readHeader();
    const u8* h = header_.bytes();
    const u32 n = length_;
    if (n > 2 && h[0] == 0x60 && h[1] == 0xEA) return ZT_ARCHIVE_ARJ;
    if (n > 2 && h[0] == 0x1F && h[1] == 0x8B) {
        const u8* name = nullptr;
        u32 nameLength = 0;
        if (GZipArchiveItem::findStoredName(h, n, &name, &nameLength) &&
            isAsciiTarName(name, nameLength)) {
            return ZT_ARCHIVE_TAR_IN_GZIP;
        }
        return ZT_ARCHIVE_GZIP;
    }
    if (n > 2 && h[0] == 0x1F && h[1] == 0x9D) return ZT_ARCHIVE_UNIX_COMPRESS;
    if (n > 4 && h[0] == 'B' && h[1] == 'Z' && h[3] >= '1' && h[3] <= '9') {
        return ZT_ARCHIVE_BZIP2;
    }
    if (n > 5 && std::memcmp(h, "Rar!\x1A", 5) == 0) return ZT_ARCHIVE_RAR;
    if (n > 6 && std::memcmp(h, "7z\xBC\xAF\x27\x1C", 6) == 0) return ZT_ARCHIVE_7Z;
    if (n > 7 && h[2] == '-' && h[3] == 'l' && h[6] == '-' &&
        ((h[4] == 'h' && ((h[5] >= '0' && h[5] <= '8') || h[5] == 'd')) ||
         (h[4] == 'z' && (h[5] == 's' || h[5] == '4')))) {
        return ZT_ARCHIVE_LHA;
    }
    if (n > 40 && std::memcmp(h, "MSCF", 4) == 0) return ZT_ARCHIVE_CABINET;
    if (n > 511 && TarArchiveItem::verifyCheckSum(h, static_cast<u32>(-1))) {
        return ZT_ARCHIVE_TAR_V7;
    }
    if (n == 1024) {
        bool zeros = true;
        for (u32 i = 0; i < 1024 && zeros; ++i) zeros = h[i] == 0;
        if (zeros) return ZT_ARCHIVE_TAR_V7;
    }
    // The disk-image marks lie beyond the header: only data longer than the header can hold them.
    if (n < kHeaderSize) return kUnknown;
    return checkDiskImage();
}

ZT_ARCHIVE_TYPE FileFormat::checkDiskImage() {
    ZtBuffer probe;
    probe.allocate(kDiskImageProbeSize, true);
    stream_->seek(0, ZT_SEEK_BEGIN, 0);
    if (ztStreamReadFully(stream_.get(), probe.bytes(), kDiskImageProbeSize) !=
        kDiskImageProbeSize) {
        return kUnknown;
    }
    const u8* p = probe.bytes();
    if (std::memcmp(p + 32776, "CDROM", 5) == 0) return ZT_ARCHIVE_HFS;
    if (std::memcmp(p + 32769, "CD001", 5) == 0) {
        if (std::memcmp(p + 38913, "NSR0", 4) == 0 || std::memcmp(p + 38913, "BEA0", 4) == 0) {
            return ZT_ARCHIVE_UDF;
        }
        return ZT_ARCHIVE_ISO9660;
    }
    return kUnknown;
}

ZT_ARCHIVE_TYPE FileFormat::checkZip(bool details) {
    if (!stream_) throw ZtException(ZT_E_NO_OBJECT);
    ZipCentralDirEnd end(1);
    if (end.read(stream_.get(), details)) {
        if (details) {
            const u16 version = end.getVersionToExtract();
            u32 flags = version;
            if (((version & 0xFFu) & ~1u) > 64) flags |= kVersionAbove64;
            if (end.getSegment() != 0) flags |= kSegmented;
            u32 bits = 0;
            u32 encryptFlags = 0;
            const u16 method = end.getEncryptMethod(&bits, &encryptFlags);
            if (method != 0) flags |= kDirectoryEncrypted;
            formatFlags_ = flags;
            encryptMethod_ = method;
            keyBits_ = bits;
            encryptFlags_ = encryptFlags;
        }
        return ZT_ARCHIVE_ZIP;
    }
    readHeader();
    if (length_ < 4) return kUnknown;
    const u8* h = header_.bytes();
    // The first segment of a split or spanned set starts with the spanning mark.
    for (u32 i = 0; i + 4 <= length_; ++i) {
        if (std::memcmp(h + i, "PK\x07\x08", 4) == 0) return ZT_ARCHIVE_ZIP;
    }
    for (u32 i = 0; i + 4 <= length_; ++i) {
        if (std::memcmp(h + i, "PK\x03\x04", 4) == 0) return ZT_ARCHIVE_ZIP_LOCAL;
    }
    return kUnknown;
}

ZT_ARCHIVE_TYPE FileFormat::checkEncoding(ZT_ARCHIVE_TYPE extensionType) {
    if (!stream_) throw ZtException(ZT_E_NO_OBJECT);
    stream_->seek(0, ZT_SEEK_BEGIN, 0);
    ZtPtr<ZtStream> lines = LineStream::create(stream_.get(), ZT_LINE_SKIP_EMPTY, 4096);
    u8 line[kLineSize];
    for (u32 count = 0; count < kMaxTextLines; ++count) {
        const u32 n = lines->read(line, kLineSize);
        if (n == 0 && (lines->getStat(nullptr) & ZT_CAP_AT_END)) return kUnknown;
        for (u32 i = 0; i < n; ++i) {
            if (line[i] >= 0x80 || line[i] < 0x09) return kUnknown;  // binary data
        }
        if (n <= 5) continue;
        if (startsWith(line, n, "begin", 5)) {
            u32 at = 5;
            const bool base64 = startsWith(line + at, n - at, "-base64", 7);
            if (base64) at += 7;
            if (at >= n || line[at] != ' ') return kUnknown;
            if (at + 1 < n) {
                // Base64 lines use letters of both alphabets; the UU reader reads them.
                if (base64) return ZT_ARCHIVE_UU;
                return checkEncodedLines(lines.get(), extensionType);
            }
            continue;  // a bare "begin " is ordinary text
        }
        if (startsWith(line, n, kBinHexPrefix, kBinHexPrefixLength) ||
            (n > kBinHexLineLength && endsWith(line, n, kBinHexLine, kBinHexLineLength))) {
            return ZT_ARCHIVE_BINHEX;
        }
    }
    return kUnknown;
}

ZT_ARCHIVE_TYPE FileFormat::checkEncodedLines(ZtStream* lines, ZT_ARCHIVE_TYPE extensionType) {
    const ZT_ARCHIVE_TYPE atEnd = (extensionType == ZT_ARCHIVE_UU || extensionType == ZT_ARCHIVE_XX)
                                      ? extensionType
                                      : kUnknown;
    u8 line[kLineSize];
    for (;;) {
        const u32 n = lines->read(line, kLineSize);
        if (n == 0 && (lines->getStat(nullptr) & ZT_CAP_AT_END)) return atEnd;
        // The "end" line closes the encoded data; its letters are no data.
        if (isEndLine(line, n)) return atEnd;
        for (u32 i = 0; i < n; ++i) {
            if (isUUOnly(line[i])) return ZT_ARCHIVE_UU;
            if (line[i] >= 'a' && line[i] <= 'z') return ZT_ARCHIVE_XX;
        }
    }
}

ZT_ARCHIVE_TYPE FileFormat::checkCab(ZtStream* stream, u32* offset) {
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    stream->seek(0, ZT_SEEK_BEGIN, 0);
    u8 magic[4] = {};
    if (ztStreamReadFully(stream, magic, 4) != 4 || magic[0] != 'M') return kUnknown;
    if (std::memcmp(magic, "MSCF", 4) == 0) {
        if (offset) *offset = 0;
        return ZT_ARCHIVE_CABINET;
    }
    if (magic[1] != 'Z') return kUnknown;
    const i64 size = stream->seek(0, ZT_SEEK_END, ZT_SEGMENT_CURRENT);
    if (size <= static_cast<i64>(kCabSearchStart)) return kUnknown;
    stream->seek(kCabSearchStart, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    ZtBuffer window;
    window.allocate(kCabSearchLength, false);
    const u32 n = ztStreamReadFully(stream, window.bytes(), kCabSearchLength);
    const u8* w = window.bytes();
    for (u32 i = 0; i + 8 <= n;) {
        if (std::memcmp(w + i, "MSCF", 4) != 0) {
            ++i;
            continue;
        }
        // A real cabinet header has four reserved zero bytes after its signature.
        if (w[i + 4] == 0 && w[i + 5] == 0 && w[i + 6] == 0 && w[i + 7] == 0) {
            if (offset) *offset = kCabSearchStart + i;
            return ZT_ARCHIVE_CABINET;
        }
        i += 8;
    }
    return kUnknown;
}
