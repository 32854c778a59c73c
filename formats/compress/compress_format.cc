/*
 * Describes the Unix compress format to the format table: how to make its reader, which extension
 * names it and how its header is recognised. The row sets neither a writer nor a load function, so
 * those fields keep their defaults.
 */
#include "formats/compress/compress_format.h"

#include "formats/compress/compress_lzw_extract_archive.h"

namespace {

ZtPtr<ExtractArchive> compressReader(ZtSession*, ZT_ARCHIVE_TYPE) {
    return CompressLZWExtractArchive::create();
}

const FormatExtension kCompressExtensions[] = {{L"z", ZT_ARCHIVE_UNIX_COMPRESS}, {}};

// The magic number 0x1F 0x9D.
u32 recogniseCompress(FormatProbe& probe) {
    const u8* h = probe.header();
    // Asks for at least three bytes, so a file that holds the two magic bytes and nothing more
    // gets no bid.
    const bool mark = probe.headerLength() > 2 && h[0] == 0x1F && h[1] == 0x9D;
    return mark ? FormatProbe::kSureBid : FormatProbe::kNoBid;
}

}  // namespace

constinit const ArchiveFormat kCompressFormat = {
    .type = ZT_ARCHIVE_UNIX_COMPRESS,
    .reader = compressReader,
    .unrecognised = ZT_E_WRONG_STREAM,
    .missingReader = ZT_E_WRONG_STREAM,
    .missingWriter = ZT_E_BAD_ARGUMENT,
    .extensions = kCompressExtensions,
    .recognise = recogniseCompress,
    .evidence = FormatEvidence::kSignature,
};
