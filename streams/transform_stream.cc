#include "streams/transform_stream.h"

#include <cstring>

#include "core/zt_stat.h"

ZtPtr<TransformStream> TransformStream::create(ZtDataTransform* transform, ZtStream* inner,
                                               u32 bufferSize) {
    if (!transform || !inner || bufferSize == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<TransformStream>(ztNew<TransformStream>(transform, inner, bufferSize));
}

ZtPtr<TransformStream> TransformStream::createWriter(ZtDataTransform* transform, ZtStream* inner,
                                                     u32 bufferSize) {
    ZtPtr<TransformStream> stream = create(transform, inner, bufferSize);
    stream->direction_ = Direction::writing;
    return stream;
}

TransformStream::TransformStream(ZtDataTransform* transform, ZtStream* inner, u32 bufferSize)
    : FilteredStream(inner), transform_(transform) {
    u32 inBlock = transform->inputBlockSize();
    u32 outBlock = transform->outputBlockSize();
    if (inBlock == 0) inBlock = 1;
    if (outBlock == 0) outBlock = 1;
    if (bufferSize < inBlock) bufferSize = inBlock;
    if (bufferSize > 0x40000000u || inBlock > 4096 || outBlock > 4096)
        throw ZtException(ZT_E_BAD_ARGUMENT);
    heldBack_ = inBlock >= 2 ? inBlock : 0;
    chunk_ = bufferSize - bufferSize % inBlock;
    const u32 inputSize = bufferSize + inBlock - bufferSize % inBlock;
    // Room for everything the input buffer can hold plus the block a decryptor kept back from the
    // previous call, and a whole padding block: a final call never runs out of space.
    const u32 outputSize = inputSize + 2 * outBlock;
    input_.allocate(inputSize, true);
    output_.allocate(outputSize, true);
}

TransformStream::~TransformStream() {
    try {
        if (direction_ == Direction::writing) finishWriting();
    } catch (...) {
        // A destructor never throws; a caller that needs the error calls close.
    }
}

ZtStream* TransformStream::openInner() {
    if (!inner_ || !inner_->isOpen()) throw ZtException(ZT_E_STREAM_CLOSED);
    return inner_.get();
}

ZtDataTransform* TransformStream::activeTransform() const {
    if (!transform_) throw ZtException(ZT_E_NO_OBJECT);
    return transform_.get();
}

u32 TransformStream::run(u32 count, bool final) {
    return activeTransform()->transform(input_.bytes(), count, output_.bytes(), output_.getLength(),
                                        final);
}

u32 TransformStream::read(void* buffer, u32 length) {
    ZtStream* source = openInner();
    if (!buffer && length) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (direction_ == Direction::writing) throw ZtException(ZT_E_NOT_READABLE);
    direction_ = Direction::reading;
    u8* out = static_cast<u8*>(buffer);
    u32 done = 0;
    while (done < length) {
        if (outputAvailable_ > 0) {
            const u32 take = outputAvailable_ < length - done ? outputAvailable_ : length - done;
            std::memcpy(out + done, output_.bytes() + outputOffset_, take);
            outputOffset_ += take;
            outputAvailable_ -= take;
            done += take;
            position_ += take;
            continue;
        }
        if (finished_) break;
        activeTransform();
        // Read fully: a short read from a stream that hands data out in pieces is not the end.
        const u32 want = heldBack_ + chunk_ - carried_;
        const u32 got = ztStreamReadFully(source, input_.bytes() + carried_, want);
        inputCount_ = carried_ + got;
        u32 produced;
        // Only a short read ends the data. An end bit in the inner stream's status is not
        // trusted: a filter that reads ahead may pass on its source's end while it still holds
        // data.
        if (got == want) {
            produced = run(chunk_, false);
            carried_ = inputCount_ - chunk_;
            std::memmove(input_.bytes(), input_.bytes() + chunk_, carried_);
        } else {
            // Always the final call: a padded cipher refuses data that is not a whole number
            // of blocks here, no data at all included.
            produced = run(inputCount_, true);
            finished_ = true;
            carried_ = 0;
        }
        inputCount_ = carried_;
        outputOffset_ = 0;
        outputAvailable_ = produced;
    }
    return done;
}

u32 TransformStream::write(const void* data, u32 length) {
    ZtStream* target = openInner();
    if (!data && length) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (direction_ == Direction::reading) throw ZtException(ZT_E_NOT_WRITABLE);
    // A zero-length write is no end of the data: only flush, close and destruction finish it.
    if (length == 0) return 0;
    activeTransform();
    direction_ = Direction::writing;
    const u8* in = static_cast<const u8*>(data);
    u32 left = length;
    while (left > 0) {
        const u32 space = chunk_ - inputCount_;
        const u32 take = space < left ? space : left;
        std::memcpy(input_.bytes() + inputCount_, in, take);
        inputCount_ += take;
        in += take;
        left -= take;
        // A full chunk is passed on only when more data follows, so the last one reaches the
        // final call.
        if (inputCount_ == chunk_ && left > 0) {
            const u32 produced = run(chunk_, false);
            inputCount_ = 0;
            ztStreamWriteAll(target, output_.bytes(), produced);
        }
    }
    position_ += length;
    return length;
}

void TransformStream::finishWriting() {
    if (!transform_) return;
    // Data that was written, or was declared to be (createWriter), gets its final call even when
    // it is empty: a padded cipher then writes its padding block.
    if (inputCount_ > 0 || direction_ == Direction::writing) {
        ZtStream* target = openInner();
        const u32 produced = run(inputCount_, true);
        inputCount_ = 0;
        ztStreamWriteAll(target, output_.bytes(), produced);
    }
    transform_.reset();
    input_.zeroMemory();
    output_.zeroMemory();
}

void TransformStream::flush() {
    if (direction_ == Direction::reading) return;  // nothing of a reading stream goes out
    finishWriting();
    if (inner_ && inner_->isOpen()) inner_->flush();
}

i64 TransformStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    if (offset != 0 || direction != ZT_SEEK_CURRENT || segment != ZT_SEGMENT_CURRENT)
        throw ZtException(ZT_E_SEEK);
    return static_cast<i64>(position_);
}

void TransformStream::close() {
    flush();
    inner_.reset();
}

u32 TransformStream::getStat(ZtStat* stat) {
    const u32 word = inner()->getStat(stat);
    // The inner stream's size is that of the transformed data, not of this stream's.
    if (stat) stat->setUsageMask(stat->getUsageMask() & ~ZtStat::USE_SIZE);
    return word & ~static_cast<u32>(ZT_CAP_REWIND | ZT_CAP_RANDOM | ZT_CAP_SEGMENTED |
                                    ZT_CAP_SET_SIZE | ZT_CAP_SHARED);
}
