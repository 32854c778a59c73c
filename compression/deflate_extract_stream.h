// DeflateExtractStream: decompresses ZIP methods 8 and 9 through the codec library's pull form
// (read) or, for a whole-item copyTo, its push form. After the end of the data, input read ahead
// is handed back to a seekable wrapped stream, so it stands right after the compressed data.
#pragma once

#include "compression/callback_extract_stream.h"
#include "core/zt_buffer.h"

class DeflateExtractStream : public CallbackExtractStream {
public:
    // Null stream or a method other than 8 and 9: 104. `incremental` makes copyTo use read.
    static ZtPtr<DeflateExtractStream> create(ZtStream* stream, ZT_COMPRESS_METHOD method,
                                              bool incremental);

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
    u32 method_;
    ZtBuffer work_;
    bool incremental_;
    bool pushedBack_ = false;
};

// The exception code of a Deflate decoder status: 5 and 6 invalid data (404), 7 truncated (405),
// anything else 402.
u32 ztDeflateStatusToError(i32 status);
