/*
 * Claims a file as GZip from its first bytes and supplies the reader and writer for it. The probe
 * sees just the opening header: the signature settles the bid, and a stored name can refine the
 * answer to tar in GZip. The table row at the end ties these functions and the extensions
 * together.
 */
#include "formats/gzip/gzip_format.h"

#include "formats/gzip/gzip_archive_item.h"
#include "formats/gzip/gzip_create_archive.h"
#include "formats/gzip/gzip_extract_archive.h"

namespace {

ZtPtr<ExtractArchive> gzipReader(ZtSession*, ZT_ARCHIVE_TYPE) {
    return GZipExtractArchive::create();
}

ZtPtr<CreateArchive> gzipWriter(ZT_ARCHIVE_TYPE, u32) { return GZipCreateArchive::create(); }

const FormatExtension kGZipExtensions[] = {
    {L"gz", ZT_ARCHIVE_GZIP}, {L"tgz", ZT_ARCHIVE_TAR_IN_GZIP}, {}};

// A bare ".tar" is refused, since something must precede the suffix. OR with 0x20 folds ASCII
// case: 'T' 0x54 becomes 't' 0x74.
bool isAsciiTarName(const u8* name, u32 length) {
    if (length <= 4) return false;
    const u8* tail = name + length - 4;
    return tail[0] == '.' && (tail[1] | 0x20) == 't' && (tail[2] | 0x20) == 'a' &&
           (tail[3] | 0x20) == 'r';
}

// The magic number 0x1F 0x8B; tar in GZip (0x304) when the member's stored name ends in ".tar".
u32 recogniseGZip(FormatProbe& probe) {
    const u8* h = probe.header();
    const u32 n = probe.headerLength();
    if (n <= 2 || h[0] != 0x1F || h[1] != 0x8B) return FormatProbe::kNoBid;
    const u8* name = nullptr;
    u32 nameLength = 0;
    // The bid stays sure without a stored name; the name changes just the type answered.
    if (GZipArchiveItem::findStoredName(h, n, &name, &nameLength) &&
        isAsciiTarName(name, nameLength)) {
        probe.answer(ZT_ARCHIVE_TAR_IN_GZIP);
    }
    return FormatProbe::kSureBid;
}

}  // namespace

// Without a loader: loadDirectory throws the header's own code.
constinit const ArchiveFormat kGZipFormat = {
    .type = ZT_ARCHIVE_GZIP,
    .reader = gzipReader,
    .unrecognised = ZT_E_GZIP_HEADER,
    .missingReader = ZT_E_GZIP_HEADER,
    .writer = gzipWriter,
    .missingWriter = ZT_E_NOT_AVAILABLE,
    .extensions = kGZipExtensions,
    .recognise = recogniseGZip,
    .evidence = FormatEvidence::kSignature,
};
