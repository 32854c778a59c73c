// WavPackExtractStream: ZIP method 97, a WavPack-compressed audio file decoded through libwavpack
// back into the file it came from: the RIFF header the library kept, the samples as little-endian
// PCM, and any RIFF data that followed the audio. Output is produced only by copyTo.
#pragma once

#include <wavpack/wavpack.h>

#include "compression/compress_stream.h"
#include "core/zt_buffer.h"

class WavPackExtractStream : public CompressStream {
public:
    // `length` is the compressed length, which the library may ask for. A null stream gives null.
    static ZtPtr<WavPackExtractStream> create(ZtStream* stream, u64 length);

    explicit WavPackExtractStream(u64 length) noexcept;
    ~WavPackExtractStream() override;

    ZtObject* getInterface(u32 id) override;
    u32 getStat(ZtStat* stat) override;
    u32 getCompressMethodID() override { return 97; }
    // Delivers at most `count` decoded bytes into `target` (null: counted only); a later call goes
    // on where this one stopped. Data the library cannot open: 404 with its text. A read error of
    // the wrapped stream is rethrown with its own code; audio that ends before the samples the
    // header announces: 405; blocks that fail their checks: 404; a target that takes nothing: 202.
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

private:
    static int32_t readBytes(void* id, void* data, int32_t count);
    static uint32_t getPos(void* id);
    static int setPosAbs(void* id, uint32_t pos);
    static int setPosRel(void* id, int32_t delta, int mode);
    static int pushBackByte(void* id, int c);
    static uint32_t getLength(void* id);
    static int canSeek(void* id);
    static int32_t writeBytes(void* id, void* data, int32_t count);

    void open();
    bool fillSamples();
    bool takeTrailer();
    // Delivers pending bytes within the limit; a target that takes none is 202.
    void deliver(ZtStream* target, u64& remaining, u64& delivered);
    void checkPending();

    WavpackStreamReader reader_{};
    WavpackContext* context_ = nullptr;
    i32 channels_ = 0;
    i32 bytesPerSample_ = 0;
    u32 frameSize_ = 0;
    u32 capacity_ = 262144;
    u32 outputEnd_ = 0;  // offset just past the pending bytes
    u32 pendingBytes_ = 0;
    ZtBuffer output_;
    ZtBuffer samples_;
    i32 pushedBack_ = -1;
    u64 length_;
    u64 samplesDone_ = 0;
    enum Phase { HEADER, SAMPLES, TRAILER, DONE } phase_ = HEADER;
};
