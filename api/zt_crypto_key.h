// ZtCryptoKey: a symmetric key of the engine (key bytes, algorithm row, cipher mode and IV). Keys
// are made by a crypto provider (CryptoProvider::createKey) and turned into block transforms by
// CryptoProvider::createTransform; certificates wrap them for recipients.
#pragma once

#include "api/zt_crypto_provider.h"
#include "core/zt_buffer.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

class ZtCertificate;
class ZtSession;

// Interface id 76: key material of any kind. Symmetric keys answer it with their ZtCryptoKey.
class ZtKeyMaterial : public ZtObject {};

// Cipher modes of a key.
enum ZT_CIPHER_MODE : u32 {
    ZT_MODE_CBC = 0,  // cipher-block chaining with PKCS#7 padding
    ZT_MODE_CFB = 1,  // full-block cipher feedback, no padding
};

// Interface id 77.
class ZtCryptoKey : public ZtKeyMaterial {
public:
    // Copies the raw key bytes into `out` and returns their length; the other arguments are not
    // used (certificates export keys for recipients themselves).
    virtual u32 exportKey(ZtBuffer& out, ZtSession* session, ZtCertificate* certificate,
                          u32 flags) = 0;
    // Not supported: always 105.
    virtual void importKey(const u8* data, u32 length, ZtSession* session,
                           ZtCertificate* certificate, u32 flags) = 0;
    // Null before the key is set up.
    virtual ZtPtr<ZtCryptoAlg> getAlgorithm() = 0;
    virtual u32 getMode() = 0;
    // 1 for cipher feedback and stream ciphers, else the cipher's block size.
    virtual u32 getBlockSize() = 0;
    // 0 for ciphers without an IV (RC4).
    virtual u32 getIVSize() = 0;
    // The engine that made the key (256: OpenSSL through CryptoKeyApple).
    virtual u32 getEngine() = 0;
    // The IV; an empty IV of a cipher that has one is first made IV-size zero bytes.
    virtual ZtBuffer& getIV() = 0;
    // A null IV or length 0 throws 104. The IV becomes IV-size bytes: a short IV is zero-padded,
    // a long one cut; a key without an IV empties it and ignores the bytes.
    virtual void setIV(const u8* iv, u32 length) = 0;
    // A new key with the same algorithm, key bytes, mode and IV, and its own cipher context.
    virtual ZtPtr<ZtCryptoKey> clone() = 0;
};
