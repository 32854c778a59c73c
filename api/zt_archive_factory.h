// The engine's entry points for getting a reader or writer of an archive: they pick the format from
// a ZT_ARCHIVE_TYPE (detecting it when the caller passes 255), open the file stream for it (one
// plain file, or the multi-segment stream of a split or spanned set), build the format's reader or
// writer, unwrap a GZip or BZip2 outer layer or pair the writers of a compound type (tar inside
// GZip, BZip2 or OpenPGP), and wrap the result in the disk front ends. The ztDetectArchiveFile
// family tells the type of a file or stream without opening it as an archive.
//
// Every object returned holds one reference for the caller. Failures: 104 for a null session,
// stream or name where one is needed, a session that is not the engine's, or a type without a
// writer; 1001 for a type without a reader or a name whose type cannot be detected; 1009 for a
// stream whose type cannot be detected; 103 for a format that is not available in this build; the
// format's own code when a reader does not recognise its data; file errors as ZtFileException.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_archive_options.h"
#include "api/zt_archive_type.h"
#include "api/zt_create_archive.h"
#include "api/zt_crypto_provider.h"
#include "api/zt_extract_archive.h"
#include "api/zt_session.h"
#include "core/zt_stat.h"

// Create flags (the last argument of the create functions) become the writer's archive flags
// (ZT_WRITER_* of zt_create_archive.h); the factories pass every bit on. Besides those:
inline constexpr u32 ZT_CREATE_THREADED = 0x100;  // the multi-threaded ZIP writer
// What ztCreateArchiveFileEx adds when the target is a FIFO, a device or a socket: stream mode and
// no reading back of the written archive.
inline constexpr u32 ZT_CREATE_SPECIAL_TARGET = ZT_WRITER_STREAM_MODE | ZT_WRITER_NO_REOPEN;

// Writers. The stream forms write into the caller's stream; a compound type names its inner item
// after the stream's own name (or "data"), with ".tar" added for a tar inside when the name does
// not end so already. The file forms create `name` (or the segments of a split set), give `stat`
// (may be null) to the writer and to the file, and name the inner item of a compound type after
// `stat`'s name (or "data"); they return null when no stream could be made. A type whose writer
// cannot be made is refused before the file is touched.
ZtPtr<ZtCreateArchive> ztCreateArchiveStream(ZtSession* session, ZtArchiveContext* context,
                                             ZtStream* stream, ZT_ARCHIVE_TYPE type,
                                             ZtArchiveOptions* options);
ZtPtr<ZtCreateArchive> ztCreateArchiveStreamEx(ZtSession* session, ZtArchiveContext* context,
                                               ZtStream* stream, ZT_ARCHIVE_TYPE type,
                                               ZtArchiveOptions* options, u32 flags);
ZtPtr<ZtCreateArchiveFile> ztCreateArchiveFile(ZtSession* session, ZtArchiveContext* context,
                                               const wchar_t* name, ZT_ARCHIVE_TYPE type,
                                               const ZtStat* stat, ZtArchiveOptions* options);
ZtPtr<ZtCreateArchiveFile> ztCreateArchiveFileEx(ZtSession* session, ZtArchiveContext* context,
                                                 const wchar_t* name, ZT_ARCHIVE_TYPE type,
                                                 const ZtStat* stat, ZtArchiveOptions* options,
                                                 u32 flags);

// Readers, with their directory loaded (unless the reader reads as a stream). The stream form
// reads from the stream's position, or detects the type from its content (255; the archive then
// starts at 0); it gives null when a GZip outer layer's header is bad. The file form detects by
// name and content (255), opens the file or the set's segments and wraps the reader for
// extraction to disk; it gives null when no stream or reader could be made, among them compound
// types other than tar inside GZip or BZip2.
ZtPtr<ZtExtractArchive> ztOpenArchiveStream(ZtSession* session, ZtArchiveContext* context,
                                            ZtStream* stream, ZT_ARCHIVE_TYPE type,
                                            ZtArchiveOptions* options);
ZtPtr<ZtExtractArchiveFile> ztOpenArchiveFile(ZtSession* session, ZtArchiveContext* context,
                                              const wchar_t* name, ZT_ARCHIVE_TYPE type,
                                              ZtArchiveOptions* options);

// Detection: the type of the file `name` and/or the data of `stream` (255 when neither is given or
// nothing fits). The session is not used. With `formatFlags` a ZIP archive's end record is read
// for the version needed to extract (low 16 bits), 0x10000 for a version above 6.4, 0x20000 for a
// split or spanned set and 0x40000 for an encrypted central directory, whose algorithm, key length
// and flags go to the other outputs; any output may be null. Never throws.
ZT_ARCHIVE_TYPE ztDetectArchiveFile(ZtSession* session, const wchar_t* name, ZtStream* stream);
ZT_ARCHIVE_TYPE ztDetectArchiveFileEx(ZtSession* session, const wchar_t* name, ZtStream* stream,
                                      u32* formatFlags);
ZT_ARCHIVE_TYPE ztDetectArchiveFileEx2(ZtSession* session, const wchar_t* name, ZtStream* stream,
                                       u32* formatFlags, ZT_ENCRYPT_METHOD* method, u32* keyBits,
                                       u32* encryptFlags);
// By the extension of `name` alone; 255 for null, no extension or one the engine does not know.
ZT_ARCHIVE_TYPE ztDetectArchiveFileExt(const wchar_t* name);
