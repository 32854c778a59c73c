#include "formats/binhex/binhex_format.h"

#include "formats/binhex/binhex_extract_archive.h"

namespace {

ZtPtr<ExtractArchive> binHexReader(ZtSession*, ZT_ARCHIVE_TYPE) {
    return BinHexExtractArchive::create();
}

bool binHexLoad(ExtractArchive* reader, ZtArchiveContext* context) {
    return static_cast<BinHexExtractArchive*>(reader)->loadDirectoryEx(context);
}

}  // namespace

// type, reader, unrecognised, missing reader, writer, missing writer, loader
constinit const ArchiveFormat kBinHexFormat = {
    ZT_ARCHIVE_BINHEX, binHexReader,      ZT_E_BINHEX_ARCHIVE, ZT_E_BINHEX_ARCHIVE,
    nullptr,           ZT_E_BAD_ARGUMENT, binHexLoad};
