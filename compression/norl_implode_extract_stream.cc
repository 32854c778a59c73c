/*
 * Offers two separate ways to the data. copyTo runs the push decoder for the method, with work_ as
 * its memory and the callbacks moving the bytes, while read creates a delegate on first use and
 * leaves decoding and counting to it. The byte counts therefore come from the delegate while there
 * is one, and from this object's own fields otherwise.
 */
#include "compression/norl_implode_extract_stream.h"

#include "compression/codec/codec_library.h"
#include "compression/norl_extract_stream.h"

ZtPtr<NorlImplodeExtractStream> NorlImplodeExtractStream::create(ZtStream* stream,
                                                                 ZT_COMPRESS_METHOD method,
                                                                 u16 generalPurposeFlags,
                                                                 u64 uncompressedSize) {
    if (!stream || (method != 6 && method != 10)) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<NorlImplodeExtractStream> result(
        ztNew<NorlImplodeExtractStream>(method, generalPurposeFlags, uncompressedSize));
    result->reset(stream, 0xFFFF, 0);
    return result;
}

NorlImplodeExtractStream::~NorlImplodeExtractStream() = default;

u32 NorlImplodeExtractStream::read(void* buffer, u32 length) {
    ZtStream* in = wrapped();
    if (method_ != 10) throw ZtException(ZT_E_NOT_READABLE);
    if (!delegate_) {
        // The delegate reads the same wrapped stream in blocks of up to 32768 bytes, so that
        // stream may stand ahead of what has been decoded.
        delegate_ = NorlExtractStream::create(in, ZT_COMPRESS_NORL_IMPLODE, 0x8000);
        if (!delegate_) throw ZtException(ZT_E_NO_OBJECT);
    }
    return delegate_->read(buffer, length);
}

u32 NorlImplodeExtractStream::getStat(ZtStat* stat) {
    // Bit 0x02 is among those cleared and comes back only for method 10, the one read accepts. A
    // wrapped value of 0x7F becomes 0x09, then 0x209, and for method 10 0x20B.
    return (wrappedStat(stat) & ~0x76u) | 0x200u | (method_ == 10 ? 0x02u : 0u);
}

u64 NorlImplodeExtractStream::getCompressBytes() {
    return delegate_ ? delegate_->getCompressBytes() : compressBytes_;
}

u64 NorlImplodeExtractStream::getNormalBytes() {
    return delegate_ ? delegate_->getNormalBytes() : normalBytes_;
}

void NorlImplodeExtractStream::copyTo(ZtStream* target, u64, u64* bytesRead, u64* bytesWritten) {
    beginCopy(target);
    // The extra 0x8000 asks for the decoder's size: method 10 is passed as 0x800A, where the
    // compressor passes plain 10.
    u32 size = ztGetBufferSize(method_ | 0x8000);
    if (work_.getLength() != size) work_.allocate(size, false);
    if (method_ == 6) {
        // Set for method 6 alone, whose data cannot tell where it ends; method 10 stops at its end
        // code.
        outputLimit_ = size_;
        i32 rc = ztexpl_sized(readCallback, writeCallback, work_.getData(), this, flags_gp_, size_);
        // In both branches a callback's error is thrown before the decoder's result is judged, so
        // it keeps its own code.
        callbackError_.throwIfSet();
        if (rc == 5) throw ZtException(ZT_E_BAD_DATA);
        if (rc != 0) throw ZtException(ZT_E_CODEC_RUN);
        // Without an end mark, data that stops short of the item's size is truncated.
        if (size_ != ~u64(0) && normalBytes_ < size_) throw ZtException(ZT_E_TRUNCATED);
    } else {
        i32 rc = ztexplode(readCallback, writeCallback, work_.getData(), this);
        callbackError_.throwIfSet();
        // Empty data is the 4 bytes header and end code, shorter than the decoder's first read.
        bool empty = rc == 3 && compressBytes_ == 4 && normalBytes_ == 0;
        // Result 3 passes only with exactly 4 bytes read and none written; with 2 bytes read, for
        // example, it is bad data.
        if (rc != 0 && !empty) {
            switch (rc) {
                case 3:
                case 5:
                case 6: throw ZtException(ZT_E_BAD_DATA);
                case 4:  // the input ended before the end code
                case 7: throw ZtException(ZT_E_TRUNCATED);
                default: throw ZtException(ZT_E_CODEC_RUN);
            }
        }
    }
    reportCounts(bytesRead, bytesWritten);
}
