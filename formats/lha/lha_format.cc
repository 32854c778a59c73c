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

}  // namespace

// type, reader, unrecognised, missing reader, writer, missing writer, loader, volume streams
constinit const ArchiveFormat kLhaFormat = {ZT_ARCHIVE_LHA,   lhaReader, ZT_E_LHA_ARCHIVE,
                                            ZT_E_LHA_ARCHIVE, nullptr,   ZT_E_BAD_ARGUMENT,
                                            lhaLoad,          lhaVolumes};
