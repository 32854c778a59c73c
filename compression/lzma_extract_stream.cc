/*
 * Decodes a whole item in one codec run, in which readCallback supplies the compressed bytes and
 * writeCallback takes the output for the target that beginCopy was given.
 */
#include "compression/lzma_extract_stream.h"

#include "compression/codec/lzma_codec.h"

ZtPtr<LZMAExtractStream> LZMAExtractStream::create(ZtStream* stream, u64 expectedSize) {
    ZtPtr<LZMAExtractStream> result(ztNew<LZMAExtractStream>(expectedSize));
    result->reset(stream, 0xFFFF, 0);
    return result;
}

LZMAExtractStream::~LZMAExtractStream() {
    try {
        // The qualified call runs the base's close, and what it throws is swallowed because an
        // exception leaving a destructor ends the program.
        CompressStream::close();
    } catch (...) {
    }
    copyTarget_.reset();
}

ZtObject* LZMAExtractStream::getInterface(u32 id) {
    if (id == ZT_CID_LZMA_EXTRACT_STREAM) return static_cast<ZtCompressStream*>(this);
    return CompressStream::getInterface(id);
}

void LZMAExtractStream::copyTo(ZtStream* target, u64, u64* bytesRead, u64* bytesWritten) {
    beginCopy(target);
    i32 r = ztLZMAExtract(readCallback, writeCallback, this, this, expectedSize_);
    // Checked before the status, so a failure in the source or target keeps its own code.
    callbackError_.throwIfSet();
    switch (r) {
        case ZT_LZMA_OK: break;
        case 2:
        case 3:
        case 5:
        case 6: throw ZtException(ZT_E_BAD_DATA);
        case ZT_LZMA_BAD_HEADER:
        case ZT_LZMA_TRUNCATED: throw ZtException(ZT_E_TRUNCATED);
        case ZT_LZMA_NO_MEMORY: throw ZtException(ZT_E_OUT_OF_MEMORY);
        default: throw ZtException(ZT_E_CODEC_RUN);
    }
    reportCounts(bytesRead, bytesWritten);
}
