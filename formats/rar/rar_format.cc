/*
 * Describes RAR for the engine: the file extension, the mark that recognises it and the function
 * that makes its reader.
 */
#include "formats/rar/rar_format.h"

#include <cstring>

#include "formats/rar/rar_extract_archive.h"

namespace {

ZtPtr<ExtractArchive> rarReader(ZtSession*, ZT_ARCHIVE_TYPE) { return RarExtractArchive::create(); }

const FormatExtension kRarExtensions[] = {{L"rar", ZT_ARCHIVE_RAR}, {}};

// "Rar!" and 0x1A at the start.
u32 recogniseRar(FormatProbe& probe) {
    // At least six bytes must be there, so comparing five stays inside the header; a file of
    // exactly five bytes gets kNoBid.
    const bool mark = probe.headerLength() > 5 && std::memcmp(probe.header(), "Rar!\x1A", 5) == 0;
    return mark ? FormatProbe::kSureBid : FormatProbe::kNoBid;
}

}  // namespace

constinit const ArchiveFormat kRarFormat = {
    .type = ZT_ARCHIVE_RAR,
    .reader = rarReader,
    .unrecognised = ZT_E_RAR_ARCHIVE,
    .missingReader = ZT_E_RAR_ARCHIVE,
    .missingWriter = ZT_E_BAD_ARGUMENT,
    .alwaysShared = true,
    .extensions = kRarExtensions,
    .recognise = recogniseRar,
    .evidence = FormatEvidence::kSignature,
};
