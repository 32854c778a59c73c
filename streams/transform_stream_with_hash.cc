/*
 * Chains a transform over a hash stream over the raw stream, so the hash covers the transformed
 * bytes in both directions. The trailer goes through the raw stream directly and thus stays out of
 * the digest. On writing, flush must push the last block through the chain before it asks for the
 * digest. On reading, the trailer is fetched when read finds the data complete, and isValid is
 * meaningful only after that. One done flag ends either direction, so the trailer is neither
 * written twice nor looked for again.
 */
#include "streams/transform_stream_with_hash.h"

#include <cstring>

#include "api/stream_factories.h"
#include "core/zt_persist.h"
#include "core/zt_stat.h"
#include "streams/hash_stream.h"
#include "streams/zip_data_sub_stream.h"

namespace {

constexpr u8 kTrailerSignature[4] = {0x50, 0x4B, 0x01, 0x03};
constexpr u64 kUnknown = ~static_cast<u64>(0);

}  // namespace

// Each size is 6 bytes of signature and length plus the digest: SHA-1 gives 6 + 20 = 26, SHA-512
// gives 6 + 64 = 70.
u32 ztGetSizeHMAC(ZtHash* hash) {
    if (!hash) return 0;
    switch (hash->getAlgorithmID()) {
        case ZT_HASH_SHA1:
        case ZT_HASH_SHA1 + ZT_HASH_HMAC_OFFSET: return 26;
        case ZT_HASH_SHA256:
        case ZT_HASH_SHA256 + ZT_HASH_HMAC_OFFSET: return 38;
        case ZT_HASH_SHA384:
        case ZT_HASH_SHA384 + ZT_HASH_HMAC_OFFSET: return 54;
        case ZT_HASH_SHA512:
        case ZT_HASH_SHA512 + ZT_HASH_HMAC_OFFSET: return 70;
        default: throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    }
}

ZtPtr<TransformStreamWithHash> TransformStreamWithHash::create(bool writing, ZtHash* hash,
                                                               ZtSession* session,
                                                               ZtDataTransform* transform,
                                                               ZtStream* stream, u32 bufferSize) {
    if (!hash || !transform || !stream || bufferSize == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> data(stream);
    u64 limit = kUnknown;
    if (!writing) {
        ZtStat stat;
        stream->getStat(&stat);
        // A size of 0 or all ones counts as unknown, which leads to the signature search below.
        const u64 size = (stat.getUsageMask() & ZtStat::USE_SIZE) ? stat.getSize() : 0;
        if (size != 0 && size != kUnknown) {
            // The data is everything between here and the trailer at the end: the signature is
            // never searched for inside it.
            const u64 trailer = ztGetSizeHMAC(hash);
            const i64 here = stream->tell();
            const u64 start = here > 0 ? static_cast<u64>(here) : 0;
            // With size 1000, start 100 and a SHA-1 trailer of 26 the limit is 874. The comparison
            // keeps the unsigned subtraction from wrapping when there is no room beyond the
            // trailer.
            limit = size > start + trailer ? size - start - trailer : 0;
            data = ztCreateSubStream(stream, limit);
        } else {
            data = ZipDataSubStream::create(stream, kTrailerSignature, sizeof(kTrailerSignature));
        }
    }
    ZtPtr<HashStream> hashed = HashStream::create(session, data.get(), 1);
    // A writing stream always finishes its data: empty data of a padded cipher is one block.
    ZtPtr<TransformStream> transformed =
        writing ? TransformStream::createWriter(transform, hashed.get(), bufferSize)
                : TransformStream::create(transform, hashed.get(), bufferSize);
    hashed->addHash(hash);
    return ZtPtr<TransformStreamWithHash>(
        ztNew<TransformStreamWithHash>(writing, hash, stream, transformed.get(), limit));
}

TransformStreamWithHash::TransformStreamWithHash(bool writing, ZtHash* hash, ZtStream* raw,
                                                 TransformStream* data, u64 dataLimit)
    : FilteredStream(data), writing_(writing), hash_(hash), raw_(raw), dataLimit_(dataLimit) {}

// The members are still alive here, so flush can reach both the chain and the raw stream.
TransformStreamWithHash::~TransformStreamWithHash() {
    try {
        if (writing_) flush();
    } catch (...) {
        // A destructor never throws; a caller that needs the error calls close.
    }
}

u32 TransformStreamWithHash::write(const void* data, u32 length) {
    if (!inner_ || !inner_->isOpen()) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!writing_) throw ZtException(ZT_E_NOT_WRITABLE);
    // After the trailer is out, more data is answered with a count of 0, not an exception, so
    // callers must check the count.
    if (done_) return 0;
    return inner_->write(data, length);
}

void TransformStreamWithHash::flush() {
    if (!writing_) throw ZtException(ZT_E_NOT_WRITABLE);
    if (done_) return;
    if (!inner_ || !inner_->isOpen()) {
        done_ = true;
        return;
    }
    inner_->flush();  // the final block goes out (and through the hash)
    // Set before the trailer is written: if a step below throws, a later close or destruction does
    // not try to write it again.
    done_ = true;
    ZtBuffer digest;
    hash_->getHashValue(digest);
    trailerDigest_ = digest;
    const u32 n = digest.getLength();
    if (n == 0) return;
    // Keeps the digest within the fixed 6 + 64 byte array below.
    if (n > 64) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!raw_) throw ZtException(ZT_E_STREAM_CLOSED);
    u8 trailer[6 + 64];
    std::memcpy(trailer, kTrailerSignature, 4);
    ztPutLE16(trailer + 4, static_cast<u16>(n));
    std::memcpy(trailer + 6, digest.bytes(), n);
    if (raw_->write(trailer, 6 + n) != 6 + n) throw ZtException(ZT_E_SHORT_WRITE);
    raw_->flush();
}

// Relies on the raw stream standing just behind the data. A missing or malformed trailer is not an
// error here; the digest stays empty and isValid returns false.
void TransformStreamWithHash::readTrailer() {
    if (!trailerDigest_.isEmpty() || !raw_) return;
    u8 head[6];
    if (ztStreamReadFully(raw_.get(), head, 6) != 6 || std::memcmp(head, kTrailerSignature, 4) != 0)
        return;
    const u32 n = ztGetLE16(head + 4);
    if (n == 0 || n > 64) return;
    u8 digest[64];
    if (ztStreamReadFully(raw_.get(), digest, n) != n) return;  // a short trailer is no trailer
    trailerDigest_.assign(digest, n);
}

u32 TransformStreamWithHash::read(void* buffer, u32 length) {
    if (!inner_ || !inner_->isOpen()) throw ZtException(ZT_E_STREAM_CLOSED);
    if (writing_) throw ZtException(ZT_E_NOT_READABLE);
    if (done_) return 0;
    // The constructor accepts nothing but a TransformStream as the inner stream, so the cast
    // holds.
    TransformStream* data = static_cast<TransformStream*>(inner_.get());
    // The position counts transform output while the limit counts stored bytes. Unpadded data
    // meets the limit exactly; padded data gives less, such as 20 bytes from 32, and ends through
    // isAtEnd or a short read.
    const u32 got = data->read(buffer, length);
    // The data is complete once the transform has delivered its final output, or the whole
    // known length has gone through it.
    if (got == length && !data->isAtEnd() && data->getPosition() < dataLimit_) return got;
    if (got == length && !data->isAtEnd()) {
        // The known length is reached: make sure nothing of the final call is left behind.
        u8 probe;
        if (data->read(&probe, 1) != 0) throw ZtException(ZT_E_BAD_DATA);
    }
    readTrailer();
    done_ = true;
    return got;
}

bool TransformStreamWithHash::isValid() {
    if (!hash_ || trailerDigest_.isEmpty()) return false;
    ZtBuffer value;
    hash_->getHashValue(value);
    // Lengths are compared first so that memcmp stays within both buffers.
    return value.getLength() == trailerDigest_.getLength() &&
           std::memcmp(value.bytes(), trailerDigest_.bytes(), value.getLength()) == 0;
}

u32 TransformStreamWithHash::getStat(ZtStat* stat) {
    const u32 word = inner()->getStat(stat);
    return word & ~static_cast<u32>(writing_ ? ZT_CAP_READ : ZT_CAP_WRITE);
}

// If flush throws, both streams stay attached. The hash and the trailer digest are kept, so
// isValid still works after closing.
void TransformStreamWithHash::close() {
    if (writing_) flush();
    inner_.reset();
    raw_.reset();
}
