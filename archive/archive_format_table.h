// ArchiveFormatTable: the one table from which the factory functions make the reader and the
// writer of an archive type, and the makers of the multi-segment and multi-volume streams some
// formats read and write through. A format joins the engine by filling its row here (its makers
// and nothing else); the factory functions (archive_factory.h) do the rest: streams, detection,
// the GZip and BZip2 outer layers and the nested writer of compound types.
//
// A row without a maker stands for a format that is not built yet: opening such a type throws the
// row's `missingReader` code and creating it the row's `missingWriter` code. Types the table does
// not hold have no reader (1001) and no writer (104).
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_archive_options.h"
#include "api/zt_archive_type.h"
#include "api/zt_listeners.h"
#include "api/zt_session.h"
#include "engine/create_archive.h"
#include "engine/extract_archive.h"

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
};

// The streams over the parts of split, spanned and multi-volume archives. Each maker may answer
// null (the factories then use one plain file).
struct ArchiveStreamMakers {
    // The ZIP multi-segment stream (ZipMultiStream::create).
    ZtPtr<ZtStream> (*zip)(ZtArchiveContext* context, const wchar_t* name, const ZtStat* stat,
                           u64 segmentSize, u16 mode, ZtArchiveRootFolder* root,
                           ZtArchiveOptions* options) = nullptr;
    // The LHA and ARJ multi-volume streams (LhaMultiStream::create, ArjMultiStream::create).
    ZtPtr<ZtStream> (*lha)(ZtArchiveContext* context, const wchar_t* name, const ZtStat* stat,
                           u64 segmentSize, u16 mode) = nullptr;
    ZtPtr<ZtStream> (*arj)(ZtArchiveContext* context, const wchar_t* name, const ZtStat* stat,
                           u64 segmentSize, u16 mode) = nullptr;
    // The 7z volume stream over "name.001", "name.002" ... (SevenZipMultiStream).
    ZtPtr<ZtStream> (*sevenZip)(ZtSplitArchiveListener* listener, const wchar_t* name,
                                u16 mode) = nullptr;
};

class ArchiveFormatTable {
public:
    // The row of a simple type (below 256), or null when the engine knows no such format.
    static const ArchiveFormat* find(u32 type) noexcept;
    static const ArchiveStreamMakers& streamMakers() noexcept;

    // For tests only: puts `row` in place of the row of its type (which must be one the table
    // holds, else 104) and returns the row it replaced; likewise for the stream makers. Tests
    // stand in makers of their own for formats that are not built yet and put the old ones back.
    // Not synchronised: never called while factory functions run.
    static ArchiveFormat replace(const ArchiveFormat& row);
    static ArchiveStreamMakers replaceStreamMakers(const ArchiveStreamMakers& makers) noexcept;
};
