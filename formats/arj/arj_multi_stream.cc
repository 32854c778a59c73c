/*
 * Gives the volume set base what is particular to ARJ: the extension for each further volume,
 * fresh streams of this class as siblings, and the list of first-volume extensions.
 */
#include "formats/arj/arj_multi_stream.h"

#include <cwchar>

#include "api/zt_archive_context.h"

ZtPtr<ArjMultiStream> ArjMultiStream::create(ZtArchiveContext* context, const wchar_t* path,
                                             const ZtStat*, u64 segmentSize, u16 flags) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ArjMultiStream> stream(ztNew<ArjMultiStream>());
    ZtPtr<ZtSplitArchiveListener> listener = context ? context->getSplitListener() : nullptr;
    // The one-transfer flag is set whatever `flags` the caller passes.
    stream->construct(listener.get(), path, segmentSize, flags | FLAG_ONE_TRANSFER);
    return stream;
}

ZtString ArjMultiStream::volumeExtension(u32 index) const {
    // The width is a minimum: 1 gives ".a01" and 100 gives ".a100". Ten digits would still fit.
    wchar_t text[16];
    std::swprintf(text, 16, L".a%02u", index);
    return ZtString(text);
}

ZtPtr<VolumeSetStream> ArjMultiStream::newSibling() const {
    return ZtPtr<VolumeSetStream>(ztNew<ArjMultiStream>());
}

const wchar_t* const* ArjMultiStream::archiveExtensions() const {
    static const wchar_t* const kExtensions[] = {L".arj", nullptr};
    return kExtensions;
}
