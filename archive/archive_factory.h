// The building blocks of the factory functions (api/zt_archive_factory.h) that work on the
// engine's own classes: one initialised reader or writer of a simple type over a given stream, and
// the stream an archive file of a type is read from or written to. The update archive's save uses
// them beside the public functions.
#pragma once

#include "api/zt_archive_factory.h"
#include "engine/create_archive.h"
#include "engine/extract_archive.h"

// The writer of one simple type (below 256) over `stream`, initialised with `flags` as its archive
// flags and, when `stat` is given, that status record. A null stream, a session that is not the
// engine's, or a type without a writer: 104; a writer not built: 103. A failing initialisation
// aborts the writer and passes the exception on unchanged.
ZtPtr<CreateArchive> newCreateArchive(ZtSession* session, ZtArchiveContext* context,
                                      ZtStream* stream, ZT_ARCHIVE_TYPE type, const ZtStat* stat,
                                      ZtArchiveOptions* options, u32 flags);

// ztCreateArchiveFileEx over a file the caller has created already (the temporary file a save
// writes beside the file it replaces): the writer of `type` (a compound type included, its inner
// item named after `stat`'s name) writes into `file`, wrapped in the disk front end. `file` must be
// a plain file; a failure leaves it to the caller. Null file or a session that is not the engine's:
// 104.
ZtPtr<ZtCreateArchiveFile> newCreateArchiveFile(ZtSession* session, ZtArchiveContext* context,
                                                ZtStream* file, ZT_ARCHIVE_TYPE type,
                                                const ZtStat* stat, ZtArchiveOptions* options,
                                                u32 flags);

// The reader of one type over `stream`, initialised and, unless it reads as a stream (archive
// flag 0x08), with its directory loaded. A null stream or a session that is not the engine's:
// 104; a type without a reader: 1001 (102 for type 13); a reader that is not built: the code of
// its row in the format table; what the reader throws passes through.
ZtPtr<ExtractArchive> newExtractArchive(ZtSession* session, ZtArchiveContext* context,
                                        ZtStream* stream, ZT_ARCHIVE_TYPE type,
                                        ZtArchiveOptions* options);

// The stream an archive file of `type` named `name` is read from (`create` false) or written to:
// what the volume-stream maker of the type's row answers (the ZIP rows: the set's stream when the
// context has a split listener), otherwise one plain file, read shared unless the options ask for
// no sharing (the cabinet and RAR rows always share). Opening failures throw the file stream's
// ZtFileException; what the maker throws passes through.
ZtPtr<ZtStream> newStream(ZtArchiveContext* context, ZT_ARCHIVE_TYPE type, bool create,
                          const wchar_t* name, const ZtStat* stat, ZtArchiveOptions* options);
