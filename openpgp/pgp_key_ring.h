// PGPKeyRing: the keys of a key ring as the OpenPGP reader reads it, and the certificates made of
// them. The packet loop hands every run of key packets to readKeys, which keeps each primary key
// with the packets that follow it (subkeys, user ids, signatures); certificates then checks them
// and splits them into certificates, one per key or subkey and accepted user id.
//
// Only what the key's own primary key verifiably signed counts: a user id needs a verified
// self-certification, a subkey a verified binding by the primary key (and, when it may sign, the
// subkey's own verified back-signature), and revocations count when the primary key made them.
// A signature that fails is never kept; it marks the key or subkey 0x08. Signatures by other keys
// (certifications by third parties) are neither kept nor held against the key. A key of an
// algorithm the key code does not read is left out and reported through the listeners.
#pragma once

#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_stream.h"
#include "openpgp/pgp_cert.h"

class PGPKeyRing {
public:
    void add(PGPCert* cert);
    // The keys whose key id is `keyId`, last read first; with `remove` they leave the ring.
    std::vector<ZtPtr<PGPCert>> findKeyList(u64 keyId, bool remove);
    const std::vector<ZtPtr<PGPCert>>& keys() const noexcept { return keys_; }
    bool empty() const noexcept { return keys_.empty(); }
    void clear() noexcept { keys_.clear(); }

    // Key packets from the header in `tag`, `bodyLen` and `final` on, bodies of at most `maxBody`
    // octets: true when another primary key follows (its header then in tag/bodyLen/final), false
    // at the first packet that belongs to no key or at the end of the stream. Octets after a key
    // that begin no packet are damage (404). Keys left out are reported as from `root`.
    bool readKeys(ZtArchiveContext* context, ZtSession* session, ZtArchiveRootFolder* root,
                  ZtStream* stream, u8& tag, u32& bodyLen, bool& final, u32 maxBody);
    // The certificates of the keys read, in file order; made once, on the first call after
    // reading, which empties the ring of keys.
    std::vector<ZtPtr<PGPCert>>& certificates(ZtSession* session);

    // The signature at `index` of a key's packets checked against the key itself: 0 verified,
    // 1 failed, 2 made by another key. `type` receives its type.
    static int checkSignature(ZtSession* session,
                              const std::vector<ZtPtr<PGPCert::Packet>>& packets, u32 index,
                              PGPCert* cert, u8& type);

private:
    struct KeyParts;

    // Tells the listeners of a key left out of the ring (an algorithm we do not read).
    static void reportSkippedKey(ZtArchiveContext* context, ZtArchiveRootFolder* root,
                                 ZtSession* session, const ZtBuffer& body);
    // The subkeys, user ids and signatures of one primary key sorted into `parts`.
    static void sortPackets(ZtSession* session, PGPCert& primary, KeyParts& parts);
    // One signature of the primary key's packets (at `index`) applied to what it signs.
    static void applySignature(ZtSession* session, PGPCert& primary,
                               const std::vector<ZtPtr<PGPCert::Packet>>& packets, u32 index,
                               KeyParts& parts);
    // The certificates of one primary key, appended to certs_.
    void addCertificates(ZtSession* session, const ZtPtr<PGPCert>& primary, KeyParts& parts);

    std::vector<ZtPtr<PGPCert>> keys_;
    std::vector<ZtPtr<PGPCert>> certs_;
};
