#include "formats/binhex/binhex_format.h"

#include <cstring>

#include "engine/text_line_scan.h"
#include "formats/binhex/binhex_extract_archive.h"

namespace {

ZtPtr<ExtractArchive> binHexReader(ZtSession*, ZT_ARCHIVE_TYPE) {
    return BinHexExtractArchive::create();
}

bool binHexLoad(ExtractArchive* reader, ZtArchiveContext* context) {
    return static_cast<BinHexExtractArchive*>(reader)->loadDirectoryEx(context);
}

const FormatExtension kBinHexExtensions[] = {{L"hqx", ZT_ARCHIVE_BINHEX}, {}};

// The first line of a BinHex 4.0 file, and the part of it that every BinHex writer keeps (some
// replace the rest of the sentence with their own words).
constexpr char kBinHexLine[] = "(This file must be converted with BinHex 4.0)";
constexpr u32 kBinHexLineLength = sizeof(kBinHexLine) - 1;  // 45
constexpr char kBinHexPrefix[] = "(This file must be converted";
constexpr u32 kBinHexPrefixLength = sizeof(kBinHexPrefix) - 1;

bool isMarkerLine(const u8* line, u32 n) {
    if (n >= kBinHexPrefixLength && std::memcmp(line, kBinHexPrefix, kBinHexPrefixLength) == 0) {
        return true;
    }
    return n > kBinHexLineLength &&
           std::memcmp(line + n - kBinHexLineLength, kBinHexLine, kBinHexLineLength) == 0;
}

// The marker line on the first text lines.
u32 recogniseBinHex(FormatProbe& probe) {
    TextLineScan scan(probe.stream());
    while (scan.next()) {
        if (isMarkerLine(scan.line(), scan.length())) return scan.bid();
    }
    return FormatProbe::kNoBid;
}

}  // namespace

constinit const ArchiveFormat kBinHexFormat = {
    .type = ZT_ARCHIVE_BINHEX,
    .reader = binHexReader,
    .unrecognised = ZT_E_BINHEX_ARCHIVE,
    .missingReader = ZT_E_BINHEX_ARCHIVE,
    .missingWriter = ZT_E_BAD_ARGUMENT,
    .load = binHexLoad,
    .extensions = kBinHexExtensions,
    .recognise = recogniseBinHex,
    .evidence = FormatEvidence::kText,
};
