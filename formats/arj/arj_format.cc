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

}  // namespace

// type, reader, unrecognised, missing reader, writer, missing writer, loader, volume streams
constinit const ArchiveFormat kArjFormat = {ZT_ARCHIVE_ARJ,   arjReader, ZT_E_ARJ_ARCHIVE,
                                            ZT_E_ARJ_ARCHIVE, nullptr,   ZT_E_BAD_ARGUMENT,
                                            arjLoad,          arjVolumes};
