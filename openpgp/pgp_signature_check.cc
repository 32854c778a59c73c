/*
 * Turns the body of an OpenPGP signature packet into the octets that complete the signed hash,
 * then checks that hash against the issuer's certificate. A caller makes a hash with createHash,
 * feeds it the signed data, has feedTrailer or calculateTrailer add the trailer, and only then
 * calls verifySignature, because reading the digest finishes the hash. The key id and value handed
 * out point into the caller's body, which must outlive them. verifySignature compares two digest
 * octets first and turns to certificates only when they agree; the verifySign overloads then walk
 * a store and test one certificate.
 */
#include "openpgp/pgp_signature_check.h"

#include <openssl/evp.h>

#include <cstring>

#include "core/zt_persist.h"
#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_cert.h"
#include "openpgp/pgp_framing.h"
#include "openpgp/pgp_lookup.h"

namespace {

constexpr u32 kSubIssuer = 16;
constexpr u8 kSha224 = 11;  // the OpenPGP hash number

// A digest over OpenSSL for a hash the engine's digest table does not hold: it only feeds a
// signature's quick check, so it reports no algorithm id and no key is asked to check with it.
class QuickCheckDigest final : public ZtObjectImpl<ZtHash> {
public:
    explicit QuickCheckDigest(const EVP_MD* md) : md_(md), context_(EVP_MD_CTX_new()) {
        if (!context_) throw ZtException(ZT_E_OUT_OF_MEMORY);
        if (EVP_DigestInit_ex(context_, md_, nullptr) != 1) {
            // The destructor does not run when the constructor throws, so the context has to be
            // freed here.
            EVP_MD_CTX_free(context_);
            throw ZtException(ZT_E_CRYPTO);
        }
    }
    ~QuickCheckDigest() override { EVP_MD_CTX_free(context_); }

    ZtObject* getInterface(u32 id) override { return id == ZT_IID_HASH ? this : nullptr; }
    u32 getAlgorithmID() override { return 0; }
    void calculate(const void* data, u32 length) override {
        if (length == 0) return;
        if (!data) throw ZtException(ZT_E_NO_OBJECT);
        // Data after the value was finished is not part of it.
        if (value_.isEmpty() && EVP_DigestUpdate(context_, data, length) != 1)
            throw ZtException(ZT_E_CRYPTO);
    }
    void getHashValue(ZtBuffer& value) override {
        // OpenSSL allows one final call per init, so the first call stores the digest and later
        // ones copy it. A filled value_ is also the mark that makes calculate ignore further data.
        if (value_.isEmpty()) {
            u8 bytes[EVP_MAX_MD_SIZE];
            unsigned int written = 0;
            if (EVP_DigestFinal_ex(context_, bytes, &written) != 1) throw ZtException(ZT_E_CRYPTO);
            value_.assign(bytes, written);
        }
        value.assign(value_.bytes(), value_.getLength());
    }
    // Puts a ready digest in the place of the computed one until reset. Its length must be the
    // digest's own, 28 octets for SHA-224.
    void setHashValue(const void* value, u32 length) override {
        if (!value) throw ZtException(ZT_E_NO_OBJECT);
        if (length != static_cast<u32>(EVP_MD_get_size(md_))) throw ZtException(ZT_E_BAD_ARGUMENT);
        value_.assign(value, length);
    }
    void reset() override {
        value_.release();
        if (EVP_DigestInit_ex(context_, md_, nullptr) != 1) throw ZtException(ZT_E_CRYPTO);
    }

private:
    const EVP_MD* md_;
    EVP_MD_CTX* context_;
    ZtBuffer value_;
};

void feed(ZtHash* a, ZtHash* b, const u8* data, u32 length) {
    if (a) a->calculate(data, length);
    if (b) b->calculate(data, length);
}

// The data of the first issuer subpacket of an area, or null.
const u8* findIssuer(const u8* area, u32 length) {
    while (length > 0) {
        u32 subLength = 0;
        const u8* sub = ztParseSubPacket(area, length, subLength);
        if (!sub) return nullptr;
        bool critical = false;
        // The length counts the type octet, so 9 is that octet and the eight of a key id; an
        // issuer subpacket of another length is passed over.
        if (subLength == 9 && ztGetSubPacketType(sub, critical) == kSubIssuer) return sub + 1;
        // The step covers the length header too: one header octet before nine octets of content
        // gives 1 + 9 = 10.
        const u32 step = static_cast<u32>(sub - area) + subLength;
        area += step;
        length -= step;
    }
    return nullptr;
}

}  // namespace

void PGPSignatureCheck::feedTrailer(ZtHash* binHash, ZtHash* textHash, const u8* body, u32 length,
                                    Parts& parts) {
    if (!body) throw ZtException(ZT_E_NO_OBJECT);
    // Twenty octets cover the fixed fields of a version 3 body, octets 0 to 16, and leave three
    // for the value, the least that quickCheck accepts.
    if (length < 20) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (body[0] == 2 || body[0] == 3) {
        // Octet 1 counts the hashed octets that follow it: one of type and four of time.
        if (body[1] != 5) throw ZtException(ZT_E_BAD_ARGUMENT);
        feed(binHash, textHash, body + 2, 5);
        parts.keyId = body + 7;
        parts.keyAlg = body[15];
        parts.hashAlg = body[16];
        parts.value = body + 17;
        parts.valueLength = length - 17;
        return;
    }
    if (body[0] != 4 || (!binHash && !textHash)) throw ZtException(ZT_E_BAD_ARGUMENT);
    parts.keyAlg = body[2];
    parts.hashAlg = body[3];
    const u32 hashed = ztGetBE16(body + 4);
    // The 8 stands for the six octets before the hashed area and the two of the unhashed length,
    // so the read at hashed + 6 stays inside the body.
    if (length < u64{hashed} + 8) throw ZtException(ZT_E_BAD_ARGUMENT);
    feed(binHash, textHash, body, hashed + 6);
    u8 trailer[6] = {4, 0xFF};
    // The count leaves the trailer itself out: a hashed area of 10 octets gives 16, and the
    // trailer is 04 FF 00 00 00 10.
    ztPutBE32(trailer + 2, hashed + 6);
    feed(binHash, textHash, trailer, 6);
    const u32 unhashed = ztGetBE16(body + hashed + 6);
    if (length < u64{hashed} + unhashed + 8) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The digest covers the hashed area but not the unhashed one, so an issuer named in the hashed
    // area takes precedence.
    const u8* issuer = findIssuer(body + 6, hashed);
    if (!issuer) issuer = findIssuer(body + hashed + 8, unhashed);
    if (!issuer) throw ZtException(ZT_E_BAD_ARGUMENT);
    parts.keyId = issuer;
    parts.value = body + hashed + unhashed + 8;
    // This may come out as 0; quickCheck and verifySignature are what refuse a value below three
    // octets.
    parts.valueLength = length - (hashed + unhashed + 8);
}

bool PGPSignatureCheck::mapAlgorithms(const Parts& parts, u32& keyAlg, u32& hashAlg) {
    try {
        keyAlg = ztPGPSign2CALG(parts.keyAlg);
        hashAlg = ztPGPHash2CALG(parts.hashAlg, nullptr);
    } catch (const ZtException& e) {
        // Only an unsupported algorithm becomes an answer; other errors go on to the caller.
        // keyAlg may already be set when the hash lookup fails, so the outputs count only on true.
        if (e.code != ZT_E_ALG_NOT_SUPPORTED) throw;
        return false;
    }
    return true;
}

void PGPSignatureCheck::calculateTrailer(ZtHash* binHash, ZtHash* textHash, const u8* body,
                                         u32 length, const u8*& keyId, u32& keyAlg,
                                         const u8*& value, u32& valueLength, u32& hashAlg) {
    Parts parts;
    feedTrailer(binHash, textHash, body, length, parts);
    // These are set before the algorithms are mapped, so a caller that catches the
    // unsupported-algorithm error still has the key id and the value.
    keyId = parts.keyId;
    value = parts.value;
    valueLength = parts.valueLength;
    if (!mapAlgorithms(parts, keyAlg, hashAlg)) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
}

ZtPtr<ZtHash> PGPSignatureCheck::createHash(ZtSession* session, u8 pgpHash) {
    if (pgpHash == kSha224) return ZtPtr<ZtHash>(ztNew<QuickCheckDigest>(EVP_sha224()));
    u32 id = 0;
    try {
        id = ztPGPHash2CALG(pgpHash, nullptr);
    } catch (const ZtException& e) {
        if (e.code != ZT_E_ALG_NOT_SUPPORTED) throw;
        return nullptr;
    }
    ZtPtr<ZtHash> hash = ztCreateHash(session, id);
    // A missing digest throws, which leaves a null result with one meaning: a hash number outside
    // the map.
    if (!hash) throw ZtException(ZT_E_NO_OBJECT);
    return hash;
}

bool PGPSignatureCheck::quickCheck(ZtHash* hash, const u8* value, u32 valueLength) {
    if (!hash || !value || valueLength < 3) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtBuffer digest;
    hash->getHashValue(digest);
    // Two octets agree by chance about once in 65,536 digests, so a match only opens the way to
    // the key check and proves nothing by itself.
    return digest.getLength() >= 2 && digest.bytes()[0] == value[0] &&
           digest.bytes()[1] == value[1];
}

bool PGPSignatureCheck::verifySignature(ZtPtr<ZtCertificate>& signer, bool& quickCheck,
                                        ZtArchiveContext* ctx, ZtSession* session, ZtHash* hash,
                                        const u8* keyId, u32, const u8* value, u32 valueLength,
                                        PGPCert* cert) {
    quickCheck = false;
    if (!hash || !keyId || !value || valueLength < 3) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The class name is needed because the output parameter hides the method of the same name.
    quickCheck = PGPSignatureCheck::quickCheck(hash, value, valueLength);
    if (!quickCheck) return false;
    ZtPtr<ZtSession> own;
    if (ctx) {
        // The context's session takes precedence over the one passed in; `own` keeps it referenced
        // while the plain pointer is in use.
        own = ctx->getSession();
        if (own) session = own.get();
    }
    if (cert) {
        bool keyFound = false;
        // The key verifies the MPIs alone, so the two quick-check octets in front of them are
        // skipped.
        const bool ok = verifySign(session, hash, keyId, 8, value + 2, valueLength - 2,
                                   static_cast<ZtBaseCert*>(cert), keyFound);
        if (keyFound) signer = static_cast<ZtBaseCert*>(cert);
        return ok;
    }
    if (!ctx) return false;
    ZtPtr<BaseCertStore> mine = ztGetStore(ctx, true);
    if (mine && verifySign(signer, session, mine.get(), hash, keyId, 8, value + 2, valueLength - 2))
        return true;
    // A key id matched in the user's own store settles the issuer, and the address book is not
    // asked after a failed verification. This relies on `signer` being empty on entry.
    if (signer) return false;
    ZtPtr<BaseCertStore> others = ztGetStore(ctx, false);
    return others &&
           verifySign(signer, session, others.get(), hash, keyId, 8, value + 2, valueLength - 2);
}

bool PGPSignatureCheck::verifySign(ZtPtr<ZtCertificate>& signer, ZtSession* session,
                                   ZtCertificateStore* store, ZtHash* hash, const u8* keyId,
                                   u32 keyIdLength, const u8* value, u32 valueLength) {
    if (!store || !hash || !keyId || !value) throw ZtException(ZT_E_NO_OBJECT);
    if (keyIdLength != 8) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtCertificateIterator> iterator = store->getIterator(0x40);
    if (!iterator) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtPtr<ZtCertificate> certificate = iterator->next()) {
        bool keyFound = false;
        const bool ok = verifySign(session, hash, keyId, keyIdLength, value, valueLength,
                                   certificate.get(), keyFound);
        // `signer` is set even when verification fails, and the walk goes on, since another entry
        // may carry the same key id; the last one matched stays.
        if (keyFound) signer = certificate;
        if (ok) return true;
    }
    return false;
}

bool PGPSignatureCheck::verifySign(ZtSession* session, ZtHash* hash, const u8* keyId,
                                   u32 keyIdLength, const u8* value, u32 valueLength,
                                   ZtCertificate* certificate, bool& keyFound) {
    keyFound = false;
    if (!hash || !keyId || !value || !certificate) throw ZtException(ZT_E_NO_OBJECT);
    if (certificate->getType() != ZT_CERT_OPENPGP) return false;
    ZtBuffer id;
    // The length test has to come before memcmp, which reads keyIdLength octets from both sides.
    if (!certificate->getBlob(id, ZT_CERT_PGP_KEY_ID) || id.getLength() != keyIdLength ||
        std::memcmp(id.bytes(), keyId, keyIdLength) != 0)
        return false;
    keyFound = true;
    ZtBaseCert* base = ztGetInterface<ZtBaseCert>(certificate, ZT_IID_BASE_CERT);
    if (!base || valueLength == 0) return false;
    // A cancel has to pass through, or the walk over the store would go on to the next
    // certificate.
    try {
        return base->verifyHash(session, hash, value, valueLength, 0);
    } catch (const ZtException& e) {
        // A value of the wrong shape for the key does not verify; it is no reason to stop.
        if (e.code == ZT_E_CANCEL) throw;
        return false;
    }
}
