#include "engine/checked_copy_source.h"

#include "engine/checked_item_stream.h"

namespace {

// What writers ask a reader for when they write an item from its content: the decoded data (ZIP
// reads bit 0x2 alone as its compressed bytes, decrypted).
constexpr u32 kDecodedData = 0x4;

}  // namespace

ZtPtr<ZtExtractArchive> CheckedCopySource::wrap(ZtExtractArchive* source) {
    if (!source || dynamic_cast<CheckedCopySource*>(source)) return ZtPtr<ZtExtractArchive>(source);
    return ZtPtr<ZtExtractArchive>(ztNew<CheckedCopySource>(source));
}

ZtObject* CheckedCopySource::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ARCHIVE_FOLDER:
        case ZT_IID_ARCHIVE_ROOT_FOLDER:
        case ZT_IID_EXTRACT_ARCHIVE: return static_cast<ZtExtractArchive*>(this);
        default: return source_->getInterface(id);
    }
}

ZtPtr<ZtStream> CheckedCopySource::extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                                 u32 extractFlags) {
    if (!item || (extractFlags & ZT_EXTRACT_RAW) || !(extractFlags & kDecodedData))
        return source_->extractStream(context, item, extractFlags);
    const u32 flags = extractFlags | ZT_EXTRACT_COPY;
    ZtPtr<ZtStream> data = source_->extractStream(context, item, flags);
    if (!data) return nullptr;
    return ZtPtr<ZtStream>(
        CheckedItemStream::create(context, source_.get(), item, flags, data.get()));
}
