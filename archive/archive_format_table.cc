#include "archive/archive_format_table.h"

#include "zip/zip_create_archive.h"
#include "zip/zip_create_archive_mt.h"
#include "zip/zip_extract_archive.h"
#include "zip/zip_local_extract_archive.h"
#include "zip/zip_multi_stream.h"

namespace {

constexpr u32 kTableSize = 256;

// ZIP. Create flag 0x100 asks for the writer that several threads may add to at once.
ZtPtr<ExtractArchive> zipReader(ZtSession*, ZT_ARCHIVE_TYPE) { return ZipExtractArchive::create(); }
bool zipLoad(ExtractArchive* reader, ZtArchiveContext* context) {
    return static_cast<ZipExtractArchive*>(reader)->loadDirectoryEx(context, nullptr);
}
ZtPtr<ExtractArchive> zipLocalReader(ZtSession*, ZT_ARCHIVE_TYPE) {
    return ZipLocalExtractArchive::create(0);
}
bool zipLocalLoad(ExtractArchive* reader, ZtArchiveContext* context) {
    return static_cast<ZipLocalExtractArchive*>(reader)->loadLocalDirectory(context);
}
ZtPtr<CreateArchive> zipWriter(ZT_ARCHIVE_TYPE, u32 flags) {
    if (flags & ZipCreateArchive::kFlagMultiThreaded) return ZipCreateArchiveMT::create();
    return ZipCreateArchive::create();
}

// One line per archive type. A format that is built puts its makers into its line; until then the
// line says what opening and creating the type throw. The disk-image readers answer "not
// available": their plug-in is not loaded yet.
constexpr ArchiveFormat kFormats[] = {
    // type, reader, unrecognised, missing reader, writer, missing writer, loader
    {ZT_ARCHIVE_ZIP, zipReader, ZT_E_WRONG_STREAM, ZT_E_NOT_AVAILABLE, zipWriter,
     ZT_E_NOT_AVAILABLE, zipLoad},
    {ZT_ARCHIVE_BZIP2, nullptr, ZT_E_WRONG_STREAM, ZT_E_WRONG_STREAM, nullptr, ZT_E_NOT_AVAILABLE},
    // The cabinet is detected only: no reader, no writer.
    {ZT_ARCHIVE_CABINET, nullptr, ZT_E_UNKNOWN_ARCHIVE, ZT_E_UNKNOWN_ARCHIVE, nullptr,
     ZT_E_BAD_ARGUMENT},
    {ZT_ARCHIVE_GZIP, nullptr, ZT_E_GZIP_HEADER, ZT_E_GZIP_HEADER, nullptr, ZT_E_NOT_AVAILABLE},
    {ZT_ARCHIVE_TAR_V7, nullptr, ZT_E_TAR_HEADER, ZT_E_TAR_HEADER, nullptr, ZT_E_NOT_AVAILABLE},
    {ZT_ARCHIVE_TAR_USTAR, nullptr, ZT_E_TAR_HEADER, ZT_E_TAR_HEADER, nullptr, ZT_E_NOT_AVAILABLE},
    {ZT_ARCHIVE_TAR_GNU, nullptr, ZT_E_TAR_HEADER, ZT_E_TAR_HEADER, nullptr, ZT_E_NOT_AVAILABLE},
    {ZT_ARCHIVE_TAR_PAX, nullptr, ZT_E_TAR_HEADER, ZT_E_TAR_HEADER, nullptr, ZT_E_NOT_AVAILABLE},
    {ZT_ARCHIVE_RAR, nullptr, ZT_E_RAR_ARCHIVE, ZT_E_RAR_ARCHIVE, nullptr, ZT_E_BAD_ARGUMENT},
    {ZT_ARCHIVE_LHA, nullptr, ZT_E_LHA_ARCHIVE, ZT_E_LHA_ARCHIVE, nullptr, ZT_E_BAD_ARGUMENT},
    {ZT_ARCHIVE_ARJ, nullptr, ZT_E_ARJ_ARCHIVE, ZT_E_ARJ_ARCHIVE, nullptr, ZT_E_BAD_ARGUMENT},
    {ZT_ARCHIVE_UU, nullptr, ZT_E_WRONG_STREAM, ZT_E_WRONG_STREAM, nullptr, ZT_E_NOT_AVAILABLE},
    {ZT_ARCHIVE_XX, nullptr, ZT_E_WRONG_STREAM, ZT_E_WRONG_STREAM, nullptr, ZT_E_NOT_AVAILABLE},
    // A type without a reader of its own.
    {ZT_ARCHIVE_NO_READER, nullptr, ZT_E_NO_OBJECT, ZT_E_NO_OBJECT, nullptr, ZT_E_BAD_ARGUMENT},
    {ZT_ARCHIVE_BINHEX, nullptr, ZT_E_BINHEX_ARCHIVE, ZT_E_BINHEX_ARCHIVE, nullptr,
     ZT_E_BAD_ARGUMENT},
    {ZT_ARCHIVE_ZIP_LOCAL, zipLocalReader, ZT_E_WRONG_STREAM, ZT_E_NOT_AVAILABLE, nullptr,
     ZT_E_BAD_ARGUMENT, zipLocalLoad},
    {ZT_ARCHIVE_UNIX_COMPRESS, nullptr, ZT_E_WRONG_STREAM, ZT_E_WRONG_STREAM, nullptr,
     ZT_E_BAD_ARGUMENT},
    {ZT_ARCHIVE_7Z, nullptr, ZT_E_WRONG_STREAM, ZT_E_NOT_AVAILABLE, nullptr, ZT_E_BAD_ARGUMENT},
    {ZT_ARCHIVE_HFS, nullptr, ZT_E_WRONG_STREAM, ZT_E_NOT_AVAILABLE, nullptr, ZT_E_BAD_ARGUMENT},
    {ZT_ARCHIVE_ISO9660, nullptr, ZT_E_WRONG_STREAM, ZT_E_NOT_AVAILABLE, nullptr,
     ZT_E_BAD_ARGUMENT},
    {ZT_ARCHIVE_UDF, nullptr, ZT_E_WRONG_STREAM, ZT_E_NOT_AVAILABLE, nullptr, ZT_E_BAD_ARGUMENT},
    {ZT_ARCHIVE_OPENPGP, nullptr, ZT_E_WRONG_STREAM, ZT_E_WRONG_STREAM, nullptr,
     ZT_E_NOT_AVAILABLE},
};

// The live table, indexed by type; rows of unknown types have type 0 and no codes. Filled once
// from kFormats before main.
struct Table {
    ArchiveFormat rows[kTableSize];
    bool known[kTableSize] = {};
    ArchiveStreamMakers streams;

    Table() {
        for (const ArchiveFormat& row : kFormats) {
            rows[row.type] = row;
            known[row.type] = true;
        }
        streams.zip = ZipMultiStream::make;
    }
};

Table& table() {
    static Table instance;
    return instance;
}

}  // namespace

const ArchiveFormat* ArchiveFormatTable::find(u32 type) noexcept {
    if (type >= kTableSize || !table().known[type]) return nullptr;
    return &table().rows[type];
}

const ArchiveStreamMakers& ArchiveFormatTable::streamMakers() noexcept { return table().streams; }

ArchiveFormat ArchiveFormatTable::replace(const ArchiveFormat& row) {
    if (row.type >= kTableSize || !table().known[row.type]) throw ZtException(ZT_E_BAD_ARGUMENT);
    ArchiveFormat old = table().rows[row.type];
    table().rows[row.type] = row;
    return old;
}

ArchiveStreamMakers ArchiveFormatTable::replaceStreamMakers(
    const ArchiveStreamMakers& makers) noexcept {
    ArchiveStreamMakers old = table().streams;
    table().streams = makers;
    return old;
}
