/*
 * Turns an archive type and a stream or file name into a working reader or writer, with the format
 * table supplying the factory for each simple type. A compound type packs two simple ones, the
 * outer in the bits above the low byte and the inner in the low byte: creating one nests an inner
 * writer in the single item of an outer writer, and opening one decompresses the outer layer and
 * reads the inner type from the result. The file forms open the stream themselves and then take
 * the same path as the stream forms. Failures are mostly thrown as ZtException, but some open
 * paths return null, so callers must handle both.
 */
#include "archive/archive_factory.h"

#include <cwchar>

#include "archive/archive_format_table.h"
#include "archive/file_format.h"
#include "archive/nested_create_archive.h"
#include "compression/compress_stream.h"
#include "engine/archive_options.h"
#include "engine/create_archive_file.h"
#include "engine/extract_archive_file.h"
#include "formats/gzip/gzip_archive_item.h"
#include "formats/gzip/gzip_member_stream.h"
#include "fs/file_stream.h"
#include "fs/file_system.h"

namespace {

// These are compared with a type already shifted right by 8, so they match the outer half of a
// compound type and not the whole value.
constexpr u32 kOuterGZip = ZT_ARCHIVE_GZIP;
constexpr u32 kOuterBZip2 = ZT_ARCHIVE_BZIP2;
constexpr u32 kOuterOpenPGP = ZT_ARCHIVE_OPENPGP;
// The decompression stream over a GZip or BZip2 outer layer.
constexpr u16 kUnwrapOptions = 2;
constexpr u32 kUnwrapBuffer = 0x8000;

// Accepts only a session that answers for the engine's own class id; a null session or another
// implementation of the interface is refused, which callers report as ZT_E_BAD_ARGUMENT.
bool isEngineSession(ZtSession* session) {
    return session && session->getInterface(ZT_CID_SESSION) != nullptr;
}

// A simple type fits in one byte. 0x0504, for example, would be compound: shifted right by 8 it
// gives the outer type 0x05, and masked with 0xFF the inner type 0x04.
bool isCompound(u32 type) { return type > 0xFF; }

// The code that making a writer of the simple `type` would fail with, or 0 when it can be made.
u32 writerProblem(u32 type) {
    const ArchiveFormat* row = ArchiveFormatTable::find(type);
    if (!row) return ZT_E_BAD_ARGUMENT;
    return row->writer ? 0 : row->missingWriter;
}

// Refuses, before any file is created or truncated, a type whose writers cannot be made: a
// compound type needs both its outer and its inner writer.
void requireWriters(u32 type) {
    // The outer type is looked up first, so when both halves lack a writer the exception carries
    // the outer one's code.
    u32 problem = isCompound(type) ? writerProblem(type >> 8) : writerProblem(type);
    if (!problem && isCompound(type)) problem = writerProblem(type & 0xFF);
    if (problem) throw ZtException(problem);
}

// The attributes of the one item that holds the inner archive of a compound type: a plain file
// 0666 less the process's creation mask (read without changing it).
ZtStat innerItemStat(const ZtString& name) {
    ZtStat stat;
    stat.setUsageMask(0);
    // The Unix mode sits in the upper 16 bits of the attributes. With a mask of 022, 0666 becomes
    // 0644 (0x1A4), stored as 0x01A40000.
    stat.setAttributes((0666u & ~static_cast<u32>(ztCurrentUmask())) << 16);
    stat.setName(name.c_str());
    return stat;
}

// Steps shared by both create forms for a compound type: the outer writer over `stream` (its
// status `outerStat`), its one item named after `archiveName`, and the inner writer writing into
// that item. `outerFlags` and `innerFlags` are the flags each writer gets.
ZtPtr<CreateArchive> createCompound(ZtSession* session, ZtArchiveContext* context, ZtStream* stream,
                                    ZT_ARCHIVE_TYPE type, const ZtStat* outerStat,
                                    const wchar_t* archiveName, ZtArchiveOptions* options,
                                    u32 outerFlags, u32 innerFlags) {
    // The outer writer is made without the context, which is handed over only when its item
    // begins; the inner writer gets it from the start. From here on a failure must abort the outer
    // writer, hence the try block that follows.
    ZtPtr<CreateArchive> outer =
        newCreateArchive(session, nullptr, stream, static_cast<ZT_ARCHIVE_TYPE>(type >> 8),
                         outerStat, options, outerFlags);
    if (!outer) throw ZtException(ZT_E_NO_OBJECT);
    try {
        // The outer writer of a pair reports no item progress of its own.
        outer->setOuterWriter(true);
        // Only the engine's own options class carries an outer comment; for null options or
        // another implementation the lookup is expected to give null, and the outer layer then
        // gets no comment.
        if (ArchiveOptions* own = ztGetInterface<ArchiveOptions>(options, ZT_CID_ARCHIVE_OPTIONS)) {
            outer->setComment(own->getOuterComment());
        }
        ZtStat innerStat = innerItemStat(NestedCreateArchive::innerName(archiveName, type));
        ZtPtr<ZtStream> innerStream;
        // Fills innerStream with the stream that takes the item's data. The inner writer is built
        // over it, so the item has to begin before that writer can exist.
        outer->addItemBegin(context, innerStat, nullptr, innerStream, nullptr);
        ZtPtr<CreateArchive> inner = newCreateArchive(session, context, innerStream.get(),
                                                      static_cast<ZT_ARCHIVE_TYPE>(type & 0xFF),
                                                      &innerStat, options, innerFlags);
        return NestedCreateArchive::create(type, outer.get(), inner.get());
    } catch (...) {
        // No half-made container is left behind: the outer writer removes what it wrote.
        try {
            // A second failure while aborting is swallowed, so that the rethrow below still
            // reports the one that caused the abort.
            outer->abort(context);
        } catch (...) {
        }
        throw;
    }
}

// Opens the inner type of a compound `type` whose outer layer is GZip or BZip2 over `stream`;
// null when a GZip member header is bad. Exactly one outer layer is taken off: the inner type is
// the low byte, which names a simple type.
ZtPtr<ExtractArchive> openUnwrapped(ZtSession* session, ZtArchiveContext* context, ZtStream* stream,
                                    ZT_ARCHIVE_TYPE type, ZtArchiveOptions* options) {
    // Checked here because the header read and the decompressor below use the stream and session
    // before newExtractArchive makes the same test.
    if (!stream || !isEngineSession(session)) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> data;
    if ((type >> 8) == kOuterGZip) {
        ZtPtr<GZipArchiveItem> header = GZipArchiveItem::create();
        // A bad header is reported as null and not as an exception, and both open functions pass
        // that null on to their caller.
        if (header->readHeader(stream, 0, true) != 0) return nullptr;
        // Decoded and checked against the member's trailer at its end.
        data = ZtPtr<ZtStream>(GZipMemberStream::create(stream));
    } else {
        // The BZip2 decoder checks the stream's CRC when it reaches its end.
        data = ztCreateCompressStreamEx(session, stream, false, ZT_COMPRESS_BZIP2, 0,
                                        kUnwrapOptions, kUnwrapBuffer);
    }
    // The reader works on the decompressed data and not on the caller's stream. Masking with 0xFF
    // drops the outer type, so the format table is asked for the inner format alone.
    return newExtractArchive(session, context, data.get(),
                             static_cast<ZT_ARCHIVE_TYPE>(type & 0xFF), options);
}

// After a failure no writer took over: the file just created goes again (a writer that failed
// has removed its output already). A FIFO, device or socket is never removed.
void discardNewFile(ZtStream* stream) noexcept {
    // Runs inside a catch handler whose exception is about to be rethrown. Since the function is
    // noexcept, anything escaping from it would end the process, so every failure of the cleanup
    // is dropped.
    try {
        // Only a stream that answers as a FileStream has a path to remove; any other kind, such as
        // a volume stream that does not answer to this id, is left alone.
        ZtObject* answer = stream->getInterface(ZT_CID_FILE_STREAM);
        if (!answer || !g_pFileSystem) return;
        FileStream* file = static_cast<FileStream*>(static_cast<ZtStream*>(answer));
        // The path is taken before the stream is closed, and the file is closed before it is
        // looked up and deleted.
        ZtString path = file->getPath();
        file->close();
        ZtStat status;
        if (path.isEmpty() || !g_pFileSystem->getFileStat(status, path.c_str(), nullptr)) return;
        // The file type is read from the mode in the upper 16 bits, and only a regular file is
        // deleted. This matters because the user may have named an existing device or FIFO as the
        // target.
        if (((status.getAttributes() >> 16) & S_IFMT) == S_IFREG) {
            g_pFileSystem->deleteFile(path.c_str());
        }
    } catch (...) {
    }
}

// Tells whether openUnwrapped can take the outer layer off. An OpenPGP outer layer gives false,
// because the OpenPGP reader deals with the message and its contents itself.
bool hasOuterLayer(u32 type) {
    const u32 outer = type >> 8;
    return outer == kOuterGZip || outer == kOuterBZip2;
}

}  // namespace

// Makes the writer of one simple type; a compound type has to be split by the caller first. An
// unknown type gives ZT_E_BAD_ARGUMENT, while a known type without a writer gives the code its
// table row holds.
ZtPtr<CreateArchive> newCreateArchive(ZtSession* session, ZtArchiveContext* context,
                                      ZtStream* stream, ZT_ARCHIVE_TYPE type, const ZtStat* stat,
                                      ZtArchiveOptions* options, u32 flags) {
    if (!stream || !isEngineSession(session)) throw ZtException(ZT_E_BAD_ARGUMENT);
    const ArchiveFormat* row = ArchiveFormatTable::find(type);
    if (!row) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!row->writer) throw ZtException(row->missingWriter);
    ZtPtr<CreateArchive> writer = row->writer(type, flags);
    if (!writer) throw ZtException(ZT_E_NO_OBJECT);
    try {
        writer->initialize(session, context, stream, options, flags);
    } catch (...) {
        // The writer may have begun output before initialize failed, so it is told to abort; a
        // failure of the abort itself must not replace the first exception.
        try {
            writer->abort(context);
        } catch (...) {
        }
        throw;
    }
    if (stat) writer->setStat(*stat);
    return writer;
}

// Prepares a reader in a fixed order: options first, then the stream, then the directory. The
// reader comes back ready to list items, unless its format is sequential.
ZtPtr<ExtractArchive> newExtractArchive(ZtSession* session, ZtArchiveContext* context,
                                        ZtStream* stream, ZT_ARCHIVE_TYPE type,
                                        ZtArchiveOptions* options) {
    if (!stream || !isEngineSession(session)) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The OpenPGP reader reads a tar inside a message itself.
    const ArchiveFormat* row = ArchiveFormatTable::find(
        type == ZT_ARCHIVE_TAR_IN_OPENPGP ? ZT_ARCHIVE_OPENPGP : static_cast<u32>(type));
    if (!row) throw ZtException(ZT_E_UNKNOWN_ARCHIVE);
    if (!row->reader) throw ZtException(row->missingReader);
    ZtPtr<ExtractArchive> reader = row->reader(session, type);
    if (!reader) throw ZtException(ZT_E_NO_OBJECT);
    reader->initialize(session, options, nullptr, nullptr, nullptr);
    if (!reader->initializeStream(stream)) throw ZtException(ZT_E_NO_STREAM);
    // A sequential reader is returned before any directory is loaded, since its items are met only
    // as the stream is read.
    if (reader->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL) return reader;
    // A row without its own load function uses the reader's loadDirectory, which reports failure
    // by throwing. A row's load function answers false when the data is not its format, and that
    // becomes the row's own error code.
    if (!row->load) {
        reader->loadDirectory(context);
    } else if (!row->load(reader.get(), context)) {
        throw ZtException(row->unrecognised);
    }
    return reader;
}

// Opens or creates the file under an archive. The format's volume handler is asked first; when
// there is none, or it returns null, a single plain file is used.
ZtPtr<ZtStream> newStream(ZtArchiveContext* context, ZT_ARCHIVE_TYPE type, bool create,
                          const wchar_t* name, const ZtStat* stat, ZtArchiveOptions* options) {
    if (!name) throw ZtException(ZT_E_BAD_ARGUMENT);
    const ArchiveFormat* row = ArchiveFormatTable::find(type);
    if (row && row->volumes) {
        if (ZtPtr<ZtStream> volumes = row->volumes(context, create, name, stat, options))
            return volumes;
    }
    if (create) {
        // ZT_CREATE_ALWAYS empties a file that already exists, which is why callers check that the
        // writers can be made before they come here.
        return FileStream::create(name, ZT_ACCESS_READ_WRITE, 0, ZT_CREATE_ALWAYS, nullptr, stat,
                                  0);
    }
    u32 optionFlags = options ? options->getFlags() : 1;
    // Formats marked alwaysShared override the caller's wish for exclusive access; only the flag's
    // local copy changes, not the options object.
    if (row && row->alwaysShared) optionFlags &= ~ZT_AOPT_NO_SHARING;
    const u32 share = (optionFlags & ZT_AOPT_NO_SHARING) ? 0 : 1;
    return FileStream::create(name, ZT_ACCESS_READ, share, ZT_OPEN_EXISTING, nullptr, nullptr, 0);
}

ZtPtr<ZtCreateArchive> ztCreateArchiveStream(ZtSession* session, ZtArchiveContext* context,
                                             ZtStream* stream, ZT_ARCHIVE_TYPE type,
                                             ZtArchiveOptions* options) {
    return ztCreateArchiveStreamEx(session, context, stream, type, options, 0);
}

// Writes over a stream the caller supplies. A simple type passes its flags on whole and gets no
// attributes; a compound type takes its outer attributes from the stream itself.
ZtPtr<ZtCreateArchive> ztCreateArchiveStreamEx(ZtSession* session, ZtArchiveContext* context,
                                               ZtStream* stream, ZT_ARCHIVE_TYPE type,
                                               ZtArchiveOptions* options, u32 flags) {
    if (!isCompound(type)) {
        return newCreateArchive(session, context, stream, type, nullptr, options, flags);
    }
    if (!stream || !isEngineSession(session)) throw ZtException(ZT_E_BAD_ARGUMENT);
    requireWriters(type);
    ZtStat outerStat;
    // The mask is cleared before the stream fills the attributes in, so that USE_NAME below is set
    // only if the stream really gave a name. Without a name, innerName receives null.
    outerStat.setUsageMask(0);
    stream->getStat(&outerStat);
    const bool named =
        (outerStat.getUsageMask() & ZtStat::USE_NAME) && !outerStat.getName().isEmpty();
    // Only stream mode passes to the writers of a pair over a caller's stream.
    const u32 pairFlags = flags & ZT_WRITER_STREAM_MODE;
    return createCompound(session, context, stream, type, &outerStat,
                          named ? outerStat.getName().c_str() : nullptr, options, pairFlags,
                          pairFlags);
}

ZtPtr<ZtCreateArchiveFile> ztCreateArchiveFile(ZtSession* session, ZtArchiveContext* context,
                                               const wchar_t* name, ZT_ARCHIVE_TYPE type,
                                               const ZtStat* stat, ZtArchiveOptions* options) {
    return ztCreateArchiveFileEx(session, context, name, type, stat, options, 0);
}

ZtPtr<ZtCreateArchiveFile> ztCreateArchiveFileEx(ZtSession* session, ZtArchiveContext* context,
                                                 const wchar_t* name, ZT_ARCHIVE_TYPE type,
                                                 const ZtStat* stat, ZtArchiveOptions* options,
                                                 u32 flags) {
    if (!name || !isEngineSession(session)) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Must come before newStream: a type that cannot be written would otherwise cost the user the
    // existing file of that name.
    requireWriters(type);
    const u32 outer = type >> 8;
    // The file on disk is in the outer format, so its volume handling and row are looked up by the
    // outer type. For a simple type the shifted value is 0, matches none of the three, and the
    // type itself is used.
    const u32 streamType =
        (outer == kOuterBZip2 || outer == kOuterOpenPGP || outer == kOuterGZip) ? outer : type;
    ZtPtr<ZtStream> stream =
        newStream(context, static_cast<ZT_ARCHIVE_TYPE>(streamType), true, name, stat, options);
    if (!stream) return nullptr;
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    // A FIFO, device or socket is written once, front to back, and cannot be read back.
    ZtStat target;
    // The lookup follows the creation, so it sees the target as it now is, whether it was there
    // before or has just been made.
    if (g_pFileSystem->getFileStat(target, name, nullptr)) {
        // 0xF000 masks the file type out of the Unix mode: 0x1000 is a FIFO, 0x2000 a character
        // device, 0x6000 a block device and 0xC000 a socket. A regular file, 0x8000, leaves the
        // flags as they were. In a compound type both writers receive the added flag.
        const u32 kind = (target.getAttributes() >> 16) & 0xF000;
        if (kind == 0x1000 || kind == 0x2000 || kind == 0x6000 || kind == 0xC000) {
            flags |= ZT_CREATE_SPECIAL_TARGET;
        }
    }
    ZtPtr<CreateArchive> writer;
    try {
        if (!isCompound(type)) {
            writer = newCreateArchive(session, context, stream.get(), type, stat, options, flags);
        } else {
            const bool named = stat && (stat->getUsageMask() & ZtStat::USE_NAME);
            writer =
                createCompound(session, context, stream.get(), type, stat,
                               named ? stat->getName().c_str() : nullptr, options, flags, flags);
        }
    } catch (...) {
        // Reached only when no writer could be made, so the file holds no finished archive.
        discardNewFile(stream.get());
        throw;
    }
    return ZtPtr<ZtCreateArchiveFile>(CreateArchiveFile::create(writer.get()));
}

// The same as ztCreateArchiveFileEx from the point where the file is open. The caller supplies and
// keeps charge of the file: this form does not look for a special target, and does not delete the
// file when making the writer fails.
ZtPtr<ZtCreateArchiveFile> newCreateArchiveFile(ZtSession* session, ZtArchiveContext* context,
                                                ZtStream* file, ZT_ARCHIVE_TYPE type,
                                                const ZtStat* stat, ZtArchiveOptions* options,
                                                u32 flags) {
    if (!file || !isEngineSession(session)) throw ZtException(ZT_E_BAD_ARGUMENT);
    requireWriters(type);
    ZtPtr<CreateArchive> writer;
    if (!isCompound(type)) {
        writer = newCreateArchive(session, context, file, type, stat, options, flags);
    } else {
        const bool named = stat && (stat->getUsageMask() & ZtStat::USE_NAME);
        writer = createCompound(session, context, file, type, stat,
                                named ? stat->getName().c_str() : nullptr, options, flags, flags);
    }
    return ZtPtr<ZtCreateArchiveFile>(CreateArchiveFile::create(writer.get()));
}

ZtPtr<ZtExtractArchive> ztOpenArchiveStream(ZtSession* session, ZtArchiveContext* context,
                                            ZtStream* stream, ZT_ARCHIVE_TYPE type,
                                            ZtArchiveOptions* options) {
    if (type == ZT_ARCHIVE_DETECT) {
        if (!stream) throw ZtException(ZT_E_WRONG_STREAM);
        FileFormat format;
        type = format.getFormat(false, nullptr, 0, stream);
        if (type == ZT_ARCHIVE_DETECT) throw ZtException(ZT_E_WRONG_STREAM);
        // Detection looked at the data from its start: the archive begins there.
        stream->seek(0, ZT_SEEK_BEGIN, 0);
    }
    // Types with a GZip or BZip2 outer layer are unwrapped first. All others, including a tar
    // inside OpenPGP, go whole to newExtractArchive, which picks the row.
    if (hasOuterLayer(type)) return openUnwrapped(session, context, stream, type, options);
    return newExtractArchive(session, context, stream, type, options);
}

// Opens an archive by name. Null means that no stream was had, that the outer layer is not one
// openUnwrapped handles, or that a GZip header was bad; other failures are thrown.
ZtPtr<ZtExtractArchiveFile> ztOpenArchiveFile(ZtSession* session, ZtArchiveContext* context,
                                              const wchar_t* name, ZT_ARCHIVE_TYPE type,
                                              ZtArchiveOptions* options) {
    if (!name) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (type == ZT_ARCHIVE_DETECT) {
        // Detection works from the name alone and before the archive's own stream is opened, so no
        // rewind is needed here, unlike in ztOpenArchiveStream.
        type = ztDetectArchiveFileEx2(nullptr, name, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (type == ZT_ARCHIVE_DETECT) throw ZtException(ZT_E_UNKNOWN_ARCHIVE);
    }
    ZtPtr<ExtractArchive> reader;
    if (!isCompound(type)) {
        ZtPtr<ZtStream> stream = newStream(context, type, false, name, nullptr, options);
        if (!stream) return nullptr;
        reader = newExtractArchive(session, context, stream.get(), type, options);
    } else {
        // The stream is opened under the outer type, so sharing and volumes follow the outer
        // format's row, while openUnwrapped still needs the full type to find the inner one.
        ZtPtr<ZtStream> stream = newStream(context, static_cast<ZT_ARCHIVE_TYPE>(type >> 8), false,
                                           name, nullptr, options);
        if (!stream || !hasOuterLayer(type)) return nullptr;
        reader = openUnwrapped(session, context, stream.get(), type, options);
    }
    if (!reader) return nullptr;
    return ZtPtr<ZtExtractArchiveFile>(ExtractArchiveFile::create(reader.get()));
}

ZT_ARCHIVE_TYPE ztDetectArchiveFile(ZtSession* session, const wchar_t* name, ZtStream* stream) {
    return ztDetectArchiveFileEx2(session, name, stream, nullptr, nullptr, nullptr, nullptr);
}

ZT_ARCHIVE_TYPE ztDetectArchiveFileEx(ZtSession* session, const wchar_t* name, ZtStream* stream,
                                      u32* formatFlags) {
    return ztDetectArchiveFileEx2(session, name, stream, formatFlags, nullptr, nullptr, nullptr);
}

// The other detection calls with a session end here, though the session is not used. Each output
// pointer may be null; with neither a name nor a stream the function returns at once and leaves
// the outputs unwritten.
ZT_ARCHIVE_TYPE ztDetectArchiveFileEx2(ZtSession*, const wchar_t* name, ZtStream* stream,
                                       u32* formatFlags, ZT_ENCRYPT_METHOD* method, u32* keyBits,
                                       u32* encryptFlags) {
    if (!name && !stream) return ZT_ARCHIVE_DETECT;
    FileFormat format;
    const u32 length = name ? static_cast<u32>(std::wcslen(name)) : 0;
    // The first argument tells the detector whether the caller wants format flags. The getters
    // below read what this call left in `format`, so they must come after it.
    const ZT_ARCHIVE_TYPE type = format.getFormat(formatFlags != nullptr, name, length, stream);
    if (formatFlags) *formatFlags = format.getFormatFlags();
    if (method) *method = static_cast<ZT_ENCRYPT_METHOD>(format.getEncryptMethod());
    if (keyBits) *keyBits = format.getKeyBits();
    if (encryptFlags) *encryptFlags = format.getEncryptFlags();
    return type;
}

// Judges by the name's extension alone, without opening the file, so it also works for a name that
// does not exist yet.
ZT_ARCHIVE_TYPE ztDetectArchiveFileExt(const wchar_t* name) {
    if (!name) return ZT_ARCHIVE_DETECT;
    return FileFormat::getFormatByExtension(name, ZT_ALL);
}
