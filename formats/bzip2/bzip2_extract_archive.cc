/*
 * Lists a BZip2 file as a single item and hands out streams over its data. Listing peeks at two
 * bytes, fills and places the item and moves the stream back, while a sequential read fills the
 * item without looking at the data. Extraction stacks a decoder on the item's source, or skips the
 * decoder when the stored bytes are wanted.
 */
#include "formats/bzip2/bzip2_extract_archive.h"

#include "compression/bzip2_extract_stream.h"
#include "engine/extract_archive_item_stream.h"
#include "formats/bzip2/bzip2_archive_item.h"

namespace {

// extractStream's modes: the compressed bytes (after any decryption, which BZip2 has none of)
// unless the decoded data is asked for too.
constexpr u32 kCompressedData = 2;
constexpr u32 kBzip2ExtractDecodedData = 4;

// The raw bit wins over the others. Without it, flags 2 give the stored bytes, while 6 (2 and 4)
// and 0 give decoded data.
bool wantsStoredBytes(u32 extractFlags) {
    return (extractFlags & ZT_EXTRACT_RAW) ||
           ((extractFlags & kCompressedData) && !(extractFlags & kBzip2ExtractDecodedData));
}

}  // namespace

ZtPtr<BZip2ExtractArchive> BZip2ExtractArchive::create() {
    return ZtPtr<BZip2ExtractArchive>(ztNew<BZip2ExtractArchive>());
}

ZtObject* BZip2ExtractArchive::getInterface(u32 id) {
    if (id == ZT_CID_B_ZIP2_EXTRACT_ARCHIVE) return static_cast<ZtExtractArchive*>(this);
    return ExtractArchive::getInterface(id);
}

// A missing signature is an ordinary answer here: the report ends with the error code, but the
// caller gets false. Only exceptions thrown after the report exists reach it through fail; a null
// stream throws before that.
bool BZip2ExtractArchive::loadDirectoryEx(ZtArchiveContext* context) {
    ZtPtr<BZip2ArchiveItem> item = BZip2ArchiveItem::create();
    if (!stream_) throw ZtException(ZT_E_NO_OBJECT);
    const i64 start = stream_->tell();
    LoadReport report(context, this);
    try {
        u8 signature[2] = {0, 0};
        // A stream shorter than two bytes gives a smaller count and so fails the test, whatever
        // the first byte was.
        const u32 got = stream_->read(signature, 2);
        const bool bzip2 = got == 2 && signature[0] == 'B' && signature[1] == 'Z';
        if (bzip2) {
            SetBZip2ItemData(stream_.get(), item.get());
            placeItem(item.get());
        }
        // The seek goes to the remembered start, not to 0, as the archive need not begin where the
        // stream does. An empty stream has not moved and needs no seek.
        if (got != 0) stream_->seek(start, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        report.finish(bzip2 ? 0u : static_cast<u32>(ZT_E_WRONG_STREAM));
        return bzip2;
    } catch (const ZtException& e) {
        report.fail(e.code);
        throw;
    }
}

void BZip2ExtractArchive::loadDirectory(ZtArchiveContext* context) {
    // The report was already finished with this code in loadDirectoryEx, so the throw stays
    // outside its try block and is not reported twice.
    if (!loadDirectoryEx(context)) throw ZtException(ZT_E_WRONG_STREAM);
}

ZtPtr<BaseArchiveItem> BZip2ExtractArchive::readSequentialItem(ZtArchiveContext*,
                                                               ZtStream* source) {
    // The signature is the decoder's to check: a pipe cannot be read twice.
    ZtPtr<BZip2ArchiveItem> item = BZip2ArchiveItem::create();
    SetBZip2ItemData(source, item.get());
    return ZtPtr<BaseArchiveItem>(item);
}

ZtPtr<ZtStream> BZip2ExtractArchive::extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                                   u32 extractFlags) {
    if (!item) return wholeSource(context, extractFlags);
    ZtPtr<ZtStream> source = itemSource(context, item);
    if (wantsStoredBytes(extractFlags)) {
        return ZtPtr<ZtStream>(ExtractArchiveItemStream::create(source.get(), item, extractFlags,
                                                                nullptr, nullptr, nullptr));
    }
    ZtPtr<BZip2ExtractStream> decoder = BZip2ExtractStream::create(source.get(), kBufferSize);
    return ZtPtr<ZtStream>(ExtractArchiveItemStream::create(decoder.get(), item, extractFlags,
                                                            source.get(), nullptr, nullptr));
}
