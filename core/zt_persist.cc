#include "core/zt_persist.h"

#include <cstring>
#include <vector>

#include "core/zt_exception.h"

namespace {
const u8* loadNumber(const u8* record, u32& left, u64& value, u32 width, bool littleEndian) {
    if (!record || left < width) throw ZtException(ZT_E_BAD_ARGUMENT);
    u64 v = 0;
    for (u32 i = 0; i < width; ++i) {
        u32 shift = littleEndian ? 8 * i : 8 * (width - 1 - i);
        v |= u64(record[i]) << shift;
    }
    value = v;
    left -= width;
    return record + width;
}

u8* saveNumber(u8* out, u32& left, u64 value, u32 width) {
    if (!out || left < width) throw ZtException(ZT_E_BAD_ARGUMENT);
    for (u32 i = 0; i < width; ++i) out[i] = static_cast<u8>(value >> (8 * i));
    left -= width;
    return out + width;
}
}  // namespace

const u8* ztLoadVerifyBYTE(const u8* record, u32& left, u8& value) {
    u64 v;
    const u8* next = loadNumber(record, left, v, 1, true);
    value = static_cast<u8>(v);
    return next;
}

const u8* ztLoadVerifyUINT16(const u8* record, u32& left, u16& value, bool littleEndian) {
    u64 v;
    const u8* next = loadNumber(record, left, v, 2, littleEndian);
    value = static_cast<u16>(v);
    return next;
}

const u8* ztLoadVerifyUINT32(const u8* record, u32& left, u32& value, bool littleEndian) {
    u64 v;
    const u8* next = loadNumber(record, left, v, 4, littleEndian);
    value = static_cast<u32>(v);
    return next;
}

const u8* ztLoadVerifyUINT64(const u8* record, u32& left, u64& value, bool littleEndian) {
    return loadNumber(record, left, value, 8, littleEndian);
}

const u8* ztLoadVerifyString(const u8* record, u32& left, ZtString& value) {
    u32 probe = left;
    u16 bytes;
    const u8* p = ztLoadVerifyUINT16(record, probe, bytes);
    if (bytes > probe) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtString text;
    u32 n = bytes / 2;
    if (n) {
        std::vector<wchar_t> chars(n);
        for (u32 i = 0; i < n; ++i) chars[i] = static_cast<wchar_t>(ztGetLE16(p + 2 * i));
        text.append(chars.data(), n);
    }
    value = std::move(text);
    left = probe - bytes;
    return p + bytes;
}

const u8* ztLoadVerifyBytes(const u8* record, u32& left, void* out, u32 count) {
    if (!record || left < count) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (count) std::memcpy(out, record, count);
    left -= count;
    return record + count;
}

u8* ztSaveBYTE(u8* out, u32& left, u8 value) { return saveNumber(out, left, value, 1); }
u8* ztSaveUINT16(u8* out, u32& left, u16 value) { return saveNumber(out, left, value, 2); }
u8* ztSaveUINT32(u8* out, u32& left, u32 value) { return saveNumber(out, left, value, 4); }
u8* ztSaveUINT64(u8* out, u32& left, u64 value) { return saveNumber(out, left, value, 8); }

u8* ztSaveString(u8* out, u32& left, const ZtString& value) {
    u32 n = value.getLength();
    if (n > 0x7FFF) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!out || left < 2 + 2 * n) throw ZtException(ZT_E_BAD_ARGUMENT);
    out = ztSaveUINT16(out, left, static_cast<u16>(2 * n));
    const wchar_t* s = value.c_str();
    // One 16-bit unit per character: characters above U+FFFF do not fit and are stored as '?'.
    for (u32 i = 0; i < n; ++i) {
        u32 c = static_cast<u32>(s[i]);
        out = ztSaveUINT16(out, left, static_cast<u16>(c > 0xFFFF ? u32('?') : c));
    }
    return out;
}

u8* ztSaveBytes(u8* out, u32& left, const void* bytes, u32 count) {
    if (!out || left < count) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (count) std::memcpy(out, bytes, count);
    left -= count;
    return out + count;
}

void ztPersistCheckSave(const void* out, u32 size, u32 sizeMax) {
    if (!out || size == 0) throw ZtException(ZT_E_NO_OBJECT);
    if (size < sizeMax) throw ZtException(ZT_E_BAD_ARGUMENT);
}

void ztPersistCheckLoad(const void* record, u32 size) {
    if (!record || size == 0) throw ZtException(ZT_E_NO_OBJECT);
}
