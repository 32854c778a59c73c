// ShrunkExtractStream: extracts Shrink (method 1) data. Output comes only from copyTo, which
// decodes the whole wrapped stream in one run.
#pragma once

#include "compression/callback_extract_stream.h"
#include "core/zt_buffer.h"

class ShrunkExtractStream : public CallbackExtractStream {
public:
    // Null stream: 104.
    static ZtPtr<ShrunkExtractStream> create(ZtStream* stream);

    ~ShrunkExtractStream() override = default;

    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;
    u32 getCompressMethodID() override { return 1; }

private:
    ZtBuffer work_;
};
