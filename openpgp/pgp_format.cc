#include "openpgp/pgp_format.h"

#include "openpgp/pgp_create_archive.h"
#include "openpgp/pgp_extract_archive.h"

namespace {

ZtPtr<ExtractArchive> pgpReader(ZtSession*, ZT_ARCHIVE_TYPE) {
    return ZtPtr<ExtractArchive>(PGPExtractArchive::create());
}

}  // namespace

// type, reader, unrecognised, missing reader, writer, missing writer
constinit const ArchiveFormat kOpenPGPFormat = {ZT_ARCHIVE_OPENPGP,     pgpReader,
                                                ZT_E_WRONG_STREAM,      ZT_E_WRONG_STREAM,
                                                ztMakePGPCreateArchive, ZT_E_NOT_AVAILABLE};
