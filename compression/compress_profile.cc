/*
 * Picks a compress method per item from a filter list, and turns that list into a flat record and
 * back. save and load walk the record with the same pair, a cursor p and the count of bytes left,
 * so their field order must stay identical. Lookup follows filters_ in the order that addFilter
 * built, save wrote or load rebuilt, so changing that order changes which method an item gets.
 */
#include "compression/compress_profile.h"

#include <new>

#include "core/zt_exception.h"

namespace {

constexpr u16 kProfileForm = 1;

}  // namespace

ZtPtr<CompressProfile> CompressProfile::create() {
    return ZtPtr<CompressProfile>(ztNew<CompressProfile>());
}

ZtPtr<ZtCompressProfile> ztCreateCompressProfile() { return CompressProfile::create(); }

ZtObject* CompressProfile::getInterface(u32 id) {
    if (id == ZT_IID_COMPRESS_PROFILE || id == ZT_IID_PERSIST_MEMORY)
        return static_cast<ZtCompressProfile*>(this);
    return nullptr;
}

void CompressProfile::addFilter(ZtCompressFilter* filter) {
    if (!filter) throw ZtException(ZT_E_BAD_ARGUMENT);
    try {
        filters_.emplace_back(filter);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

ZtPtr<ZtCompressFilterIterator> CompressProfile::getFilterIterator() {
    auto iterator = ObjectIterator<ZtPtr<ZtCompressFilter>>::create();
    for (const ZtPtr<ZtCompressFilter>& filter : filters_) iterator->push_back(filter);
    return iterator;
}

const ZtCompressMethod& CompressProfile::getCompressMethod(const ZtStat& stat) {
    for (const ZtPtr<ZtCompressFilter>& filter : filters_) {
        // The first match wins, and a filter without an item filter is passed over. With no match
        // the default method applies.
        ZtItemFilter* items = filter->getItemFilter();
        if (items && items->isMatch(stat)) return filter->getCompressMethod();
    }
    return method_;
}

u32 CompressProfile::sizeMax(u32 form) const {
    // The 4 is the form number and the filter count, two bytes each, and the 6 is the default
    // method's record. The sum is kept in 64 bits so that a long list cannot wrap it.
    u64 size = 4 + u64(ztPersistStringSize(name_)) + ztPersistStringSize(description_) + 6;
    for (const ZtPtr<ZtCompressFilter>& filter : filters_) size += filter->sizeMax(form);
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(size);
}

u32 CompressProfile::save(void* out, u32 size, u32 form) const {
    ztPersistCheckSave(out, size, sizeMax(form));
    // The count field is 16 bits: more filters cannot be stored faithfully.
    if (filters_.size() > 0xFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8* p = static_cast<u8*>(out);
    u32 left = size;
    p = ztSaveUINT16(p, left, kProfileForm);
    p = ztSaveString(p, left, name_);
    p = ztSaveString(p, left, description_);
    u32 used = method_.save(p, left, form);
    p += used;
    left -= used;
    p = ztSaveUINT16(p, left, static_cast<u16>(filters_.size()));
    for (const ZtPtr<ZtCompressFilter>& filter : filters_) {
        used = filter->save(p, left, form);
        p += used;
        left -= used;
    }
    return size - left;
}

u32 CompressProfile::load(const void* record, u32 size, u32 form) {
    ztPersistCheckLoad(record, size);
    name_ = ZtString();
    description_ = ZtString();
    filters_.clear();
    const u8* p = static_cast<const u8*>(record);
    u32 left = size;
    u16 number = 0;
    p = ztLoadVerifyUINT16(p, left, number);
    if (number != kProfileForm) return size - left;
    p = ztLoadVerifyString(p, left, name_);
    p = ztLoadVerifyString(p, left, description_);
    // Tested before method_.load, so a record cut short here leaves the default method untouched.
    if (left < 6) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 used = method_.load(p, left, form);
    p += used;
    left -= used;
    u16 count = 0;
    p = ztLoadVerifyUINT16(p, left, count);
    for (u16 i = 0; i < count; ++i) {
        // An overstated count fails once the bytes run out: with a count of 3 and two records, the
        // third pass throws.
        if (left == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
        ZtPtr<ZtCompressFilter> filter = ztCreateCompressFilter(nullptr);
        used = filter->load(p, left, form);
        p += used;
        left -= used;
        // Added only after its own load succeeded, so a failing record leaves no half-read filter
        // in the list.
        addFilter(filter.get());
    }
    return size - left;
}
