#include "archive/archive_format_table.h"

#include "archive/file_format.h"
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
#include "openpgp/pgp_format.h"
#include "zip/zip_format.h"

namespace {

constexpr u32 kTableSize = 256;

// The live table, indexed by type; rows of unknown types have type 0 and no codes.
struct Table {
    ArchiveFormat rows[kTableSize];
    bool known[kTableSize] = {};
    // The types in the order of the list below, which is the order detection asks their rows.
    u32 order[kTableSize] = {};
    u32 count = 0;

    Table() {
        // One line per archive type. A format that is built gives its row from its own folder;
        // until then the line says what opening and creating the type throw. Detection asks the
        // rows of one kind of evidence in this order: the first sure bid wins, so a row whose
        // mark another format's data can hold stands after that format (the disk images last,
        // their marks lie far into the data).
        const ArchiveFormat formats[] = {
            kArjFormat,
            kGZipFormat,
            kCompressFormat,
            kBZip2Format,
            kRarFormat,
            kSevenZipFormat,
            kLhaFormat,
            // The cabinet is detected only: no reader, no writer; read shared.
            {
                .type = ZT_ARCHIVE_CABINET,
                .unrecognised = ZT_E_UNKNOWN_ARCHIVE,
                .missingReader = ZT_E_UNKNOWN_ARCHIVE,
                .missingWriter = ZT_E_BAD_ARGUMENT,
                .alwaysShared = true,
                .extensions = FileFormat::kCabinetExtensions,
                .recognise = FileFormat::recogniseCabinet,
                .evidence = FormatEvidence::kSignature,
            },
            kTarV7Format,
            kTarUstarFormat,
            kTarGnuFormat,
            kTarPaxFormat,
            kZipFormat,
            kZipLocalFormat,
            kUuFormat,
            kXxFormat,
            kBinHexFormat,
            {
                .type = ZT_ARCHIVE_NO_READER,
                .unrecognised = ZT_E_NO_OBJECT,
                .missingReader = ZT_E_NO_OBJECT,
                .missingWriter = ZT_E_BAD_ARGUMENT,
            },
            kOpenPGPFormat,
            kHfsFormat,
            kIso9660Format,
            kUdfFormat,
        };
        for (const ArchiveFormat& row : formats) {
            rows[row.type] = row;
            known[row.type] = true;
            order[count++] = row.type;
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

const ArchiveFormat* ArchiveFormatTable::at(u32 index) noexcept {
    if (index >= table().count) return nullptr;
    return &table().rows[table().order[index]];
}
