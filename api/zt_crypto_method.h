// ZtCryptoMethod: one strong-encryption setting of a ZIP archive (cipher and key length, the
// passphrase and recipient mode, the optional MAC extension) with its byte records. The ZIP writer
// and reader make master methods through the session (Session::createMethod), initialise them
// with init (writing) or load (reading), and get from each master method a per-file method per
// item (adjustKey) whose transforms encipher or decipher the item's data.
//
// Records (little-endian), selected by the form number of the ZtPersistMemory operations:
//   form 1  the 8-byte head: Format, AlgID, Bitlen, Flags
//   form 2  the head, RCount and the recipient hashes (extra field 0x0017)
//   form 3  the decryption-header record in front of an item's data (Format 3, or 4 with the MAC
//           extension): head, ERD, recipient entries, PBKDF2 and MAC fields, validation data
#pragma once

#include "api/zt_crypto_provider.h"
#include "api/zt_data_transform.h"
#include "core/zt_obj_base.h"
#include "core/zt_persist.h"

class ZtCertificateStore;

// Flags word of a method (the record's Flags field in the low 16 bits).
enum ZT_CRYPTO_METHOD_FLAGS : u32 {
    ZT_METHOD_PASSPHRASE = 0x0001,        // a passphrase opens the data
    ZT_METHOD_CERTIFICATES = 0x0002,      // recipient certificates open the data
    ZT_METHOD_MODE_MASK = 0x00FF,         // the mode: 1, 2 or 3 (either)
    ZT_METHOD_NO_KEY_TRANSPORT = 0x0100,  // recipient keys without the key-transport flag
    ZT_METHOD_3DES_MASTER = 0x4000,       // the master key is a 3DES-168 key
    ZT_METHOD_FORBIDDEN = 0xBE00,         // bits that a valid Flags word never carries
    ZT_METHOD_MAC = 0x10000,              // the MAC extension (record Format 4); never stored
};

// The status answers of status and deriveKey.
enum ZT_CRYPTO_METHOD_STATUS : u32 {
    ZT_METHOD_READY = 0,
    ZT_METHOD_NEEDS_PASSPHRASE = 6,
    ZT_METHOD_NEEDS_CERTIFICATES = 7,
};

// The kinds of setRecipientInfo.
enum ZT_RECIPIENT_INFO : u32 {
    ZT_RECIPIENTS_OWN_STORE = 0,  // reading: the store with the user's private keys
    ZT_RECIPIENTS_ENCRYPT = 1,    // writing: the certificates to encrypt to
    ZT_RECIPIENTS_FAILED = 4,     // writing: collects the certificates that could not be used
};

// Interface id 14.
class ZtCryptoMethod : public ZtObject, public ZtPersistMemory {
public:
    // Sets the algorithm and the normalised flags; a second init changes nothing. Bad flags 104.
    virtual void init(u32 flags, u32 algorithmId, u32 bits) = 0;
    virtual void init(u32 flags, ZtCryptoAlg* algorithm) = 0;
    // 0 ready, 6 a passphrase is needed, 7 recipient certificates are needed; *flagsOut (when
    // given) receives the whole flags word. 103 without an algorithm.
    virtual u32 status(u32* flagsOut) = 0;
    virtual ZtPtr<ZtCryptoAlg> getAlgorithm() = 0;
    // The version needed to extract (major x 10 + minor) that the item must carry.
    virtual u32 versionToExtract() = 0;
    // Supplies the passphrase (null and 0 for recipients) and derives the master key; answers as
    // status, or 0 when a recipient key was found.
    virtual u32 deriveKey(const void* passphrase, u32 length) = 0;
    virtual void setRecipientInfo(u32 kind, ZtCertificateStore* store) = 0;
    // The per-file method of one item, keyed for the item's IV.
    virtual ZtPtr<ZtCryptoMethod> adjustKey(const void* iv, u32 ivLength) = 0;
    // The transforms over the method's key with the IV set. A per-file method's encryptor has
    // already enciphered the validation data: the item data continues its chain.
    virtual ZtPtr<ZtDataTransform> createEncryptor(const void* iv, u32 ivLength) = 0;
    virtual ZtPtr<ZtDataTransform> createDecryptor(const void* iv, u32 ivLength) = 0;
    // Whether the transform turns the validation data (continued with extraData when the transform
    // holds back its last block) into bytes that end with the CRC-32 of the rest.
    virtual bool isValid(ZtDataTransform* transform, u32 extraLength, const void* extraData) = 0;
    // Whether a form-2 record describes this method (false for any other form).
    virtual bool isEqual(const void* data, u32 length, u32 form) = 0;
    // The low 16 bits of the flags (the parent's for a per-file method).
    virtual u32 getFlags() = 0;
};
