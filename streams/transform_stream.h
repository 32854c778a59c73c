// TransformStream: a filter that passes data through a block transform (a cipher of the crypto
// provider): written data is transformed on its way to the inner stream, read data on its way out
// of it. The last block always goes to the transform's final call (padding), so written data is
// finished only by flush, close or destruction, and reading holds back one input block until the
// end of the inner data is known. TransformStreamWithHash builds on it for the strong-encryption
// and OpenPGP data.
//
// One stream serves one direction: the first read or write fixes it, or createWriter does. A
// padded cipher always gets its final call: empty data is written as one padding block (what
// OpenSSL and the peers give and expect), and reading refuses ciphertext that is not a whole
// number of blocks, none at all included (508 from the transform).
#pragma once

#include "api/zt_data_transform.h"
#include "core/zt_buffer.h"
#include "streams/filtered_stream.h"

class TransformStream : public FilteredStream {
public:
    // All three are required and the buffer size must not be 0 (104).
    static ZtPtr<TransformStream> create(ZtDataTransform* transform, ZtStream* inner,
                                         u32 bufferSize);
    // The same, fixed to writing from the start: flush, close and destruction finish the data
    // even when nothing was written. Writers of data that may be empty use this one; a stream of
    // unknown direction writes nothing it was not given, since it may be a reader.
    static ZtPtr<TransformStream> createWriter(ZtDataTransform* transform, ZtStream* inner,
                                               u32 bufferSize);

    TransformStream(ZtDataTransform* transform, ZtStream* inner, u32 bufferSize);
    // Finishes pending written data quietly.
    ~TransformStream() override;

    u32 read(void* buffer, u32 length) override;
    // Data is transformed a chunk at a time; a chunk that ends the data so far stays buffered so
    // that the final call gets it. A length of 0 does nothing.
    u32 write(const void* data, u32 length) override;
    // Written data: the buffered rest goes through the final call and out, the transform is
    // released (later writes throw 102) and the inner stream is flushed.
    void flush() override;
    // Only the position can be asked (offset 0 from the current position); anything else 206.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    void close() override;
    u32 getStat(ZtStat* stat) override;
    ZtPtr<ZtStream> clone() override { return nullptr; }

    // Reading: the final call has been made and everything it gave has been delivered.
    bool isAtEnd() const noexcept { return finished_ && outputAvailable_ == 0; }
    u64 getPosition() const noexcept { return position_; }

private:
    enum class Direction { unknown, reading, writing };

    ZtStream* openInner();
    ZtDataTransform* activeTransform() const;
    // Transforms `count` bytes from the front of the input buffer into the output buffer.
    u32 run(u32 count, bool final);
    void finishWriting();

    ZtPtr<ZtDataTransform> transform_;
    ZtSimpleSecureBuffer input_;   // plaintext on writing: wiped
    ZtSimpleSecureBuffer output_;  // plaintext on reading: wiped
    u32 heldBack_ = 0;
    u32 chunk_ = 0;
    u32 carried_ = 0;
    u32 inputCount_ = 0;
    u32 outputOffset_ = 0;
    u32 outputAvailable_ = 0;
    bool finished_ = false;
    Direction direction_ = Direction::unknown;
    u64 position_ = 0;
};
