// PGPCreateArchive (class id 215): the writer of OpenPGP messages (type 25), one item per message,
// and the outer writer of a tar archive inside OpenPGP (0x1904). On the first item it builds a
// stack of filter streams over the output, outermost first:
//
//   armour (header lines, Base64 with the CRC-24 line)       archive option 0x40 or a comment
//   session-key packets, written once                       encryption asked for
//   encrypted packet: tag 18, partial lengths, CFB cipher,  encryption asked for
//     the SHA-1 of the modification detection code
//   compressed packet: tag 8, partial lengths, Deflate 9    always
//   one-pass signature packet, written once                 the options name an OpenPGP signer
//   literal packet: tag 11, partial lengths, header         always
//   the signature hash                                      a signer
//   the item's progress                                     unless the outer writer of a pair
//
// save writes the signature packet after the literal packet, the modification detection packet
// into the cipher, closes each layer in turn and writes the armour footer; it returns a reader over
// the written file (none for an output that cannot be read back or with ZT_WRITER_NO_REOPEN).
//
// Every cipher is written as tag 18 with its modification detection code: tag 9 carries no
// integrity check and current peers refuse it. When encryption is asked for, the message is never
// written in the clear: no password listener, a Skip answer or no usable recipient fails it.
// Recipients are checked (validity, revocation, tampering, encryption usage) before a key is
// wrapped for them; each one left out is reported (ZT_PROGRESS_RECIPIENT with 5).
#pragma once

#include <optional>
#include <vector>

#include "api/zt_certificate_store.h"
#include "api/zt_compress_stream.h"
#include "api/zt_crypto_key.h"
#include "api/zt_hash.h"
#include "engine/create_archive.h"
#include "streams/progress_stream.h"

class PGPCert;

class PGPCreateArchive : public CreateArchive {
public:
    // The context object through which a save hands its OpenPGP source message (its reader) to
    // the writer of an update: the encrypted message written keeps the source's session-key
    // packets, the same recipients (their keys looked up by the key ids the source names, in the
    // keys the password listener offers, the user's own store and the address book) and a
    // passphrase packet only where the source had one. A recipient whose key is not found fails
    // the message with 505, naming the key id; a message that hides its recipients (key id zero)
    // fails with 505 and says so.
    static constexpr const wchar_t* kSourceMessage = L"zt_PGPSourceMessage";

    // The one-pass signature packet as written.
    static constexpr u32 kOnePassLength = 15;
    // The longest literal file name in octets.
    static constexpr u32 kMaxLiteralName = 255;

    // Out of memory: 101.
    static ZtPtr<PGPCreateArchive> create();

    PGPCreateArchive() noexcept;
    ~PGPCreateArchive() override;

    // 215 with itself, then as the base.
    ZtObject* getInterface(u32 id) override;
    ZT_ARCHIVE_TYPE getArchiveType() override { return ZT_ARCHIVE_OPENPGP; }
    void initialize(ZtSession* session, ZtArchiveContext* context, ZtStream* output,
                    ZtArchiveOptions* options, u32 flags) override;

    // The first item builds the packet stack. No output: 201; an item already held: 1005; a
    // literal name above 255 octets: 104 before anything is written.
    ZtArchiveItem* addItemBeginEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                                  ZtPtr<ZtStream>& dataStream, ZtItemOptions* options,
                                  u32 addFlags) override;
    // Content type 0 translates line ends to CR LF; 2 decides from the first 32 KiB (text: 't'
    // and CR LF, binary: 'b' and nothing translated). Any failure aborts the message.
    ZtArchiveItem* addItemEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             const wchar_t* sourcePath, ZtStream* data, ZtItemOptions* options,
                             u32 addFlags) override;
    // Ends the literal packet (ok) or takes the item back (the output cut to 0).
    void addItemEnd(ZtArchiveContext* context, bool success) override;
    // A message stores no folders: adds nothing.
    ZtArchiveItem* addFolder(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             ZtItemOptions* options) override;
    // Drops the stack and removes the partly written output.
    void abort(ZtArchiveContext* context) override;
    // Finishes the message; a reader over it (null without a stream to read back). Without any
    // item the output is removed and the result is null.
    ZtPtr<ZtExtractArchive> save(ZtArchiveContext* context) override;

    // The literal packet's file name: the last component of `itemName`; when that is empty, the
    // archive's own name without its last extension (at most 251 characters) with ".tar"; with
    // no name at all "archive.tar".
    static ZtString literalName(const wchar_t* itemName, const wchar_t* archiveName);
    // The literal packet's header: 0xCB, then the body's first octets ('t' or 'b', the name's
    // length, the UTF-8 name, the date) in `body`. A name above 255 octets: 104.
    static void literalHeader(const wchar_t* name, ZT_CONTENT_TYPE contentType, u32 date,
                              ZtBuffer& body);
    // The hash algorithm to sign with for a DSA key: from `hashAlg` on in the list MD5, SHA-1,
    // SHA-256, SHA-384, SHA-512, the first whose digest is as long as the key's q. Anything else
    // unchanged.
    static u32 adjustHashAlgForDSA(PGPCert* cert, u32 hashAlg);

protected:
    // The item's decoded data is added anew, checked as every copy is (from an OpenPGP source the
    // rest of its message, a signature the data does not match failing it with 1120). Null
    // archive or item: 104.
    ZtArchiveItem* copyExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                    ZtArchiveItem* item, ZtArchiveFolder* folder, ZtStat* stat,
                                    ZtItemOptions* options) override;

private:
    void initPGP(ZtArchiveContext* context, const wchar_t* name, ZT_CONTENT_TYPE contentType);
    void setupEncryption(ZtArchiveContext* context, ZtStream* stream);
    // With a source message on the context: `recipients` becomes its recipients' keys and the
    // listener's others; true. False without one.
    bool keepSourceRecipients(ZtArchiveContext* context, ZtPtr<ZtCertificateStore>& recipients);
    // The OpenPGP certificate of `keyId` in `store` (hidden ones too), or null.
    static ZtPtr<ZtCertificate> findKeyById(ZtCertificateStore* store, u64 keyId);
    ZtPtr<ZtStream> encryptedStreamBegin(ZtArchiveContext* context, ZtStream* stream);
    void encryptedStreamEnd(ZtArchiveContext* context);
    ZtPtr<ZtStream> makeCompressedStream(ZtArchiveContext* context, ZtStream* stream);
    void signedStreamBegin(ZtArchiveContext* context, ZtStream* stream);
    void signedStreamEnd(ZtArchiveContext* context, ZtStream* stream);
    ZtPtr<ZtStream> makeLiteralStream(ZtStream* stream, const ZtString& name,
                                      ZT_CONTENT_TYPE contentType);
    ZtArchiveItem* beginItem(ZtArchiveContext* context, ZtStat& stat, ZtPtr<ZtStream>& dataStream,
                             ZtItemOptions* options, u32 addFlags, ZT_CONTENT_TYPE contentType);
    void reportEnd(ZtArchiveContext* context, ZtArchiveItem* item, u32 result) noexcept;
    // Takes back the encryption report parked for the message, once its item was reported.
    void withdrawEncryptionReport(ZtArchiveContext* context);
    // Closes and drops every layer quietly.
    void dropStack() noexcept;

    ZtPtr<ZtArchiveItemUpdate> item_;
    ZtPtr<ZtCryptoKey> sessionKey_;
    bool initialised_ = false;
    bool armour_ = false;
    ZtPtr<ZtStream> outputStream_;
    // The layers from the output up; each is closed in its turn at save.
    ZtPtr<ZtStream> armourStream_;
    ZtPtr<ZtStream> encryptedBody_;  // the encrypted packet's partial lengths
    ZtPtr<ZtStream> cipherStream_;
    ZtPtr<ZtStream> mdcStream_;  // the hash stream over the cipher
    ZtPtr<ZtHash> mdcHash_;
    ZtPtr<ZtStream> compressedBody_;  // the compressed packet's partial lengths
    ZtPtr<ZtStream> compressed_;
    ZtCompressStream* compressFace_ = nullptr;  // compressed_'s counters
    ZtPtr<ZtStream> literal_;
    ZtPtr<ZtStream> signatureStream_;
    ZtPtr<ZtStream> top_;
    ZtPtr<ProgressStream> progress_;
    // The item's literal data as counted on its way in (what extraction gives back); the
    // compressor's count would add the literal packet's header and lengths.
    std::optional<u64> dataBytes_;
    ZtPtr<ZtCertificate> signer_;
    u32 signatureHashAlg_ = 0;
    ZtPtr<ZtHash> signatureHash_;
    u8 onePassPacket_[kOnePassLength] = {};
};

// The writer of the format table's OpenPGP row (type 25, and the outer writer of 0x1904).
ZtPtr<CreateArchive> ztMakePGPCreateArchive(ZT_ARCHIVE_TYPE type, u32 flags);
