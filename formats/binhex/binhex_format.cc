#include "formats/binhex/binhex_format.h"

#include <algorithm>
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

// The part of the first line of a BinHex 4.0 file ("... with BinHex 4.0)") that every BinHex
// writer keeps (some replace the rest of the sentence with their own words).
constexpr char kBinHexPrefix[] = "(This file must be converted";
constexpr u32 kBinHexPrefixLength = sizeof(kBinHexPrefix) - 1;

// A line that starts with the shared part, or one the reader takes as the marker: at least
// BinHexExtractArchive::kMinMarkerLine long and holding the shared part anywhere (behind a mail
// quote prefix, in any writer's words).
bool isMarkerLine(const u8* line, u32 n) {
    if (n >= kBinHexPrefixLength && std::memcmp(line, kBinHexPrefix, kBinHexPrefixLength) == 0) {
        return true;
    }
    return n >= BinHexExtractArchive::kMinMarkerLine &&
           std::search(line, line + n, kBinHexPrefix, kBinHexPrefix + kBinHexPrefixLength) !=
               line + n;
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
