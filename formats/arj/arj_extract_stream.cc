/*
 * Decodes one ARJ item in a single push: copyTo runs a fresh ArjExtract over the whole item and
 * keeps its answer for the check that follows the copy.
 */
#include "formats/arj/arj_extract_stream.h"

#include "formats/arj/arj_extract.h"

ZtPtr<ArjExtractStream> ArjExtractStream::create(ZtStream* archive, ZtArchiveItem* item) {
    if (!archive || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ArjExtractStream> stream(ztNew<ArjExtractStream>());
    stream->item_ = item;
    stream->reset(archive, 0xFFFF, 0);
    return stream;
}

ZtObject* ArjExtractStream::getInterface(u32 id) {
    if (id == ZT_CID_ARJ_EXTRACT_STREAM) return static_cast<ZtCompressStream*>(this);
    return CompressStream::getInterface(id);
}

u32 ArjExtractStream::read(void*, u32) { throw ZtException(ZT_E_NOT_READABLE); }

// The size limit is ignored; extract seeks to the item's header itself, so the archive's position
// on entry does not matter.
void ArjExtractStream::copyTo(ZtStream* target, u64, u64* bytesRead, u64* bytesWritten) {
    ZtStream* archive = wrapped();
    if (!item_) throw ZtException(ZT_E_NO_OBJECT);
    ArjExtract extract;
    u64 packed = 0, written = 0;
    // A CRC-32 mismatch is returned, not thrown, after the bad bytes have already reached the
    // target.
    result_ = extract.extract(item_, archive, target, &packed, &written);
    compressBytes_ += packed;
    normalBytes_ += written;
    if (bytesRead) *bytesRead = compressBytes_;
    if (bytesWritten) *bytesWritten = normalBytes_;
}

u32 ArjExtractStream::getCompressMethodID() {
    return item_ ? static_cast<u32>(item_->getCompressMethodID()) : 255u;
}
