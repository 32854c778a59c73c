/*
 * Compresses by pushing: write feeds the codec kept in work_, and its output reaches the wrapped
 * stream through writeCallback. flush is the end of the data and not a checkpoint, so a reset has
 * to come before the next write. close flushes first and then lets the stream go.
 */
#include "compression/deflate_compress_stream.h"

#include "compression/codec/codec_library.h"

ZtPtr<DeflateCompressStream> DeflateCompressStream::create(ZtStream* stream,
                                                           ZT_COMPRESS_METHOD method, u16 level) {
    if (!stream || (method != 8 && method != 9)) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (level == 0) level = 5;
    if (level > 9) level = 9;
    ZtPtr<DeflateCompressStream> result(ztNew<DeflateCompressStream>(method));
    result->reset(stream, level, 0);
    return result;
}

DeflateCompressStream::~DeflateCompressStream() {
    try {
        close();
    } catch (...) {
        // A destructor never throws; callers that need the error call close() themselves.
    }
}

void DeflateCompressStream::algorithmStart() {
    u32 size = ztGetBufferSize(method_);
    // The work area is kept across resets, so a reused stream does not allocate again.
    if (work_.getLength() != size) work_.allocate(size, false);
    if (ztdeflate_reset(writeCallback, work_.getData(), this, level_, method_ == 8 ? 1 : 0) != 0)
        throw ZtException(ZT_E_CODEC_START);
    flags_ |= FLAG_RUNNING;
    callbackError_.clear();
}

u32 DeflateCompressStream::write(const void* data, u32 length) {
    wrapped();
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The compressed data has been finished: more input would be lost.
    if (!isRunning()) throw ZtException(ZT_E_NO_OBJECT);
    callbackError_.clear();
    if (ztdeflate_write(work_.getData(), data, length) != 0) throw ZtException(ZT_E_CODEC_RUN);
    callbackError_.throwIfSet();
    normalBytes_ += length;
    return length;
}

void DeflateCompressStream::flush() {
    callbackError_.clear();
    // Returning quietly lets close follow flush, and the destructor follow close, without
    // finishing the data twice.
    if (!stream_ || !isRunning() || work_.isEmpty()) return;
    i32 rc = ztdeflate_flush(work_.getData());
    // The codec is finished whatever happened; it must not be flushed twice.
    algorithmEnd();
    if (rc != 0) throw ZtException(ZT_E_CODEC_END);
    callbackError_.throwIfSet();
}

void DeflateCompressStream::close() {
    try {
        flush();
    } catch (const ZtException&) {
        // Released even when finishing failed, so a later close, such as the destructor's, finds
        // nothing left to do.
        stream_.reset();
        throw;
    }
    stream_.reset();
}
