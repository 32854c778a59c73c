#include "streams/buffered_stream.h"

#include <cstring>

#include "api/stream_factories.h"

ZtPtr<ZtStream> BufferedStream::create(ZtStream* inner, u32 size) {
    if (!inner) throw ZtException(ZT_E_STREAM_CLOSED);
    ZtPtr<BufferedStream> stream(ztNew<BufferedStream>(inner));
    stream->data_ = static_cast<u8*>(stream->buffer_.allocate(size, false));
    stream->size_ = size;
    return ZtPtr<ZtStream>(stream);
}

ZtPtr<ZtStream> ztCreateBufferedStream(ZtStream* inner, u32 bufferSize) {
    if (!inner || bufferSize == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    return BufferedStream::create(inner, bufferSize);
}

BufferedStream::BufferedStream(ZtStream* inner) : FilteredStream(inner) {}

BufferedStream::~BufferedStream() {
    if (inner_) {
        try {
            writePending(inner_.get());
        } catch (...) {
            // Destructors never throw; a caller that needs the error calls close itself.
        }
    }
}

ZtObject* BufferedStream::getInterface(u32 id) {
    if (id == ZT_CID_BUFFERED_STREAM) return static_cast<ZtStream*>(this);
    return FilteredStream::getInterface(id);
}

u32 BufferedStream::refill(ZtStream* source) {
    cursor_ = 0;
    limit_ = 0;
    limit_ = source->read(data_, size_);
    return limit_;
}

void BufferedStream::writePending(ZtStream* target) {
    if (!writing_) return;
    u32 pending = cursor_;
    // The state is reset before writing so that a failure cannot make a later flush (or the
    // destructor) write the same bytes a second time.
    writing_ = false;
    cursor_ = 0;
    limit_ = 0;
    if (pending) ztStreamWriteAll(target, data_, pending);
}

void BufferedStream::settle(ZtStream* source) {
    if (writing_) {
        writePending(source);
        return;
    }
    u32 unread = limit_ - cursor_;
    cursor_ = limit_ = 0;
    if (unread) source->seek(-static_cast<i64>(unread), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
}

u32 BufferedStream::read(void* buffer, u32 length) {
    // One byte from the read-ahead: the path of byte-wise header parsers. Read-ahead exists only
    // while the inner stream is held.
    if (length == 1 && cursor_ < limit_ && !writing_ && buffer) {
        *static_cast<u8*>(buffer) = data_[cursor_++];
        return 1;
    }
    return readMore(buffer, length);
}

u32 BufferedStream::readMore(void* buffer, u32 length) {
    ZtStream* source = inner();
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (writing_) writePending(source);
    if (length == 0) return 0;
    u8* out = static_cast<u8*>(buffer);
    if (length == 1) {
        if (cursor_ == limit_ && refill(source) == 0) return 0;
        *out = data_[cursor_++];
        return 1;
    }
    u32 done = 0;
    while (done < length) {
        if (cursor_ == limit_ && refill(source) == 0) break;
        u32 n = std::min(limit_ - cursor_, length - done);
        std::memcpy(out + done, data_ + cursor_, n);
        cursor_ += n;
        done += n;
    }
    return done;
}

u32 BufferedStream::write(const void* data, u32 length) {
    // One byte into a buffer with room: the path of the text encoders.
    if (length == 1 && writing_ && cursor_ < size_ && data) {
        data_[cursor_++] = *static_cast<const u8*>(data);
        return 1;
    }
    return writeMore(data, length);
}

u32 BufferedStream::writeMore(const void* data, u32 length) {
    ZtStream* target = inner();
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!writing_) {
        // Unread read-ahead is given back first, so that the bytes land where tell() said.
        settle(target);
        writing_ = true;
        cursor_ = 0;
        limit_ = size_;
    }
    if (length == 0) return 0;
    const u8* in = static_cast<const u8*>(data);
    if (length == 1) {
        if (cursor_ == size_) {
            writePending(target);
            writing_ = true;
            limit_ = size_;
        }
        data_[cursor_++] = *in;
        return 1;
    }
    u32 done = 0;
    while (done < length) {
        if (cursor_ == size_) {
            writePending(target);
            writing_ = true;
            limit_ = size_;
        }
        u32 n = std::min(size_ - cursor_, length - done);
        std::memcpy(data_ + cursor_, in + done, n);
        cursor_ += n;
        done += n;
    }
    return length;
}

void BufferedStream::flush() { writePending(inner()); }

i64 BufferedStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    ZtStream* source = inner();
    if (offset == 0 && direction == ZT_SEEK_CURRENT) {
        i64 position = source->tell();
        return writing_ ? position + cursor_ : position - static_cast<i64>(limit_ - cursor_);
    }
    if (writing_) {
        writePending(source);
    } else {
        // The read-ahead is dropped; a relative offset is taken from the logical position.
        if (direction == ZT_SEEK_CURRENT) offset -= static_cast<i64>(limit_ - cursor_);
        cursor_ = limit_ = 0;
    }
    return source->seek(offset, direction, segment);
}

void BufferedStream::close() {
    if (!inner_) return;
    // The stream is closed even when the last write fails; the failure still reaches the caller.
    ZtPtr<ZtStream> source = std::move(inner_);
    auto drop = [this] {
        buffer_.release();
        data_ = nullptr;
        size_ = cursor_ = limit_ = 0;
        writing_ = false;
    };
    try {
        writePending(source.get());
    } catch (...) {
        drop();
        throw;
    }
    drop();
}

bool BufferedStream::setSize(u64 size) {
    // The new end is meant at the logical position: pending bytes must not land after it.
    ZtStream* source = inner();
    settle(source);
    return source->setSize(size);
}

u32 BufferedStream::getStat(ZtStat* stat) {
    u32 caps = inner()->getStat(stat);
    // Read-ahead not handed out yet is data the caller has still to see.
    if (!writing_ && cursor_ != limit_) caps &= ~static_cast<u32>(ZT_CAP_AT_END);
    return caps;
}
