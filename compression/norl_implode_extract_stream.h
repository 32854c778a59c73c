// NorlImplodeExtractStream: extracts Norl Implode (method 10) and old Implode (method 6). copyTo
// decodes the whole item in one run; read (method 10 only) goes through a NorlExtractStream.
#pragma once

#include "compression/callback_extract_stream.h"
#include "core/zt_buffer.h"

class NorlImplodeExtractStream : public CallbackExtractStream {
public:
    // Null stream or a method other than 6 and 10: 104. `generalPurposeFlags` are the ZIP item's
    // (method 6: 0x2 8 KiB dictionary, 0x4 three trees). Method 6 data has no end mark, so its
    // output stops at `uncompressedSize`; when the data ends before that, copyTo throws 405.
    static ZtPtr<NorlImplodeExtractStream> create(ZtStream* stream, ZT_COMPRESS_METHOD method,
                                                  u16 generalPurposeFlags,
                                                  u64 uncompressedSize = ~u64(0));

    NorlImplodeExtractStream(u32 method, u16 flags, u64 size) noexcept
        : method_(method), flags_gp_(flags), size_(size) {}
    ~NorlImplodeExtractStream() override;

    u32 read(void* buffer, u32 length) override;
    u32 getStat(ZtStat* stat) override;
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;
    u64 getCompressBytes() override;
    u32 getCompressMethodID() override { return method_; }
    u64 getNormalBytes() override;

protected:
    // A reset (also a rewind by seek) drops the reading delegate with the position it held.
    void algorithmStart() override {
        delegate_.reset();
        CompressStream::algorithmStart();
    }

private:
    ZtPtr<ZtCompressStream> delegate_;
    u32 method_;
    u16 flags_gp_;
    u64 size_;
    ZtBuffer work_;
};
