// MyPPMDStream: the byte-stream adapter through which the PPMd codec reads from and writes to an
// engine stream, counting the bytes that pass.
#pragma once

#include "api/zt_stream.h"
#include "compression/codec/ppmd_codec.h"

class MyPPMDStream : public PPMDStream {
public:
    explicit MyPPMDStream(ZtStream* stream) noexcept : stream_(stream) {}

    int get() override {
        u8 b;
        if (stream_->read(&b, 1) != 1) return -1;
        count++;
        return b;
    }
    void put(int byte) override {
        u8 b = static_cast<u8>(byte);
        write(&b, 1);
    }
    u32 read(u8* buffer, u32 length) override {
        u32 n = stream_->read(buffer, length);
        count += n;
        return n;
    }
    // A target that takes fewer bytes than offered is a failed write (202), never a short file.
    void write(const u8* data, u32 length) override {
        ztStreamWriteAll(stream_, data, length);
        count += length;
    }

    u64 count = 0;

private:
    ZtStream* stream_;
};
