// LZMAExtractStream: ZIP method 14 extraction, pushed whole into a target by copyTo.
#pragma once

#include "compression/callback_error.h"
#include "compression/compress_stream.h"

class LZMAExtractStream : public CompressStream {
public:
    // `expectedSize` is the item's size, or all ones when unknown (decoding then runs to the
    // end-of-stream marker).
    static ZtPtr<LZMAExtractStream> create(ZtStream* stream, u64 expectedSize);

    explicit LZMAExtractStream(u64 expectedSize) noexcept
        : CompressStream(false), expectedSize_(expectedSize) {}
    ~LZMAExtractStream() override;

    ZtObject* getInterface(u32 id) override;
    u32 read(void* buffer, u32 length) override;
    u32 getStat(ZtStat* stat) override;
    u32 getCompressMethodID() override { return 14; }
    // A null target only counts. Short header or property size other than 5: 405; refused
    // properties or bad data: 404; data that ends early: 405; a dictionary beyond the limit: 101.
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

private:
    static u32 readCallback(void* buffer, u32 size, void* user);
    static void writeCallback(const void* data, u32 size, void* user);

    ZtPtr<ZtStream> target_;
    u64 expectedSize_;
    CallbackError callbackError_;
};
