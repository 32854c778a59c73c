// LZMAExtractStream: ZIP method 14 extraction, pushed whole into a target by copyTo.
#pragma once

#include "compression/callback_extract_stream.h"

class LZMAExtractStream : public CallbackExtractStream {
public:
    // `expectedSize` is the item's size, or all ones when unknown (decoding then runs to the
    // end-of-stream marker).
    static ZtPtr<LZMAExtractStream> create(ZtStream* stream, u64 expectedSize);

    explicit LZMAExtractStream(u64 expectedSize) noexcept : expectedSize_(expectedSize) {}
    ~LZMAExtractStream() override;

    ZtObject* getInterface(u32 id) override;
    u32 getCompressMethodID() override { return 14; }
    // A null target only counts. Short header or property size other than 5: 405; refused
    // properties or bad data: 404; data that ends early: 405; a dictionary beyond the limit: 101.
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

private:
    u64 expectedSize_;
};
