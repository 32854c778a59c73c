/*
 * Pushes the caller's bytes into the codec, which keeps its state in work_ and delivers output
 * through writeCallback. A reset runs algorithmStart and sets the running flag; write needs that
 * flag, and close flushes the codec's remainder and clears it. Errors met inside the callback are
 * held in callbackError_ and thrown once the codec has returned.
 */
#include "compression/norl_implode_compress_stream.h"

#include "compression/codec/codec_library.h"

ZtPtr<NorlImplodeCompressStream> NorlImplodeCompressStream::create(ZtStream* stream,
                                                                   u16 dictionarySize,
                                                                   bool literal) {
    if (!stream || (dictionarySize != 1024 && dictionarySize != 2048 && dictionarySize != 4096))
        throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<NorlImplodeCompressStream> result(ztNew<NorlImplodeCompressStream>());
    // The dictionary size travels as the level and the literal choice as the options;
    // algorithmStart reads them back from there.
    result->reset(stream, dictionarySize, literal ? 1 : 0);
    return result;
}

NorlImplodeCompressStream::~NorlImplodeCompressStream() {
    try {
        close();
    } catch (...) {
        // A destructor never throws; callers that need the error call close() themselves.
    }
}

void NorlImplodeCompressStream::algorithmStart() {
    u32 size = ztGetBufferSize(10);
    // The work area is kept over resets and allocated again only if its size does not match.
    if (work_.getLength() != size) work_.allocate(size, false);
    if (ztimplode_reset(writeCallback, work_.getData(), this, options_, level_) != 0)
        throw ZtException(ZT_E_CODEC_START);
    flags_ |= FLAG_RUNNING;
    callbackError_.clear();
}

u32 NorlImplodeCompressStream::write(const void* data, u32 length) {
    wrapped();
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The compressed data has been finished: more input would be lost.
    if (!isRunning()) throw ZtException(ZT_E_NO_OBJECT);
    callbackError_.clear();
    if (ztimplode_write(work_.getData(), data, length) != 0) throw ZtException(ZT_E_CODEC_RUN);
    callbackError_.throwIfSet();
    // Counted only after codec and callback have both succeeded, so a failed write adds nothing.
    normalBytes_ += length;
    return length;
}

void NorlImplodeCompressStream::close() {
    callbackError_.clear();
    if (!stream_) return;
    try {
        if (isRunning()) {
            i32 rc = ztimplode_flush(work_.getData());
            // Comes before the checks, so the running flag is cleared even when the flush or the
            // callback failed. There is nothing to free, as the codec's state lives in work_.
            algorithmEnd();
            if (rc != 0) throw ZtException(ZT_E_CODEC_END);
            callbackError_.throwIfSet();
        }
    } catch (const ZtException&) {
        stream_.reset();
        throw;
    }
    stream_.reset();
}
