// ZIP method 14 (LZMA) over liblzma's raw LZMA1 coder: a 4-byte header (version 4.65, property
// size 5), the 5 property bytes, then the coded data ended by the end-of-stream marker.
// Run-to-completion calls over the codec library's read and write callbacks.
#pragma once

#include "compression/codec/codec_library.h"

enum ZT_LZMA_RESULT : i32 {
    ZT_LZMA_OK = 0,
    ZT_LZMA_BAD_PROPERTIES = 2,  // the coder refused the properties
    ZT_LZMA_FAILED = 3,          // the coder failed (bad data when decoding)
    ZT_LZMA_BAD_HEADER = 7,      // the header or the property block is short, or the size is not 5
    ZT_LZMA_NO_MEMORY = 8,       // memory could not be had, or the dictionary is beyond the limit
    ZT_LZMA_TRUNCATED = 9,       // the data ended before the marker or the expected size
};

// The largest dictionary a decoder sets up; data asking for more is refused (ZT_LZMA_NO_MEMORY).
inline constexpr u32 ZT_LZMA_MAX_DICTIONARY = 1u << 28;

// Compresses until `read` answers 0. Bit 0 of `level` picks the normal (1) or fast (0) algorithm;
// bit 0 of `options` is accepted but the marker is always written (liblzma's raw LZMA1 encoder
// always ends with it).
i32 ztLZMA(ZtCodecRead read, ZtCodecWrite write, void* readUser, void* writeUser, u32 level,
           u32 options, u32 dictionarySize);

// Decodes `expectedSize` bytes, or up to the end-of-stream marker when it is all ones. The
// dictionary set up is never larger than the expected size needs, nor than the limit above.
i32 ztLZMAExtract(ZtCodecRead read, ZtCodecWrite write, void* readUser, void* writeUser,
                  u64 expectedSize);
