// ArchiveFormat: one row of the format table, what the factory functions need of a format to open,
// create and find the files of an archive of its type. A format exports its rows from its own
// folder (zip/zip_format.h: kZipFormat, kZipLocalFormat) and archive/archive_format_table lists
// them; the factory functions (archive/archive_factory.h) do the rest: streams, detection, the
// GZip and BZip2 outer layers and the nested writer of compound types.
//
// A row without a maker stands for a format that is not built yet: opening such a type throws the
// row's `missingReader` code and creating it the row's `missingWriter` code.
//
// A row also says how its data is recognised: the file-name extensions it owns and a recogniser
// that bids on the data (engine/format_probe.h). Type detection (archive/file_format.h) walks the
// rows in the table's order, a kind of evidence at a time.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_archive_options.h"
#include "api/zt_archive_type.h"
#include "api/zt_session.h"
#include "engine/create_archive.h"
#include "engine/extract_archive.h"
#include "engine/format_probe.h"

// A new reader of `type`, not yet initialised (allocation failure: 101; null is allowed and
// becomes 102).
using ArchiveReaderMaker = ZtPtr<ExtractArchive> (*)(ZtSession* session, ZT_ARCHIVE_TYPE type);
// A new writer of `type`, not yet initialised; `flags` are the create flags (0x100 asks for the
// multi-threaded ZIP writer).
using ArchiveWriterMaker = ZtPtr<CreateArchive> (*)(ZT_ARCHIVE_TYPE type, u32 flags);
// Loads the directory of a reader the row's maker made; false when the data is not of the format
// (the factories then throw the row's `unrecognised` code). Rows without one call loadDirectory,
// which throws by itself.
using ArchiveDirectoryLoader = bool (*)(ExtractArchive* reader, ZtArchiveContext* context);
// The stream over the parts of a split, spanned or multi-volume archive whose file (or last
// file) is `name`, read (`create` false) or written; `context`, `stat` and `options` may be null
// and are the factory caller's. Null when the archive is one plain file, which the factory then
// opens or creates itself; a set that is asked for but cannot be made throws (never a plain file
// in its place).
using ArchiveVolumeStreamMaker = ZtPtr<ZtStream> (*)(ZtArchiveContext* context, bool create,
                                                     const wchar_t* name, const ZtStat* stat,
                                                     ZtArchiveOptions* options);

// A file-name extension (lower case, without its dot) and the type it names: mostly the row's own,
// but a compound type for names such as "tgz".
struct FormatExtension {
    const wchar_t* extension = nullptr;
    ZT_ARCHIVE_TYPE type = ZT_ARCHIVE_DETECT;
};

// How sure the row is that the probed data is of its format: FormatProbe::kNoBid when it is not,
// FormatProbe::kSureBid to end the walk at once, a bid in between to be weighed against the other
// rows of the same evidence (the highest wins, the earlier row on a tie). The type answered is the
// row's own unless the recogniser names another with FormatProbe::answer.
using ArchiveRecogniser = u32 (*)(FormatProbe& probe);

// The kind of mark a recogniser looks for, which decides when it is asked: first the kind of the
// row the file's extension names, then signatures, directories and text in that order.
enum class FormatEvidence : u8 {
    kNone,
    // A mark at a fixed place of the data (magic numbers, a header checksum, a volume descriptor).
    kSignature,
    // A structure found anywhere in the data (an end record, headers inside the first bytes).
    kDirectory,
    // Marks on the first text lines.
    kText,
    // Asked only when the file's extension names the row: the mark alone is too weak.
    kNamedOnly,
};

struct ArchiveFormat {
    u32 type = 0;
    ArchiveReaderMaker reader = nullptr;
    // What opening throws when the data is not of the format (1009 unless the format has its own
    // code): the loader's false, or the reader's own loadDirectory.
    u32 unrecognised = 0;
    // Thrown when opening the type while `reader` is null.
    u32 missingReader = 0;
    ArchiveWriterMaker writer = nullptr;
    // Thrown when creating the type while `writer` is null: 103 for a format whose writer is not
    // built yet, 104 for a format that has none.
    u32 missingWriter = 0;
    ArchiveDirectoryLoader load = nullptr;
    // Null: every archive of the type is one plain file.
    ArchiveVolumeStreamMaker volumes = nullptr;
    // The plain file is read shared even when the options ask for no sharing.
    bool alwaysShared = false;
    // The extensions the row owns, ending with an entry without extension; null: none.
    const FormatExtension* extensions = nullptr;
    ArchiveRecogniser recognise = nullptr;
    FormatEvidence evidence = FormatEvidence::kNone;
};
