// Base64 between a byte buffer and text, as thin drivers over the engine's own streams: a memory
// stream under the Base64 coding of the text encode and decode streams.
#pragma once

#include "core/zt_buffer.h"
#include "core/zt_types.h"

// Decodes `size` characters of `text` (0xFFFFFFFF: up to its 0 byte) into `out` and returns the
// number of bytes; 0 and `out` unchanged for a null text or a size of 0. Text cut inside a group
// throws 405.
u32 ztBase64Decode(ZtBuffer& out, const char* text, u32 size);
// Encodes into `out` as text padded with zeros to a block of floor(size * 4 / 3) + 4 bytes and
// returns that block's size (not the text length); 0 and `out` unchanged for null bytes or a size
// of 0.
u32 ztBase64Encode(ZtBuffer& out, const u8* bytes, u32 size);
