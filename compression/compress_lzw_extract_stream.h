// CompressLZWExtractStream: extracts Unix `compress` (".Z") data under the method id 0x10000,
// which is no ZIP method. Output comes only from copyTo, which decodes the whole wrapped stream.
#pragma once

#include "compression/callback_extract_stream.h"

class CompressLZWExtractStream : public CallbackExtractStream {
public:
    // Null stream: 104.
    static ZtPtr<CompressLZWExtractStream> create(ZtStream* stream);

    ~CompressLZWExtractStream() override = default;

    // A bad header or an invalid code throws 404; input that ends inside the header 405.
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;
    u32 getCompressMethodID() override { return ZT_COMPRESS_UNIX_COMPRESS; }
};
