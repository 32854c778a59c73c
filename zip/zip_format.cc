#include "zip/zip_format.h"

#include "fs/file_system.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_create_archive_mt.h"
#include "zip/zip_extract_archive.h"
#include "zip/zip_local_extract_archive.h"
#include "zip/zip_multi_stream.h"

namespace {

// The set stream's modes.
constexpr u16 kWriting = ZipMultiStream::FLAG_WRITING;
constexpr u16 kSpanned = ZipMultiStream::FLAG_SPANNED;
constexpr u16 kSfx = ZipMultiStream::FLAG_SFX;
constexpr u16 kStat = ZipMultiStream::FLAG_STAT;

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

// The set's stream, only with a split listener. Reading: unless the options ask for stream mode,
// sharing as the options say. Creating: a segment size of 0 is one file; all bits set spans the
// set across removable volumes, and so asks only on a removable drive; any other size splits.
ZtPtr<ZtStream> zipVolumes(ZtArchiveContext* context, bool create, const wchar_t* name,
                           const ZtStat* stat, ZtArchiveOptions* options) {
    ZtPtr<ZtSplitArchiveListener> listener = context ? context->getSplitListener() : nullptr;
    if (!listener) return nullptr;
    u64 segmentSize = ~u64(0);
    u32 optionFlags = 1;
    bool sfx = false;
    if (options) {
        segmentSize = options->getSegmentSize();
        optionFlags = options->getFlags();
        sfx = options->getSfxEngine() != nullptr;
    }
    u16 mode = 0;
    if (!create) {
        if (optionFlags & ZT_AOPT_STREAM) return nullptr;
        mode = static_cast<u16>((optionFlags & ZT_AOPT_NO_SHARING) << 2);
    } else if (segmentSize == ~u64(0)) {
        if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
        if (g_pFileSystem->getDriveType(name) != ZT_DRIVE_REMOVABLE) return nullptr;
        mode = kWriting | kSpanned;
    } else if (segmentSize != 0) {
        mode = kWriting;
    } else {
        return nullptr;
    }
    if (create) {
        if (sfx) mode |= kSfx;
        if (stat) mode |= kStat;
    }
    return ZipMultiStream::make(context, name, stat, segmentSize, mode, nullptr, options);
}

}  // namespace

// type, reader, unrecognised, missing reader, writer, missing writer, loader, volume streams
constinit const ArchiveFormat kZipFormat = {
    ZT_ARCHIVE_ZIP, zipReader,          ZT_E_WRONG_STREAM, ZT_E_NOT_AVAILABLE,
    zipWriter,      ZT_E_NOT_AVAILABLE, zipLoad,           zipVolumes};

constinit const ArchiveFormat kZipLocalFormat = {
    ZT_ARCHIVE_ZIP_LOCAL, zipLocalReader, ZT_E_WRONG_STREAM, ZT_E_NOT_AVAILABLE, nullptr,
    ZT_E_BAD_ARGUMENT,    zipLocalLoad,   zipVolumes};
