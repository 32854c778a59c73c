/*
 * Holds one block of extra-field records in memory and moves it between a stream, a caller's
 * buffer and the shared extra-field helpers. read and load replace the block, the add, append and
 * delete methods edit it, and write and save copy it out. size_ is the valid length and can be
 * smaller than the buffer behind block_, so size_ is what counts.
 */
#include "zip/zip_central_extra_data.h"

#include <algorithm>
#include <cstring>

#include "api/zt_stream.h"
#include "core/zt_exception.h"
#include "core/zt_ids.h"
#include "zip/extra_field.h"

ZtObject* ZipCentralExtraData::getInterface(u32 id) {
    // ZtPersistMemory has no ZtObject base: id 35 answers the object, which callers cast to it.
    if (id == ZT_IID_ZIP_CENTRAL_EXTRA_DATA || id == ZT_IID_PERSIST_MEMORY) return this;
    return nullptr;
}

u32 ZipCentralExtraData::read(ZtStream* stream, u32 size) {
    if (!stream || size == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Memory grows only as data arrives, so a size the stream cannot back costs at most one spare
    // piece. 150000 bytes come as 65536, 65536 and 18928.
    constexpr u32 kPiece = 0x10000;
    ZtBuffer block;
    u32 got = 0;
    while (got < size) {
        const u32 want = std::min(kPiece, size - got);
        ZtBuffer grown;
        grown.allocate(got + want, false);
        if (got) std::memcpy(grown.bytes(), block.bytes(), got);
        const u32 n = ztStreamReadFully(stream, grown.bytes() + got, want);
        block = std::move(grown);
        got += n;
        // A short read is not an error here: the bytes so far are kept, and the caller compares
        // the returned count with the size it asked for.
        if (n < want) break;
    }
    block_ = std::move(block);
    size_ = got;
    return got;
}

u32 ZipCentralExtraData::write(ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    // An empty block produces no record at all, not even a signature and length.
    if (size_ == 0) return 0;
    u8 head[8];
    ztPutLE32(head, kSignature);
    ztPutLE32(head + 4, size_);
    return stream->write(head, sizeof(head)) + stream->write(block_.bytes(), size_);
}

const u8* ZipCentralExtraData::parseExtraField(const u8* p, u16& id, u32& size,
                                               u32& remaining) const {
    return ztParseExtraField(p, id, size, remaining, ZT_EXTRA_WIDTH_RECORD);
}

void ZipCentralExtraData::take(u8* block, u32 length) {
    // Throws before any member changes, so a failed edit keeps the earlier block.
    if (!block) throw ZtException(ZT_E_ZIP_EXTRA_TOO_LARGE);
    block_.assign(block, length, false);
    size_ = length;
}

void ZipCentralExtraData::addExtraField(u16 id, const u8* data, u32 length) {
    u32 newLength = 0;
    u8* block =
        ztAddExtraField(getExtraData(), size_, id, length, data, newLength, ZT_EXTRA_WIDTH_RECORD);
    take(block, newLength);
}

void ZipCentralExtraData::appendExtraField(u16 id, const u8* data, u32 length) {
    u32 newLength = 0;
    u8* block = ztAppendExtraField(getExtraData(), size_, id, length, data, newLength,
                                   ZT_EXTRA_WIDTH_RECORD);
    take(block, newLength);
}

void ZipCentralExtraData::delExtraField(u16 id) {
    if (size_ == 0) return;
    // Shrinks the block in place; only the length drops.
    size_ = ztDelExtraField(block_.bytes(), id, size_, ZT_EXTRA_WIDTH_RECORD);
}

u32 ZipCentralExtraData::sizeMax(u32) const { return size_; }

u32 ZipCentralExtraData::load(const void* record, u32 size, u32) {
    if (!record || size == 0) {
        block_.release();
        size_ = 0;
        return 0;
    }
    block_.assign(record, size);
    size_ = size;
    return size;
}

u32 ZipCentralExtraData::save(void* out, u32 size, u32) const {
    // A null or too small buffer receives nothing, but the return value still gives the size
    // needed, so a caller can ask first and then allocate.
    if (out && size >= size_ && size_) std::memcpy(out, block_.bytes(), size_);
    return size_;
}
