#include "formats/arj/arj_format.h"

#include "formats/arj/arj_extract_archive.h"
#include "formats/arj/arj_multi_stream.h"

namespace {

ZtPtr<ExtractArchive> arjReader(ZtSession*, ZT_ARCHIVE_TYPE) { return ArjExtractArchive::create(); }

bool arjLoad(ExtractArchive* reader, ZtArchiveContext* context) {
    return static_cast<ArjExtractArchive*>(reader)->loadArchive(context);
}

// Every archive read goes through the volume stream, which opens the file itself and the further
// volumes only when the reader reaches them.
ZtPtr<ZtStream> arjVolumes(ZtArchiveContext* context, bool create, const wchar_t* name,
                           const ZtStat* stat, ZtArchiveOptions* options) {
    if (create) return nullptr;
    const u64 segmentSize = options ? options->getSegmentSize() : ~u64(0);
    return ArjMultiStream::create(context, name, stat, segmentSize, 0);
}

const FormatExtension kArjExtensions[] = {{L"arj", ZT_ARCHIVE_ARJ}, {}};

// The header mark 0x60 0xEA.
u32 recogniseArj(FormatProbe& probe) {
    const u8* h = probe.header();
    const bool mark = probe.headerLength() > 2 && h[0] == 0x60 && h[1] == 0xEA;
    return mark ? FormatProbe::kSureBid : FormatProbe::kNoBid;
}

}  // namespace

constinit const ArchiveFormat kArjFormat = {
    .type = ZT_ARCHIVE_ARJ,
    .reader = arjReader,
    .unrecognised = ZT_E_ARJ_ARCHIVE,
    .missingReader = ZT_E_ARJ_ARCHIVE,
    .missingWriter = ZT_E_BAD_ARGUMENT,
    .load = arjLoad,
    .volumes = arjVolumes,
    .extensions = kArjExtensions,
    .recognise = recogniseArj,
    .evidence = FormatEvidence::kSignature,
};
