// Binary records: the ZtPersistMemory interface of every object that stores itself as a record
// (options, filters, data links, certificate ids, signature and method records), the bounds-checked
// field readers, and writers and string helpers that follow the common record conventions:
// little-endian unaligned numbers, strings as a u16 byte length and 16-bit code units.
#pragma once

#include "core/zt_string.h"
#include "core/zt_types.h"

// Interface id 35; has no ZtObject base: a storable object has it as one of its bases.
class ZtPersistMemory {
public:
    // An upper bound of the bytes `save` writes for `form`.
    virtual u32 sizeMax(u32 form) const = 0;
    // Reads the state from `record`; returns the bytes consumed.
    virtual u32 load(const void* record, u32 size, u32 form) = 0;
    // Writes the record; returns the bytes written.
    virtual u32 save(void* out, u32 size, u32 form) const = 0;

protected:
    virtual ~ZtPersistMemory() = default;
};

// Field readers: `left` is the bytes left and drops by each read; each returns the position after
// the field. A null record or too few bytes throws 104 and changes nothing.
const u8* ztLoadVerifyBYTE(const u8* record, u32& left, u8& value);
const u8* ztLoadVerifyUINT16(const u8* record, u32& left, u16& value, bool littleEndian = true);
const u8* ztLoadVerifyUINT32(const u8* record, u32& left, u32& value, bool littleEndian = true);
const u8* ztLoadVerifyUINT64(const u8* record, u32& left, u64& value, bool littleEndian = true);
// Reads a record string (u16 byte length, then UTF-16 units); a length beyond `left` throws 104.
// A high surrogate followed by a low one is read as the character they encode; every other unit,
// a lone surrogate included, is one character, as records without pairs always were. A 0 unit ends
// the text (the rest of the string's bytes are still consumed).
const u8* ztLoadVerifyString(const u8* record, u32& left, ZtString& value);

// Field writers over a bounded output; each returns the position after the field. Writing past
// `left` throws 104.
u8* ztSaveBYTE(u8* out, u32& left, u8 value);
u8* ztSaveUINT16(u8* out, u32& left, u16 value);
u8* ztSaveUINT32(u8* out, u32& left, u32 value);
u8* ztSaveUINT64(u8* out, u32& left, u64 value);
// Writes a record string: characters above U+FFFF as a UTF-16 surrogate pair, values beyond
// U+10FFFF as '?'. More than 0x7FFF units do not fit the length field: 104.
u8* ztSaveString(u8* out, u32& left, const ZtString& value);
u8* ztSaveBytes(u8* out, u32& left, const void* bytes, u32 count);
// The 16-bit units `value` takes in a record: one per character, two for a character above U+FFFF.
u32 ztPersistStringUnits(const ZtString& value) noexcept;
// The bytes a record string takes: the length field and 2 per unit.
inline u32 ztPersistStringSize(const ZtString& value) {
    return 2 + 2 * ztPersistStringUnits(value);
}

// Checks the common preconditions of save (null or empty buffer 102, smaller than sizeMax 104)
// and load (null record or size 0: 102).
void ztPersistCheckSave(const void* out, u32 size, u32 sizeMax);
void ztPersistCheckLoad(const void* record, u32 size);

// Little-endian access to unaligned bytes, for record and header parsing everywhere.
inline u16 ztGetLE16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
inline u32 ztGetLE32(const u8* p) {
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}
inline u64 ztGetLE64(const u8* p) { return u64(ztGetLE32(p)) | (u64(ztGetLE32(p + 4)) << 32); }
inline void ztPutLE16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
inline void ztPutLE32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
inline void ztPutLE64(u8* p, u64 v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
inline u16 ztGetBE16(const u8* p) { return static_cast<u16>((p[0] << 8) | p[1]); }
inline u32 ztGetBE32(const u8* p) {
    return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}
inline u64 ztGetBE64(const u8* p) { return (u64(ztGetBE32(p)) << 32) | u64(ztGetBE32(p + 4)); }
inline void ztPutBE16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}
inline void ztPutBE32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (24 - 8 * i));
}
