// BaseCert: the common base of every certificate class, X.509 (BaseCertOpenSSL) and OpenPGP keys.
// It embeds a complete crypto provider, so that hashing through a certificate needs no session;
// the provider's reference count is the certificate's only count. It also renders blobs as base-16
// text and keeps the hash-map id under which stores group certificates.
#pragma once

#include <mutex>

#include "api/zt_certificate.h"
#include "crypto/crypto_provider.h"

class BaseCert : public ZtBaseCert, public CryptoProvider {
public:
    ~BaseCert() override;

    // One count for the certificate and its provider part.
    u32 addRef() override { return doAddRef(); }
    u32 release() override { return doRelease(); }
    // 7, 218 and 242 the certificate, 15 and 123 the embedded provider; nothing else.
    ZtObject* getInterface(u32 id) override;

    // Through getBlob(ZtBuffer&, kind).
    bool getBlob(u8* dst, u32* len, u32 kind) override;
    using ZtCertificate::getBlob;
    // The blob of `kind` in base 16 (option bits 0x4, 0x8 and 0x20 choose the blanks).
    bool getText(ZtString& out, u32 kind) override;
    // A hash object of the embedded provider.
    ZtPtr<ZtHash> createHash(u16 hashAlg) override;
    // The first four bytes of the SHA-1 of the public-key information, in host order; computed
    // once. 0 (and nothing kept) when that hash cannot be had.
    u32 getHashMapId() override;

    // Two upper-case hex digits per byte; 0x4 a blank between every two bytes, else 0x8 a blank
    // after every second byte, else 0x20 a blank after every fourth byte; never a trailing blank.
    // Null data or length 0: 104.
    static void encodeBase16(ZtString& out, const u8* data, u32 len, u32 flags);

protected:
    BaseCert() = default;

private:
    std::mutex hashMapMutex_;
    u32 hashMapId_ = 0;
};
