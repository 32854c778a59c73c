/*
 * Implements an in-memory stream whose reads and writes can be cut short on purpose. Reads, writes
 * and seeks share one position over one byte string, and the chunk list has its own index that
 * moves on with each read that delivers data. After close() the read, write, seek, size and stat
 * calls throw. readAll works on any stream and relies only on a read of 0 bytes meaning the end.
 */
#include "chunked_stream.h"

#include <algorithm>
#include <cstring>

#include "core/zt_stat.h"

namespace cvtest {

ZtPtr<ChunkedStream> ChunkedStream::create(std::string data, std::vector<u32> chunks,
                                           bool seekable) {
    return ZtPtr<ChunkedStream>(ztNew<ChunkedStream>(std::move(data), std::move(chunks), seekable));
}

ZtObject* ChunkedStream::getInterface(u32 id) {
    return id == ZT_IID_STREAM ? static_cast<ZtStream*>(this) : nullptr;
}

u32 ChunkedStream::read(void* buffer, u32 length) {
    if (!open_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    readRequests.push_back(length);
    // A seek may have put the position past the end; that counts as nothing left.
    size_t left = position_ < static_cast<i64>(data_.size()) ? data_.size() - position_ : 0;
    size_t n = std::min<size_t>(length, left);
    if (!chunks_.empty() && n > 0) {
        // With chunks {1, 3} over 6 bytes, calls of read(4) return 1, 3, 1, 1 and then 0. A chunk
        // of 0 would look like the end of the data to readAll.
        n = std::min<size_t>(n, chunks_[nextChunk_]);
        nextChunk_ = (nextChunk_ + 1) % chunks_.size();
    }
    if (n) std::memcpy(buffer, data_.data() + position_, n);
    position_ += static_cast<i64>(n);
    // Set by the read that takes the last byte, not only by the empty read after it.
    if (n == left) atEnd_ = true;
    readResults.push_back(static_cast<u32>(n));
    return static_cast<u32>(n);
}

u32 ChunkedStream::write(const void* data, u32 length) {
    if (!open_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    writeCalls.push_back(length);
    // With capacity 10 and position 8, a write of 5 has room for 2 and returns 2; at the capacity
    // it returns 0 without throwing.
    size_t room = capacity > static_cast<size_t>(position_) ? capacity - position_ : 0;
    size_t n = std::min<size_t>({length, writeLimit, room});
    if (data_.size() < position_ + n) data_.resize(position_ + n);
    if (n) std::memcpy(data_.data() + position_, data, n);
    position_ += static_cast<i64>(n);
    return static_cast<u32>(n);
}

i64 ChunkedStream::seek(i64 offset, ZT_SEEK_DIR direction, u32) {
    if (!open_) throw ZtException(ZT_E_STREAM_CLOSED);
    // Asking for the position comes before the seekable check, so forward-only streams can answer
    // it, and it leaves atEnd_ as it was.
    if (direction == ZT_SEEK_CURRENT && offset == 0) return position_;
    if (!seekable_) throw ZtException(ZT_E_SEEK);
    i64 base = direction == ZT_SEEK_BEGIN     ? 0
               : direction == ZT_SEEK_CURRENT ? position_
                                              : static_cast<i64>(data_.size());
    // Only positions before the start are refused. A write after a seek past the end fills the gap
    // with zero bytes.
    if (base + offset < 0) throw ZtException(ZT_E_SEEK);
    position_ = base + offset;
    atEnd_ = false;
    return position_;
}

ZtPtr<ZtStream> ChunkedStream::clone() {
    if (!seekable_) return nullptr;
    // The copy has its own bytes, so later writes to one do not show in the other. It starts again
    // at the first chunk, with empty call records and the default write limits.
    ZtPtr<ChunkedStream> copy = create(data_, chunks_, seekable_);
    copy->position_ = position_;
    return ZtPtr<ZtStream>(copy);
}

bool ChunkedStream::setSize(u64 size) {
    if (!open_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!seekable_) throw ZtException(ZT_E_SIZE_NOT_SUPPORTED);
    data_.resize(size);
    // The position moves to the new end, whether the data grew (with zero bytes) or was cut.
    position_ = static_cast<i64>(size);
    return true;
}

u32 ChunkedStream::getStat(ZtStat* stat) {
    if (!open_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (stat) {
        stat->setUsageMask(0);
        stat->setSize(data_.size());
    }
    u32 caps = ZT_CAP_READ | ZT_CAP_WRITE | ZT_CAP_READ2;
    if (seekable_) caps |= ZT_CAP_REWIND | ZT_CAP_RANDOM | ZT_CAP_SET_SIZE;
    if (atEnd_) caps |= ZT_CAP_AT_END;
    return caps;
}

bool ChunkedStream::reserve(u32 count, u32) { return setSize(static_cast<u64>(position_) + count); }

void ChunkedStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}

std::string readAll(ZtStream* stream, u32 piece) {
    std::string out;
    std::vector<char> buffer(piece);
    for (;;) {
        u32 got = stream->read(buffer.data(), piece);
        // A short read is normal here and does not end the loop. A `piece` of 0 would end it at
        // once with an empty result.
        if (got == 0) break;
        out.append(buffer.data(), got);
    }
    return out;
}

}  // namespace cvtest
