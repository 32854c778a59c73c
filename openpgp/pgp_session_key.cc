/*
 * Makes OpenPGP session keys and carries them through session-key packets in both directions. For
 * writing, a random key is created, then wrapped once per recipient certificate or once under a
 * passphrase, and the packets go to the output stream. For reading, a packet body is opened with a
 * certificate from a store or with a passphrase, giving back a key in cipher-feedback mode. Both
 * passphrase paths derive the wrapping key through ztGetPGPPassKey, so the layout built by
 * buildSymKeyPacket has to stay in step with the offsets unwrapSymKeyPGP reads.
 */
#include "openpgp/pgp_session_key.h"

#include <cstring>

#include "crypto/base_crypto_key.h"
#include "crypto/cipher_table.h"
#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_cert.h"
#include "openpgp/pgp_lookup.h"
#include "openpgp/pgp_s2k.h"

namespace {

// The passphrase's octets up to the first zero, with a terminating zero.
void terminated(const ZtBuffer& passphrase, ZtSimpleSecureBuffer& out) {
    u32 length = 0;
    const u32 size = passphrase.isEmpty() ? 0 : passphrase.getLength();
    while (length < size && passphrase.bytes()[length] != 0) ++length;
    // The extra octet stays zero and ends the string for ztGetPGPPassKey, which measures it with
    // strlen. An empty passphrase therefore gives length 1, not 0.
    out.allocate(length + 1, true);
    if (length) std::memcpy(out.bytes(), passphrase.bytes(), length);
}

}  // namespace

ZtPtr<ZtCryptoKey> PGPSessionKeys::createKey(ZtArchiveContext* ctx, u32 algId) {
    if (!ctx) throw ZtException(ZT_E_NO_OBJECT);
    const u32 length = ztGetKeyLen(algId);
    ZtPtr<CryptoProvider> provider = ztGetProvider(ctx);
    ZtSimpleSecureBuffer octets;
    octets.allocate(length, false);
    provider->getRandom(octets.bytes(), length);
    return provider->createKey(algId, octets.bytes(), length, 0, ZT_MODE_CFB);
}

// Returns the number of packets written, which can be 0 even when there are recipients. A
// certificate that yields no packet goes into `skipped` and the loop continues, so the caller has
// to compare the two to notice a left-out recipient.
u32 PGPSessionKeys::wrapKey(ZtArchiveContext* ctx, ZtStream* stream, ZtCertificateStore* recipients,
                            ZtCryptoKey* sessionKey, std::vector<ZtPtr<ZtCertificate>>* skipped) {
    if (!ctx || !stream) throw ZtException(ZT_E_NO_OBJECT);
    if (!recipients || !sessionKey) return 0;
    ZtSimpleSecureBuffer material;
    PGPKeyMaterial::prepKeyMaterial(sessionKey, material);
    ZtPtr<ZtCertificateIterator> iterator = recipients->getIterator(0);
    if (!iterator) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtSession> session = ctx->getSession();
    u32 written = 0;
    while (ZtPtr<ZtCertificate> certificate = iterator->next()) {
        PGPCert* key = PGPCert::from(certificate.get());
        ZtBuffer packet;
        if (key) {
            try {
                key->exportKeyPGP(session.get(), material, packet);
            } catch (const ZtException&) {
                // Drops anything the failed export left behind, so that the emptiness test below
                // counts this certificate as skipped.
                packet.release();
            }
        }
        if (packet.isEmpty()) {
            if (skipped) skipped->push_back(certificate);
            continue;
        }
        ztStreamWriteAll(stream, packet.bytes(), packet.getLength());
        ++written;
    }
    return written;
}

// Leaves `packet` empty, without an exception, when the key has no accessible octets or the
// passphrase is empty or starts with a zero octet; wrapSymKey turns that into a count of 0.
void PGPSessionKeys::buildSymKeyPacket(ZtArchiveContext* ctx, const ZtBuffer& passphrase,
                                       ZtCryptoKey* sessionKey, ZtBuffer& packet) {
    if (!ctx) throw ZtException(ZT_E_NO_OBJECT);
    packet.release();
    BaseCryptoKey* base = ztGetInterface<BaseCryptoKey>(sessionKey, ZT_CID_BASE_CRYPTO_KEY);
    if (!base) return;
    ZtSimpleSecureBuffer pass;
    terminated(passphrase, pass);
    const ZtBuffer& octets = base->getKeyData();
    if (pass.getLength() <= 1 || octets.isEmpty()) return;
    ZtPtr<ZtCryptoAlg> algorithm = base->getAlgorithm();
    if (!algorithm) throw ZtException(ZT_E_CRYPTO);
    const u32 algId = algorithm->id();
    const u32 k = octets.getLength();
    // The reader refuses a key whose length does not match its cipher octet, so such a packet is
    // not built.
    if (ztGetKeyLen(algId) != k) throw ZtException(ZT_E_BAD_ARGUMENT);
    const CipherEntry* cipher = ztFindCipher(algId);
    const bool aes = cipher && cipher->family == ZT_CIPHER_AES;

    ZtPtr<CryptoProvider> provider = ztGetProvider(ctx);
    ZtSimpleSecureBuffer made;  // the encrypted part is wiped with the plaintext copy
    // Two header octets, 13 of version, cipher and specifier, then k + 1 encrypted ones. A
    // 32-octet key gives 48 in all, with 46 in the length octet.
    made.allocate(k + 16, true);
    u8* p = made.bytes();
    p[0] = 0xC3;
    p[1] = static_cast<u8>(k + 14);
    p[2] = 4;
    p[3] = ztCALG2PGPCrypt(algId);
    p[4] = 3;
    p[5] = aes ? 8 : 2;  // SHA-256 beside AES, SHA-1 beside the older ciphers
    provider->getRandom(p + 6, 8);
    p[14] = kWriterCount;
    u32 consumed = 0;
    // Has to follow the filling of p[2] to p[14], because the cipher, hash, salt and count are
    // read back from there.
    ZtPtr<ZtCryptoKey> kek = ztGetPGPPassKey(
        ctx, p + 2, k + 14, reinterpret_cast<const char*>(pass.bytes()), consumed, false);
    ZtSimpleSecureBuffer plain;
    plain.allocate(k + 1, false);
    // The cipher octet goes in front of the key inside the encrypted part; unwrapSymKeyPGP checks
    // the decrypted length against it.
    plain.bytes()[0] = p[3];
    std::memcpy(plain.bytes() + 1, octets.bytes(), k);
    ZtBuffer iv;
    // The IV is all zero and is not stored in the packet; decryption starts from the same one. At
    // least one octet is allocated even if the key reports an IV size of 0.
    iv.allocate(kek->getIVSize() ? kek->getIVSize() : 1, true);
    ZtPtr<ZtDataTransform> transform =
        provider->createTransform(true, kek.get(), iv.bytes(), kek->getIVSize());
    if (transform->transform(plain.bytes(), k + 1, p + 15, k + 1, true) != k + 1)
        throw ZtException(ZT_E_CRYPTO);
    packet.assign(p, k + 16);
}

u32 PGPSessionKeys::wrapSymKey(ZtArchiveContext* ctx, ZtStream* stream, const ZtBuffer& passphrase,
                               ZtCryptoKey* sessionKey) {
    if (!ctx || !stream) throw ZtException(ZT_E_NO_OBJECT);
    ZtBuffer packet;
    buildSymKeyPacket(ctx, passphrase, sessionKey, packet);
    if (packet.isEmpty()) return 0;
    ztStreamWriteAll(stream, packet.bytes(), packet.getLength());
    return 1;
}

// Tries the store's OpenPGP certificates in turn and returns the first key obtained, with its
// certificate; otherwise null and an empty `certificate`. `tried` is only ever set to true here,
// so the caller initialises it.
ZtPtr<ZtCryptoKey> PGPSessionKeys::unwrapKeyPGP(ZtSession* session, ZtCertificateStore* store,
                                                const u8* body, u32 length,
                                                ZtPtr<ZtCertificate>& certificate, bool* tried) {
    if (!store || !body || length < 12) throw ZtException(ZT_E_BAD_ARGUMENT);
    certificate.reset();
    ZtPtr<ZtCertificateIterator> iterator = store->getIterator(0x40);
    if (!iterator) throw ZtException(ZT_E_NO_OBJECT);
    u64 named = 0;  // 0: the packet names no key (a hidden recipient)
    for (u32 i = 1; i < 9; ++i) named = (named << 8) | body[i];
    while (ZtPtr<ZtCertificate> candidate = iterator->next()) {
        ZtBaseCert* base = ztGetInterface<ZtBaseCert>(candidate.get(), ZT_IID_BASE_CERT);
        if (!base || base->getType() != ZT_CERT_OPENPGP) continue;
        ZtPtr<ZtCryptoKey> key;
        try {
            key = base->importKey(session, body, length, PGPKeyMaterial::kOpenPgp);
        } catch (const ZtException& e) {
            // A cancelled prompt ends the whole search; other failures move on to the next
            // certificate.
            if (e.code == ZT_E_CANCEL) throw;
            PGPCert* pgp = PGPCert::from(candidate.get());
            // Only a failure of the key the packet names, or of any OpenPGP key when it names
            // none, counts as an attempt.
            if (tried && pgp && (named == 0 || pgp->getKeyId() == named)) *tried = true;
            continue;
        }
        if (key) {
            certificate = candidate;
            return key;
        }
    }
    return nullptr;
}

ZtPtr<ZtCryptoKey> PGPSessionKeys::unwrapSymKeyPGP(ZtArchiveContext* ctx,
                                                   const ZtBuffer& passphrase,
                                                   const ZtBuffer& body) {
    if (!ctx) throw ZtException(ZT_E_NO_OBJECT);
    if (passphrase.isEmpty() || body.isEmpty() || body.getLength() <= 3)
        throw ZtException(ZT_E_BAD_ARGUMENT);
    const u8* b = body.bytes();
    const u32 length = body.getLength();
    // Version 4 is the packet RFC 4880 defines; later versions lay their fields out otherwise.
    if (b[0] != 4) return nullptr;
    // Version, cipher, specifier type and hash make 4 octets; type 1 adds 8 of salt, type 3 also a
    // count octet. Other types keep 4, and ztDecodeS2K refuses those it does not know.
    u32 s2kLength = 4;
    if (b[2] == 1) s2kLength = 12;
    if (b[2] == 3) s2kLength = 13;
    if (length < s2kLength) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtSimpleSecureBuffer pass;
    terminated(passphrase, pass);
    u32 consumed = 0;
    ZtPtr<ZtCryptoKey> kek = ztGetPGPPassKey(
        ctx, b, s2kLength, reinterpret_cast<const char*>(pass.bytes()), consumed, false);
    // With nothing after the specifier, the key derived from the passphrase is itself the session
    // key.
    if (length == s2kLength) return kek;

    const u32 rest = length - s2kLength;
    ZtPtr<CryptoProvider> provider = ztGetProvider(ctx);
    ZtSimpleSecureBuffer plain;
    plain.allocate(rest, false);
    ZtBuffer iv;
    iv.allocate(kek->getIVSize() ? kek->getIVSize() : 1, true);
    ZtPtr<ZtDataTransform> transform =
        provider->createTransform(false, kek.get(), iv.bytes(), kek->getIVSize());
    if (transform->transform(b + s2kLength, rest, plain.bytes(), rest, true) != rest)
        throw ZtException(ZT_E_CRYPTO);
    // No checksum guards this key: a wrong passphrase gives a random cipher octet and length,
    // which are refused here; one that happens to fit is caught by the data's quick check.
    if (rest < 2) return nullptr;
    u32 keyLength = 0;
    u32 algId = 0;
    try {
        algId = ztPGPCrypt2CALG(plain.bytes()[0], keyLength);
    } catch (const ZtException&) {
        return nullptr;
    }
    // One octet of `rest` is the cipher: a 32-octet key needs `rest` to be 33.
    if (keyLength != rest - 1) return nullptr;
    return provider->createKey(algId, plain.bytes() + 1, keyLength, 0, ZT_MODE_CFB);
}
