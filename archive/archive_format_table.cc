#include "archive/archive_format_table.h"

#include "formats/arj/arj_format.h"
#include "formats/binhex/binhex_format.h"
#include "formats/bzip2/bzip2_format.h"
#include "formats/compress/compress_format.h"
#include "formats/gzip/gzip_format.h"
#include "formats/lha/lha_format.h"
#include "formats/rar/rar_format.h"
#include "formats/sevenzip/seven_zip_format.h"
#include "formats/tar/tar_format.h"
#include "formats/uu/uu_format.h"
#include "zip/zip_format.h"

namespace {

constexpr u32 kTableSize = 256;

// The live table, indexed by type; rows of unknown types have type 0 and no codes.
struct Table {
    ArchiveFormat rows[kTableSize];
    bool known[kTableSize] = {};

    Table() {
        // One line per archive type. A format that is built gives its row from its own folder;
        // until then the line says what opening and creating the type throw. The cabinet and RAR
        // files are read shared whatever the options ask.
        const ArchiveFormat formats[] = {
            // type, reader, unrecognised, missing reader, writer, missing writer, loader,
            // volume streams, always shared
            kZipFormat,
            kBZip2Format,
            // The cabinet is detected only: no reader, no writer.
            {ZT_ARCHIVE_CABINET, nullptr, ZT_E_UNKNOWN_ARCHIVE, ZT_E_UNKNOWN_ARCHIVE, nullptr,
             ZT_E_BAD_ARGUMENT, nullptr, nullptr, true},
            kGZipFormat,
            kTarV7Format,
            kTarUstarFormat,
            kTarGnuFormat,
            kTarPaxFormat,
            kRarFormat,
            kLhaFormat,
            kArjFormat,
            kUuFormat,
            kXxFormat,
            {ZT_ARCHIVE_NO_READER, nullptr, ZT_E_NO_OBJECT, ZT_E_NO_OBJECT, nullptr,
             ZT_E_BAD_ARGUMENT},
            kBinHexFormat,
            kZipLocalFormat,
            kCompressFormat,
            kSevenZipFormat,
            kHfsFormat,
            kIso9660Format,
            kUdfFormat,
            {ZT_ARCHIVE_OPENPGP, nullptr, ZT_E_WRONG_STREAM, ZT_E_WRONG_STREAM, nullptr,
             ZT_E_NOT_AVAILABLE},
        };
        for (const ArchiveFormat& row : formats) {
            rows[row.type] = row;
            known[row.type] = true;
        }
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

ArchiveFormat ArchiveFormatTable::replace(const ArchiveFormat& row) {
    if (row.type >= kTableSize || !table().known[row.type]) throw ZtException(ZT_E_BAD_ARGUMENT);
    ArchiveFormat old = table().rows[row.type];
    table().rows[row.type] = row;
    return old;
}
