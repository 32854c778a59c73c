// Decoders of the ARJ and LHA compressed methods: Lempel-Ziv matches over a sliding window with
// static Huffman codes sent per block (ARJ methods 1 to 3, LHA "-lh4-" to "-lh7-", which differ
// only in the window and the position codes), and ARJ's fast method 4 with fixed variable-length
// codes. The ARJ and LHA readers drive them through their item streams; neither format has an end
// mark, so every call is told the packed size it may read and the size it must produce.
//
// Every bound of the outside data is checked here: too many code lengths, zero runs or lengths
// past a table, lengths above 16, codes that are not complete, a match reaching back before the
// first byte produced. Such data answers ZT_LZH_BAD_DATA; data that needs bits beyond its packed
// size (or beyond what the read callback yields) answers ZT_LZH_TRUNCATED. Either way nothing is
// read or written outside the decoder's own buffers, and what was produced up to there has been
// handed to the sink.
#pragma once

#include "compression/codec/codec_library.h"

// Takes `size` bytes of output; false stops the decoder (ZT_LZH_STOPPED), for a target that
// failed or a cancelled operation.
using ZtCodecSink = bool (*)(const void* data, u32 size, void* user);

// Status codes of the decoders.
inline constexpr i32 ZT_LZH_OK = 0;
inline constexpr i32 ZT_LZH_BAD_ARGUMENT = 1;  // unknown parameters, null callbacks
inline constexpr i32 ZT_LZH_NO_MEMORY = 2;
inline constexpr i32 ZT_LZH_BAD_DATA = 3;
inline constexpr i32 ZT_LZH_TRUNCATED = 4;
inline constexpr i32 ZT_LZH_STOPPED = 5;

// The shape of one static-Huffman method.
struct ZtLzhParameters {
    u32 windowSize;         // at most 65536
    u32 positionCodes;      // at most 19
    u32 positionCountBits;  // the width of the position section's count
};

// ARJ methods 1, 2 and 3 (one format; the number only told the encoder how hard to try).
inline constexpr ZtLzhParameters kZtArjLzhParameters{26624, 17, 5};

// LHA "-lhN-" for N = '4' (4 KiB window), '5' (8 KiB), '6' (32 KiB), '7' (64 KiB); false for
// any other digit.
bool ztLhaLzhParameters(char digit, ZtLzhParameters* parameters);

// Decodes `size` bytes of static-Huffman data read from at most `packedSize` input bytes.
i32 ztlzh_decode(ZtCodecRead read, ZtCodecSink sink, void* user, const ZtLzhParameters& parameters,
                 u64 packedSize, u64 size);

// Decodes `size` bytes of ARJ method-4 data read from at most `packedSize` input bytes.
i32 ztarj_fast_decode(ZtCodecRead read, ZtCodecSink sink, void* user, u64 packedSize, u64 size);
