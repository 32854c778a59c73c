#include "compression/bzip2_extract_stream.h"

#include <cstring>

ZtPtr<BZip2ExtractStream> BZip2ExtractStream::create(ZtStream* stream, u32 bufferSize) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<BZip2ExtractStream> result(ztNew<BZip2ExtractStream>(bufferSize));
    result->reset(stream, 0xFFFF, 0);
    return result;
}

BZip2ExtractStream::~BZip2ExtractStream() {
    try {
        CompressStream::close();
    } catch (...) {
    }
    if (isRunning()) BZ2_bzDecompressEnd(&bz_);
}

void BZip2ExtractStream::algorithmStart() {
    std::memset(&bz_, 0, sizeof(bz_));
    if (input_.getLength() != bufferSize_) input_.allocate(bufferSize_, false);
    if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) throw ZtException(ZT_E_CODEC_START);
    ended_ = false;
    inputDone_ = false;
    followsStream_ = false;
    CompressStream::algorithmStart();
}

void BZip2ExtractStream::algorithmEnd() {
    if (!isRunning()) return;
    flags_ &= static_cast<u16>(~FLAG_RUNNING);
    if (BZ2_bzDecompressEnd(&bz_) != BZ_OK) throw ZtException(ZT_E_CODEC_END);
    CompressStream::algorithmEnd();
}

bool BZip2ExtractStream::fill() {
    if (inputDone_) return false;
    u32 n = wrapped()->read(input_.bytes(), bufferSize_);
    if (n == 0) {
        inputDone_ = true;
        return false;
    }
    compressBytes_ += n;
    bz_.next_in = reinterpret_cast<char*>(input_.bytes());
    bz_.avail_in = n;
    return true;
}

u32 BZip2ExtractStream::read(void* buffer, u32 length) {
    wrapped();
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (length == 0 || ended_) return 0;
    if (!isRunning()) throw ZtException(ZT_E_STREAM_CLOSED);
    bz_.next_out = static_cast<char*>(buffer);
    bz_.avail_out = length;
    while (bz_.avail_out != 0 && !ended_) {
        if (bz_.avail_in == 0 && !fill()) throw ZtException(ZT_E_TRUNCATED);
        int r = BZ2_bzDecompress(&bz_);
        if (r == BZ_DATA_ERROR_MAGIC && followsStream_) {
            // Bytes after a whole stream that do not begin another are no data of it (what
            // `bzip2 -dc` calls trailing garbage): the data ends with the last stream.
            ended_ = true;
            break;
        }
        if (r == BZ_DATA_ERROR) throw ZtException(ZT_E_BAD_DATA);
        if (r < 0) throw ZtException(ZT_E_CODEC_RUN);
        if (r == BZ_STREAM_END) {
            if (bz_.avail_in == 0 && !fill()) {
                ended_ = true;
                break;
            }
            // Another BZip2 stream follows: its data continues this one's.
            char* leftIn = bz_.next_in;
            unsigned leftCount = bz_.avail_in;
            char* out = bz_.next_out;
            unsigned outRoom = bz_.avail_out;
            BZ2_bzDecompressEnd(&bz_);
            std::memset(&bz_, 0, sizeof(bz_));
            if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) {
                ended_ = true;
                flags_ &= static_cast<u16>(~FLAG_RUNNING);
                compressBytes_ -= leftCount;
                ZtStream* in = wrapped();
                if (in->getStat(nullptr) & ZT_CAP_RANDOM)
                    in->seek(-static_cast<i64>(leftCount), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
                bz_.avail_out = outRoom;
                break;
            }
            followsStream_ = true;
            bz_.next_in = leftIn;
            bz_.avail_in = leftCount;
            bz_.next_out = out;
            bz_.avail_out = outRoom;
        }
    }
    u32 produced = length - bz_.avail_out;
    normalBytes_ += produced;
    return produced;
}
