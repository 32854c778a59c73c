// CompressStream: the base of every codec stream and, on its own, the stored method (0): a
// pass-through that only counts bytes. The factory picks the codec class for a ZIP method id and a
// direction; the ZIP writer and reader, GZip and OpenPGP reach every codec through it.
//
// Subclasses start and end their codec in algorithmStart/algorithmEnd, which reset() and close()
// call; reset() therefore restarts a codec completely, so a writer can reuse one stream per method.
//
// The codec libraries pull and push data through plain callbacks; codecRead and codecWrite are the
// one bridge from those callbacks to the streams. Exceptions must never cross a library, so a
// callback records the first failure whole (code and message) in callbackError_ and answers as
// for a failed call; the stream throws it with callbackError_.throwIfSet() once the library has
// returned, before looking at the library's own status.
#pragma once

#include <new>

#include "api/zt_compress_stream.h"
#include "compression/callback_error.h"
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
    // The capability bits an extracting codec stream drops from its wrapped stream's: it is a
    // one-way stream of other data, so neither side, positioning, segments nor size carry over,
    // and the second read flag is its own to set.
    static constexpr u32 kExtractDroppedCaps = ZT_CAP_READ | ZT_CAP_WRITE | ZT_CAP_RANDOM |
                                               ZT_CAP_SEGMENTED | ZT_CAP_SET_SIZE | ZT_CAP_READ2;

    // The wrapped stream's word as the codec stream passes it on: a rewind (seek) goes back to
    // where the wrapped stream stood at the start, so the rewind bits stay only where the wrapped
    // stream can go back there.
    u32 wrappedStat(ZtStat* stat) const;

    // getStat of an extracting codec stream: wrappedStat without kExtractDroppedCaps, plus `own`
    // (ZT_CAP_READ2, and ZT_CAP_READ where read works).
    u32 extractStat(ZtStat* stat, u32 own = ZT_CAP_READ2) const {
        return (wrappedStat(stat) & ~kExtractDroppedCaps) | own;
    }

    // For a codec's read callback: up to `size` bytes from `source`, added to `counter`; the
    // first 0 marks the input exhausted. Answers 0 without a source, once exhausted and after a
    // failure (recorded in callbackError_).
    u32 codecRead(ZtStream* source, void* buffer, u32 size, u64& counter) noexcept;
    // For a codec's write callback: one write of `size` bytes to `target`, the bytes it took added
    // to `counter` (a null target only counts). A target that takes fewer records 202; nothing is
    // written after a failure.
    void codecWrite(ZtStream* target, const void* data, u32 size, u64& counter) noexcept;

    // Starts the codec again where the wrapped stream stands, keeping the counts and the start
    // position (the next of several members of one stream).
    void restart();

    virtual void algorithmStart() { flags_ |= FLAG_RUNNING; }
    virtual void algorithmEnd() {
        flags_ &= static_cast<u16>(~(FLAG_RUNNING | FLAG_INPUT_EXHAUSTED));
    }

    // Runs `step` of a codec whose data cannot go on once a step failed: a failure ends the
    // codec (algorithmEnd) and is thrown again, out of memory as 101.
    template <class Step>
    void endOnFailure(Step&& step) {
        try {
            step();
        } catch (const std::bad_alloc&) {
            algorithmEnd();
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        } catch (...) {
            algorithmEnd();
            throw;
        }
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
    CallbackError callbackError_;  // the first failure inside a codec callback
};

// The factory as a plain stream; same arguments and failures as CompressStream::create.
ZtPtr<ZtStream> ztCreateCompressStream(ZtSession* session, ZtStream* stream, bool compressing,
                                       const ZtCompressMethod& method, u32 bufferSize);
ZtPtr<ZtStream> ztCreateCompressStreamEx(ZtSession* session, ZtStream* stream, bool compressing,
                                         ZT_COMPRESS_METHOD method, u16 level, u16 options,
                                         u32 bufferSize);
