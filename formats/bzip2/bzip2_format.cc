#include "formats/bzip2/bzip2_format.h"

#include "formats/bzip2/bzip2_create_archive.h"
#include "formats/bzip2/bzip2_extract_archive.h"

namespace {

ZtPtr<ExtractArchive> bzip2Reader(ZtSession*, ZT_ARCHIVE_TYPE) {
    return BZip2ExtractArchive::create();
}

bool bzip2Load(ExtractArchive* reader, ZtArchiveContext* context) {
    return static_cast<BZip2ExtractArchive*>(reader)->loadDirectoryEx(context);
}

ZtPtr<CreateArchive> bzip2Writer(ZT_ARCHIVE_TYPE, u32) { return BZip2CreateArchive::create(); }

}  // namespace

// type, reader, unrecognised, missing reader, writer, missing writer, loader
constinit const ArchiveFormat kBZip2Format = {ZT_ARCHIVE_BZIP2,  bzip2Reader, ZT_E_WRONG_STREAM,
                                              ZT_E_WRONG_STREAM, bzip2Writer, ZT_E_NOT_AVAILABLE,
                                              bzip2Load};
