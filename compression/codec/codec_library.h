// The calling contract of the system's own codec library: Deflate and Deflate64 in both
// directions, Norl Implode, and the decoders of the older ZIP methods. Plain functions without
// global state: every codec keeps its state in memory its caller hands it (a work area of a fixed
// size in the callback form, a stream record in the stream-record form), so any number of codecs
// run at once on different threads. The codec streams (compression/*_stream.*) are its users.
//
// Callback form: the work area must not move, shrink or be shared between a reset (or one-shot
// call) and the last call on it. Callbacks must never let an exception escape into the library.
// Stream-record form: zero the record, set zalloc/zfree/opaque, Init, process with flush 0 while
// there is input and with 2 to finish until 1 is answered, and always End.
#pragma once

#include "core/zt_types.h"

// Answers the bytes placed in `buffer` (at most `size`); 0 means no more input. May be called
// again after it answered 0.
using ZtCodecRead = u32 (*)(void* buffer, u32 size, void* user);
// Calls `read` until `length` bytes are in `buffer` or it answers 0 (or more than was asked);
// returns the bytes placed. A callback may deliver any part of a request, so a fixed-size header
// or code group must be gathered this way.
inline u32 ztCodecReadFully(ZtCodecRead read, void* user, u8* buffer, u32 length) {
    u32 have = 0;
    while (have < length) {
        u32 got = read(buffer + have, length - have, user);
        if (got == 0 || got > length - have) break;
        have += got;
    }
    return have;
}
// Takes `size` bytes of output.
using ZtCodecWrite = void (*)(const void* data, u32 size, void* user);

using ZtCodecAlloc = void* (*)(void* opaque, u32 count, u32 size);
using ZtCodecFree = void (*)(void* opaque, void* block);

// The stream record of the stream-record form.
struct ZtCodecStreamRecord {
    const u8* next_in;
    u32 avail_in;
    u64 total_in;
    u8* next_out;
    u32 avail_out;
    u64 total_out;
    const char* msg;
    void* state;  // owned by the codec between Init and End
    ZtCodecAlloc zalloc;
    ZtCodecFree zfree;
    void* opaque;
    i32 data_type;
};

// Process-call flush values.
inline constexpr i32 ZT_CODEC_RUN = 0;
inline constexpr i32 ZT_CODEC_FINISH = 2;

// The system's allocation callbacks: calloc of count x size, and free (null ignored).
void* _ZtKestrum_zalloc(void* opaque, u32 count, u32 size);
void _ZtKestrum_zfree(void* opaque, void* block);

// ---- Work-area sizes -------------------------------------------------------------------------

u32 ztGetDeflateBufferSize();        // 637216
u32 ztGetInflateBufferSize();        // 135032
u32 ztGetImplodeBufferSize();        // 36354
u32 ztGetExplodeBufferSize();        // 12616
u32 ztGetExplBufferSize();           // 30490
u32 ztGetShrunkBufferSize();         // 49549
u32 ztGetZOSCMPSCBufferSize();       // 604
u32 ztGetBzip2BufferSize();          // 16536
u32 ztGetBunzip2BufferSize();        // 16536
u32 ztGetImplodeStreamBufferSize();  // 36346
u32 ztGetExplodeStreamBufferSize();  // 12624
// The work-area size for ZIP method `method`, with 0x8000 added for decompression.
u32 ztGetBufferSize(u32 method);

// ---- Deflate and Deflate64 (deflate flag: 1 Deflate, method 8; 0 Deflate64, method 9) ----------

// Compressor, callback form. Level 1..9 (1 is the fast path). All answer 0.
i32 ztdeflate(ZtCodecRead read, ZtCodecWrite write, void* work, void* user, u32 level,
              u32 deflateFlag);
i32 ztdeflate_reset(ZtCodecWrite write, void* work, void* user, u32 level, u32 deflateFlag);
i32 ztdeflate_write(void* work, const void* data, u32 length);
i32 ztdeflate_flush(void* work);
// The encoder's text/binary test: 1 text, 0 binary.
i32 ztget_data_type(const void* data, u32 size);
// One part of a Deflate stream (method 8) cut into parts that are compressed apart, in one call:
// matches may reach into `dictionary`, the bytes before the part (only its last 32 KiB count).
// A part that is not `last` ends with an empty stored block on a byte boundary, so the parts
// written one after another form one ordinary stream; the last ends it with the final block.
// `dataType` 1 text, 0 binary (give every part the first part's), -1 tested on the part. With
// no dictionary, `last` set and `dataType` -1, the output is ztdeflate's for the same data. 0,
// or -1 for a null pointer with a non-zero length.
i32 ztdeflate_part(ZtCodecWrite write, void* work, void* user, u32 level, const void* dictionary,
                   u32 dictionaryLength, const void* data, u32 length, i32 dataType, bool last);

// Decompressor, callback form. Status codes: 0 success; 5 invalid data (bad stored length, bad
// code set, bad run, a distance before the first output byte); 6 block type 3; 7 bad code or
// input that ended before the data did.
i32 ztinflate(ZtCodecRead read, ZtCodecWrite write, void* work, void* user, u32 deflateFlag);
i32 ztinflate_reset(ZtCodecRead read, void* work, void* user, u32 deflateFlag);
// Output bytes placed in `buffer`; 0 at the end of the data, after an error or for bad arguments.
u32 ztinflate_read(void* work, void* buffer, u32 length);
// The pending status; -1 for a null work area.
i32 ztinflate_error(void* work);
// After the final block: input bytes taken from the read callback beyond the end of the data
// (and where they are); 0 before the end or when there are none.
u32 ztinflate_unused(void* work, const u8** unused);

// Whole-buffer decompressor, for data that is all in memory with a known bound on its output:
// decodes straight from `in` into `out`, without a work area, refills or an output block. Stops
// at the end of the final block: 0, with the input bytes the data took in *inUsed (bytes after
// them are not looked at) and the output in *outProduced (either pointer may be null). Errors
// as ztinflate (5, 6; 7 also for input that ends before the data does, an empty input included);
// ZT_INFLATE_OUTPUT_FULL when the data holds more than `outCapacity` bytes; -1 for a null buffer
// with a non-zero length. On an error the output buffer holds what was decoded before it.
inline constexpr i32 ZT_INFLATE_OUTPUT_FULL = 9;
i32 ztinflate_buffer(const void* in, size_t inLength, void* out, size_t outCapacity,
                     u32 deflateFlag, size_t* inUsed, size_t* outProduced);

// Stream-record form. Init: 0, -1 null record, -3 (compressor) or -10 (decompressor) when
// zalloc/zfree is missing or an allocation failed. Process: 1 at the end, 0 when more input or
// output space is needed, -1 null record or next_in, -2 no state; the decompressor answers -29,
// -30, -31 for data errors 5, 6, 7. End: 0 (-1 for a null record).
i32 ztDeflateStreamInit(ZtCodecStreamRecord* record, u32 level, u32 deflateFlag);
i32 ztDeflateStream(ZtCodecStreamRecord* record, i32 flush);
i32 ztDeflateStreamEnd(ZtCodecStreamRecord* record);
i32 ztInflateStreamInit(ZtCodecStreamRecord* record, u32 deflateFlag);
i32 ztInflateStream(ZtCodecStreamRecord* record, i32 flush);
i32 ztInflateStreamEnd(ZtCodecStreamRecord* record);

// ---- Norl Implode (method 10), old Implode (6), Shrink (1) --------------------------------------
// Built with their own codec files.

i32 ztimplode(ZtCodecRead read, ZtCodecWrite write, void* work, void* user, u32 literalMode,
              u32 dictionarySize);
// 1 for a dictionary size other than 1024, 2048, 4096; 2 for a literal mode other than 0, 1.
i32 ztimplode_reset(ZtCodecWrite write, void* work, void* user, u32 literalMode,
                    u32 dictionarySize);
i32 ztimplode_write(void* work, const void* data, u32 length);
i32 ztimplode_flush(void* work);
// 3 when the first read yields fewer than 5 bytes.
i32 ztexplode(ZtCodecRead read, ZtCodecWrite write, void* work, void* user);
// Flags: the ZIP general-purpose flags (0x2 8 KiB dictionary, 0x4 three trees).
// 0 at the end of the input; 5 for a bad tree, input ending inside the trees, or bits that match
// no code of a tree.
i32 ztexpl(ZtCodecRead read, ZtCodecWrite write, void* work, void* user, u32 generalPurposeFlags);
// As ztexpl, stopping once `limit` bytes have been produced: the format has no end mark, so the
// padding bits after the last symbol would otherwise decode into more output.
i32 ztexpl_sized(ZtCodecRead read, ZtCodecWrite write, void* work, void* user,
                 u32 generalPurposeFlags, u64 limit);
// 0 at the end of the input; -1 bad escape sequence or full table; 5 a code size above 13, a
// first code that is no byte, or a string chain that loops.
i32 ztunshrink(ZtCodecRead read, ZtCodecWrite write, void* work, void* user);

i32 ztImplodeStreamInit(ZtCodecStreamRecord* record, u32 literalMode, u32 dictionarySize);
i32 ztImplodeStream(ZtCodecStreamRecord* record, i32 flush);
i32 ztImplodeStreamEnd(ZtCodecStreamRecord* record);
// Stream-record explode: -27 bad dictionary code, -28 bad literal mode (later calls -2), and
// ZT_EXPLODE_TRUNCATED when finishing (flush 2) before the end code was read.
inline constexpr i32 ZT_EXPLODE_TRUNCATED = -31;
i32 ztExplodeStreamInit(ZtCodecStreamRecord* record);
i32 ztExplodeStream(ZtCodecStreamRecord* record, i32 flush);
i32 ztExplodeStreamEnd(ZtCodecStreamRecord* record);
