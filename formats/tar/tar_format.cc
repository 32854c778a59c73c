#include "formats/tar/tar_format.h"

#include "formats/tar/tar_create_archive.h"
#include "formats/tar/tar_extract_archive.h"

namespace {

ZtPtr<ExtractArchive> tarReader(ZtSession*, ZT_ARCHIVE_TYPE) { return TarExtractArchive::create(); }

bool tarLoad(ExtractArchive* reader, ZtArchiveContext* context) {
    reader->loadDirectory(context);
    // Nothing read and a header that failed: the data is no tar at all.
    return reader->getLoadResult() == 0 || reader->itemCount(ZT_QUERY_ALL, false) != 0;
}

ZtPtr<CreateArchive> tarWriter(ZT_ARCHIVE_TYPE type, u32) { return TarCreateArchive::create(type); }

}  // namespace

// type, reader, unrecognised, missing reader, writer, missing writer, loader
constinit const ArchiveFormat kTarV7Format = {
    ZT_ARCHIVE_TAR_V7, tarReader,          ZT_E_TAR_HEADER, ZT_E_TAR_HEADER,
    tarWriter,         ZT_E_NOT_AVAILABLE, tarLoad};
constinit const ArchiveFormat kTarUstarFormat = {
    ZT_ARCHIVE_TAR_USTAR, tarReader, ZT_E_TAR_HEADER, ZT_E_TAR_HEADER, tarWriter,
    ZT_E_NOT_AVAILABLE,   tarLoad};
constinit const ArchiveFormat kTarGnuFormat = {
    ZT_ARCHIVE_TAR_GNU, tarReader,          ZT_E_TAR_HEADER, ZT_E_TAR_HEADER,
    tarWriter,          ZT_E_NOT_AVAILABLE, tarLoad};
constinit const ArchiveFormat kTarPaxFormat = {
    ZT_ARCHIVE_TAR_PAX, tarReader,          ZT_E_TAR_HEADER, ZT_E_TAR_HEADER,
    tarWriter,          ZT_E_NOT_AVAILABLE, tarLoad};
