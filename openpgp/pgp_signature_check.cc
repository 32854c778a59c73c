#include "openpgp/pgp_signature_check.h"

#include <cstring>

#include "core/zt_persist.h"
#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_cert.h"
#include "openpgp/pgp_framing.h"
#include "openpgp/pgp_lookup.h"

namespace {

constexpr u32 kSubIssuer = 16;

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
        if (subLength == 9 && ztGetSubPacketType(sub, critical) == kSubIssuer) return sub + 1;
        const u32 step = static_cast<u32>(sub - area) + subLength;
        area += step;
        length -= step;
    }
    return nullptr;
}

}  // namespace

void PGPSignatureCheck::calculateTrailer(ZtHash* binHash, ZtHash* textHash, const u8* body,
                                         u32 length, const u8*& keyId, u32& keyAlg,
                                         const u8*& value, u32& valueLength, u32& hashAlg) {
    if (!body) throw ZtException(ZT_E_NO_OBJECT);
    if (length < 20) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (body[0] == 2 || body[0] == 3) {
        if (body[1] != 5) throw ZtException(ZT_E_BAD_ARGUMENT);
        feed(binHash, textHash, body + 2, 5);
        keyId = body + 7;
        keyAlg = ztPGPSign2CALG(body[15]);
        hashAlg = ztPGPHash2CALG(body[16], nullptr);
        value = body + 17;
        valueLength = length - 17;
        return;
    }
    if (body[0] != 4 || (!binHash && !textHash)) throw ZtException(ZT_E_BAD_ARGUMENT);
    keyAlg = ztPGPSign2CALG(body[2]);
    hashAlg = ztPGPHash2CALG(body[3], nullptr);
    const u32 hashed = ztGetBE16(body + 4);
    if (length < u64{hashed} + 8) throw ZtException(ZT_E_BAD_ARGUMENT);
    feed(binHash, textHash, body, hashed + 6);
    u8 trailer[6] = {4, 0xFF};
    ztPutBE32(trailer + 2, hashed + 6);
    feed(binHash, textHash, trailer, 6);
    const u32 unhashed = ztGetBE16(body + hashed + 6);
    if (length < u64{hashed} + unhashed + 8) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u8* issuer = findIssuer(body + 6, hashed);
    if (!issuer) issuer = findIssuer(body + hashed + 8, unhashed);
    if (!issuer) throw ZtException(ZT_E_BAD_ARGUMENT);
    keyId = issuer;
    value = body + hashed + unhashed + 8;
    valueLength = length - (hashed + unhashed + 8);
}

bool PGPSignatureCheck::verifySignature(ZtPtr<ZtCertificate>& signer, bool& quickCheck,
                                        ZtArchiveContext* ctx, ZtSession* session, ZtHash* hash,
                                        const u8* keyId, u32, const u8* value, u32 valueLength,
                                        PGPCert* cert) {
    quickCheck = false;
    if (!hash || !keyId || !value || valueLength < 3) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtBuffer digest;
    hash->getHashValue(digest);
    quickCheck =
        digest.getLength() >= 2 && digest.bytes()[0] == value[0] && digest.bytes()[1] == value[1];
    if (!quickCheck) return false;
    ZtPtr<ZtSession> own;
    if (ctx) {
        own = ctx->getSession();
        if (own) session = own.get();
    }
    if (cert) {
        bool keyFound = false;
        const bool ok = verifySign(session, hash, keyId, 8, value + 2, valueLength - 2,
                                   static_cast<ZtBaseCert*>(cert), keyFound);
        if (keyFound) signer = static_cast<ZtBaseCert*>(cert);
        return ok;
    }
    if (!ctx) return false;
    ZtPtr<BaseCertStore> mine = ztGetStore(ctx, true);
    if (mine && verifySign(signer, session, mine.get(), hash, keyId, 8, value + 2, valueLength - 2))
        return true;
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
    if (!certificate->getBlob(id, ZT_CERT_PGP_KEY_ID) || id.getLength() != keyIdLength ||
        std::memcmp(id.bytes(), keyId, keyIdLength) != 0)
        return false;
    keyFound = true;
    ZtBaseCert* base = ztGetInterface<ZtBaseCert>(certificate, ZT_IID_BASE_CERT);
    if (!base || valueLength == 0) return false;
    try {
        return base->verifyHash(session, hash, value, valueLength, 0);
    } catch (const ZtException& e) {
        // A value of the wrong shape for the key does not verify; it is no reason to stop.
        if (e.code == ZT_E_CANCEL) throw;
        return false;
    }
}
