// Streams over raw descriptors: pipes, FIFOs, sockets and devices, which cannot seek. SelectStream
// moves data with an optional wait time-out per transfer and an optional read-ahead buffer;
// BlockStream moves it only in whole blocks of a fixed size, as block devices need. Adding and
// extracting files read and write FIFOs (read-ahead), sockets, character devices and block devices
// (512-byte blocks) through them; ztCreateFileStreamFromDescriptor (file_stream.h) makes them.
//
// No transfer asks the system for more than the descriptor's pipe-buffer size, so writes to a pipe
// stay atomic.
#pragma once

#include "api/zt_stream.h"
#include "core/zt_buffer.h"

class SelectStream : public ZtObjectImpl<ZtStream> {
public:
    // `timeout` in seconds (0: no waiting; read-ahead forces 0). With `socket`, closing shuts the
    // socket down before closing it. With `owning` the stream closes the descriptor.
    static ZtPtr<SelectStream> create(int fd, u16 timeout, bool socket, bool readAhead,
                                      bool owning);

    SelectStream(int fd, u16 timeout, bool socket, bool readAhead, bool owning);
    ~SelectStream() override;

    ZtObject* getInterface(u32 id) override;
    // Returns fewer than `length` bytes only at the end of the data. An expired wait throws 323.
    u32 read(void* buffer, u32 length) override;
    u32 write(const void* data, u32 length) override;
    void flush() override {}
    // Only tell (offset 0 from the current position) works; anything else throws 206.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return fd_ != -1; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override;
    bool setSize(u64) override;
    u32 getStat(ZtStat* stat) override;
    bool reserve(u32, u32) override;
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

protected:
    // One system read of at most `length` bytes (waiting on EAGAIN); 0 at the end of the data.
    u32 readOnce(void* buffer, u32 length);
    // Waits until the descriptor is ready for `events`; the time-out (if any) gives 323.
    void waitFor(short events, bool useTimeout);

    ZtBuffer readAhead_;
    u32 aheadStart_ = 0;
    u64 buffered_ = 0;
    u64 chunkSize_ = 1024;
    int fd_ = -1;
    u16 timeout_ = 0;
    u32 flags_ = 0;
    u64 position_ = 0;
};

class BlockStream : public SelectStream {
public:
    // Block size 0 throws 104.
    static ZtPtr<BlockStream> create(int fd, u16 blockSize, u16 timeout, bool owning);

    BlockStream(int fd, u16 blockSize, u16 timeout, bool owning);
    ~BlockStream() override;

    ZtObject* getInterface(u32 id) override;
    u32 read(void* buffer, u32 length) override;
    // Whole blocks go out as they fill; a partial last block waits for close.
    u32 write(const void* data, u32 length) override;
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    // Pads a partial last block with zero bytes and writes it; throws when that fails (the
    // descriptor is released in every case).
    void close() override;

private:
    u16 blockSize_;
    u32 writeFill_ = 0;
    u32 readBuffered_ = 0;
    u32 readStart_ = 0;
    ZtBuffer readBlock_;
    ZtBuffer writeBlock_;
};
