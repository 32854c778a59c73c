/*
 * Decodes a whole `compress` stream in one call, with the inherited callbacks moving the data.
 */
#include "compression/compress_lzw_extract_stream.h"

#include "compression/codec/unix_compress_decoder.h"

ZtPtr<CompressLZWExtractStream> CompressLZWExtractStream::create(ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<CompressLZWExtractStream> result(ztNew<CompressLZWExtractStream>());
    result->reset(stream, 0xFFFF, 0);
    return result;
}

void CompressLZWExtractStream::copyTo(ZtStream* target, u64, u64* bytesRead, u64* bytesWritten) {
    beginCopy(target);
    i32 rc = zextract(readCallback, writeCallback, this, 0);
    // A stream failure caught in a callback is thrown first, since the decoder's status would only
    // show its consequence.
    callbackError_.throwIfSet();
    if (rc == -2) throw ZtException(ZT_E_TRUNCATED);
    if (rc != 0) throw ZtException(ZT_E_BAD_DATA);
    reportCounts(bytesRead, bytesWritten);
}
