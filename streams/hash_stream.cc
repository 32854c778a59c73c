/*
 * Passes data between the caller and an optional inner stream and runs it through feed on the way,
 * which updates the hashes and, while the content type is undecided, looks for bytes that are not
 * text. find is the shared lookup behind getCheckSum, addHash, createHash and getHash. Hashes have
 * to be added before the data they should cover, since bytes that have gone by are not fed again.
 * They outlive close, so checksums can still be fetched afterwards.
 */
#include "streams/hash_stream.h"

#include <new>

#include "api/zt_session.h"
#include "core/zt_persist.h"
#include "streams/text_detection.h"

ZtPtr<HashStream> HashStream::create(ZtSession* session, ZtStream* inner, u16 algorithm) {
    ZtPtr<HashStream> stream(ztNew<HashStream>(session, inner));
    if (algorithm != 0) stream->createHash(algorithm);
    return stream;
}

ZtPtr<ZtHashStream> ztCreateHashStream(ZtSession* session, ZtStream* inner, u16 algorithm) {
    return ZtPtr<ZtHashStream>(HashStream::create(session, inner, algorithm));
}

// The session is held twice: session_ is the reference that keeps it alive, sessionInterface_ the
// plain pointer that createHash hands on.
HashStream::HashStream(ZtSession* session, ZtStream* inner)
    : session_(static_cast<ZtObject*>(session)), sessionInterface_(session), inner_(inner) {}

HashStream::~HashStream() {
    try {
        close();
    } catch (...) {
        // Destructors close quietly; callers that need the error call close themselves.
    }
}

ZtObject* HashStream::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_HASH_STREAM:
        case ZT_IID_STREAM:
        case ZT_CID_HASH_STREAM: return static_cast<ZtHashStream*>(this);
        default: return nullptr;
    }
}

ZtStream* HashStream::inner() const {
    if (!inner_) throw ZtException(ZT_E_STREAM_CLOSED);
    return inner_.get();
}

// The hashes take the whole block before detection starts, so the early returns below cannot cost
// them any bytes. A new stream starts out as binary, which leaves detection off until reset or
// setContentType makes the type undecided.
void HashStream::feed(const u8* data, u32 length) {
    for (const ZtPtr<ZtHash>& hash : hashes_) {
        if (!hash) throw ZtException(ZT_E_NO_OBJECT);
        hash->calculate(data, length);
    }
    if (contentType_ != ZT_CONTENT_UNDECIDED) return;
    for (u32 i = 0; i < length; ++i) {
        if (!ztIsTextByte(data[i])) {
            contentType_ = ZT_CONTENT_BINARY;
            return;
        }
        // The count runs on between calls: after 5000 text bytes in one call, the 3192nd of the
        // next decides for text.
        if (++examined_ >= kTextDecision) {
            contentType_ = ZT_CONTENT_TEXT;
            return;
        }
    }
}

u32 HashStream::read(void* buffer, u32 length) {
    ZtStream* source = inner();
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 got = source->read(buffer, length);
    if (got) feed(static_cast<const u8*>(buffer), got);
    return got;
}

u32 HashStream::write(const void* data, u32 length) {
    if (length == 0) return 0;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    feed(static_cast<const u8*>(data), length);
    // As a sink it reports everything as written, whereas read without an inner stream throws.
    return inner_ ? inner_->write(data, length) : length;
}

void HashStream::flush() { inner()->flush(); }

// Moves the inner stream and leaves the hashes as they are; to hash the data again from the start,
// call reset as well, or the bytes count twice.
i64 HashStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    return inner_ ? inner_->seek(offset, direction, segment) : 0;
}

u32 HashStream::getSegment() { return inner_ ? inner_->getSegment() : 0; }

u32 HashStream::getSegmentCount() { return inner_ ? inner_->getSegmentCount() : 1; }

void HashStream::close() {
    if (!inner_) return;
    // inner_ is emptied before the flush, so if the flush throws, the stream is already closed and
    // the destructor does not try again.
    ZtPtr<ZtStream> inner = std::move(inner_);
    // An inner stream its owner closed first has nothing left to flush.
    if (inner->isOpen()) inner->flush();
}

bool HashStream::setSize(u64 size) {
    ZtStream* target = inner();
    // Bytes still buffered below go out first, so that they are not written after the size has
    // changed.
    target->flush();
    return target->setSize(size);
}

u32 HashStream::getStat(ZtStat* stat) {
    if (!inner_) return ZT_CAP_WRITE | ZT_CAP_REWIND;
    // Jumping about would feed the hashes bytes out of order or twice, so random access is not
    // offered; a rewind is still reported when the inner stream has it.
    return inner_->getStat(stat) &
           ~static_cast<u32>(ZT_CAP_RANDOM | ZT_CAP_SEGMENTED | ZT_CAP_SET_SIZE | ZT_CAP_SHARED);
}

bool HashStream::reserve(u32 count, u32 flags) { return inner()->reserve(count, flags); }

void HashStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}

ZtHash* HashStream::find(u16 algorithm) const {
    for (const ZtPtr<ZtHash>& hash : hashes_) {
        if (!hash) throw ZtException(ZT_E_NO_OBJECT);
        if (hash->getAlgorithmID() == algorithm) return hash.get();
    }
    return nullptr;
}

// The bytes 78 56 34 12 give 0x12345678. A real checksum can also be 0, so use getHash to find out
// whether a hash is there.
u32 HashStream::getCheckSum(u16 algorithm) {
    ZtHash* hash = find(algorithm);
    if (!hash) return 0;
    ZtBuffer value;
    hash->getHashValue(value);
    const u8* b = value.bytes();
    if (value.getLength() == 4) return ztGetLE32(b);
    if (value.getLength() == 2) return ztGetLE16(b);
    return 0;
}

void HashStream::addHash(ZtHash* hash) {
    if (!hash) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The hash already in the list stays, with what it has counted so far, and the new one is
    // ignored.
    if (find(static_cast<u16>(hash->getAlgorithmID()))) return;
    try {
        hashes_.emplace_back(hash);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

ZtPtr<ZtHash> HashStream::createHash(u16 algorithm) {
    // An existing hash is returned in its present state, not reset.
    if (ZtHash* existing = find(algorithm)) return existing;
    ZtPtr<ZtHash> hash = ztCreateHash(sessionInterface_, algorithm);
    if (!hash) throw ZtException(ZT_E_BAD_ARGUMENT);
    addHash(hash.get());
    return hash;
}

ZtPtr<ZtHash> HashStream::getHash(u16 algorithm) { return find(algorithm); }

void HashStream::reset() {
    for (const ZtPtr<ZtHash>& hash : hashes_) {
        if (!hash) throw ZtException(ZT_E_NO_OBJECT);
        hash->reset();
    }
    contentType_ = ZT_CONTENT_UNDECIDED;
    examined_ = 0;
}
