// DeflateExtractStream: decompresses ZIP methods 8 and 9 through the codec library's pull form
// (read) or, for a whole-item copyTo, its push form. After the end of the data, input read ahead
// is handed back to a seekable wrapped stream, so it stands right after the compressed data.
//
// Data whose sizes are known (createSized, for a ZIP entry) and small enough is decoded in one
// step instead by a whole-item copyTo: all compressed bytes are read into memory and decoded
// straight into an output block of the normal size, which is then written. Should that not work
// out (data larger than said, an allocation that fails, data the decoder refuses), the push form
// decodes the bytes already read and the rest, so output and errors are those it gives.
#pragma once

#include <memory>

#include "compression/callback_extract_stream.h"
#include "core/zt_buffer.h"

class DeflateExtractStream : public CallbackExtractStream {
public:
    // Null stream or a method other than 8 and 9: 104. `incremental` makes copyTo use read.
    static ZtPtr<DeflateExtractStream> create(ZtStream* stream, ZT_COMPRESS_METHOD method,
                                              bool incremental);
    // As create (not incremental) for data of `compressedSize` bytes that decode into
    // `normalSize`; the whole-item copy takes the one-step way when both are at most
    // kWholeLimit. The sizes only choose the way: data that differs from them decodes as usual.
    static ZtPtr<DeflateExtractStream> createSized(ZtStream* stream, ZT_COMPRESS_METHOD method,
                                                   u64 compressedSize, u64 normalSize);
    // The most either size may be for the one-step way. Beyond it the push form is faster: its
    // output block stays in the cache while the target takes it, where a whole output block
    // must first be faulted in and is then read back from memory.
    static constexpr u64 kWholeLimit = u64{1} << 20;

    DeflateExtractStream(u32 method, bool incremental) noexcept
        : method_(method), incremental_(incremental) {}
    ~DeflateExtractStream() override = default;

    u32 read(void* buffer, u32 length) override;
    u32 getStat(ZtStat* stat) override;
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;
    u32 getCompressMethodID() override { return method_; }

protected:
    void algorithmStart() override;
    void algorithmEnd() override { flags_ &= static_cast<u16>(~FLAG_RUNNING); }

private:
    // The one-step whole-item copy; false when it did not take place, with what it read held in
    // the read-ahead block for the push form.
    bool copyWhole();
    // The push form's read callback: the read-ahead block first, then the wrapped stream.
    static u32 readAheadCallback(void* buffer, u32 size, void* user);
    // Allocates the work area and starts the pull form in it.
    void startPull();

    u32 method_;
    ZtBuffer work_;
    bool incremental_;
    bool pushedBack_ = false;
    bool pullStarted_ = false;
    bool sized_ = false;
    u64 compressedSize_ = 0;
    u64 normalSize_ = 0;
    std::unique_ptr<u8[]> readAhead_;
    size_t readAheadLength_ = 0;
    size_t readAheadPos_ = 0;
};

// The exception code of a Deflate decoder status: 5 and 6 invalid data (404), 7 truncated (405),
// anything else 402.
u32 ztDeflateStatusToError(i32 status);
