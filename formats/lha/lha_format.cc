#include "formats/lha/lha_format.h"

#include "formats/lha/lha_extract_archive.h"
#include "formats/lha/lha_multi_stream.h"

namespace {

ZtPtr<ExtractArchive> lhaReader(ZtSession*, ZT_ARCHIVE_TYPE) { return LhaExtractArchive::create(); }

bool lhaLoad(ExtractArchive* reader, ZtArchiveContext* context) {
    return static_cast<LhaExtractArchive*>(reader)->loadArchive(context);
}

// Every archive read goes through the volume stream, which opens the file itself and the further
// volumes only when the reader reaches them.
ZtPtr<ZtStream> lhaVolumes(ZtArchiveContext* context, bool create, const wchar_t* name,
                           const ZtStat* stat, ZtArchiveOptions* options) {
    if (create) return nullptr;
    const u64 segmentSize = options ? options->getSegmentSize() : ~u64(0);
    return LhaMultiStream::create(context, name, stat, segmentSize, 0);
}

const FormatExtension kLhaExtensions[] = {{L"lha", ZT_ARCHIVE_LHA}, {L"lzh", ZT_ARCHIVE_LHA}, {}};

// The method of the first header, "-lh0-" to "-lh8-", "-lhd-", "-lzs-" or "-lz4-", at offset 2.
u32 recogniseLha(FormatProbe& probe) {
    const u8* h = probe.header();
    if (probe.headerLength() <= 7 || h[2] != '-' || h[3] != 'l' || h[6] != '-') {
        return FormatProbe::kNoBid;
    }
    const bool method = (h[4] == 'h' && ((h[5] >= '0' && h[5] <= '8') || h[5] == 'd')) ||
                        (h[4] == 'z' && (h[5] == 's' || h[5] == '4'));
    return method ? FormatProbe::kSureBid : FormatProbe::kNoBid;
}

}  // namespace

constinit const ArchiveFormat kLhaFormat = {
    .type = ZT_ARCHIVE_LHA,
    .reader = lhaReader,
    .unrecognised = ZT_E_LHA_ARCHIVE,
    .missingReader = ZT_E_LHA_ARCHIVE,
    .missingWriter = ZT_E_BAD_ARGUMENT,
    .load = lhaLoad,
    .volumes = lhaVolumes,
    .extensions = kLhaExtensions,
    .recognise = recogniseLha,
    .evidence = FormatEvidence::kSignature,
};
