#include "compression/bzip2_compress_stream.h"

#include <cstring>

ZtPtr<BZip2CompressStream> BZip2CompressStream::create(ZtStream* stream, u16 level,
                                                       u32 bufferSize) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<BZip2CompressStream> result(ztNew<BZip2CompressStream>(bufferSize));
    result->reset(stream, (level >= 1 && level <= 9) ? level : 9, 0);
    return result;
}

BZip2CompressStream::~BZip2CompressStream() {
    try {
        close();
    } catch (...) {
        // Callers that need the error call close themselves.
    }
    if (isRunning()) BZ2_bzCompressEnd(&bz_);
}

void BZip2CompressStream::algorithmStart() {
    std::memset(&bz_, 0, sizeof(bz_));
    if (output_.getLength() != bufferSize_) output_.allocate(bufferSize_, false);
    int level = (level_ >= 1 && level_ <= 9) ? level_ : 9;
    if (BZ2_bzCompressInit(&bz_, level, 0, 30) != BZ_OK) throw ZtException(ZT_E_CODEC_START);
    CompressStream::algorithmStart();
}

void BZip2CompressStream::algorithmEnd() {
    if (!isRunning()) return;
    flags_ &= static_cast<u16>(~FLAG_RUNNING);
    if (BZ2_bzCompressEnd(&bz_) != BZ_OK) throw ZtException(ZT_E_CODEC_END);
    CompressStream::algorithmEnd();
}

void BZip2CompressStream::flushOutput() {
    ZtStream* out = wrapped();
    u32 pending = bufferSize_ - bz_.avail_out;
    if (pending != 0) {
        compressBytes_ += pending;
        if (out->write(output_.bytes(), pending) < pending) throw ZtException(ZT_E_SHORT_WRITE);
    }
    bz_.next_out = reinterpret_cast<char*>(output_.bytes());
    bz_.avail_out = bufferSize_;
}

u32 BZip2CompressStream::write(const void* data, u32 length) {
    wrapped();
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!isRunning()) throw ZtException(ZT_E_STREAM_CLOSED);
    bz_.next_in = const_cast<char*>(static_cast<const char*>(data));
    bz_.avail_in = length;
    normalBytes_ += length;
    bz_.next_out = reinterpret_cast<char*>(output_.bytes());
    bz_.avail_out = bufferSize_;
    int r = BZ_RUN_OK;
    while (length != 0) {
        if (bz_.avail_out == 0) flushOutput();
        r = BZ2_bzCompress(&bz_, BZ_RUN);
        if (r < 0 || bz_.avail_in == 0) break;
    }
    flushOutput();
    if (r < 0) throw ZtException(ZT_E_CODEC_RUN);
    return length;
}

void BZip2CompressStream::flush() {
    wrapped();
    if (bz_.next_out) flushOutput();
}

void BZip2CompressStream::close() {
    try {
        if (stream_ && isRunning()) {
            bz_.next_in = nullptr;
            bz_.avail_in = 0;
            bz_.next_out = reinterpret_cast<char*>(output_.bytes());
            bz_.avail_out = bufferSize_;
            for (;;) {
                int r = BZ2_bzCompress(&bz_, BZ_FINISH);
                if (r < 0) throw ZtException(ZT_E_CODEC_END);
                bool roomLeft = bz_.avail_out != 0;
                flushOutput();
                if (r == BZ_STREAM_END || roomLeft) break;
            }
        }
        algorithmEnd();
    } catch (...) {
        stream_.reset();
        throw;
    }
    stream_.reset();
}
