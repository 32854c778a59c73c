#include "zip/zip_format.h"

#include <cstring>

#include "fs/file_system.h"
#include "zip/zip_central_dir_end.h"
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

const FormatExtension kZipExtensions[] = {{L"ear", ZT_ARCHIVE_ZIP},  {L"jar", ZT_ARCHIVE_ZIP},
                                          {L"war", ZT_ARCHIVE_ZIP},  {L"zip", ZT_ARCHIVE_ZIP},
                                          {L"zipx", ZT_ARCHIVE_ZIP}, {}};

// Whether the first bytes hold `mark` anywhere.
bool headerHolds(FormatProbe& probe, const char* mark) {
    const u8* h = probe.header();
    const u32 n = probe.headerLength();
    for (u32 i = 0; i + 4 <= n; ++i) {
        if (std::memcmp(h + i, mark, 4) == 0) return true;
    }
    return false;
}

// The end record (sure, with its details when they are asked for), else the spanning mark that
// starts the first segment of a split or spanned set.
u32 recogniseZip(FormatProbe& probe) {
    ZipCentralDirEnd end(1);
    if (!probe.stream()) throw ZtException(ZT_E_NO_OBJECT);
    if (end.read(probe.stream(), probe.details())) {
        if (probe.details()) {
            FormatProbe::Details details;
            const u16 version = end.getVersionToExtract();
            details.formatFlags = version;
            if (((version & 0xFFu) & ~1u) > 64) details.formatFlags |= FormatProbe::kVersionAbove64;
            if (end.getSegment() != 0) details.formatFlags |= FormatProbe::kSegmented;
            details.encryptMethod = end.getEncryptMethod(&details.keyBits, &details.encryptFlags);
            if (details.encryptMethod != 0) {
                details.formatFlags |= FormatProbe::kDirectoryEncrypted;
            }
            probe.setDetails(details);
        }
        return FormatProbe::kSureBid;
    }
    return headerHolds(probe, "PK\x07\x08") ? 2 : FormatProbe::kNoBid;
}

// A local header in the first bytes: weaker than the marks of a whole archive.
u32 recogniseZipLocal(FormatProbe& probe) {
    return headerHolds(probe, "PK\x03\x04") ? 1 : FormatProbe::kNoBid;
}

}  // namespace

constinit const ArchiveFormat kZipFormat = {
    .type = ZT_ARCHIVE_ZIP,
    .reader = zipReader,
    .unrecognised = ZT_E_WRONG_STREAM,
    .missingReader = ZT_E_NOT_AVAILABLE,
    .writer = zipWriter,
    .missingWriter = ZT_E_NOT_AVAILABLE,
    .load = zipLoad,
    .volumes = zipVolumes,
    .extensions = kZipExtensions,
    .recognise = recogniseZip,
    .evidence = FormatEvidence::kDirectory,
};

constinit const ArchiveFormat kZipLocalFormat = {
    .type = ZT_ARCHIVE_ZIP_LOCAL,
    .reader = zipLocalReader,
    .unrecognised = ZT_E_WRONG_STREAM,
    .missingReader = ZT_E_NOT_AVAILABLE,
    .missingWriter = ZT_E_BAD_ARGUMENT,
    .load = zipLocalLoad,
    .volumes = zipVolumes,
    .recognise = recogniseZipLocal,
    .evidence = FormatEvidence::kDirectory,
};
