/*
 * Puts a window of recently read bytes over a forward-only stream. Each read first replays what
 * was stepped back over, then makes at most one inner read and hands the new bytes to keep().
 * Seeking only moves the cursor inside the window or reads ahead through read(), so the window and
 * the position stay in step.
 */
#include "streams/buffer_window_stream.h"

#include <cstring>

ZtPtr<BufferWindowStream> BufferWindowStream::create(ZtStream* inner, u32 windowSize) {
    if (!inner) throw ZtException(ZT_E_STREAM_CLOSED);
    ZtPtr<BufferWindowStream> stream(ztNew<BufferWindowStream>(inner));
    stream->data_ = static_cast<u8*>(stream->window_.allocate(windowSize, false));
    stream->size_ = windowSize;
    return stream;
}

// Called only with the cursor at held_, so no bytes awaiting replay are lost. A piece as large as
// the window leaves just its tail. Otherwise the oldest bytes make way: with size_ 8, held_ 6 and
// k 4, the last 4 old bytes move to the front and the new ones fill 4 to 7.
void BufferWindowStream::keep(const u8* fresh, u32 k) noexcept {
    if (k >= size_) {
        std::memcpy(data_, fresh + (k - size_), size_);
        held_ = size_;
    } else if (held_ + k <= size_) {
        std::memcpy(data_ + held_, fresh, k);
        held_ += k;
    } else {
        u32 keepOld = size_ - k;
        std::memmove(data_, data_ + (held_ - keepOld), keepOld);
        std::memcpy(data_ + keepOld, fresh, k);
        held_ = size_;
    }
    cursor_ = held_;
    total_ += k;
}

u32 BufferWindowStream::read(void* buffer, u32 length) {
    ZtStream* source = inner();
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8* out = static_cast<u8*>(buffer);
    u32 replay = std::min(held_ - cursor_, length);
    std::memcpy(out, data_ + cursor_, replay);
    cursor_ += replay;
    if (replay == length || cursor_ != held_) return replay;
    // May return fewer bytes than asked for, as the inner stream is not read again to fill the
    // rest.
    u32 got = source->read(out + replay, length - replay);
    if (got) keep(out + replay, got);
    return replay + got;
}

u32 BufferWindowStream::write(const void*, u32) { throw ZtException(ZT_E_NOT_WRITABLE); }

u64 BufferWindowStream::skip(u64 count) {
    u8 scratch[4096];
    u64 done = 0;
    while (done < count) {
        u32 got = read(scratch, static_cast<u32>(std::min<u64>(count - done, sizeof scratch)));
        // The end of the data stops a skip without an error, so a forward seek can land short; the
        // returned position shows it.
        if (got == 0) break;
        done += got;
    }
    return done;
}

i64 BufferWindowStream::seek(i64 offset, ZT_SEEK_DIR direction, u32) {
    inner();
    switch (direction) {
        case ZT_SEEK_END: skip(~0ull); break;
        case ZT_SEEK_CURRENT: break;
        default: throw ZtException(ZT_E_SEEK);
    }
    if (offset > 0) {
        skip(static_cast<u64>(offset));
    } else if (offset < 0) {
        // Compared in 64 bits: a step wider than 32 bits must not wrap into a small one.
        u64 back = 0 - static_cast<u64>(offset);
        // cursor_ is the number of remembered bytes before the position: at cursor 30 a step of
        // -30 works and -31 throws.
        if (back > cursor_) throw ZtException(ZT_E_SEEK);
        cursor_ -= static_cast<u32>(back);
    }
    return position();
}

u32 BufferWindowStream::getStat(ZtStat* stat) {
    if (inner_ && stat) inner_->getStat(stat);
    return ZT_CAP_READ | ZT_CAP_RANDOM | ZT_CAP_READ2;
}

void BufferWindowStream::close() {
    FilteredStream::close();
    window_.release();
    data_ = nullptr;
    size_ = cursor_ = held_ = 0;
}
