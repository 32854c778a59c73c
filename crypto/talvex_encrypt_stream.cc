/*
 * Enciphers the data written and passes it to the inner stream, behind a 12-byte header that the
 * factory writes first. The header runs through the same keys as the data, so the state it leaves
 * is both the start for the first data byte and the copy that a rewind restores. Writes go through
 * a private buffer, which leaves the caller's data untouched and bounds how much is enciphered at
 * once.
 */
#include "crypto/talvex_encrypt_stream.h"

#include "core/zt_memory.h"
#include "crypto/crypto_provider.h"

ZtPtr<TalvexEncryptStream> TalvexEncryptStream::create(ZtStream* inner, const void* password,
                                                       u32 passwordLength, u8 checkByte,
                                                       u32 bufferSize) {
    if (ztIsFIPS()) throw ZtException(ZT_E_FIPS_REFUSED);
    if (!inner || !password || passwordLength == 0 || bufferSize == 0)
        throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<TalvexEncryptStream> stream(ztNew<TalvexEncryptStream>(inner));
    stream->buffer_.allocate(bufferSize, false);
    ztcrypt_reset(password, passwordLength, stream->keys_);
    u8 header[kTalvexHeaderSize];
    ztcrypt_init(header);
    // Must be in place before the header is enciphered: the decrypting side compares this last
    // byte after deciphering.
    header[kTalvexHeaderSize - 1] = checkByte;
    ztencrypt(header, header, kTalvexHeaderSize, stream->keys_);
    ztStreamWriteAll(inner, header, kTalvexHeaderSize);
    stream->keysAfterHeader_ = stream->keys_;
    return stream;
}

TalvexEncryptStream::~TalvexEncryptStream() {
    try {
        close();
    } catch (...) {
    }
    ztCleanseMemory(&keys_, sizeof(keys_));
    ztCleanseMemory(&keysAfterHeader_, sizeof(keysAfterHeader_));
}

u32 TalvexEncryptStream::read(void*, u32) { throw ZtException(ZT_E_NOT_READABLE); }

u32 TalvexEncryptStream::write(const void* data, u32 length) {
    ZtStream* out = inner();
    if (length == 0) return 0;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u8* p = static_cast<const u8*>(data);
    const u32 chunk = buffer_.getLength();
    for (u32 done = 0; done < length;) {
        const u32 n = length - done < chunk ? length - done : chunk;
        ztencrypt(p + done, buffer_.bytes(), n, keys_);
        ztStreamWriteAll(out, buffer_.bytes(), n);
        done += n;
    }
    // Counts data bytes only; the 12 header bytes are not part of the position.
    position_ += length;
    return length;
}

i64 TalvexEncryptStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    ZtStream* out = inner();
    if (segment != 0 && segment != ZT_SEGMENT_CURRENT) throw ZtException(ZT_E_SEEK);
    if (offset == 0 && direction == ZT_SEEK_CURRENT) return static_cast<i64>(position_);
    if (offset != 0 || direction != ZT_SEEK_BEGIN) throw ZtException(ZT_E_SEEK);
    // The stream was constructed before create wrote the header, so the data begins 12 bytes after
    // startPosition_: a header at 100 puts the first data byte at 112.
    if (!canSeekBack(out->getStat(nullptr), startPosition_ + kTalvexHeaderSize))
        throw ZtException(ZT_E_SEEK);
    // Back to the first data byte: the header stays as written.
    out->seek(startPosition_ + kTalvexHeaderSize, ZT_SEEK_BEGIN, startSegment_);
    keys_ = keysAfterHeader_;
    position_ = 0;
    return 0;
}

u32 TalvexEncryptStream::getStat(ZtStat* stat) {
    const u32 caps = inner()->getStat(stat);
    // A rewind goes back to the first data byte, after the header.
    const u32 back = canSeekBack(caps, startPosition_ + kTalvexHeaderSize) ? 0u : kRewindCaps;
    // The rewind capabilities go when the inner stream cannot return to the data, so that what is
    // announced agrees with what seek accepts.
    return caps & ~(back | ZT_CAP_READ | ZT_CAP_RANDOM | ZT_CAP_SEGMENTED | ZT_CAP_SET_SIZE |
                    ZT_CAP_SHARED | ZT_CAP_READ2);
}
