// PGPCert: one OpenPGP key (a primary key or a subkey) with its user ids and signatures, presented
// as a certificate of type 2 beside the X.509 certificates: stores keep, list and search it, the
// OpenPGP writer and reader use it to wrap and unwrap session keys and to sign and verify. Its key
// material is PGPCert::Key; the packets it keeps are PGPCert::Packet.
//
// A certificate is filled by one thread (the key-ring reader) before it is handed to others; from
// then on the packet lists, dates and usage only change through that reader. The key material has
// its own locking, and the names parsed from the first user id are built once under a lock.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "certificates/base_cert.h"
#include "certificates/certificate_id.h"
#include "core/zt_string_object.h"
#include "openpgp/pgp_cert_packet.h"
#include "openpgp/pgp_key_material.h"

// Interface id 236: the private data of a certificate (a PGPCert answers kind 1 of an RSA key with
// the OpenSSL key holding its secret part). It has no ZtObject base; ztPrivateDataOf gives the
// face of an object that answers 236.
class ZtPrivateData {
public:
    // An EVP_PKEY* the caller frees with EVP_PKEY_free, or null.
    virtual void* getPrivateData(ZtSession* session, u32 kind) = 0;

protected:
    virtual ~ZtPrivateData() = default;
};
ZtPrivateData* ztPrivateDataOf(ZtObject* object) noexcept;

class PGPCert : public BaseCert, public ZtPrivateData {
public:
    using Packet = PGPCertPacket;
    using Key = PGPKeyMaterial;

    // Trust status and flag bits.
    static constexpr u32 kUntrusted = 0x20;  // trust status at creation
    static constexpr u32 kFlagsAtCreation = 0x11;
    static constexpr u32 kFlagHidden = 0x04;  // marked by a trust packet; copied to subkeys
    static constexpr u32 kFlagNoExpiry = 0x10;
    // Parts of clone.
    static constexpr u32 kPartKey = 0x01;
    static constexpr u32 kPartUserIds = 0x02;
    static constexpr u32 kPartSignatures = 0x04;
    static constexpr u32 kPartOthers = 0x08;

    // A new empty certificate. Out of memory 101.
    static ZtPtr<PGPCert> create();
    // The PGPCert behind a certificate that answers 224, or null.
    static PGPCert* from(ZtObject* object) noexcept;
    PGPCert();
    ~PGPCert() override;

    // BaseCert's ids, 224 the certificate and 236 its private data.
    ZtObject* getInterface(u32 id) override;

    bool getBlob(ZtBuffer& out, u32 kind) override;
    using BaseCert::getBlob;
    bool getDate(ZtDate& out, u32 kind) override;
    bool getText(ZtString& out, u32 kind) override;
    u32 check(u32 flags, u32* detail) override;
    ZtPtr<ZtCertificate> getIssuer() override { return nullptr; }
    bool isEqual(ZtCertificate* other) override;
    bool isEncryptionKey() override { return (usage_ & 0x30) != 0; }
    bool isSigningKey() override { return (usage_ & 0x80) != 0; }
    bool hasPrivateKey() override { return key_.hasPrivateKey(); }
    // The saved form: the key packet's public part (an old-format public key, 6, or public
    // subkey, 14) and the user ids; signatures and other packets are not saved.
    u32 sizeMax(u32 form) override;
    u32 save(void* dst, u32 size, u32 form) override;
    u32 getFlags() override { return flags_; }
    u32 getType() override { return ZT_CERT_OPENPGP; }
    u32 checkEx(u32 flags, ZtDate* when, u32* detail) override;
    bool signHash(ZtSession* session, ZtHash* hash, ZtBuffer& signature, u32 flags) override;
    bool verifyHash(ZtSession* session, ZtHash* hash, const u8* signature, u32 len,
                    u32 flags) override;
    void exportKey(ZtSession* session, ZtCryptoKey* key, ZtBuffer& out, u32 flags) override;
    ZtPtr<ZtCryptoKey> importKey(ZtSession* session, const u8* blob, u32 len, u32 flags) override;
    bool hasName(const wchar_t* name, u32 flags) override;
    void getCertificateID(CertificateID& out) override;
    void clearPrivateKey() override { key_.clearPrivateKey(); }
    u32 getHashMapId() override;
    void* getPrivateData(ZtSession* session, u32 kind) override;

    // Adds a packet: unverified ones are kept among the other packets; a key packet becomes the
    // key when there is none yet; verified signatures (which update expiry and usage) and user ids
    // are kept. Null session or packet 104.
    void addPacket(ZtSession* session, Packet* packet, bool verified);
    void addPacket(ZtSession* session, u8 tag, ZtBuffer& body, bool copy, bool verified);
    // A new certificate with this one's key id as its primary key id, flag 0x04 copied, and the
    // packet lists that `parts` selects.
    ZtPtr<PGPCert> clone(ZtSession* session, u32 parts);
    // trust status = set | (trust status & ~clear).
    void setTrustFlags(u32 set, u32 clear) { trustStatus_ = set | (trustStatus_ & ~clear); }
    u32 getTrustStatus() const noexcept { return trustStatus_; }
    // flags = set | (flags & ~clear) (the key-ring reader marks keys 0x04).
    void setFlags(u32 set, u32 clear) { flags_ = set | (flags_ & ~clear); }
    u64 getKeyId() { return key_.getKeyId(); }
    void setPrimaryKeyId(const u8 id[8]);
    // Parses the key packet into the key material and takes its dates and usage.
    void init(ZtSession* session);
    // Expiry and usage from the verified self-signatures: the newest one decides.
    void update(ZtSession* session);
    // Builds the names of the first user id once.
    void parseName();
    void exportKeyPGP(ZtSession* session, const ZtSimpleSecureBuffer& block, ZtBuffer& out) {
        key_.exportKeyPGP(session, block, out);
    }

    Key& key() noexcept { return key_; }
    const std::vector<ZtPtr<Packet>>& otherPackets() const noexcept { return others_; }
    const std::vector<ZtPtr<Packet>>& keyPackets() const noexcept { return keys_; }
    const std::vector<ZtPtr<Packet>>& userIds() const noexcept { return userIds_; }
    const std::vector<ZtPtr<Packet>>& signatures() const noexcept { return signatures_; }

private:
    // The whole first user id (the name shown when a passphrase is asked), or null.
    ZtString promptName();
    ZtPtr<ZtStringObject> nameOf(u32 kind);
    bool digestOf(ZtBuffer& out, u32 hashId, bool withUserId);

    u32 trustStatus_ = kUntrusted;
    u32 flags_ = kFlagsAtCreation;
    ZtDate created_;
    ZtDate expiry_{0x7FFFFFFFu};
    u8 usage_ = 0;
    std::mutex keyHashMutex_;
    ZtBuffer keyHash_;  // SHA-1 of the public key's DER, computed once
    std::vector<ZtPtr<Packet>> others_;
    std::vector<ZtPtr<Packet>> keys_;
    std::vector<ZtPtr<Packet>> userIds_;
    std::vector<ZtPtr<Packet>> signatures_;
    std::mutex namesMutex_;
    bool namesBuilt_ = false;
    std::map<u32, ZtPtr<ZtStringObject>> names_;
    Key key_;
    u8 primaryKeyId_[8] = {};
    std::atomic<u32> hashMapId_{0};
};
