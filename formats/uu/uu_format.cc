#include "formats/uu/uu_format.h"

#include "formats/uu/uu_decode_archive.h"
#include "formats/uu/uu_encode_archive.h"

namespace {

ZT_ENCODE_TYPE encodingOf(ZT_ARCHIVE_TYPE type) {
    return type == ZT_ARCHIVE_XX ? ZT_ENCODE_XX : ZT_ENCODE_UU;
}

ZtPtr<ExtractArchive> uuReader(ZtSession*, ZT_ARCHIVE_TYPE type) {
    return UUDecodeArchive::create(encodingOf(type));
}

bool uuLoad(ExtractArchive* reader, ZtArchiveContext* context) {
    return static_cast<UUDecodeArchive*>(reader)->loadDirectoryEx(context);
}

ZtPtr<CreateArchive> uuWriter(ZT_ARCHIVE_TYPE type, u32) {
    return UUEncodeArchive::create(encodingOf(type));
}

}  // namespace

// type, reader, unrecognised, missing reader, writer, missing writer, loader
constinit const ArchiveFormat kUuFormat = {
    ZT_ARCHIVE_UU,      uuReader, ZT_E_WRONG_STREAM, ZT_E_WRONG_STREAM, uuWriter,
    ZT_E_NOT_AVAILABLE, uuLoad};
constinit const ArchiveFormat kXxFormat = {
    ZT_ARCHIVE_XX,      uuReader, ZT_E_WRONG_STREAM, ZT_E_WRONG_STREAM, uuWriter,
    ZT_E_NOT_AVAILABLE, uuLoad};
