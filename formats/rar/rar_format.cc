#include "formats/rar/rar_format.h"

#include "formats/rar/rar_extract_archive.h"

namespace {

ZtPtr<ExtractArchive> rarReader(ZtSession*, ZT_ARCHIVE_TYPE) { return RarExtractArchive::create(); }

}  // namespace

// type, reader, unrecognised, missing reader, writer, missing writer, loader, volume streams,
// always shared
constinit const ArchiveFormat kRarFormat = {ZT_ARCHIVE_RAR,   rarReader, ZT_E_RAR_ARCHIVE,
                                            ZT_E_RAR_ARCHIVE, nullptr,   ZT_E_BAD_ARGUMENT,
                                            nullptr,          nullptr,   true};
