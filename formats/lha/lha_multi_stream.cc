/*
 * Gives the general volume stream what is particular to split LHA archives: how parts are named,
 * which extensions count as the archive's own, and what class a sibling has.
 */
#include "formats/lha/lha_multi_stream.h"

#include <cwchar>

#include "api/zt_archive_context.h"

ZtPtr<LhaMultiStream> LhaMultiStream::create(ZtArchiveContext* context, const wchar_t* path,
                                             const ZtStat*, u64 segmentSize, u16 flags) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<LhaMultiStream> stream(ztNew<LhaMultiStream>());
    ZtPtr<ZtSplitArchiveListener> listener = context ? context->getSplitListener() : nullptr;
    stream->construct(listener.get(), path, segmentSize, flags | FLAG_READ_PAST_COUNT);
    return stream;
}

// At least two digits: 1 gives ".l01", 100 gives ".l100". The longest u32 takes 13 characters with
// its ending 0, so 16 are enough.
ZtString LhaMultiStream::volumeExtension(u32 index) const {
    wchar_t text[16];
    std::swprintf(text, 16, L".l%02u", index);
    return ZtString(text);
}

ZtPtr<VolumeSetStream> LhaMultiStream::newSibling() const {
    return ZtPtr<VolumeSetStream>(ztNew<LhaMultiStream>());
}

const wchar_t* const* LhaMultiStream::archiveExtensions() const {
    static const wchar_t* const kExtensions[] = {L".lzh", L".lha", nullptr};
    return kExtensions;
}
