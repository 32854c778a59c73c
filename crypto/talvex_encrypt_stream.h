// TalvexEncryptStream: traditional ZIP encryption of everything written to it. Creating it writes
// the entry's 12-byte encryption header (11 random bytes and the check byte, enciphered with the
// keys made from the passphrase) to the inner stream; each later write is enciphered and passed
// on. The ZIP writer stacks it between an entry's compressed data and the archive, or runs an
// entry's finished data through it in place once the header's CRC-32 is known.
//
// A stream belongs to one entry and one thread. It is write-only; it can tell its position and
// go back to the first data byte over an inner stream that can seek.
#pragma once

#include "core/zt_buffer.h"
#include "crypto/talvex_cipher.h"
#include "streams/filtered_stream.h"

class TalvexEncryptStream final : public FilteredStream {
public:
    // `checkByte` is ztcrypt_check_byte of the entry. FIPS mode 510; a null inner stream or
    // passphrase, a passphrase length or buffer size of 0: 104; the inner stream taking less than
    // the header: 202. The passphrase is not kept.
    static ZtPtr<TalvexEncryptStream> create(ZtStream* inner, const void* password,
                                             u32 passwordLength, u8 checkByte, u32 bufferSize);

    explicit TalvexEncryptStream(ZtStream* inner) : FilteredStream(inner) {}
    ~TalvexEncryptStream() override;

    u32 read(void* buffer, u32 length) override;
    // Enciphers in chunks of the buffer size; the inner stream must take every chunk whole (202).
    u32 write(const void* data, u32 length) override;
    // Only the position (offset 0 from the current position) and the rewind to the first data
    // byte (offset 0 from the beginning) in segment 0 or the current one; anything else 206.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return 0; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    u32 getStat(ZtStat* stat) override;

private:
    ZtBuffer buffer_;
    TalvexKeys keysAfterHeader_;
    TalvexKeys keys_;
    u64 position_ = 0;
};
