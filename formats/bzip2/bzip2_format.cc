#include "formats/bzip2/bzip2_format.h"

#include "formats/bzip2/bzip2_create_archive.h"
#include "formats/bzip2/bzip2_extract_archive.h"

namespace {

ZtPtr<ExtractArchive> bzip2Reader(ZtSession*, ZT_ARCHIVE_TYPE) {
    return BZip2ExtractArchive::create();
}

bool bzip2Load(ExtractArchive* reader, ZtArchiveContext* context) {
    return static_cast<BZip2ExtractArchive*>(reader)->loadDirectoryEx(context);
}

ZtPtr<CreateArchive> bzip2Writer(ZT_ARCHIVE_TYPE, u32) { return BZip2CreateArchive::create(); }

// "tbz", "tar.bz" and "tar.bz2" name tar in BZip2 (the last two only for a caller that looks up
// a longer suffix itself: names give only the text after their last '.').
const FormatExtension kBZip2Extensions[] = {{L"bz", ZT_ARCHIVE_BZIP2},
                                            {L"bz2", ZT_ARCHIVE_BZIP2},
                                            {L"tar.bz", ZT_ARCHIVE_TAR_IN_BZIP2},
                                            {L"tar.bz2", ZT_ARCHIVE_TAR_IN_BZIP2},
                                            {L"tbz", ZT_ARCHIVE_TAR_IN_BZIP2},
                                            {}};

// "BZ", a byte, and the block size '1' to '9'.
u32 recogniseBZip2(FormatProbe& probe) {
    const u8* h = probe.header();
    const bool mark =
        probe.headerLength() > 4 && h[0] == 'B' && h[1] == 'Z' && h[3] >= '1' && h[3] <= '9';
    return mark ? FormatProbe::kSureBid : FormatProbe::kNoBid;
}

}  // namespace

constinit const ArchiveFormat kBZip2Format = {
    .type = ZT_ARCHIVE_BZIP2,
    .reader = bzip2Reader,
    .unrecognised = ZT_E_WRONG_STREAM,
    .missingReader = ZT_E_WRONG_STREAM,
    .writer = bzip2Writer,
    .missingWriter = ZT_E_NOT_AVAILABLE,
    .load = bzip2Load,
    .extensions = kBZip2Extensions,
    .recognise = recogniseBZip2,
    .evidence = FormatEvidence::kSignature,
};
