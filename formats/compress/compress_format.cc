#include "formats/compress/compress_format.h"

#include "formats/compress/compress_lzw_extract_archive.h"

namespace {

ZtPtr<ExtractArchive> compressReader(ZtSession*, ZT_ARCHIVE_TYPE) {
    return CompressLZWExtractArchive::create();
}

}  // namespace

// type, reader, unrecognised, missing reader, writer, missing writer
constinit const ArchiveFormat kCompressFormat = {
    ZT_ARCHIVE_UNIX_COMPRESS, compressReader, ZT_E_WRONG_STREAM,
    ZT_E_WRONG_STREAM,        nullptr,        ZT_E_BAD_ARGUMENT};
