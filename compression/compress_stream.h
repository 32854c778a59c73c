// CompressStream: the base of every codec stream and, on its own, the stored method (0): a
// pass-through that only counts bytes. The factory picks the codec class for a ZIP method id and a
// direction; the ZIP writer and reader, GZip and OpenPGP reach every codec through it.
//
// Subclasses start and end their codec in algorithmStart/algorithmEnd, which reset() and close()
// call; reset() therefore restarts a codec completely, so a writer can reuse one stream per method.
#pragma once

#include "api/zt_compress_stream.h"
#include "core/compress_method.h"

class ZtSession;

class CompressStream : public ZtObjectImpl<ZtCompressStream> {
public:
    // State flags.
    enum : u16 {
        FLAG_RUNNING = 0x1,          // algorithmStart ran and algorithmEnd did not yet
        FLAG_COMPRESSING = 0x2,      // fixed at construction
        FLAG_INPUT_EXHAUSTED = 0x4,  // the wrapped stream answered a read with 0 bytes
    };

    // A stored stream over `stream` with one reference for the caller (reset with 0xFFFF, 0).
    static ZtPtr<CompressStream> create(ZtStream* stream, bool compressing);

    // The factory: the codec stream of ZIP method `method` in the given direction. Option bits:
    // 0x1 literal mode of Norl Implode compression; 0x2 the stream-record classes (compression of
    // 8, 9, 10 and extraction of 10) or the incremental Deflate decoder for copyTo. A null session
    // or stream, or a method unknown in that direction, throws 104; a known method whose codec is
    // not part of this build throws 103.
    static ZtPtr<ZtCompressStream> create(ZtSession* session, ZtStream* stream, bool compressing,
                                          ZT_COMPRESS_METHOD method, u16 level, u16 options,
                                          u32 bufferSize);

    explicit CompressStream(bool compressing) noexcept
        : flags_(compressing ? FLAG_COMPRESSING : 0) {}

    ZtObject* getInterface(u32 id) override;

    u32 read(void* buffer, u32 length) override;
    u32 write(const void* data, u32 length) override;
    void flush() override;
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return stream_.get() != nullptr; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override;
    bool setSize(u64 size) override;
    u32 getStat(ZtStat* stat) override;
    bool reserve(u32 count, u32 flags) override;
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

    void reset(ZtStream* stream, u16 level, u16 options) override;
    bool isCompressing() override { return (flags_ & FLAG_COMPRESSING) != 0; }
    u64 getCompressBytes() override { return compressBytes_; }
    u32 getCompressMethodID() override { return 0; }
    float getCompressRatio() override;
    u64 getNormalBytes() override { return normalBytes_; }

    ~CompressStream() override = default;

protected:
    virtual void algorithmStart() { flags_ |= FLAG_RUNNING; }
    virtual void algorithmEnd() {
        flags_ &= static_cast<u16>(~(FLAG_RUNNING | FLAG_INPUT_EXHAUSTED));
    }

    bool isRunning() const noexcept { return (flags_ & FLAG_RUNNING) != 0; }
    // The wrapped stream, or 201 when it has been released.
    ZtStream* wrapped() const;

    ZtPtr<ZtStream> stream_;
    u16 level_ = 0xFFFF;
    u16 options_ = 0;
    u16 flags_;
    u64 compressBytes_ = 0;
    u64 normalBytes_ = 0;
    i64 startPosition_ = 0;
    u32 startSegment_ = 0;
};

// The factory as a plain stream; same arguments and failures as CompressStream::create.
ZtPtr<ZtStream> ztCreateCompressStream(ZtSession* session, ZtStream* stream, bool compressing,
                                       const ZtCompressMethod& method, u32 bufferSize);
ZtPtr<ZtStream> ztCreateCompressStreamEx(ZtSession* session, ZtStream* stream, bool compressing,
                                         ZT_COMPRESS_METHOD method, u16 level, u16 options,
                                         u32 bufferSize);
