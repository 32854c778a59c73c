/*
 * Translates between a continuous body and the length-prefixed chunks that carry it on the inner
 * stream. For writing, bytes collect in buffer_, a full buffer leaves as a partial chunk, and
 * flush, close or the destructor send the rest through writeClosing. For reading, read advances
 * position_ towards knownEnd_, the end of the chunks announced so far, and readNextLen supplies
 * the length that moves this end on. Once final_ is set, a reader looks for no further header and
 * a writer refuses data until a seek to the beginning clears it.
 */
#include "streams/segmented_stream.h"

#include <algorithm>
#include <cstring>

#include "core/zt_stat.h"
#include "streams/pgp_packet_framing.h"

namespace {

// Largest c in 9..30 with 2^c <= the low 32 bits of the hint (9 below 512).
u32 chunkExponent(u64 hint) {
    u32 h = static_cast<u32>(hint);
    // The floor of 9 meets the OpenPGP minimum of 512 for a first partial length; the cap of 30
    // keeps the octet at 0xFE or below, since 0xFF introduces a five-octet length. A hint of 5000
    // gives 12, as 4096 <= 5000 < 8192.
    u32 c = 9;
    while (c < 30 && (1u << (c + 1)) <= h) ++c;
    return c;
}

}  // namespace

ZtPtr<ZtStream> SegmentedStream::create(ZtStream* inner, u64 size, bool writeMode) {
    if (!inner || !inner->isOpen()) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<ZtStream>(ztNew<SegmentedStream>(inner, size, writeMode));
}

SegmentedStream::SegmentedStream(ZtStream* inner, u64 size, bool writeMode)
    : FilteredStream(inner, Travel::kFromStart),
      writeMode_(writeMode),
      knownEnd_(size),
      initialSize_(size),
      chunkSize_(size) {
    if (writeMode_) {
        u32 c = chunkExponent(size);
        chunkSize_ = u64(1) << c;
        // For c = 12 the chunk holds 4096 bytes and the octet is 0xEC.
        lengthOctet_ = static_cast<u8>(0xE0 | c);
    }
}

SegmentedStream::~SegmentedStream() {
    if (writeMode_ && !final_ && inner_) {
        try {
            writeClosing();
        } catch (...) {
            // Destructors never throw; a caller that needs the error calls close itself.
        }
    }
}

u32 SegmentedStream::readNextLen() {
    unsigned char header[5];
    unsigned int length = 0;
    bool isFinal = false;
    if (!ztGetPGPNewPacketSize(inner(), header, sizeof header, length, isFinal)) return 0;
    final_ = isFinal;
    return length;
}

u32 SegmentedStream::read(void* buffer, u32 length) {
    if (!inner_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (writeMode_) throw ZtException(ZT_E_NOT_READABLE);
    u8* out = static_cast<u8*>(buffer);
    u32 delivered = 0;
    for (;;) {
        // position_ stays at or below knownEnd_, so the subtraction cannot wrap. With 12 bytes
        // left in the chunk and 100 wanted, this round takes 12 and the next asks for up to 88
        // from the following chunk.
        u32 c = static_cast<u32>(std::min<u64>(length - delivered, knownEnd_ - position_));
        if (c > 0) {
            u32 got = inner_->read(out + delivered, c);
            if (got == 0) throw ZtException(ZT_E_TRUNCATED);  // ends inside an announced chunk
            position_ += got;
            delivered += got;
            if (got < c) return delivered;
        }
        if (final_ || delivered == length) return delivered;
        u32 next = readNextLen();
        if (next == 0 && !final_) throw ZtException(ZT_E_TRUNCATED);  // no closing length
        knownEnd_ += next;
    }
}

u32 SegmentedStream::write(const void* data, u32 length) {
    if (!inner_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (writeMode_ == false) throw ZtException(ZT_E_NOT_WRITABLE);
    if (final_) throw ZtException(ZT_E_SHORT_WRITE);
    if (length == 0) return 0;
    if (buffer_.isEmpty()) buffer_.allocate(static_cast<u32>(chunkSize_), false);
    const u8* in = static_cast<const u8*>(data);
    u32 taken = 0;
    while (taken < length) {
        // With 512-byte chunks, one write of 1024 sends 0xE9 and the first 512 bytes; the other
        // 512 stay buffered for the next write or the closing chunk.
        if (buffered_ == chunkSize_) {
            ztStreamWriteAll(inner_.get(), &lengthOctet_, 1);
            ztStreamWriteAll(inner_.get(), buffer_.bytes(), buffered_);
            position_ += buffered_;
            buffered_ = 0;
        }
        u32 n = std::min(length - taken, static_cast<u32>(chunkSize_) - buffered_);
        std::memcpy(buffer_.bytes() + buffered_, in + taken, n);
        buffered_ += n;
        taken += n;
    }
    return length;
}

void SegmentedStream::writeClosing() {
    unsigned char header[5];
    // With nothing buffered the header still goes out, announcing 0 bytes, because a reader needs
    // a definite length to stop.
    unsigned int n = ztMakePGPNewPacketSize(header, sizeof header, buffered_);
    ztStreamWriteAll(inner_.get(), header, n);
    if (buffered_ > 0) ztStreamWriteAll(inner_.get(), buffer_.bytes(), buffered_);
    buffered_ = 0;
    final_ = true;
}

void SegmentedStream::flush() {
    if (!inner_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!writeMode_) throw ZtException(ZT_E_NOT_WRITABLE);
    if (!final_) writeClosing();
}

void SegmentedStream::close() {
    if (writeMode_ && !final_ && inner_) writeClosing();
}

i64 SegmentedStream::seek(i64 offset, ZT_SEEK_DIR direction, u32) {
    if (!inner_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (offset != 0 || direction == ZT_SEEK_END) throw ZtException(ZT_E_SEEK);
    if (direction != ZT_SEEK_BEGIN) return static_cast<i64>(position_);
    // buffered_ is tested as well, because a writer that has not yet sent a full chunk still has
    // position_ 0.
    if (position_ != 0 || knownEnd_ != initialSize_ || final_ || buffered_ != 0) {
        inner_->seek(startPosition_, ZT_SEEK_BEGIN, startSegment_);
        position_ = 0;
        knownEnd_ = initialSize_;
        final_ = false;
        buffered_ = 0;
    }
    return 0;
}

u32 SegmentedStream::getStat(ZtStat* stat) {
    u32 caps = FilteredStream::getStat(stat) & (writeMode_ ? 0x10Du : 0x30Bu);
    if (stat) stat->setSize(knownEnd_);
    return caps;
}

ZtPtr<ZtStream> SegmentedStream::clone() {
    ZtPtr<ZtStream> innerClone = inner()->clone();
    if (!innerClone) return nullptr;
    ZtPtr<SegmentedStream> copy(ztNew<SegmentedStream>(innerClone.get(), initialSize_, writeMode_));
    copy->position_ = position_;
    copy->knownEnd_ = knownEnd_;
    // Taken from the original so that a rewind of the clone returns to the start of the body, not
    // to some later point.
    copy->startPosition_ = startPosition_;
    copy->startSegment_ = startSegment_;
    // A reader in its final chunk must not look for another header after it.
    if (!writeMode_) copy->final_ = final_;
    return ZtPtr<ZtStream>(copy);
}
