// The extra-field block functions every ZIP record uses. A block is a sequence of fields, each a
// u16 id, a data size of width 2 (local and central headers) or 4 (the archive extra data record)
// and that many data bytes. A field whose header or data runs past the block's end, and everything
// after it, counts as absent: no function here ever reads past `length`, and none throws. The ZIP
// item, the archive extra data record and the header code edit their blocks through these.
#pragma once

#include "core/zt_types.h"

// Field widths: the byte count of a field's size word.
inline constexpr u32 ZT_EXTRA_WIDTH_HEADER = 2;
inline constexpr u32 ZT_EXTRA_WIDTH_RECORD = 4;
// "Skip no id" for the functions that take an optional id to leave out.
inline constexpr u32 ZT_EXTRA_NO_SKIP = 0x10000;

// The data of the field at `p`, or null when `p` is null, fewer than 2 + width bytes remain or the
// data does not fit. On success the field header's 2 + width bytes are taken from `remaining`
// (the caller takes the data size and goes on at data + size); on failure nothing changes.
const u8* ztParseExtraField(const u8* p, u16& id, u32& size, u32& remaining, u32 width);

// The field after the one at `p`, or null when the one at `p` is truncated; `remaining` loses the
// whole field. The answer may be the block's end (remaining 0).
const u8* ztGetNextExtraField(const u8* p, u32& remaining, u32 width);

// The data of the first field with `id`, or null; `size` is set only when found.
const u8* ztGetExtraFieldData(u16 id, u32& size, const u8* block, u32 length, u32 width);

// Total bytes (headers included) of the well-formed fields whose id is not `skipId`.
u32 ztGetExtraFieldSize(const u8* block, u32 skipId, u32 length, u32 width);

// Copies the well-formed fields of `source` except those with `skipId` to `destination`, stopping
// before the first one that would not fit in `destinationSize`; returns the bytes written. The two
// may overlap.
u32 ztCopyExtraField(u8* destination, const u8* source, u32 skipId, u32 destinationSize,
                     u32 sourceLength, u32 width);

// A new block (from ztBlockAlloc; the caller frees it) holding every well-formed field of `block`
// except those with `id`, then the new field at the end. Null when `data` is null, the data or the
// new block is too large for the width (0xFFFF for width 2), or memory runs out.
u8* ztAddExtraField(const u8* block, u32 length, u16 id, u32 dataLength, const u8* data,
                    u32& newLength, u32 width);
// The same, keeping existing fields with `id`.
u8* ztAppendExtraField(const u8* block, u32 length, u16 id, u32 dataLength, const u8* data,
                       u32& newLength, u32 width);

// Removes every field with `id` in place and returns the new length. Fields after a truncated
// field are dropped too; with no field of `id` the length of the well-formed part is returned and
// nothing moves.
u32 ztDelExtraField(u8* block, u16 id, u32 length, u32 width);
