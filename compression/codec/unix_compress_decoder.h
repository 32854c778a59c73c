// Decoder of Unix `compress` data (".Z"): LZW codes of 9 up to 16 bits behind a 3-byte header,
// read in groups of code-size bytes. CompressLZWExtractStream drives it.
#pragma once

#include "compression/codec/codec_library.h"

// Decodes everything the read callback yields. `maxBits` is replaced by the header's value.
// 0 success (data that simply ends is complete), -1 bad header, invalid code or no memory, -2
// input that ends before the header is whole.
i32 zextract(ZtCodecRead read, ZtCodecWrite write, void* user, u32 maxBits);
