// PPMdExtractStream: ZIP method 98 extraction, pushed whole into a target by copyTo. The 2-byte
// header gives the model order, the memory and the restoration method of the data.
#pragma once

#include "compression/compress_stream.h"

class PPMdExtractStream : public CompressStream {
public:
    // `expectedSize` is the item's size when known: decoding stops there and data that ends
    // earlier is a truncation. A failed allocation throws 101.
    static ZtPtr<PPMdExtractStream> create(ZtStream* stream, u64 expectedSize = ~u64(0));

    explicit PPMdExtractStream(u64 expectedSize) noexcept
        : CompressStream(false), expectedSize_(expectedSize) {}

    ZtObject* getInterface(u32 id) override;
    u32 read(void* buffer, u32 length) override;
    u32 getStat(ZtStat* stat) override;
    u32 getCompressMethodID() override { return 98; }
    // Null target: 104. A header shorter than 2 bytes or data that ends early: 405. An order below
    // 2 or a restoration method other than 0 and 1: 404, as is data no encoder makes. A model
    // memory that cannot be had: 101. Only data that decodes completely reports success.
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

    u8 getModelOrder() const { return modelOrder_; }
    u16 getMemorySize() const { return memorySize_; }

private:
    u64 expectedSize_;
    u8 modelOrder_ = 0;
    u16 memorySize_ = 0;
};
