/*
 * Runs the codec once over a whole source: copyFrom lends the source to readCallback through
 * source_, the codec pulls from it and passes its output to writeCallback, and the byte totals are
 * reported at the end.
 */
#include "compression/lzma_compress_stream.h"

#include "compression/codec/lzma_codec.h"

ZtPtr<LZMACompressStream> LZMACompressStream::create(ZtStream* stream, u16, u16) {
    ZtPtr<LZMACompressStream> result(ztNew<LZMACompressStream>());
    result->reset(stream, 0xFFFF, 0);
    return result;
}

ZtObject* LZMACompressStream::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_COMPRESS_STREAM_COPY_FROM: return static_cast<ZtCompressStreamCopyFrom*>(this);
        case ZT_CID_LZMA_COMPRESS_STREAM: return static_cast<ZtCompressStream*>(this);
        default: return CompressStream::getInterface(id);
    }
}

u32 LZMACompressStream::write(const void*, u32) { throw ZtException(ZT_E_NOT_WRITABLE); }

// Rounds up to a multiple of 512: 1000 becomes 1511, and clearing the low nine bits leaves 1024.
// 0xFFFFFF rounds to 0x1000000, so the cap for larger sizes continues the same scale.
u32 LZMACompressStream::dictionarySizeFor(u64 size) {
    if (size > 0xFFFFFF) return 0x1000000;
    if (size == 0) return 4096;
    return static_cast<u32>((size + 511) & ~u64(511));
}

void LZMACompressStream::copyFrom(ZtStream* source, u64 size, u64* bytesRead, u64* bytesWritten) {
    if (!source) throw ZtException(ZT_E_BAD_ARGUMENT);
    source_ = source;
    callbackError_.clear();
    // Drops the source on return and on throw alike, so no reference to it outlives the call.
    struct Release {
        ZtPtr<ZtStream>& s;
        ~Release() { s.reset(); }
    } release{source_};

    i32 r =
        ztLZMA(readCallback, writeCallback, this, this, level_, options_, dictionarySizeFor(size));
    // An error kept by a callback goes first, since the codec's status would replace its code with
    // a general one.
    callbackError_.throwIfSet();
    switch (r) {
        case ZT_LZMA_OK: break;
        case 3:
        case 5:
        case 6: throw ZtException(ZT_E_BAD_DATA);
        case ZT_LZMA_BAD_HEADER: throw ZtException(ZT_E_TRUNCATED);
        case ZT_LZMA_NO_MEMORY: throw ZtException(ZT_E_OUT_OF_MEMORY);
        default: throw ZtException(ZT_E_CODEC_RUN);
    }
    if (bytesRead) *bytesRead = normalBytes_;
    if (bytesWritten) *bytesWritten = compressBytes_;
}
