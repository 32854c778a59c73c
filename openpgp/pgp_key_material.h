// PGPKeyMaterial (PGPCert::Key): the key material of one OpenPGP key (RSA 1-3, Elgamal 16, DSA 17;
// packet versions 2, 3 and 4) inside its certificate: the parsed public key, key id and
// fingerprint, the secret part loaded on demand with the passphrase, and the public-key
// operations: signing and verifying digests, wrapping a session key for the key's owner
// (RFC 4880, section 5.1) and unwrapping one. RSA and DSA run through OpenSSL's EVP; Elgamal is
// computed here over BIGNUM, in constant time where a secret is involved.
//
// Locking: sixteen process-wide striped mutexes guard the key fields; a key's stripe follows from
// its address, so unrelated keys may share one. A stripe is held only to read or replace fields,
// never across a listener call or a long computation: the passphrase of a secret key is asked with
// no stripe held and the loaded secret installed afterwards, so a listener may use any key,
// this one included. OpenSSL keys are shared by reference and used outside the stripe.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <mutex>

#include "api/zt_crypto_key.h"
#include "api/zt_hash.h"
#include "api/zt_session.h"
#include "core/zt_buffer.h"
#include "openpgp/pgp_cert_packet.h"
#include "openpgp/pgp_openssl_keys.h"

class PGPKeyMaterial {
public:
    // Option bits of the key operations.
    static constexpr u32 kPss = 0x01;         // signHash, verifyHash: RSA-PSS
    static constexpr u32 kOaep = 0x40;        // the key-blob form: OAEP padding
    static constexpr u32 kOpenPgp = 0x20000;  // exportKey, importKey: the session-key packet form
    static constexpr u32 kKeyExchange = 0xA400;  // the key blob's key-exchange algorithm

    PGPKeyMaterial() = default;
    ~PGPKeyMaterial();
    PGPKeyMaterial(const PGPKeyMaterial&) = delete;
    PGPKeyMaterial& operator=(const PGPKeyMaterial&) = delete;

    // Parses a key packet (tags 5, 6, 7, 14) and replaces what the key held. Null session or
    // packet 102; a malformed packet, an unknown version or algorithm (the elliptic-curve ones
    // included), or a version 2 or 3 key that is not RSA: 104.
    void init(ZtSession* session, PGPCertPacket* packet);

    // Snapshots of the parsed fields, each read under the stripe.
    u8 getAlgorithm();
    u8 getUsage();
    bool isVersion4();
    u32 getCreationTime();
    u32 getExpiryTime();  // absolute seconds; 0xFFFFFFFF when none
    u64 getKeyId();
    void getKeyIdBytes(u8 out[8]);
    // The fingerprint: SHA-1 (version 4) or MD5 (versions 2 and 3); false without a key.
    bool getFingerprint(ZtBuffer& out);
    // "RSA", "DSA", "Elgamal", or null without a key.
    const wchar_t* getAlgorithmName();
    const char* getAlgorithmOid();
    u32 getQbitsDSA();
    // The key length in bits: the bits of p (DSA, Elgamal), the octets of the modulus times 8.
    u32 getPublicKeyLength();

    // True for a secret-key packet (tags 5 and 7); the second form takes no stripe.
    bool hasPrivateKey();
    bool realHasPrivateKey() const;
    // Loads the secret part once (asking for the passphrase under `name`) and tells whether it is
    // loaded; false for a public key or when no passphrase was given. Must be called with no
    // stripe held. A wrong passphrase or a damaged secret part: 500.
    bool cachePrivateKey(ZtSession* session, const wchar_t* name);
    // The RSA key with its secret part (a reference the caller frees with EVP_PKEY_free), or null.
    EVP_PKEY* getKeyRSA(ZtSession* session, const wchar_t* name);
    // Forgets the loaded secret part.
    void clearPrivateKey();

    // The decrypted secret tail of the key packet (`protection` is the tail from the protection
    // octet on), inside `out`; null when no passphrase was given. Asks for the passphrase: call
    // with no stripe held. Cut short or failed: 500; a protected version 2 or 3 key that is not
    // RSA: 104.
    const u8* decryptPrivateKey(ZtSession* session, const u8* protection, u32 length,
                                const wchar_t* name, ZtSimpleSecureBuffer& out, u32& outLength);
    // Checks the two-octet checksum or (sha1) the SHA-1 digest at the end of the secret MPIs and
    // returns their length; a mismatch (a wrong passphrase) or a tail too short: 500.
    u32 verifyPrivateKeyAndGetSize(ZtSession* session, bool sha1, const u8* data, u32 length);
    // Loads the secret MPIs (RSA d, p, q, u; DSA and Elgamal x) into the key. MPIs cut short or
    // an unknown algorithm: 104.
    void parsePrivateKey(const u8* data, u32 length);

    // Checks a signature (OpenPGP MPIs) over the finished digest of `hash`.
    bool verifyHash(ZtSession* session, ZtHash* hash, const u8* signature, u32 length, u32 flags);
    // Signs the finished digest of `hash`; the signature as OpenPGP MPIs.
    bool signHash(ZtSession* session, ZtHash* hash, ZtBuffer& signature, u32 flags,
                  const wchar_t* name);
    // Wraps a session key for this key: with kOpenPgp the whole public-key encrypted session-key
    // packet, otherwise (RSA only) the key blob.
    void exportKey(ZtSession* session, ZtCryptoKey* key, ZtBuffer& out, u32 flags);
    // The session-key block: OpenPGP cipher id, key octets, their two-octet checksum.
    static void prepKeyMaterial(ZtCryptoKey* key, ZtSimpleSecureBuffer& out);
    // The public-key encrypted session-key packet (header included) for a session-key block.
    void exportKeyPGP(ZtSession* session, const ZtSimpleSecureBuffer& block, ZtBuffer& out);
    // Unwraps a session key: with kOpenPgp from a public-key encrypted session-key packet body
    // (null when it is addressed to another key or is not version 3), otherwise from a key blob.
    // Every failure once the secret key has worked on the packet (padding, checksum, length) is
    // 506; only a well-formed block naming a cipher outside the map gives 509.
    ZtPtr<ZtCryptoKey> importKey(ZtSession* session, const u8* data, u32 length, u32 flags,
                                 const wchar_t* name);
    // The public key as a DER SubjectPublicKeyInfo (RSA, DSA), or the packet's public part
    // (Elgamal); false without a key.
    bool getPublicKeyDER(ZtBuffer& out);
    // The key packet held (null before init).
    ZtPtr<PGPCertPacket> getPacket();

    // The stripe of a key object.
    std::mutex& stripe() const noexcept;
    static std::array<std::mutex, 16> s_hcs_;

private:
    // What a loaded secret part becomes; installed under the stripe.
    struct Secret;

    bool loadSecret(ZtSession* session, const ZtPtr<PGPCertPacket>& packet, const wchar_t* name,
                    Secret& secret);
    void parseSecret(u8 algorithm, const u8* data, u32 length, Secret& secret);
    // Installs a loaded secret part (under the stripe); false when the key was replaced.
    bool installSecretLocked(const ZtPtr<PGPCertPacket>& packet, Secret& secret);
    // The installed secret part: the OpenSSL key, or Elgamal's p and x (under the stripe).
    bool shareSecretLocked(ZtPkeyPtr& key, ZtBnPtr& p, ZtBnPtr& x);
    // The secret part, loaded first when needed with no stripe held; false for a public key or
    // when no passphrase was given.
    bool takeSecret(ZtSession* session, const wchar_t* name, ZtPkeyPtr& key, ZtBnPtr& p,
                    ZtBnPtr& x);
    void clearSecretLocked() noexcept;
    void clearLocked() noexcept;

    ZtPtr<PGPCertPacket> packet_;
    // The public numbers: RSA n, e; Elgamal p, g, y; DSA p, q, g, y.
    ZtBnPtr numbers_[4];
    ZtBnPtr secretX_;  // Elgamal's secret exponent once loaded
    ZtPkeyPtr public_;
    ZtPkeyPtr private_;
    u8 version4_ = 0;
    u8 algorithm_ = 0;
    u8 usage_ = 0;
    u8 keyId_[8] = {};
    u8 fingerprint_[20] = {};
    u32 fingerprintLength_ = 0;
    u32 created_ = 0;
    u32 expiry_ = 0xFFFFFFFFu;
    u32 publicLength_ = 0;  // octets of the packet's public part
    const wchar_t* name_ = nullptr;
    const char* oid_ = nullptr;
};
