// Pull decoder of IBM z/OS CMPSC data (ZIP method 16): fixed-width symbols of 9 to 13 bits,
// packed most significant bit first, each a byte or an index into an expansion dictionary of
// 8-byte entries that chain to predecessor entries. ZOS_CMPSCExtractStream drives it.
#pragma once

#include "compression/codec/codec_library.h"

// The longest expansion of one symbol.
inline constexpr u32 ZT_CMPSC_MAX_SYMBOL = 260;

// Expands `symbol` into `out` (ZT_CMPSC_MAX_SYMBOL bytes): its length, or -1 when its entries lie
// outside the `dictionaryLength` bytes of the dictionary, do not fit the expansion area, or chain
// on for longer than any expansion can.
i32 CMPSC_ExpandSymbol(u32 symbol, const u8* dictionary, u32 dictionaryLength, u8* out);

// Lays the decoder out in `work` (`size` bytes, at least ztGetZOSCMPSCBufferSize(); the rest is
// input buffer) and reads the first input block. Null for a size below that or a null work area,
// callback or dictionary.
void* ztzoscmpsc_init(ZtCodecRead read, u32 size, void* work, u32 symbolSize, const u8* dictionary,
                      u32 dictionaryLength, void* user);
// Decodes up to `length` bytes into `buffer`; *produced gets the count (fewer than asked at the
// end of the data). 0, or -1 for null arguments or a symbol that cannot be expanded.
i32 ztzoscmpsc_read(void* work, void* buffer, u32 length, u32* produced);
