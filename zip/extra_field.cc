/*
 * Reads and edits extra-field blocks. ztParseExtraField does the bounds checking, and the walks
 * that find, measure and copy fields advance through it, stopping at the first field that does not
 * fit. Adding measures the kept fields, allocates the exact size, copies them and writes the new
 * field last, whereas deleting compacts the block in place.
 */
#include "zip/extra_field.h"

#include <cstring>

#include "core/zt_memory.h"
#include "core/zt_persist.h"

namespace {

bool validWidth(u32 width) {
    return width == ZT_EXTRA_WIDTH_HEADER || width == ZT_EXTRA_WIDTH_RECORD;
}

// Length of the well-formed prefix of a block.
u32 wellFormedLength(const u8* block, u32 length, u32 width) {
    return ztGetExtraFieldSize(block, ZT_EXTRA_NO_SKIP, length, width);
}

u8* buildBlock(const u8* block, u32 length, u32 skipId, u16 id, u32 dataLength, const u8* data,
               u32& newLength, u32 width) {
    if (!data || !validWidth(width)) return nullptr;
    const u64 limit = width == ZT_EXTRA_WIDTH_HEADER ? 0xFFFFu : 0xFFFFFFFFu;
    // Checked separately because the size word has 16 bits. The total limit below is tighter: with
    // nothing kept, the largest data is 0xFFFB bytes, as the header takes 4.
    if (width == ZT_EXTRA_WIDTH_HEADER && dataLength > 0xFFFFu) return nullptr;
    const u32 kept = ztGetExtraFieldSize(block, skipId, length, width);
    // Summed in 64 bits so that a large width-4 length cannot wrap past the limit test. Keeping 4
    // bytes and adding 8 data bytes at width 2 gives 4 + 2 + 2 + 8 = 16.
    const u64 total = u64(kept) + 2 + width + dataLength;
    if (total > limit) return nullptr;
    u8* out = static_cast<u8*>(ztBlockAlloc(static_cast<size_t>(total), false));
    if (!out) return nullptr;
    const u32 copied = ztCopyExtraField(out, block, skipId, kept, length, width);
    // The new field is written at out + kept, so a shorter copy would leave a gap of unset bytes
    // before it.
    if (copied != kept) {
        ztBlockFree(out, static_cast<size_t>(total));
        return nullptr;
    }
    u8* p = out + kept;
    ztPutLE16(p, id);
    if (width == ZT_EXTRA_WIDTH_HEADER) {
        ztPutLE16(p + 2, static_cast<u16>(dataLength));
    } else {
        ztPutLE32(p + 2, dataLength);
    }
    if (dataLength) std::memcpy(p + 2 + width, data, dataLength);
    newLength = static_cast<u32>(total);
    return out;
}

}  // namespace

const u8* ztParseExtraField(const u8* p, u16& id, u32& size, u32& remaining, u32 width) {
    if (!p || !validWidth(width) || remaining < 2 + width) return nullptr;
    const u32 n = width == ZT_EXTRA_WIDTH_HEADER ? ztGetLE16(p + 2) : ztGetLE32(p + 2);
    // The header test above keeps this subtraction from wrapping. With 12 bytes remaining at width
    // 2, a size of 8 fits and 9 does not.
    if (n > remaining - 2 - width) return nullptr;
    id = ztGetLE16(p);
    size = n;
    remaining -= 2 + width;
    return p + 2 + width;
}

const u8* ztGetNextExtraField(const u8* p, u32& remaining, u32 width) {
    u16 id;
    u32 size;
    // Parsing works on a copy, so `remaining` is untouched when the field is truncated.
    u32 left = remaining;
    const u8* data = ztParseExtraField(p, id, size, left, width);
    if (!data) return nullptr;
    remaining = left - size;
    return data + size;
}

const u8* ztGetExtraFieldData(u16 id, u32& size, const u8* block, u32 length, u32 width) {
    u32 remaining = length;
    const u8* p = block;
    u16 fieldId;
    u32 fieldSize;
    while (const u8* data = ztParseExtraField(p, fieldId, fieldSize, remaining, width)) {
        if (fieldId == id) {
            size = fieldSize;
            return data;
        }
        remaining -= fieldSize;
        p = data + fieldSize;
    }
    return nullptr;
}

u32 ztGetExtraFieldSize(const u8* block, u32 skipId, u32 length, u32 width) {
    u32 remaining = length;
    const u8* p = block;
    u16 id;
    u32 size;
    u32 total = 0;
    while (const u8* data = ztParseExtraField(p, id, size, remaining, width)) {
        // `skipId` is wider than a field id, so ZT_EXTRA_NO_SKIP (0x10000) matches no field and
        // everything is counted.
        if (id != skipId) total += 2 + width + size;
        remaining -= size;
        p = data + size;
    }
    return total;
}

u32 ztCopyExtraField(u8* destination, const u8* source, u32 skipId, u32 destinationSize,
                     u32 sourceLength, u32 width) {
    if (!destination) return 0;
    u32 remaining = sourceLength;
    const u8* p = source;
    u16 id;
    u32 size;
    u32 written = 0;
    while (const u8* data = ztParseExtraField(p, id, size, remaining, width)) {
        remaining -= size;
        const u8* next = data + size;
        if (id != skipId) {
            const u32 whole = 2 + width + size;
            // `written` never exceeds `destinationSize`, so the subtraction cannot wrap. Stopping
            // here, not skipping, keeps the output an unbroken run of the fields wanted.
            if (whole > destinationSize - written) break;
            // The destination never runs ahead of the source when both are one block, so a
            // forward walk with memmove keeps every field intact.
            std::memmove(destination + written, p, whole);
            written += whole;
        }
        p = next;
    }
    return written;
}

u8* ztAddExtraField(const u8* block, u32 length, u16 id, u32 dataLength, const u8* data,
                    u32& newLength, u32 width) {
    // Passing `id` as the skip id as well makes this a replacement: all old fields with it go.
    return buildBlock(block, length, id, id, dataLength, data, newLength, width);
}

u8* ztAppendExtraField(const u8* block, u32 length, u16 id, u32 dataLength, const u8* data,
                       u32& newLength, u32 width) {
    return buildBlock(block, length, ZT_EXTRA_NO_SKIP, id, dataLength, data, newLength, width);
}

u32 ztDelExtraField(u8* block, u16 id, u32 length, u32 width) {
    if (!block || !validWidth(width)) return 0;
    u32 size;
    if (!ztGetExtraFieldData(id, size, block, length, width)) {
        return wellFormedLength(block, length, width);
    }
    // Source and destination are the same block, so later fields slide down over removed ones.
    // Removing the middle of fields of 6, 8 and 5 bytes moves the last from offset 14 to 6 and
    // returns 11.
    return ztCopyExtraField(block, block, id, length, length, width);
}
