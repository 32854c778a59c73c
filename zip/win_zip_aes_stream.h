// WinZipAesStream (class id 191): the WinZip AES format (AE-1 and AE-2) of a ZIP entry. A salt
// and a two-byte passphrase verifier precede the entry's data, the data is AES in counter mode
// (WinZipAesCounter) and a ten-byte authentication code, the first ten bytes of HMAC-SHA1 over
// the enciphered data, follows it. Keys come from PBKDF2 with HMAC-SHA1 over the passphrase and
// the salt (1000 rounds).
//
// The ZIP writer prepares an enciphering stream before the entry's data exists
// (createEncrypt without an output), attaches the output later
// (ztSetWinZipAesContainedStreamAndWriteHeader, which writes salt and verifier), writes the
// compressed data through it and closes it, which appends the code. The ZIP reader makes a
// deciphering stream over the entry's stored data (createDecrypt answers null for a passphrase
// whose verifier does not match), reads the data through it, and asks the authentication result
// afterwards: the stream never throws for a wrong code itself.
//
// Certificate recipients (win_zip_aes_recipients.cc): the entry's key material (AES key and
// authentication key) can also be enciphered with a random wrapping key that each recipient
// certificate receives; the record goes into the entry's extra field 0x0021, and a reader without a
// passphrase opens the entry with one of its own certificates ("zt_MyStore").
//
// Key material, keystream and the HMAC state are wiped when the stream goes. One thread at a time.
#pragma once

#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_archive_item.h"
#include "api/zt_certificate_store.h"
#include "api/zt_hash.h"
#include "core/zt_buffer.h"
#include "streams/filtered_stream.h"
#include "zip/win_zip_aes_counter.h"

class WinZipAesStream final : public FilteredStream {
public:
    // Length of the authentication code after the data.
    static constexpr u32 kCodeSize = 10;
    // The extra field of the recipient record.
    static constexpr u16 kRecipientField = 0x0021;
    // Recipient flag: the wrapping key is 3DES-168 whatever the AES strength.
    static constexpr u32 kRecipientTripleDES = 0x4000;
    // At most this many recipients fit the record's count byte.
    static constexpr u32 kMaxRecipients = 255;

    // What became of the recipients when a record was written: the certificates that received
    // the key, and those left out (their export failed, or the record had no room for them: more
    // than 255, or beyond the extra block's 64 KiB). Certificates without ZtBaseCert are in
    // neither list.
    struct RecipientOutcome {
        std::vector<ZtPtr<ZtCertificate>> written;
        std::vector<ZtPtr<ZtCertificate>> refused;
    };

    // The recipient record (extra field 0x0021).
    // Writing (`encrypt`): `data` is the 2k-byte key material (AES key, then authentication key)
    // of the entry whose AES header (salt and verifier) is `header`; a random wrapping key (AES of
    // the entry's strength, 3DES-168 with kRecipientTripleDES in `recipientFlags`) enciphers it and
    // goes to each RSA certificate of `store`; `out` receives the field's data (version 2), never
    // longer than `fieldRoom` bytes. Certificates that cannot take the key, beyond the 255th or
    // beyond the room are left out: listed in `outcome` when given, else reported to the
    // context's progress listeners (phase 33, result 5, the certificate's subject). True when at
    // least one recipient was written.
    // Reading: `data` is the field's data (version 1 or 2), `store` the user's own certificates;
    // `out` (a wiped buffer: this is key material) receives the 2k bytes. False when the record is
    // for another strength or another header (its CRC-32), holds no recipient, or none of the
    // certificates opens it; a malformed record 1115 (checked whole before any certificate is
    // asked).
    // Both: a null store or one without an iterator answers false; a null context, header or
    // data, a mode outside 1 to 3, a header or key material of the wrong length: 104; a context
    // that leads to no session: 104.
    static bool recipientEncryptDecrypt(bool encrypt, ZtArchiveContext* context, u32 mode,
                                        const u8* header, u32 headerLength, const u8* data,
                                        u32 dataLength, ZtBuffer& out, ZtCertificateStore* store,
                                        u32 recipientFlags, u32 fieldRoom = 0xFFFF,
                                        RecipientOutcome* outcome = nullptr);

    // A deciphering stream over `stream`, which stands at the entry's salt (or, with `header`
    // given, right after the verifier). `header` carries salt and verifier between attempts: when
    // empty, they are read from `stream` into it (a short read 502). Null `stream` or `item`, or
    // an item that is not a ZIP entry: 104; method or strength not AES: 509; FIPS mode: 510; a
    // stored size too small for salt, verifier and code: 1107 (never a negative data length). A
    // stored size of 0 with general-purpose flag 0x0008 means the size is unknown (an entry read
    // from its local header): the data then runs to the end of `stream`, its last ten bytes being
    // the code. Null when the passphrase does not fit. Without a passphrase the entry's recipient
    // record (field 0x0021) is opened with the context's "zt_MyStore" (made from the session's
    // store of the user's keys when the context has none): null when the entry has no record or
    // none of the user's certificates opens it; a malformed record 1115.
    static ZtPtr<WinZipAesStream> createDecrypt(ZtArchiveContext* context, ZtStream* stream,
                                                const u8* password, u32 passwordLength,
                                                ZtArchiveItem* item, ZtBuffer& header,
                                                u32 bufferSize);
    // An enciphering stream for `item`, whose encryption method (AE-1 or AE-2 with 128, 192 or
    // 256 bits) is already set. The salt comes from the session's provider (500 when it fails).
    // With `stream` the header is written to it at once (202 when it takes less); without, the
    // stream is not writable until ztSetWinZipAesContainedStreamAndWriteHeader. A context that
    // leads to no session, a null item, a null or empty passphrase, a buffer size of 0, an item
    // that is not a ZIP entry: 104; method or strength not AES: 509; FIPS mode: 510. With
    // `recipients` the entry's key material also goes to them: the record becomes the item's
    // field 0x0021, sized to fit the item's extra block with its other fields (and room for a
    // Zip64 field); otherwise any field 0x0021 is removed. What became of each recipient goes to
    // `outcome` when given, else to the context's progress listeners (see
    // recipientEncryptDecrypt).
    static ZtPtr<WinZipAesStream> createEncrypt(ZtArchiveContext* context, ZtStream* stream,
                                                const u8* password, u32 passwordLength,
                                                ZtArchiveItem* item, ZtCertificateStore* recipients,
                                                u32 recipientFlags, u32 bufferSize,
                                                RecipientOutcome* outcome = nullptr);

    explicit WinZipAesStream(ZtStream* inner) : FilteredStream(inner) {}
    ~WinZipAesStream() override;

    // Class id 191, then FilteredStream's ids.
    ZtObject* getInterface(u32 id) override;
    // Deciphers at most the rest of the entry's data; when the last data byte has been read the
    // code is checked. A writing stream 207; no contained stream 201; null buffer or length 0 104.
    u32 read(void* buffer, u32 length) override;
    // Enciphers into the contained stream, which must take everything (202). A reading stream
    // 208; no contained stream 201; after the code was written 102.
    u32 write(const void* data, u32 length) override;
    // Writing: appends the authentication code once and flushes the contained stream. Reading:
    // nothing.
    void flush() override;
    // Only the position: offset 0 from the current position in segment 0 or the current one
    // (data bytes read; 0 on a writing stream); anything else 206.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return 0; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    // flush, then the base close.
    void close() override;
    u32 getStat(ZtStat* stat) override;

    // 1107 until the code after the data has been read and matched, then 0.
    u32 getAuthenticationResult() const noexcept { return authResult_; }
    // Reading: reads whatever the caller left of the entry's data (the code covers all of it),
    // checks the code and answers the result; data that ends early is 1107.
    u32 verify();
    // The keystream's counter (see WinZipAesCounter::setCounter).
    u64 getBlockCounter() const noexcept { return counter_.getCounter(); }
    void setBlockCounter(u64 counter) noexcept { counter_.setCounter(counter); }

    // Replaces the contained stream (references adjusted) and, with a new one, makes the stream
    // writable and writes the header to it (202 when it takes less).
    void attach(ZtStream* contained);

private:
    static constexpr u64 kUnknownLength = ~0ull;

    // Derives the keys from the passphrase and the header's salt, keys the counter and the HMAC;
    // answers the verifier the passphrase gives.
    // `keyMaterial`, when given, receives the 2k key bytes (AES key, then authentication key).
    u16 init(ZtArchiveContext* context, const u8* password, u32 passwordLength, u32 mode,
             ZtSimpleSecureBuffer* keyMaterial = nullptr);
    // The key material of `item` from its recipient record and the user's own certificates; false
    // when it has no record or none of them opens it.
    static bool openRecipientRecord(ZtArchiveContext* context, ZtArchiveItem* item, u32 mode,
                                    const ZtBuffer& header, ZtBuffer& out);
    // Keys the counter and the HMAC from 2k bytes of key material (no verifier).
    void initKeys(ZtArchiveContext* context, u32 mode, const u8* keyMaterial);
    // Reads and compares the code once; later calls keep the first result.
    void checkCode();
    // The code of a stream whose length was not known: the last ten bytes held back.
    void checkHeldCode();

    ZtPtr<ZtHash> hmac_;
    WinZipAesCounter counter_;
    ZtBuffer header_;
    ZtSimpleSecureBuffer io_;  // plaintext passes through it
    u64 dataRead_ = 0;
    u64 dataLength_ = 0;
    u8 held_[kCodeSize] = {};  // unknown length: the bytes that may be the code
    u32 heldCount_ = 0;
    u32 authResult_ = 1107;
    bool checked_ = false;
    bool flushed_ = false;
    bool reading_ = true;
};

// Mode (1, 2, 3 for 128, 192, 256 bits) of an AES entry and its header size (salt and verifier:
// 10, 14, 18). Not a ZIP entry: 104; method not 2 or 3, or another key length: 509.
u32 ztGetModeAndHeaderSize(ZtArchiveItem* item, u32& headerSize);
// Bytes AES adds to an entry's stored size: salt, verifier and code (20, 24 or 28); 28 for bits
// 0; 0 unless the method is 2 or 3.
u32 ztGetOverheadAE(u32 encryptionMethod, u32 bits);
// Gives a prepared enciphering stream its output and writes the header (see attach). A stream
// that is not a WinZipAesStream: 104. Answers the AES stream.
ZtPtr<WinZipAesStream> ztSetWinZipAesContainedStreamAndWriteHeader(ZtStream* aesStream,
                                                                   ZtStream* contained);
