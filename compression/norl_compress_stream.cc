/*
 * Feeds the caller's bytes to a codec record and passes the output on through a staging buffer. A
 * reset runs algorithmStart, which prepares the record; write then runs the codec and drains after
 * each successful step, and close runs it in finish mode until the data is complete. The running
 * flag ties these together: it is set once the record is ready, write refuses input without it,
 * and algorithmEnd uses it to end the record just once.
 */
#include "compression/norl_compress_stream.h"

#include <cstring>

ZtPtr<NorlCompressStream> NorlCompressStream::create(ZtStream* stream, ZT_COMPRESS_METHOD method,
                                                     u16 level, u16 literal, u32 outputBufferSize) {
    if (!stream || outputBufferSize == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (method == 8 || method == 9) {
        if (level == 0) level = 5;
        if (level > 9) level = 9;
    } else if (method == 10) {
        if (level != 1024 && level != 2048) level = 4096;
    } else {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    ZtPtr<NorlCompressStream> result(ztNew<NorlCompressStream>(method, outputBufferSize));
    result->reset(stream, level, literal);
    return result;
}

NorlCompressStream::~NorlCompressStream() {
    try {
        close();
    } catch (...) {
        // A destructor never throws; callers that need the error call close() themselves.
    }
    try {
        // Needed when close() threw before it reached algorithmEnd: the record is then still
        // running and holds codec memory. After a normal close the flag is clear and this does
        // nothing.
        algorithmEnd();
    } catch (...) {
    }
}

void NorlCompressStream::algorithmStart() {
    // Also leaves next_out null, by which flush knows that no output block has been set up yet.
    std::memset(&record_, 0, sizeof(record_));
    if (out_.getLength() < outSize_) out_.allocate(outSize_, false);
    record_.zalloc = _ZtKestrum_zalloc;
    record_.zfree = _ZtKestrum_zfree;
    inputGiven_ = false;
    i32 rc;
    switch (method_) {
        case 8: rc = ztDeflateStreamInit(&record_, level_, 1); break;
        case 9: rc = ztDeflateStreamInit(&record_, level_, 0); break;
        // For method 10 the level field carries the dictionary size and the options field the
        // literal choice.
        default: rc = ztImplodeStreamInit(&record_, options_ != 0, level_); break;
    }
    if (rc != 0) {
        // The running flag is not set yet, so algorithmEnd would skip this record; it has to be
        // ended here.
        endRecord();
        throw ZtException(ZT_E_CODEC_START);
    }
    flags_ |= FLAG_RUNNING;
}

void NorlCompressStream::algorithmEnd() {
    if (!isRunning()) return;
    // Cleared before the record is ended, so a failure there cannot lead to a second attempt.
    flags_ &= static_cast<u16>(~FLAG_RUNNING);
    if (endRecord() != 0) throw ZtException(ZT_E_CODEC_END);
}

i32 NorlCompressStream::endRecord() {
    return method_ == 10 ? ztImplodeStreamEnd(&record_) : ztDeflateStreamEnd(&record_);
}

i32 NorlCompressStream::process(i32 flush) {
    return method_ == 10 ? ztImplodeStream(&record_, flush) : ztDeflateStream(&record_, flush);
}

void NorlCompressStream::drain() {
    ZtStream* out = wrapped();
    // The output is what the codec used of the block: with 4096 bytes and avail_out at 1000, 3096
    // were produced.
    u32 produced = outSize_ - record_.avail_out;
    if (produced == 0) return;
    compressBytes_ += produced;
    // The block is made free again before the write, so if the write throws, a later drain does
    // not count or send the same bytes twice.
    record_.next_out = out_.bytes();
    record_.avail_out = outSize_;
    if (out->write(out_.bytes(), produced) < produced) throw ZtException(ZT_E_SHORT_WRITE);
}

u32 NorlCompressStream::write(const void* data, u32 length) {
    wrapped();
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The compressed data has been finished: more input would be lost.
    if (!isRunning()) throw ZtException(ZT_E_NO_OBJECT);
    record_.next_in = static_cast<const u8*>(data);
    record_.avail_in = length;
    inputGiven_ = true;
    normalBytes_ += length;
    record_.next_out = out_.bytes();
    record_.avail_out = outSize_;
    if (length == 0) return 0;
    i32 rc;
    // One step may fill the output block before all input is used, so it is drained and the codec
    // runs again until avail_in is 0.
    do {
        rc = process(ZT_CODEC_RUN);
        if (rc < 0) break;
        drain();
    } while (record_.avail_in);
    if (rc < 0) throw ZtException(ZT_E_CODEC_RUN);
    return length;
}

void NorlCompressStream::flush() {
    wrapped();
    // Without a block set up, avail_out is 0 and drain would take the entire buffer for output.
    if (record_.next_out) drain();
}

void NorlCompressStream::close() {
    if (!stream_) return;
    try {
        if (isRunning()) {
            static const u8 kNothing = 0;
            record_.next_out = out_.bytes();
            record_.avail_out = outSize_;
            // A stream that never got data still finishes into the empty compressed form.
            if (!inputGiven_ || record_.avail_in == 0) {
                record_.next_in = &kNothing;
                record_.avail_in = 0;
            }
            i32 rc;
            bool full;
            do {
                rc = process(ZT_CODEC_FINISH);
                if (rc < 0) throw ZtException(ZT_E_CODEC_END);
                // Must be noted before drain, which resets avail_out. A full block means more
                // output may be waiting; a block with room left ends the loop even if the codec
                // has not answered 1.
                full = record_.avail_out == 0;
                drain();
            } while (rc != 1 && full);
            algorithmEnd();
        }
    } catch (const ZtException&) {
        // The wrapped stream is let go on failure too, so another close() returns at once.
        stream_.reset();
        throw;
    }
    stream_.reset();
}
