// Base64 attribute text of the XML layer: the option and policy layer reads and writes binary
// attribute values through these. They sit over the streams' Base64 helpers, with the attribute
// layer's own edges (a null text with a size is refused, and no bytes encode to a zero-filled
// 4-byte block), beside the other attribute readers of core/xml_attribute_text.h.
#pragma once

#include "core/zt_buffer.h"
#include "core/zt_types.h"

// Base64 through the engine's memory and text-coding streams. Decoding reads `size` bytes of text
// (ZT_ALL: up to its 0 byte; 0 returns 0) and returns the bytes decoded into `out`. Encoding makes
// `out` a zero-filled block of size * 4 / 3 + 4 bytes holding the text and returns the block's
// size (4 for no bytes).
u32 ztDecodeBase64(ZtBuffer& out, const char* text, u32 size);
u32 ztEncodeBase64(ZtBuffer& out, const u8* bytes, u32 size);
