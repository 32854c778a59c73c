// BufferedStream: turns many small reads or writes into whole-buffer transfers on the inner
// stream. Text encoders write through one; archive readers read central directories and streamed
// archives through one. The stream is in read mode (the buffer holds read-ahead between cursor and
// limit) or in write mode (the buffer holds pending bytes up to the cursor); it switches on the
// first call of the other direction. It cannot be cloned.
#pragma once

#include "core/zt_buffer.h"
#include "streams/filtered_stream.h"

class BufferedStream : public FilteredStream {
public:
    // Null inner 201; size 0 104.
    static ZtPtr<ZtStream> create(ZtStream* inner, u32 size);

    explicit BufferedStream(ZtStream* inner);
    ~BufferedStream() override;
    BufferedStream(const BufferedStream&) = delete;
    BufferedStream& operator=(const BufferedStream&) = delete;

    ZtObject* getInterface(u32 id) override;
    u32 read(void* buffer, u32 length) override;
    // Pending bytes reach the inner stream when the buffer is full and more arrive, or at flush;
    // the inner stream must take all of them, else 202.
    u32 write(const void* data, u32 length) override;
    // Writes the pending bytes and leaves write mode; the inner stream's flush is not called.
    void flush() override;
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    void close() override;
    ZtPtr<ZtStream> clone() override { return nullptr; }
    bool setSize(u64 size) override;
    u32 getStat(ZtStat* stat) override;

private:
    // The general paths, kept out of read and write so that their one-byte paths stay short.
    [[gnu::noinline]] u32 readMore(void* buffer, u32 length);
    [[gnu::noinline]] u32 writeMore(const void* data, u32 length);
    // Reads up to a whole buffer from the inner stream; returns the bytes now held.
    u32 refill(ZtStream* source);
    // Writes the pending bytes out and leaves write mode with an empty buffer.
    void writePending(ZtStream* target);
    // Brings the inner stream to the logical position: pending bytes are written, unread
    // read-ahead is given back by seeking the inner stream over it.
    void settle(ZtStream* source);

    ZtBuffer buffer_;
    u8* data_ = nullptr;
    u32 size_ = 0;
    u32 cursor_ = 0;
    u32 limit_ = 0;
    bool writing_ = false;
};
