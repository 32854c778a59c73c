/*
 * Pairs a compression method with an item filter and stores both as one record. save() and load()
 * go through the record in the same order, form number, method, item filter, advancing a pointer
 * while lowering the count of bytes left, and return the bytes used. filter_ is called without a
 * null check, so create() and setItemFilter() put a new item filter in place of null.
 */
#include "compression/compress_filter.h"

#include "core/zt_exception.h"

namespace {
constexpr u16 kForm = 1;
constexpr u32 kHeaderSize = 2 + 6;  // form number and method record
}  // namespace

ZtPtr<CompressFilter> CompressFilter::create(ZtItemFilter* filter) {
    // Keeps the item filter referenced until the new object's own member holds it.
    ZtPtr<ZtItemFilter> held(filter);
    if (!held) held = ztCreateItemFilter();
    return ZtPtr<CompressFilter>(ztNew<CompressFilter>(held.get()));
}

ZtPtr<ZtCompressFilter> ztCreateCompressFilter(ZtItemFilter* filter) {
    return CompressFilter::create(filter);
}

ZtObject* CompressFilter::getInterface(u32 id) {
    if (id == ZT_IID_COMPRESS_FILTER || id == ZT_IID_PERSIST_MEMORY)
        return static_cast<ZtCompressFilter*>(this);
    if (id == ZT_IID_ITEM_FILTER) return filter_.get();
    return nullptr;
}

void CompressFilter::setItemFilter(ZtItemFilter* filter) {
    if (filter) {
        filter_ = filter;  // the new reference is taken before the old one goes
    } else {
        filter_ = ztCreateItemFilter();
    }
}

u32 CompressFilter::sizeMax(u32 form) const {
    // Summed in 64 bits: an item filter reporting 0xFFFFFFF8 would wrap a 32-bit total to 0, and
    // here it is capped instead.
    u64 size = u64(kHeaderSize) + filter_->sizeMax(form);
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(size);
}

u32 CompressFilter::save(void* out, u32 size, u32 form) const {
    ztPersistCheckSave(out, size, sizeMax(form));
    u8* p = static_cast<u8*>(out);
    u32 left = size;
    p = ztSaveUINT16(p, left, kForm);
    u32 written = method_.save(p, left, form);
    p += written;
    left -= written;
    written = filter_->save(p, left, form);
    left -= written;
    return size - left;
}

u32 CompressFilter::load(const void* record, u32 size, u32 form) {
    ztPersistCheckLoad(record, size);
    method_.setMethod(ZT_COMPRESS_DEFLATE, 5, 0);
    // Loads into a new item filter, so other holders of the previous one see no change.
    filter_ = ztCreateItemFilter();
    const u8* p = static_cast<const u8*>(record);
    u32 left = size;
    u16 number = 0;
    p = ztLoadVerifyUINT16(p, left, number);
    if (number != kForm) return size - left;
    if (left < 6) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 used = method_.load(p, left, form);
    p += used;
    left -= used;
    // The item filter's record is required: a filter record that ends here is short.
    if (left == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    used = filter_->load(p, left, form);
    left -= used;
    return size - left;
}
