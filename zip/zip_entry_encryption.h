// ZipEntryEncryption: the ZIP writer's encryption. It decides how each entry is encrypted from its
// item options, asks the password listener for what that needs, and puts the enciphering stream
// into the entry's chain, where it writes its own header first (the 12-byte traditional header,
// the AES salt and verifier, or the strong-encryption decryption header) and ends the data with
// what the cipher adds (an AES authentication code, a block cipher's padding, the MAC trailer).
// Encryption happens in the chain in every layout, so no plaintext of an encrypted entry reaches
// the output or a spill file.
//
// Traditional and AES (method 99) entries ask for a passphrase once per entry (a listener that
// asks its user once remembers the answer itself); an AES entry also goes to recipient
// certificates. Strong encryption sets up a master method once per algorithm, key length and
// flags for the whole job (one request to the listener) and keeps it in the context's list
// "zt_EncryptMethods"; every entry then draws its own IV, per-file key and decryption header.
// An encrypted directory's method ("zt_CentralMethod") encrypts the directory and every entry.
//
// Requested encryption is never dropped silently: without a passphrase or recipients the entry
// (or directory) is refused, unless the listener explicitly skipped the request (answer 1, or 2
// for this and every later request of the writer), which is reported as phase 4 with the answer
// as result. A skip never writes a copy of data that was stored encrypted in the clear
// (ZipCreateArchive::isCopyingStoredEncryption): the entry's own skip, and a skipped directory
// encryption that would have covered it, fail that copy with 1008 before its data is written. An
// entry the options want encrypted with a method no ZIP entry can carry, or one flagged encrypted
// without its cipher, is refused (103) rather than written in the clear.
//
// The writer owns its encryption part; a writer with several adding threads calls it under its
// own lock.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_archive_options.h"
#include "api/zt_certificate_store.h"
#include "api/zt_crypto_method.h"
#include "api/zt_item_options.h"
#include "api/zt_stream.h"
#include "zip/object_vector.h"

class ZipArchiveItem;
class ZipCreateArchive;
class ZipCreateItemData;

class ZipEntryEncryption {
public:
    // `writer` is the writer whose entries are encrypted; it owns the part and outlives it.
    explicit ZipEntryEncryption(ZipCreateArchive& writer) noexcept;
    virtual ~ZipEntryEncryption();
    ZipEntryEncryption(const ZipEntryEncryption&) = delete;
    ZipEntryEncryption& operator=(const ZipEntryEncryption&) = delete;

    // The directory's encryption as the writer is initialised: the job's directory method
    // ("zt_CentralMethod"), or one set up now for the options' directory settings, which are
    // brought in line with it (a directory the listener skipped becomes plain). True when the
    // directory is encrypted: local headers are masked from then on. Without an engine context a
    // requested directory encryption is 8.
    bool setupCentral(ZtArchiveContext* context, ZtArchiveOptions* options);
    // Decides the encryption of the entry of `data` from `options`: the directory's method for
    // every entry once the directory is encrypted, else the options' method (see the class
    // comment). Null options or record 104, a record without item 105.
    void setEncryptMethod(ZtArchiveContext* context, ZtItemOptions* options,
                          ZipCreateItemData* data);
    // The enciphering stream over `target` for the entry of `data` (`target` itself for an entry
    // that is not encrypted); it is kept in the record until closeCipherStream. An item marked
    // encrypted without its cipher 103; null arguments 104.
    ZtPtr<ZtStream> openCipherStream(ZtArchiveContext* context, ZtStream* target,
                                     ZipCreateItemData* data);
    // Ends the record's enciphering stream (what the cipher adds at the end is written).
    static void closeCipherStream(ZipCreateItemData* data);

    // Traditional or AES encryption of the entry of `data` with `method` (1 traditional, 2 AE-1,
    // 3 AE-2) and `bits`: asks the listener once per entry (a second pass over the same entry
    // reuses the answer) and sets the item's method and the record's overhead. An AES entry also
    // goes to the recipient certificates the listener chose, else to `recipients`, with `flags`
    // (0x4000: a 3DES wrapping key); those left out are reported once, as phase 33 with result 5
    // and their subject. FIPS mode 510; no listener 8; cancel 4; an empty passphrase or another
    // answer 11; a skip for a copy of data stored encrypted 1008.
    void setupPassphrase(ZtArchiveContext* context, u32 method, u32 bits, u32 flags,
                         ZtCertificateStore* recipients, ZipCreateItemData* data);
    // Strong encryption of the entry of `data` (or, without an item, of the directory) with
    // `method` (an algorithm id), `bits` and `flags` (the low byte the requested mode, the higher
    // bits passed through, the MAC extension 0x10000 included): the master method is reused or
    // set up, then the entry gets its field 0x0017, a fresh IV, per-file key and decryption
    // header. False only when the listener explicitly skipped the request (for a copy of data
    // stored encrypted: 1008). An empty answer, or no listener and no recipients, is refused
    // (11, 8). Virtual: a test seam.
    virtual bool setupStrong(ZtArchiveContext* context, u32 method, u32 bits, u32 flags,
                             ZtCertificateStore* recipients, ZipCreateItemData* data);
    // Writes the decryption header of `data` to `target` and returns the stream that enciphers
    // into it (with the MAC trailer when the method has one). A record whose transform already
    // enciphered data gets a fresh IV and per-file key first. Null target or record: 104.
    ZtPtr<ZtStream> strongStream(ZtArchiveContext* context, ZtStream* target,
                                 ZipCreateItemData* data);

    // The directory's strong-encryption master method, or null.
    ZtCryptoMethod* getCentralMethod() const noexcept { return centralMethod_.get(); }

private:
    // The enciphering stream over `target` for the passphrase `data` holds; it writes the
    // encryption header first. A traditional entry gets general flag 0x0008 (its check byte is
    // the DOS time's, the CRC-32 being unknown yet).
    ZtPtr<ZtStream> passphraseStream(ZtArchiveContext* context, ZtStream* target,
                                     ZipCreateItemData* data);
    // Asks the listener for the passphrase of `item` (the first set-up of the entry): false when
    // the listener skipped the entry (reported), which then goes out unencrypted; 1008 instead
    // for a copy of data stored encrypted.
    bool askPassphrase(ZtArchiveContext* context, u32 method, u32 flags,
                       ZtCertificateStore* recipients, ZipCreateItemData* data);
    // Prepares the AES stream of this pass over the entry and reports the recipients (the
    // first set-up only).
    void prepareAes(ZtArchiveContext* context, bool firstSetUp, ZipCreateItemData* data);
    // The master method set up before for these settings (the directory's first), or null;
    // `store` receives its recipients.
    ZtPtr<ZtCryptoMethod> findMaster(u32 method, u32 bits, u32 flags,
                                     ZtPtr<ZtCertificateStore>& store);
    // A new master method after one request to the listener: null when the listener skipped it
    // (reported). `store` receives the recipients that took its key.
    ZtPtr<ZtCryptoMethod> makeMaster(ZtArchiveContext* context, u32 method, u32 bits, u32 flags,
                                     ZtCertificateStore* recipients, ZipArchiveItem* item,
                                     ZtPtr<ZtCertificateStore>& store);
    // A fresh IV, per-file method, transform and decryption header for `data` from its master.
    void keyStrongEntry(ZipCreateItemData* data);

    ZipCreateArchive& writer_;
    // The job's list of master methods (shared through the context), the directory's method,
    // and the listener's "skip all" answers for later requests of this writer.
    ZtPtr<ObjectVector> encryptMethods_;
    ZtPtr<ZtCryptoMethod> centralMethod_;
    bool skipStrongRequests_ = false;
    bool skipPassphraseRequests_ = false;
    // The directory's encryption was asked for and skipped by the listener.
    bool centralSkipped_ = false;
};
