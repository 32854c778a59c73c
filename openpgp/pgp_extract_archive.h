// PGPExtractArchive (class id 214, interface 73): reads an OpenPGP message or key ring as an
// archive of type 25. A message shows one item, the data of its literal packet (PGPArchiveItem);
// a key ring shows one empty item and hands its keys out through getKeyRing.
//
// Everything is learnt by one packet loop (parsePGPStream, a PGPPacketReader) that walks the
// packets in file order: it opens compressed packets, decrypts encrypted ones
// (PGPMessageDecryptor), collects key packets into the key ring (PGPKeyRing), and turns the
// literal packet into the item; the literal data passes through the hashes of the message's
// signatures, which are checked and reported as they are met (PGPMessageSignatures). When its
// caller wants the literal data it stops there and hands the data out as a stream; the caller
// reads it and calls the loop again with that stream to read the rest of the message (signatures,
// the modification-detection packet). The state between the two calls lives in one object on the
// archive context, so one context drives one pass at a time.
//
// Hostile input: packet nesting stops at kMaxDepth; packet bodies read into memory are capped at
// kMaxPacketBody; decompressed and decrypted data is only ever streamed. Encrypted data without an
// integrity check (tag 9) is refused unless the archive options carry ZT_AOPT_PGP_NO_INTEGRITY.
// Literal names that could not name a file ("", ".", "..", control characters) are not taken: the
// item keeps the name made from the archive file's.
#pragma once

#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_crypto_key.h"
#include "api/zt_pgp_packet.h"
#include "engine/extract_archive.h"
#include "openpgp/pgp_archive_item.h"
#include "openpgp/pgp_cert.h"
#include "openpgp/pgp_key_ring.h"
#include "openpgp/pgp_message_stats.h"

class PGPMessageState;

// Interface id 73: what an OpenPGP reader tells beyond a plain reader.
class ZtPGPExtractArchive : public ZtObject {
public:
    // The packets read so far, in file order, inside their containers; null before a parse.
    virtual ZtPtr<ZtPGPPacketIterator> getPackets() = 0;
    // 0 none, 8 Deflate, 12 BZip2, 0xFF not known yet.
    virtual u32 getCompressMethodID() const = 0;
    virtual const wchar_t* getCompressMethodName(ZtString& out, u32 reserved) const = 0;
    // The data's cipher id (0 not encrypted, 0xFFFF not known yet); `keyBits` its key length,
    // `kind` 0 no session-key packets, 1 only passphrase ones, 2 only public-key ones, 3 both.
    virtual u32 getEncryptMethod(u32* keyBits, u32* kind) const = 0;
    // 0x200 when the message had session-key packets, plus 0x400 once a signature was checked
    // (whatever the outcome).
    virtual u32 getItemStateFlags() const = 0;
};

class PGPExtractArchive : public ExtractArchive, public ZtPGPExtractArchive {
public:
    // Deepest nesting of compressed, encrypted and literal packets.
    static constexpr u32 kMaxDepth = 32;
    // Largest packet body read into memory (session keys, signatures, keys, user ids).
    static constexpr u32 kMaxPacketBody = 1u << 20;

    // Out of memory 101.
    static ZtPtr<PGPExtractArchive> create();
    PGPExtractArchive();
    ~PGPExtractArchive() override;

    u32 addRef() override { return ExtractArchive::addRef(); }
    u32 release() override { return ExtractArchive::release(); }
    // 73 the OpenPGP face, 214 the reader, else as the base.
    ZtObject* getInterface(u32 id) override;
    ZT_ARCHIVE_TYPE getArchiveType() override { return ZT_ARCHIVE_OPENPGP; }

    // Reads the first packet header (or the armour) and keeps it for the loop. A stream that
    // starts with neither is taken too, and refused with 1009 when the directory is loaded or the
    // data read (isOpenPGP tells at once).
    bool initializeStream(ZtStream* stream) override;
    bool isOpenPGP() const noexcept { return recognised_; }
    // Reads the message up to its literal data: the item (named after the archive file, then
    // after the literal packet) and the key ring. The data itself is read (and decrypted) only
    // by extraction, unless it is a Tar archive, whose members are then listed.
    void loadDirectory(ZtArchiveContext* context) override;
    // The inner Tar reader's, when its directory loaded only in part.
    u32 getLoadResult() const noexcept override;
    // A message's data is never kept in part: data cut short or that its integrity check did
    // not pass must not stand under its name, whatever error ended it.
    bool keepsDamagedData() const noexcept override { return false; }
    // The item's data (without an item and with mode 1: the archive stream itself; other modes
    // 104). Reparses from the start unless the archive is sequential. A member of a Tar inside
    // is the inner reader's data over the literal data (the directory pass that listed the
    // members read the whole message and its checks).
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 extractFlags) override;
    // Copies the data into the target, then reads the rest of the message: a failed integrity
    // check (9) or checksum (1002) throws after the copy, so the engine drops what was written;
    // for a copy into an archive (ZT_EXTRACT_COPY) so does a signature the data does not match
    // (1120). A member of a Tar inside is checked by the Tar reader.
    u64 extractVerify(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                      ZtStream* target) override;
    // One pass: the item is asked for, its data parsed and written, the message finished.
    u32 extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                       u32 extractFlags) override;

    ZtPtr<ZtPGPPacketIterator> getPackets() override;
    u32 getCompressMethodID() const override { return stats_.compressMethod; }
    const wchar_t* getCompressMethodName(ZtString& out, u32 reserved) const override;
    u32 getEncryptMethod(u32* keyBits, u32* kind) const override;
    u32 getItemStateFlags() const override;

    // The certificates of the key ring: one per key or subkey and accepted user id, in file
    // order; made once, on the first call after loading.
    std::vector<ZtPtr<PGPCert>>& getKeyRing();

    // The packet loop: the literal data stream when it stopped there (extract flags & 0x1F, or a
    // sequential archive), else null when the message ended. Null context or stream 102. A
    // packet refused inside integrity-protected data (malformed 104, an unknown method 1106) whose
    // data then fails its check over the rest is answered with the failed check (9): damage made
    // it.
    ZtPtr<ZtStream> parsePGPStream(ZtArchiveContext* context, ZtStream* stream, u32 flags);

    // Reads the rest of the message once `data` (this pass's literal data stream, under extract
    // flags `flags`) has ended: a compressed packet's checksum, the integrity packet and the
    // signatures decide there. A failure drops the pass's message state and is thrown.
    void finishMessage(ZtArchiveContext* context, ZtStream* data, u32 flags);

    // The signatures of the message read last whose data did not match them (a changed octet
    // of the data or of the signature): such data must not be passed on as the signed data.
    u32 signatureMismatchCount() const noexcept { return stats_.signatureMismatchCount; }

    // The key ids the public-key session-key packets of the message read last name, in file
    // order (0 for one that names none).
    const std::vector<u64>& recipientKeyIds() const noexcept { return stats_.recipientKeyIds; }
    // Whether the last load read the whole message (a Tar archive inside, whose members are then
    // read without the rest of it) and found data that does not match a signature.
    bool loadFoundSignatureMismatch() const noexcept { return loadFoundMismatch_; }

    // The message's item (null before the first parse).
    ZtArchiveItem* messageItem() const noexcept { return item_.get(); }
    // A reader over a message just written, initialised over the writer's tree: `item` is the
    // writer's item, which stands for what loading the directory would find. False when the
    // stream holds no OpenPGP message.
    bool openWritten(ZtStream* stream, PGPArchiveItem* item);

private:
    friend class PGPMessageState;
    friend class PGPPacketReader;

    // Loop flag of the directory pass: stop at the literal data unless it is a Tar archive.
    static constexpr u32 kListing = 0x20;
    // Tar data held in memory in one pass before it goes to a temporary file.
    static constexpr u32 kHeldInMemory = 1u << 20;

    ZtPtr<PGPMessageState> messageState(ZtArchiveContext* context, bool create);
    void dropMessageState(ZtArchiveContext* context);
    // Whether the integrity-protected data the message stands in fails its check, read to its
    // end; false without such data or when it cannot be read.
    bool failsIntegrity(ZtArchiveContext* context) noexcept;
    // The literal packet into the item; false when no item results.
    bool loadPGPItem(ZtPGPPacket* packet, u32 bodyLen, u32& dataLen);
    // The message's armour removed (through the armour decoder once it is part of the build).
    ZtPtr<ZtStream> decodeStream(ZtStream* stream, bool firstConsumed);
    ZtStream* sourceFor(ZtArchiveContext* context, ZtPtr<ZtStream>& holder);
    // The Tar reader over the literal data (when it names a Tar archive): set up once, with its
    // directory read from `data` unless the message is read in one pass. False without a Tar
    // reader.
    bool setUpInnerTar(ZtArchiveContext* context, ZtStream* data);
    // The inner reader over the data of this pass.
    void attachInnerTar(ZtStream* data);
    // One pass: the Tar data copied aside (in memory up to kHeldInMemory, then in an unnamed
    // temporary file) and the message read to its end and checked; the copy, from its start.
    ZtPtr<ZtStream> holdTarData(ZtArchiveContext* context, ZtStream* data);
    // Reads the first header of `source` again (armour included); false when there is none.
    bool initializeStreamFor(ZtStream* source);

    ZtPtr<PGPArchiveItem> item_;
    ZtPtr<ExtractArchive> innerTar_;
    PGPKeyRing keyRing_;
    bool recognised_ = false;
    u8 pendingTag_ = 0;
    u32 pendingLength_ = 0;
    bool pendingFinal_ = false;
    bool tarInside_ = false;
    // The load read the whole message (a Tar archive inside) and a signature did not match.
    bool loadFoundMismatch_ = false;
    ZtPtr<ZtStream> pendingArmour_;
    ZtPtr<ZtPGPPacket> rootPacket_;
    PGPMessageStats stats_;
};
