/*
 * Reads and writes the fields of binary records: fixed-width integers, length-prefixed UTF-16
 * strings and raw bytes. A caller threads a cursor and a count of bytes left through successive
 * calls; each call checks the count, lowers it and returns the advanced cursor. Fields carry no
 * tags, so they must be loaded in the order and widths in which they were saved. A failed check
 * throws before the cursor, the count or the output has changed.
 */
#include "core/zt_persist.h"

#include <cstring>
#include <vector>

#include "core/zt_exception.h"

namespace {
// The bytes 12 34 (hex) with width 2 give 0x3412 in little-endian order and 0x1234 in big-endian
// order.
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

bool isHighSurrogate(u32 unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(u32 unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }
// A character that a record stores as a surrogate pair.
bool isSupplementary(u32 c) noexcept { return c >= 0x10000 && c <= 0x10FFFF; }

// Writes the low byte first, with no big-endian choice as in loadNumber, and drops bits of value
// above width bytes.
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
    // Works on a copy of the count, so a string whose prefix fits but whose text does not leaves
    // left untouched.
    u32 probe = left;
    u16 bytes;
    const u8* p = ztLoadVerifyUINT16(record, probe, bytes);
    if (bytes > probe) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtString text;
    // An odd byte count loses its last byte from the text, yet the whole field is consumed: 5
    // bytes give 2 units and advance by 5.
    u32 n = bytes / 2;
    if (n) {
        std::vector<wchar_t> chars;
        chars.reserve(n);
        for (u32 i = 0; i < n; ++i) {
            u32 unit = ztGetLE16(p + 2 * i);
            // Joins a pair into one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. A surrogate without its partner is kept as a single unit.
            if (isHighSurrogate(unit) && i + 1 < n && isLowSurrogate(ztGetLE16(p + 2 * i + 2))) {
                u32 low = ztGetLE16(p + 2 * i + 2);
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
            if (unit == 0) break;  // a wide string ends at its first 0
            chars.push_back(static_cast<wchar_t>(unit));
        }
        text.append(chars.data(), static_cast<u32>(chars.size()));
    }
    value = std::move(text);
    // Skips the full stated length even when a 0 ended the text early, so the next field is read
    // from the right place.
    left = probe - bytes;
    return p + bytes;
}

u8* ztSaveBYTE(u8* out, u32& left, u8 value) { return saveNumber(out, left, value, 1); }
u8* ztSaveUINT16(u8* out, u32& left, u16 value) { return saveNumber(out, left, value, 2); }
u8* ztSaveUINT32(u8* out, u32& left, u32 value) { return saveNumber(out, left, value, 4); }
u8* ztSaveUINT64(u8* out, u32& left, u64 value) { return saveNumber(out, left, value, 8); }

// Counts 16-bit units without the length prefix, and must agree with what ztSaveString writes. "A"
// followed by U+1F600 is 3 units, hence 8 bytes saved.
u32 ztPersistStringUnits(const ZtString& value) noexcept {
    u32 units = 0;
    for (const wchar_t* s = value.c_str(); *s; ++s) units += isSupplementary(u32(*s)) ? 2 : 1;
    return units;
}

u8* ztSaveString(u8* out, u32& left, const ZtString& value) {
    u32 units = ztPersistStringUnits(value);
    // The prefix holds a byte count in 16 bits: 0x7FFF units make 65534, while 0x8000 would wrap
    // to 0.
    if (units > 0x7FFF) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Checks prefix and text together, so a buffer that is too small is refused before anything is
    // written.
    if (!out || left < 2 + 2 * units) throw ZtException(ZT_E_BAD_ARGUMENT);
    out = ztSaveUINT16(out, left, static_cast<u16>(2 * units));
    for (const wchar_t* s = value.c_str(); *s; ++s) {
        u32 c = static_cast<u32>(*s);
        if (isSupplementary(c)) {
            c -= 0x10000;
            // Reverses the join done on loading: U+1F600 leaves 0xF600, which splits into D83D and
            // DE00.
            out = ztSaveUINT16(out, left, static_cast<u16>(0xD800 + (c >> 10)));
            out = ztSaveUINT16(out, left, static_cast<u16>(0xDC00 + (c & 0x3FF)));
        } else {
            // Values no UTF-16 unit or pair can carry (beyond U+10FFFF) become '?'.
            out = ztSaveUINT16(out, left, static_cast<u16>(c > 0xFFFF ? u32('?') : c));
        }
    }
    return out;
}

// Writes no length, so the reader must know count by other means. With a count of 0, bytes is not
// touched, but out must still be non-null.
u8* ztSaveBytes(u8* out, u32& left, const void* bytes, u32 count) {
    if (!out || left < count) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (count) std::memcpy(out, bytes, count);
    left -= count;
    return out + count;
}

// A missing or zero-sized buffer gives code 102, one smaller than sizeMax gives 104, and an exact
// fit passes.
void ztPersistCheckSave(const void* out, u32 size, u32 sizeMax) {
    if (!out || size == 0) throw ZtException(ZT_E_NO_OBJECT);
    if (size < sizeMax) throw ZtException(ZT_E_BAD_ARGUMENT);
}

// Tests presence alone; whether the record is long enough is found field by field by the load
// functions.
void ztPersistCheckLoad(const void* record, u32 size) {
    if (!record || size == 0) throw ZtException(ZT_E_NO_OBJECT);
}
