// ZipEntryDecryptor: the ZIP reader's decryption. It turns an encrypted entry's stored bytes into
// a stream of its compressed data, and a strongly encrypted central directory's block into its
// plain bytes, finding the key the job has for them.
//
// Traditional and AES entries (method 99) try the passphrases of the context's password cache
// ("zt_PwdCache") first, an AES entry's recipient record then (one of the user's own certificates
// in "zt_MyStore"), and at last the password listener, asked again after each wrong passphrase
// until it declines. Strongly encrypted data reads its decryption header first; a key is then
// searched among the methods a recipient key opened before in the context ("zt_DecryptMethods")
// and the cached passphrases, and at last taken from the user's private keys or asked of the
// password listener. Every candidate is checked against the header's validation data before any
// data is deciphered. The passphrase or method that opened the data is kept for the next entry.
//
// The reader that owns the decryptor is the archive every question and report names; one thread
// uses a reader (and so its decryptor) at a time.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_crypto_method.h"
#include "api/zt_extract_archive.h"
#include "api/zt_stream.h"
#include "core/zt_buffer.h"

class CryptoMethod;
class ZipArchiveItem;

class ZipEntryDecryptor {
public:
    // `archive` is the reader whose entries are opened; it owns the decryptor and outlives it.
    explicit ZipEntryDecryptor(ZtExtractArchive& archive) noexcept : archive_(archive) {}
    ZipEntryDecryptor(const ZipEntryDecryptor&) = delete;
    ZipEntryDecryptor& operator=(const ZipEntryDecryptor&) = delete;

    // The stream that decrypts `item`'s stored bytes `data` (`data` itself for an item that is
    // not encrypted). Null context, data or item, or an item that is no ZIP item: 104. The codes
    // of openWithPassphrase or openStrong, as the item is encrypted.
    ZtPtr<ZtStream> open(ZtArchiveContext* context, ZtStream* data, ZtArchiveItem* item);
    // Traditional or AES decryption. Null argument 104; FIPS mode 510; no passphrase of the
    // cache fits and the context has no password listener 8; the listener declines the first
    // request 11, a later one (after a wrong passphrase) 6, or cancels 4; an AES entry too short
    // for its own overhead 1107. The passphrase that fits joins the cache.
    ZtPtr<ZtStream> openWithPassphrase(ZtArchiveContext* context, ZtStream* data,
                                       ZipArchiveItem* item);
    // Strong decryption of an item's data, or of the directory when `item` is null (the
    // directory's method is then kept: getCentralMethod). Codes: 104 null context or data (or a
    // header without its own IV for the directory), 103 the session is not the engine's, 507 a
    // short or empty header, 54 a key kind the header does not allow, 7 no recipient key fits,
    // 8 no password listener, 11 the first request declined (or an empty passphrase), 9 or 6 a
    // later one, 4 cancelled. With context flag 0x2 the encryption found is reported.
    ZtPtr<ZtStream> openStrong(ZtArchiveContext* context, ZtStream* data, ZipArchiveItem* item);
    // The keyed method that opened the encrypted directory, or null.
    ZtCryptoMethod* getCentralMethod() const noexcept { return centralMethod_.get(); }

    // For an AES item read through `source` (an item stream keeping its AES stream): the rest of
    // the data is read and its authentication code checked, 0 or 1107. 0 for other items.
    static u32 authenticationResult(ZtStream* source, ZipArchiveItem* item);
    // For an item read through `source` (an item stream keeping a decrypting stream with the MAC
    // trailer): the rest of its data is read and the trailer checked, 0 or 1002; kNoTrailer for
    // other items.
    static constexpr u32 kNoTrailer = ~0u;
    static u32 trailerResult(ZtStream* source);

private:
    // What one strong decryption carries from candidate to candidate (zip_entry_decryptor.cc).
    struct StrongSearch;

    // The stream that decrypts with `passphrase` when it opens the item, else null; `header`
    // carries the encryption header between attempts.
    ZtPtr<ZtStream> tryPassphrase(ZtArchiveContext* context, ZtStream* data, ZipArchiveItem* item,
                                  const ZtSimpleSecureBuffer& passphrase, ZtBuffer& header);
    // An AES entry opened by its recipient record and the user's own certificates, or null.
    ZtPtr<ZtStream> tryRecipientRecord(ZtArchiveContext* context, ZtStream* data,
                                       ZipArchiveItem* item, ZtBuffer& header);

    // ---- The steps of openStrong.
    // Candidate search: the next method a recipient key opened before, else the header's method
    // keyed with the next cached passphrase; null when both are used up.
    ZtPtr<ZtCryptoMethod> nextRemembered(StrongSearch& search);
    // The passphrase loop's step: the header's method keyed by one of the user's private keys
    // or, where a passphrase may open it, by the passphrase the password listener gives.
    ZtPtr<ZtCryptoMethod> askForKey(StrongSearch& search);
    // Keys the header's method with the user's own store of certificates; false when a
    // passphrase is to be asked instead (the record allows either, and no key of the user fits).
    bool keyFromOwnCertificates(StrongSearch& search);
    // Asks the password listener and keys the header's method with its answer.
    void askPassphrase(StrongSearch& search);
    // Header check: the candidate has the header's cipher and key length, and the header's
    // validation data deciphers under the item's IV; on success the keyed method, its transform
    // and its MAC stay in `search`.
    bool fitsHeader(StrongSearch& search, ZtCryptoMethod* candidate);
    // Reports the encryption the data was found in (context flag 0x2).
    void reportStrong(StrongSearch& search);

    ZtExtractArchive& archive_;
    ZtPtr<ZtCryptoMethod> centralMethod_;
};
