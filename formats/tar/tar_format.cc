#include "formats/tar/tar_format.h"

#include "formats/tar/tar_archive_item.h"
#include "formats/tar/tar_create_archive.h"
#include "formats/tar/tar_extract_archive.h"

namespace {

ZtPtr<ExtractArchive> tarReader(ZtSession*, ZT_ARCHIVE_TYPE) { return TarExtractArchive::create(); }

bool tarLoad(ExtractArchive* reader, ZtArchiveContext* context) {
    static_cast<TarExtractArchive*>(reader)->loadOrPutOff(context);
    // Nothing read and a header that failed: the data is no tar at all.
    return reader->getLoadResult() == 0 || reader->itemCount(ZT_QUERY_ALL, false) != 0;
}

ZtPtr<CreateArchive> tarWriter(ZT_ARCHIVE_TYPE type, u32) { return TarCreateArchive::create(type); }

const FormatExtension kTarExtensions[] = {{L"tar", ZT_ARCHIVE_TAR_V7}, {}};

// A first header whose checksum holds, or data of exactly two empty blocks (an empty archive).
// Detection answers the V7 type for every tar form; the reader tells them apart.
u32 recogniseTar(FormatProbe& probe) {
    const u8* h = probe.header();
    const u32 n = probe.headerLength();
    if (n > 511 && TarArchiveItem::verifyCheckSum(h, static_cast<u32>(-1))) {
        return FormatProbe::kSureBid;
    }
    if (n != 1024) return FormatProbe::kNoBid;
    for (u32 i = 0; i < 1024; ++i) {
        if (h[i] != 0) return FormatProbe::kNoBid;
    }
    return FormatProbe::kSureBid;
}

// What the four tar rows share: one reader and one writer serve every form.
constexpr ArchiveFormat tarRow(ZT_ARCHIVE_TYPE type, const FormatExtension* extensions = nullptr,
                               ArchiveRecogniser recognise = nullptr) {
    return {
        .type = type,
        .reader = tarReader,
        .unrecognised = ZT_E_TAR_HEADER,
        .missingReader = ZT_E_TAR_HEADER,
        .writer = tarWriter,
        .missingWriter = ZT_E_NOT_AVAILABLE,
        .load = tarLoad,
        .extensions = extensions,
        .recognise = recognise,
        .evidence = recognise ? FormatEvidence::kSignature : FormatEvidence::kNone,
    };
}

}  // namespace

constinit const ArchiveFormat kTarV7Format =
    tarRow(ZT_ARCHIVE_TAR_V7, kTarExtensions, recogniseTar);
constinit const ArchiveFormat kTarUstarFormat = tarRow(ZT_ARCHIVE_TAR_USTAR);
constinit const ArchiveFormat kTarGnuFormat = tarRow(ZT_ARCHIVE_TAR_GNU);
constinit const ArchiveFormat kTarPaxFormat = tarRow(ZT_ARCHIVE_TAR_PAX);
