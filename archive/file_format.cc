/*
 * Works out an archive's type from its name and content. getFormat looks up the name's extension,
 * opens the file unless a stream was given, and has checkContent run the recognisers of
 * ArchiveFormatTable over the stream through one shared FormatProbe. The extension decides which
 * kind of evidence is asked first, and answers alone only when the file is not opened. The stream
 * and the details found stay in the object's members after the call.
 */
#include "archive/file_format.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

#include "archive/archive_format_table.h"
#include "core/zt_exception.h"
#include "core/zt_stat.h"
#include "fs/file_name.h"
#include "fs/file_stream.h"
#include "fs/file_system.h"

namespace {

constexpr ZT_ARCHIVE_TYPE kUnknown = ZT_ARCHIVE_DETECT;
constexpr u32 kMaxExtension = 9;

// The kinds of evidence in the order they are asked when the extension names no row of its own
// kind first.
constexpr FormatEvidence kEvidenceOrder[] = {FormatEvidence::kSignature, FormatEvidence::kDirectory,
                                             FormatEvidence::kText};

// Whether `name` is something that must not be opened to look at: reading a FIFO, a socket or a
// character device blocks or consumes what belongs to someone else.
bool isStreamingEntry(const wchar_t* name) {
    if (!g_pFileSystem) return false;
    ZtStat status;
    if (!g_pFileSystem->getFileStat(status, name, nullptr)) return false;
    // The upper sixteen bits of the attributes hold the Unix mode: 0x11B60000 gives 0x11B6, whose
    // type bits 0x1000 mean a FIFO.
    const u32 kind = (status.getAttributes() >> 16) & S_IFMT;
    return kind == S_IFIFO || kind == S_IFSOCK || kind == S_IFCHR;
}

}  // namespace

ZT_ARCHIVE_TYPE FileFormat::getFormatByExtend(const wchar_t* extension) noexcept {
    return lookUpExtension(extension, nullptr);
}

// Leading dots are dropped and case is ignored, so .ZIP and zip search alike. The first table row
// listing the extension wins; found stays null for exe, which is answered before the table is
// read.
ZT_ARCHIVE_TYPE FileFormat::lookUpExtension(const wchar_t* extension,
                                            const ArchiveFormat** found) noexcept {
    if (found) *found = nullptr;
    if (!extension) return kUnknown;
    while (*extension == L'.') ++extension;
    const size_t length = std::wcslen(extension);
    // Checked before the copy, since lower has room for nine characters and the terminator.
    if (length == 0 || length > kMaxExtension) return kUnknown;
    wchar_t lower[kMaxExtension + 1];
    for (size_t i = 0; i < length; ++i)
        lower[i] = static_cast<wchar_t>(std::towlower(extension[i]));
    lower[length] = 0;
    // An executable may hold a cabinet: no format's own.
    if (std::wcscmp(lower, L"exe") == 0) return ZT_ARCHIVE_EXECUTABLE;
    for (u32 index = 0; const ArchiveFormat* row = ArchiveFormatTable::at(index); ++index) {
        if (!row->extensions) continue;
        for (const FormatExtension* own = row->extensions; own->extension; ++own) {
            if (std::wcscmp(own->extension, lower) != 0) continue;
            if (found) *found = row;
            return own->type;
        }
    }
    return kUnknown;
}

// Scans back from the end, so a separator met before a dot means no extension: docs.v2/readme
// gives unknown. For a.zip, n is 5 and the dot is met at i = 2, leaving count = 3 and the text
// zip.
ZT_ARCHIVE_TYPE FileFormat::extensionType(const wchar_t* name, u32 length,
                                          const ArchiveFormat** row) noexcept {
    if (row) *row = nullptr;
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
            return lookUpExtension(extension, row);
        }
    }
    return kUnknown;
}

ZT_ARCHIVE_TYPE FileFormat::getFormatByExtension(const wchar_t* name, u32 length) noexcept {
    ZT_ARCHIVE_TYPE type = extensionType(name, length);
    // For exe the type is only a hint to look for a cabinet inside, and no content is read here,
    // so it counts as unknown.
    return type == ZT_ARCHIVE_EXECUTABLE ? kUnknown : type;
}

ZT_ARCHIVE_TYPE FileFormat::getFormat(bool details, const wchar_t* name, u32 length,
                                      ZtStream* stream) noexcept {
    const bool named = name && length != 0 && *name;
    if (!named && !stream) return kUnknown;
    stream_.reset();
    // Cleared before any work, so a failed attempt does not show the details of the previous one.
    formatFlags_ = encryptMethod_ = keyBits_ = encryptFlags_ = 0;
    try {
        const u32 nameLength = named ? static_cast<u32>(wcsnlen(name, length)) : 0;
        const ArchiveFormat* namedRow = nullptr;
        const ZT_ARCHIVE_TYPE byExtension = extensionType(name, nameLength, &namedRow);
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
            // A file that cannot or must not be opened is judged by its extension alone, except
            // that an unexamined executable counts as unknown.
            if (!opened) return byExtension == ZT_ARCHIVE_EXECUTABLE ? kUnknown : byExtension;
            stream_ = opened;
        }

        ZT_ARCHIVE_TYPE answer = checkContent(byExtension, namedRow, details);

        // A GZip or BZip2 file whose name says it holds a tar archive.
        if (named && (answer == ZT_ARCHIVE_GZIP || answer == ZT_ARCHIVE_BZIP2)) {
            const wchar_t* found = ztFileNameFindName(name, nameLength);
            // The length left after the folders: for dir/a.tgz, nine characters with the name
            // found at 4, five remain, a.tgz.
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

ZT_ARCHIVE_TYPE FileFormat::checkContent(ZT_ARCHIVE_TYPE extensionType, const ArchiveFormat* named,
                                         bool details) {
    if (!stream_) throw ZtException(ZT_E_NO_OBJECT);
    FormatProbe probe(stream_.get(), extensionType, details);
    ZT_ARCHIVE_TYPE answer = kUnknown;
    FormatEvidence first = FormatEvidence::kNone;
    if (extensionType == ZT_ARCHIVE_EXECUTABLE) {
        // first stays kNone here, so when no cabinet is found the loop below still asks all three
        // kinds.
        answer = checkCab(stream_.get(), nullptr);
    } else if (named && named->evidence != FormatEvidence::kNone) {
        first = named->evidence;
        answer = walk(first, named, probe);
    }
    // Skips the kind already walked: a named row with kText evidence gives the order text,
    // signature, directory.
    for (FormatEvidence evidence : kEvidenceOrder) {
        if (answer != kUnknown) break;
        if (evidence != first) answer = walk(evidence, named, probe);
    }
    const FormatProbe::Details& found = probe.foundDetails();
    formatFlags_ = found.formatFlags;
    encryptMethod_ = found.encryptMethod;
    keyBits_ = found.keyBits;
    encryptFlags_ = found.encryptFlags;
    return answer;
}

// Each recogniser asked returns a bid and the highest wins; on a tie the earlier row stays, so the
// order of the table matters.
ZT_ARCHIVE_TYPE FileFormat::walk(FormatEvidence evidence, const ArchiveFormat* named,
                                 FormatProbe& probe) {
    // Rows of this kind are never reached by the table scan below; only the one the extension
    // named is asked.
    if (evidence == FormatEvidence::kNamedOnly) {
        if (!named || !named->recognise) return kUnknown;
        probe.answer(static_cast<ZT_ARCHIVE_TYPE>(named->type));
        return named->recognise(probe) != FormatProbe::kNoBid ? probe.answered() : kUnknown;
    }
    u32 best = FormatProbe::kNoBid;
    ZT_ARCHIVE_TYPE answer = kUnknown;
    for (u32 index = 0; const ArchiveFormat* row = ArchiveFormatTable::at(index); ++index) {
        if (row->evidence != evidence || !row->recognise) continue;
        // Preset to the row's type and read back after the call, so a recogniser can settle on
        // another type.
        probe.answer(static_cast<ZT_ARCHIVE_TYPE>(row->type));
        const u32 bid = row->recognise(probe);
        if (bid <= best) continue;
        best = bid;
        answer = probe.answered();
        if (bid >= FormatProbe::kSureBid) break;
    }
    return answer;
}

constinit const FormatExtension FileFormat::kCabinetExtensions[] = {{L"cab", ZT_ARCHIVE_CABINET},
                                                                    {}};

u32 FileFormat::recogniseCabinet(FormatProbe& probe) {
    const bool mark = probe.headerLength() > 40 && std::memcmp(probe.header(), "MSCF", 4) == 0;
    return mark ? FormatProbe::kSureBid : FormatProbe::kNoBid;
}

// Looks for a cabinet at the start of the stream, then, behind an MZ mark, in one window starting
// at kCabSearchStart. The stream's position is moved, and offset is written only when a cabinet is
// found.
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
    // The signature and the four bytes after it must both lie within the n bytes read, which may
    // be fewer than asked for: with n = 20 the last i tried is 12.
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
