/*
 * Presents a compress file as one item and decodes it on extraction. Both the listing and the
 * sequential read fill the item from the stream's status alone, so wrong data shows up only when
 * the decoder runs. For decoded data, extractStream chains the item's source, a read buffer, the
 * decoder and the item stream, in that order.
 */
#include "formats/compress/compress_lzw_extract_archive.h"

#include "api/stream_factories.h"
#include "compression/compress_lzw_extract_stream.h"
#include "engine/extract_archive_item_stream.h"
#include "formats/compress/compress_lzw_archive_item.h"

namespace {

constexpr u32 kBufferSize = 4096;

}  // namespace

ZtPtr<CompressLZWExtractArchive> CompressLZWExtractArchive::create() {
    return ZtPtr<CompressLZWExtractArchive>(ztNew<CompressLZWExtractArchive>());
}

ZtObject* CompressLZWExtractArchive::getInterface(u32 id) {
    if (id == ZT_CID_COMPRESS_LZW_EXTRACT_ARCHIVE) return static_cast<ZtExtractArchive*>(this);
    return ExtractArchive::getInterface(id);
}

// The report is made first, so that a failure to create or fill the item, such as a null stream in
// fill, ends it with the error code before the exception goes on to the caller.
void CompressLZWExtractArchive::loadDirectory(ZtArchiveContext* context) {
    LoadReport report(context, this);
    try {
        ZtPtr<CompressLZWArchiveItem> item = CompressLZWArchiveItem::create();
        item->fill(stream_.get());
        placeItem(item.get());
        report.finish(0);
    } catch (const ZtException& e) {
        report.fail(e.code);
        throw;
    }
}

ZtPtr<BaseArchiveItem> CompressLZWExtractArchive::readSequentialItem(ZtArchiveContext*,
                                                                     ZtStream* source) {
    ZtPtr<CompressLZWArchiveItem> item = CompressLZWArchiveItem::create();
    item->fill(source);
    return ZtPtr<BaseArchiveItem>(item);
}

ZtPtr<ZtStream> CompressLZWExtractArchive::extractStream(ZtArchiveContext* context,
                                                         ZtArchiveItem* item, u32 extractFlags) {
    if (!item) return wholeSource(context, extractFlags);
    ZtPtr<ZtStream> source = itemSource(context, item);
    // Only the raw bit selects the stored bytes here; unlike the BZip2 reader, flags 2 alone still
    // give the decoding stream.
    if (extractFlags & ZT_EXTRACT_RAW) {
        return ZtPtr<ZtStream>(ExtractArchiveItemStream::create(source.get(), item, extractFlags,
                                                                nullptr, nullptr, nullptr));
    }
    // The decoder reads through this 4096-byte buffer instead of directly from the source. Both
    // lower layers are also passed to the item stream, next to the decoder.
    ZtPtr<ZtStream> buffered = ztCreateBufferedStream(source.get(), kBufferSize);
    ZtPtr<CompressLZWExtractStream> decoder = CompressLZWExtractStream::create(buffered.get());
    return ZtPtr<ZtStream>(ExtractArchiveItemStream::create(decoder.get(), item, extractFlags,
                                                            buffered.get(), source.get(), nullptr));
}
