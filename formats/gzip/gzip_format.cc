#include "formats/gzip/gzip_format.h"

#include "formats/gzip/gzip_create_archive.h"
#include "formats/gzip/gzip_extract_archive.h"

namespace {

ZtPtr<ExtractArchive> gzipReader(ZtSession*, ZT_ARCHIVE_TYPE) {
    return GZipExtractArchive::create();
}

ZtPtr<CreateArchive> gzipWriter(ZT_ARCHIVE_TYPE, u32) { return GZipCreateArchive::create(); }

}  // namespace

// type, reader, unrecognised, missing reader, writer, missing writer, loader (none: loadDirectory
// throws the header's own code), volume streams
constinit const ArchiveFormat kGZipFormat = {ZT_ARCHIVE_GZIP,  gzipReader, ZT_E_GZIP_HEADER,
                                             ZT_E_GZIP_HEADER, gzipWriter, ZT_E_NOT_AVAILABLE};
