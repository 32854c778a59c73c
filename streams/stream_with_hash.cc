#include "streams/stream_with_hash.h"

#include <cstring>

#include "api/zt_session.h"

namespace {

u32 trailerSizeOf(u32 algorithm) {
    switch (algorithm) {
        case ZT_HASH_CRC32:
        case ZT_HASH_ADLER32: return 4;
        case ZT_HASH_SHA1: return 20;
        default: return 0;
    }
}

}  // namespace

ZtPtr<StreamWithHash> StreamWithHash::create(ZtStream* digestStream, ZtStream* dataStream,
                                             u32 algorithm, ZtSession* session, bool writeMode) {
    if (!digestStream || !dataStream || !digestStream->isOpen() || !dataStream->isOpen()) {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    ZtPtr<ZtHash> hash = ztCreateHash(session, algorithm);
    if (!hash) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<StreamWithHash>(
        ztNew<StreamWithHash>(digestStream, dataStream, hash.get(), algorithm, session, writeMode));
}

StreamWithHash::StreamWithHash(ZtStream* digestStream, ZtStream* dataStream, ZtHash* hash,
                               u32 algorithm, ZtSession* session, bool writeMode)
    : FilteredStream(dataStream, Travel::kForwardOnly),
      digest_(digestStream),
      hash_(hash),
      sessionRef_(static_cast<ZtObject*>(session)),
      session_(session),
      algorithm_(algorithm),
      writeMode_(writeMode),
      trailerSize_(trailerSizeOf(algorithm)) {}

StreamWithHash::~StreamWithHash() {
    try {
        close();
    } catch (...) {
        // Destructors close quietly; callers that need the error call close themselves.
    }
}

ZtObject* StreamWithHash::getInterface(u32 id) {
    if (id == ZT_CID_STREAM_WITH_HASH) return static_cast<ZtStream*>(this);
    return FilteredStream::getInterface(id);
}

void StreamWithHash::hashBytes(const u8* data, u32 length) {
    if (length) hash_->calculate(data, length);
}

// Keeps the last T bytes read out of the hash; everything before them is hashed.
void StreamWithHash::holdTrailer(const u8* data, u32 k) {
    if (trailerSize_ == 0) return;
    const u32 t = trailerSize_;
    if (trailer_.isEmpty()) trailer_.allocate(t, true);
    u8* held = trailer_.bytes();
    if (held_ + k <= t) {
        std::memcpy(held + held_, data, k);
        held_ += k;
        return;
    }
    u32 p = held_ + k - t;  // bytes that can no longer belong to the trailer
    if (p > held_) {
        hashBytes(held, held_);
        hashBytes(data, p - held_);
        std::memcpy(held, data + (k - t), t);
    } else {
        hashBytes(held, p);
        std::memmove(held, held + p, held_ - p);
        std::memcpy(held + (held_ - p), data, k);
    }
    held_ = t;
}

void StreamWithHash::readDigest() {
    ZtBuffer value;
    hash_->getHashValue(value);
    u32 l = value.getLength();
    if (l == 0) return;
    ZtBuffer expected;
    expected.allocate(l, true);
    if (ztStreamReadFully(digest_.get(), expected.bytes(), l) < l) {
        // The digest stream already stands after the digest: read it from where it began. One
        // that cannot go back that far (shorter than a digest, or forward-only) holds none.
        try {
            digest_->seek(-static_cast<i64>(l), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
        } catch (const ZtException&) {
            throw ZtException(ZT_E_DATA_CHECK);
        }
        if (ztStreamReadFully(digest_.get(), expected.bytes(), l) < l) {
            throw ZtException(ZT_E_DATA_CHECK);
        }
    }
    if (algorithm_ == ZT_HASH_ADLER32 && std::memcmp(expected.bytes(), value.bytes(), l) != 0) {
        throw ZtException(ZT_E_DATA_CHECK);
    }
    trailer_ = std::move(expected);
    held_ = l;
}

u32 StreamWithHash::read(void* buffer, u32 length) {
    if (closed_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (writeMode_) throw ZtException(ZT_E_NOT_READABLE);
    if (!inner_) throw ZtException(ZT_E_NO_OBJECT);
    u8* out = static_cast<u8*>(buffer);
    if (digest_.get() == inner_.get()) {
        u32 got = inner_->read(out, length);
        if (got) holdTrailer(out, got);
        return got;
    }
    // Filled unless the data ends, so that a short count really is the end of the data.
    u32 got = ztStreamReadFully(inner_.get(), out, length);
    hashBytes(out, got);
    // The digest is read once: later reads at the end of the data must not take more bytes
    // from the digest stream (whatever follows the digest there).
    if (got < length && !digestRead_) {
        readDigest();
        digestRead_ = true;
    }
    return got;
}

u32 StreamWithHash::write(const void* data, u32 length) {
    if (closed_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!writeMode_) throw ZtException(ZT_E_NOT_WRITABLE);
    if (finished_) throw ZtException(ZT_E_SHORT_WRITE);
    hashBytes(static_cast<const u8*>(data), length);
    return inner()->write(data, length);
}

void StreamWithHash::flush() {
    if (closed_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!writeMode_) throw ZtException(ZT_E_NOT_WRITABLE);
    if (finished_) return;
    if (!digest_) throw ZtException(ZT_E_NO_OBJECT);
    ZtBuffer value;
    hash_->getHashValue(value);
    ztStreamWriteAll(digest_.get(), value.getData(), value.getLength());
    finished_ = true;
}

void StreamWithHash::close() {
    if (closed_) return;
    if (writeMode_ && !finished_) flush();
    FilteredStream::close();
    digest_.reset();
    finished_ = false;
    closed_ = true;
}

bool StreamWithHash::checkHash() {
    ZtBuffer value;
    hash_->getHashValue(value);
    // Data shorter than the trailer holds none: its bytes, zero-padded, may still equal a checksum
    // of nothing (CRC-32 of no bytes is 0, so one 0 byte would pass).
    if (value.getLength() != trailer_.getLength() || held_ != trailer_.getLength()) return false;
    return value.getLength() == 0 ||
           std::memcmp(value.bytes(), trailer_.bytes(), value.getLength()) == 0;
}

void StreamWithHash::getHash(ZtBuffer& out) { hash_->getHashValue(out); }

ZtPtr<ZtStream> StreamWithHash::clone() {
    if (closed_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!inner_ || !digest_ || !hash_) throw ZtException(ZT_E_NO_OBJECT);
    bool inline_ = digest_.get() == inner_.get();
    ZtPtr<ZtStream> data = inner_->clone();
    // The inline case stays inline: one clone serves as both streams.
    ZtPtr<ZtStream> digest = inline_ ? data : digest_->clone();
    ZtPtr<ZtHash> hash = ztCreateHash(session_, algorithm_);
    if (!data || !digest || !hash) return nullptr;
    ZtPtr<StreamWithHash> copy(ztNew<StreamWithHash>(digest.get(), data.get(), hash.get(),
                                                     algorithm_, session_, writeMode_));
    copy->finished_ = finished_;
    return ZtPtr<ZtStream>(copy);
}
