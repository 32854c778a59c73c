// TalvexDecryptStream: traditional ZIP decryption of an entry's stored data. The factory checks a
// passphrase against the entry's 12-byte encryption header and answers null when its check byte
// does not match (a wrong passphrase is no error: the caller asks for another one and tries again
// with the same header bytes). Reading deciphers the data after the header. The ZIP reader stacks
// it on the stored data of a traditionally encrypted entry, under the decoder.
//
// Only one byte is compared, so about one wrong passphrase in 256 passes; its data then fails
// the reader's CRC-32 check.
//
// A stream belongs to one entry and one thread. It is read-only; it can tell its position and go
// back to the first data byte over an inner stream that can seek.
#pragma once

#include "core/zt_buffer.h"
#include "crypto/talvex_cipher.h"
#include "streams/filtered_stream.h"

class TalvexDecryptStream final : public FilteredStream {
public:
    // `header` carries the 12 enciphered header bytes between attempts: when it is empty they are
    // read from `inner` into it (fewer than 12: 502), otherwise it is used as given and nothing
    // is read. `checkByte` is ztcrypt_check_byte of the entry. A null inner stream or passphrase,
    // a passphrase length or buffer size of 0: 104. Null when the passphrase does not fit.
    static ZtPtr<TalvexDecryptStream> create(ZtStream* inner, const void* password,
                                             u32 passwordLength, u8 checkByte, ZtBuffer& header,
                                             u32 bufferSize);

    explicit TalvexDecryptStream(ZtStream* inner);
    ~TalvexDecryptStream() override;

    // Fewer bytes than asked only at the end of the inner data. A null buffer or length 0: 104.
    u32 read(void* buffer, u32 length) override;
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
