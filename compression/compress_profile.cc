#include "compression/compress_profile.h"

#include <new>
#include <string>

#include "core/zt_exception.h"

namespace {

constexpr u16 kForm = 1;

// UTF-16 code units of `text`: characters above U+FFFF take a surrogate pair.
u64 utf16Units(const ZtString& text) {
    u64 units = 0;
    const wchar_t* s = text.c_str();
    for (u32 i = 0, n = text.getLength(); i < n; ++i)
        units += static_cast<u32>(s[i]) > 0xFFFF ? 2 : 1;
    return units;
}

u8* saveText(u8* out, u32& left, const ZtString& text) {
    u64 units = utf16Units(text);
    if (2 * units > 0xFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
    out = ztSaveUINT16(out, left, static_cast<u16>(2 * units));
    const wchar_t* s = text.c_str();
    for (u32 i = 0, n = text.getLength(); i < n; ++i) {
        u32 c = static_cast<u32>(s[i]);
        if (c > 0x10FFFF) c = 0xFFFD;
        if (c > 0xFFFF) {
            c -= 0x10000;
            out = ztSaveUINT16(out, left, static_cast<u16>(0xD800 | (c >> 10)));
            out = ztSaveUINT16(out, left, static_cast<u16>(0xDC00 | (c & 0x3FF)));
        } else {
            out = ztSaveUINT16(out, left, static_cast<u16>(c));
        }
    }
    return out;
}

// A length beyond the bytes left throws 104. Pairs of surrogates join; a lone one stays as it is,
// and a 0 unit ends the text.
const u8* loadText(const u8* record, u32& left, ZtString& text) {
    u16 bytes = 0;
    record = ztLoadVerifyUINT16(record, left, bytes);
    if (bytes > left) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::wstring chars;
    u32 units = bytes / 2;
    for (u32 i = 0; i < units; ++i) {
        u32 c = ztGetLE16(record + 2 * i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            u32 low = ztGetLE16(record + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c == 0) break;
        chars.push_back(static_cast<wchar_t>(c));
    }
    text = ZtString(chars.c_str());
    left -= bytes;
    return record + bytes;
}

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
        ZtItemFilter* items = filter->getItemFilter();
        if (items && items->isMatch(stat)) return filter->getCompressMethod();
    }
    return method_;
}

u32 CompressProfile::sizeMax(u32 form) const {
    u64 size = 8 + 2 * utf16Units(name_) + 2 * utf16Units(description_) + 6;
    for (const ZtPtr<ZtCompressFilter>& filter : filters_) size += filter->sizeMax(form);
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(size);
}

u32 CompressProfile::save(void* out, u32 size, u32 form) const {
    ztPersistCheckSave(out, size, sizeMax(form));
    // The count field is 16 bits: more filters cannot be stored faithfully.
    if (filters_.size() > 0xFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8* p = static_cast<u8*>(out);
    u32 left = size;
    p = ztSaveUINT16(p, left, kForm);
    p = saveText(p, left, name_);
    p = saveText(p, left, description_);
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
    if (number != kForm) return size - left;
    p = loadText(p, left, name_);
    p = loadText(p, left, description_);
    if (left < 6) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 used = method_.load(p, left, form);
    p += used;
    left -= used;
    u16 count = 0;
    p = ztLoadVerifyUINT16(p, left, count);
    for (u16 i = 0; i < count; ++i) {
        if (left == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
        ZtPtr<ZtCompressFilter> filter = ztCreateCompressFilter(nullptr);
        used = filter->load(p, left, form);
        p += used;
        left -= used;
        addFilter(filter.get());
    }
    return size - left;
}
