// The one table from a ZIP method id and a direction to a codec stream class. A codec joins the
// system by adding its create call below.
#include "compression/bzip2_compress_stream.h"
#include "compression/bzip2_extract_stream.h"
#include "compression/compress_lzw_extract_stream.h"
#include "compression/compress_stream.h"
#include "compression/deflate_compress_stream.h"
#include "compression/deflate_extract_stream.h"
#include "compression/lzma_compress_stream.h"
#include "compression/lzma_extract_stream.h"
#include "compression/norl_compress_stream.h"
#include "compression/norl_extract_stream.h"
#include "compression/norl_implode_compress_stream.h"
#include "compression/norl_implode_extract_stream.h"
#include "compression/ppmd_compress_stream.h"
#include "compression/ppmd_extract_stream.h"
#include "compression/shrunk_extract_stream.h"

namespace {

// Chooses the compressing codec. Ids that can only be extracted, such as 1, 6 and 0x10000, end in
// the default case and are refused like unknown ones.
ZtPtr<ZtCompressStream> createCompressing(ZtStream* stream, ZT_COMPRESS_METHOD method, u16 level,
                                          u16 options, u32 bufferSize) {
    (void)bufferSize;
    switch (method) {
        case 0: return CompressStream::create(stream, true);
        case 8:
        case 9:
            // Only bit 0x2 counts for these two methods. The literal bit 0x1 is not passed on, so
            // the options argument is a plain 0.
            if (options & 0x2) return NorlCompressStream::create(stream, method, level, 0, 0x8000);
            return DeflateCompressStream::create(stream, method, level);
        case 10:
            // Both ways of making method 10 honour the literal bit. Options 3 come here and pass
            // 1, while options 1 take the return below and pass true.
            if (options & 0x2)
                return NorlCompressStream::create(stream, ZT_COMPRESS_NORL_IMPLODE, level,
                                                  options & 0x1, 0x8000);
            return NorlImplodeCompressStream::create(stream, level, (options & 0x1) != 0);
        case 12: return BZip2CompressStream::create(stream, level, bufferSize);
        // LZMA and PPMd receive the whole options word, so for them bits 0x1 and 0x2 do not choose
        // a class here.
        case 14: return LZMACompressStream::create(stream, level, options);
        case 98: return PPMdCompressStream::create(stream, level, options);
        default: throw ZtException(ZT_E_BAD_ARGUMENT);
    }
}

// Chooses the extracting codec. It takes no level, since the level given to the factory matters
// only for compression.
ZtPtr<ZtCompressStream> createExtracting(ZtStream* stream, ZT_COMPRESS_METHOD method, u16 options,
                                         u32 bufferSize) {
    (void)bufferSize;
    switch (method) {
        case 0: return CompressStream::create(stream, false);
        case 1: return ShrunkExtractStream::create(stream);
        // Methods 6 and 10 share this class, and the id passed along tells it which of the two it
        // decodes.
        case 6: return NorlImplodeExtractStream::create(stream, ZT_COMPRESS_IMPLODE, 0);
        case 8:
        // Bit 0x2 does not switch to another class here as it does for compression; it becomes the
        // incremental flag of the same class.
        case 9: return DeflateExtractStream::create(stream, method, (options & 0x2) != 0);
        case 10:
            if (options & 0x2)
                return NorlExtractStream::create(stream, ZT_COMPRESS_NORL_IMPLODE, 0x8000);
            return NorlImplodeExtractStream::create(stream, ZT_COMPRESS_NORL_IMPLODE, 0);
        case 12: return BZip2ExtractStream::create(stream, bufferSize);
        case 14: return LZMAExtractStream::create(stream, ~u64(0));
        case 98: return PPMdExtractStream::create(stream);
        // The id lies above 0xFFFF, so the 16-bit method field of a ZIP header cannot hold it. A
        // caller has to ask for this format by id.
        case 0x10000: return CompressLZWExtractStream::create(stream);
        default: throw ZtException(ZT_E_BAD_ARGUMENT);
    }
}

}  // namespace

ZtPtr<ZtCompressStream> CompressStream::create(ZtSession* session, ZtStream* stream,
                                               bool compressing, ZT_COMPRESS_METHOD method,
                                               u16 level, u16 options, u32 bufferSize) {
    if (!session || !stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    return compressing ? createCompressing(stream, method, level, options, bufferSize)
                       : createExtracting(stream, method, options, bufferSize);
}

// Passes its arguments on unchanged; in particular, options of 0 for PPMd stay 0 here, unlike in
// ztCreateCompressStream.
ZtPtr<ZtStream> ztCreateCompressStreamEx(ZtSession* session, ZtStream* stream, bool compressing,
                                         ZT_COMPRESS_METHOD method, u16 level, u16 options,
                                         u32 bufferSize) {
    return CompressStream::create(session, stream, compressing, method, level, options, bufferSize);
}

ZtPtr<ZtStream> ztCreateCompressStream(ZtSession* session, ZtStream* stream, bool compressing,
                                       const ZtCompressMethod& method, u32 bufferSize) {
    u16 options = method.getOptions();
    // A PPMd record stores option 256 as 0.
    if (method.getMethodID() == ZT_COMPRESS_PPMD && options == 0) options = 256;
    return CompressStream::create(session, stream, compressing, method.getMethodID(),
                                  method.getLevel(), options, bufferSize);
}
