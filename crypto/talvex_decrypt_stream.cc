/*
 * Deciphers an entry's data while it is read, after the factory has tried the passphrase on the
 * 12-byte header. The header must go through the cipher first, since its plain bytes move the keys
 * to where the data starts; that key state is saved so that a rewind can restore it without the
 * passphrase. Reads pull enciphered bytes into a private buffer and decipher them into the
 * caller's memory, advancing the keys by as many bytes as arrived.
 */
#include "crypto/talvex_decrypt_stream.h"

#include <cstring>

#include "core/zt_memory.h"

TalvexDecryptStream::TalvexDecryptStream(ZtStream* inner)
    : FilteredStream(inner, Travel::kFromStart) {
    // The header before the data has already been read: a rewind goes back to its first byte.
    startPosition_ -= kTalvexHeaderSize;
}

ZtPtr<TalvexDecryptStream> TalvexDecryptStream::create(ZtStream* inner, const void* password,
                                                       u32 passwordLength, u8 checkByte,
                                                       ZtBuffer& header, u32 bufferSize) {
    if (!inner || !password || passwordLength == 0 || bufferSize == 0)
        throw ZtException(ZT_E_BAD_ARGUMENT);
    // A first attempt moves the inner stream past the header; a later one reuses the saved bytes,
    // because the stream already stands at the data.
    if (header.isEmpty()) {
        u8 bytes[kTalvexHeaderSize];
        if (ztStreamReadFully(inner, bytes, kTalvexHeaderSize) != kTalvexHeaderSize)
            throw ZtException(ZT_E_DECRYPT_SETUP);
        header.assign(bytes, kTalvexHeaderSize);
    }
    if (header.getLength() < kTalvexHeaderSize) throw ZtException(ZT_E_DECRYPT_SETUP);

    ZtPtr<TalvexDecryptStream> stream(ztNew<TalvexDecryptStream>(inner));
    stream->buffer_.allocate(bufferSize, false);
    ztcrypt_reset(password, passwordLength, stream->keys_);
    // The header buffer stays enciphered for further attempts.
    u8 plain[kTalvexHeaderSize];
    ztdecrypt(header.bytes(), plain, kTalvexHeaderSize, stream->keys_);
    const bool fits = plain[kTalvexHeaderSize - 1] == checkByte;
    ztCleanseMemory(plain, sizeof(plain));
    if (!fits) return nullptr;
    stream->keysAfterHeader_ = stream->keys_;
    return stream;
}

TalvexDecryptStream::~TalvexDecryptStream() {
    try {
        close();
    } catch (...) {
    }
    ztCleanseMemory(&keys_, sizeof(keys_));
    ztCleanseMemory(&keysAfterHeader_, sizeof(keysAfterHeader_));
}

u32 TalvexDecryptStream::read(void* buffer, u32 length) {
    ZtStream* in = inner();
    if (!buffer || length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8* out = static_cast<u8*>(buffer);
    const u32 chunk = buffer_.getLength();
    u32 done = 0;
    while (done < length) {
        // With a 4096-byte buffer, a request for 10000 asks for 4096, 4096 and 1808 bytes. The
        // keys advance by the n bytes received, so a short inner read is continued on the next
        // turn and only 0 ends the loop.
        const u32 want = length - done < chunk ? length - done : chunk;
        const u32 n = in->read(buffer_.bytes(), want);
        if (n == 0) break;
        ztdecrypt(buffer_.bytes(), out + done, n, keys_);
        done += n;
    }
    position_ += done;
    return done;
}

u32 TalvexDecryptStream::write(const void*, u32) { throw ZtException(ZT_E_NOT_WRITABLE); }

i64 TalvexDecryptStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    ZtStream* in = inner();
    if (segment != 0 && segment != ZT_SEGMENT_CURRENT) throw ZtException(ZT_E_SEEK);
    if (offset == 0 && direction == ZT_SEEK_CURRENT) return static_cast<i64>(position_);
    if (offset != 0 || direction != ZT_SEEK_BEGIN) throw ZtException(ZT_E_SEEK);
    if (!canSeekBack(in->getStat(nullptr), startPosition_)) throw ZtException(ZT_E_SEEK);
    in->seek(startPosition_, ZT_SEEK_BEGIN, startSegment_);
    // Read only to move the inner stream on to the data: the keys after the header come from the
    // saved copy instead of being worked out again.
    u8 header[kTalvexHeaderSize];
    if (ztStreamReadFully(in, header, kTalvexHeaderSize) != kTalvexHeaderSize)
        throw ZtException(ZT_E_DECRYPT_SETUP);
    keys_ = keysAfterHeader_;
    position_ = 0;
    return 0;
}

u32 TalvexDecryptStream::getStat(ZtStat* stat) {
    return FilteredStream::getStat(stat) &
           ~(ZT_CAP_WRITE | ZT_CAP_RANDOM | ZT_CAP_SEGMENTED | ZT_CAP_SET_SIZE | ZT_CAP_SHARED);
}
