// ZOS_CMPSCExtractStream: extracts ZIP method 16 data compressed on IBM z/OS with CMPSC: a 6-byte
// header, the expansion dictionary (plain or Deflate-compressed), then the symbols. The ZIP
// reader builds it with the item's uncompressed size; the factory does not offer it.
#pragma once

#include "compression/compress_stream.h"
#include "core/zt_buffer.h"

class ZOS_CMPSCExtractStream : public CompressStream {
public:
    // Null stream: a null result. Output stops at `uncompressedSize` (all ones: unknown); data
    // that ends before it throws 405.
    static ZtPtr<ZOS_CMPSCExtractStream> create(ZtStream* stream, u64 uncompressedSize);

    explicit ZOS_CMPSCExtractStream(u64 size) noexcept : CompressStream(false), size_(size) {}
    ~ZOS_CMPSCExtractStream() override = default;

    ZtObject* getInterface(u32 id) override;
    // Header or dictionary faults: 401; a symbol that cannot be expanded: 404.
    u32 read(void* buffer, u32 length) override;
    u32 getCompressMethodID() override { return 16; }

protected:
    void algorithmStart() override;

private:
    void start();
    static u32 readCallback(void* buffer, u32 size, void* user);

    u8 version_ = 0;
    u8 flags_h_ = 0;
    u8 symbolSize_ = 0;
    u32 dictionaryLength_ = 0;
    ZtBuffer work_;
    ZtBuffer dictionary_;
    u64 size_;
    bool ended_ = false;
};
