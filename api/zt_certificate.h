// ZtCertificate and ZtBaseCert: every certificate the engine handles, an X.509 certificate (from
// the key store, a file or a directory) or an OpenPGP key, behind one pair of interfaces. Stores,
// searches, ZIP signatures, recipient encryption, time stamps and the option layer ask a
// certificate for encoded pieces by data kind, for names and dates, for a status word, and for
// hash signing, verification and key wrapping; nothing else of a certificate is visible to them.
//
// Data kinds carry the piece in their high 16 bits and option bits in their low 16 bits; the same
// words serve getBlob, getText, getDate and the store criteria. A certificate answers a request
// for a piece it does not have with false, never with an exception; a certificate object without
// its underlying data throws 103.
//
// Serial numbers, signatures and wrapped keys travel least significant byte first.
#pragma once

#include "api/zt_crypto_key.h"
#include "api/zt_hash.h"
#include "core/zt_buffer.h"
#include "core/zt_date.h"
#include "core/zt_obj_base.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

class CertificateID;
class ZtSession;

// Data kinds (high 16 bits of a kind word).
enum ZT_CERT_DATA : u32 {
    ZT_CERT_SUBJECT = 0x10000,         // subject name, DER; as text the name
    ZT_CERT_ISSUER = 0x20000,          // issuer name, DER; as text the name
    ZT_CERT_SERIAL = 0x30000,          // serial number, least significant byte first
    ZT_CERT_NOT_BEFORE = 0x40000,      // start of validity (getDate)
    ZT_CERT_NOT_AFTER = 0x50000,       // end of validity (getDate)
    ZT_CERT_SHA1 = 0x60000,            // SHA-1 thumbprint of the DER encoding
    ZT_CERT_MD5 = 0x70000,             // MD5 of the DER encoding
    ZT_CERT_PUBLIC_KEY = 0x80000,      // the subjectPublicKey BIT STRING contents
    ZT_CERT_KEY_SHA1 = 0x90000,        // SHA-1 of the DER SubjectPublicKeyInfo
    ZT_CERT_KEY_MD5 = 0xA0000,         // MD5 of the DER SubjectPublicKeyInfo
    ZT_CERT_KEY_USAGE = 0xB0000,       // u16 key-usage bits (absent without any)
    ZT_CERT_EMAIL = 0xC0000,           // e-mail address (text)
    ZT_CERT_KEY_ROLE = 0xD0000,        // u32: 1 encryption, 2 signing, 3 both, 0 neither
    ZT_CERT_TYPE_BLOB = 0xE0000,       // u32 certificate type (1 X.509, 2 OpenPGP)
    ZT_CERT_PGP_KEY_ID = 0xF0000,      // OpenPGP key id
    ZT_CERT_KEY_ALGORITHM = 0x100000,  // key algorithm: OID text (blob), "RSA"/"DSA" (text)
    ZT_CERT_PGP_KEY_ID2 = 0x200000,    // OpenPGP second key id
    ZT_CERT_KEY_BITS = 0x300000,       // u32 public key size in bits
    ZT_CERT_DATA_MASK = 0xFFFF0000u,
};

// Option bits of a kind word.
enum ZT_CERT_DATA_OPTION : u32 {
    ZT_CERT_OPT_ATTRIBUTE = 0x1,   // names: the value of one attribute (the common name ...)
    ZT_CERT_OPT_HEX_PAIRS = 0x4,   // base 16: a blank between every two bytes
    ZT_CERT_OPT_HEX_WORDS = 0x8,   // base 16: a blank after every second byte
    ZT_CERT_OPT_HEX_LONGS = 0x20,  // base 16: a blank after every fourth byte
    ZT_CERT_OPT_REVERSE = 0x40,    // reverse the blob (the serial: as stored, MSB first)
    ZT_CERT_OPT_ONE_LINE = 0x80,   // names: the whole name on one line
};

// The subject common name (getText kind 0 means the same).
inline constexpr u32 ZT_CERT_SUBJECT_CN = u32(ZT_CERT_SUBJECT) | ZT_CERT_OPT_ATTRIBUTE;
inline constexpr u32 ZT_CERT_ISSUER_CN = u32(ZT_CERT_ISSUER) | ZT_CERT_OPT_ATTRIBUTE;

// Status word of check and checkEx.
enum ZT_CERT_STATUS : u32 {
    ZT_CERT_STATUS_TIME = 0x1,        // not valid at the date asked
    ZT_CERT_STATUS_CHAIN_TIME = 0x2,  // an issuer's validity does not enclose its child's
    ZT_CERT_STATUS_EVALUATION = 0x8,  // the trust evaluation ended in an error
    ZT_CERT_STATUS_KEY_USAGE = 0x10,  // required key usage missing (strict check)
    ZT_CERT_STATUS_UNTRUSTED = 0x20,  // not trusted
};
// Detail word of check and checkEx.
inline constexpr u32 ZT_CERT_DETAIL_SELF_SIGNED = 0x8;

// Flag word (getFlags) of an X.509 certificate.
enum ZT_CERT_FLAGS : u32 {
    ZT_CERT_FLAG_SELF_SIGNED = 0x1,
    ZT_CERT_FLAG_END_ENTITY = 0x2,
    ZT_CERT_FLAG_HIDDEN = 0x4,  // (OpenPGP) skipped by store iteration unless asked for
};

// Certificate types (getType).
enum ZT_CERT_TYPE : u32 {
    ZT_CERT_X509 = 1,
    ZT_CERT_OPENPGP = 2,
};

// Name flags of hasName.
enum ZT_CERT_NAME_FLAGS : u32 {
    ZT_CERT_NAME_CN = 0x1,         // compare the common name
    ZT_CERT_NAME_EMAIL = 0x2,      // compare the e-mail address
    ZT_CERT_NAME_DNS = 0x4,        // also accept DNS names of the alternative name
    ZT_CERT_NAME_ISSUER = 0x1000,  // look at the issuer instead of the subject
};

// Option bits of the key operations.
enum ZT_CERT_KEY_OPTIONS : u32 {
    ZT_CERT_SIGN_RESERVED = 0x1,     // signHash, verifyHash: refused (104)
    ZT_CERT_KEY_DISALLOWED = 0x40,   // exportKey 505, importKey 506
    ZT_CERT_KEY_RESERVED = 0x20000,  // exportKey, importKey: refused (104)
};

// Interface id 7. Operations in slot order.
class ZtCertificate : public ZtObject {
public:
    // Copies the blob of `kind` into `dst`. A null `len` gives false; a null `dst` stores the
    // size in *len (true); a `*len` smaller than the blob gives false and keeps *len.
    virtual bool getBlob(u8* dst, u32* len, u32 kind) = 0;
    // The blob of `kind` into `out`; false when the certificate has no such piece.
    virtual bool getBlob(ZtBuffer& out, u32 kind) = 0;
    // ZT_CERT_NOT_BEFORE or ZT_CERT_NOT_AFTER.
    virtual bool getDate(ZtDate& out, u32 kind) = 0;
    // Names, the e-mail address, the key algorithm name, or any blob in base 16.
    virtual bool getText(ZtString& out, u32 kind) = 0;
    // checkEx at the current time.
    virtual u32 check(u32 flags, u32* detail) = 0;
    // The issuing certificate, or null.
    virtual ZtPtr<ZtCertificate> getIssuer() = 0;
    // Same certificate (issuer and serial); null gives false.
    virtual bool isEqual(ZtCertificate* other) = 0;
    virtual bool isEncryptionKey() = 0;
    virtual bool isSigningKey() = 0;
    virtual bool hasPrivateKey() = 0;
    // The saved form (DER for X.509).
    virtual u32 sizeMax(u32 form) = 0;
    virtual u32 save(void* dst, u32 len, u32 form) = 0;
    virtual u32 getFlags() = 0;
    virtual u32 getType() = 0;
    // The status word at `when` (now when null); `detail` receives the detail word.
    virtual u32 checkEx(u32 flags, ZtDate* when, u32* detail) = 0;
    // A hash object of the certificate's own provider.
    virtual ZtPtr<ZtHash> createHash(u16 hashAlg) = 0;
    // Signs the finished digest of `hash` with the private key; false without a usable key.
    virtual bool signHash(ZtSession* session, ZtHash* hash, ZtBuffer& signature, u32 flags) = 0;
    virtual bool verifyHash(ZtSession* session, ZtHash* hash, const u8* signature, u32 len,
                            u32 flags) = 0;
    // Wraps a symmetric key for this certificate as recipient (the recipient key blob).
    virtual void exportKey(ZtSession* session, ZtCryptoKey* key, ZtBuffer& out, u32 flags) = 0;
    // Unwraps a recipient key blob with this certificate's private key.
    virtual ZtPtr<ZtCryptoKey> importKey(ZtSession* session, const u8* blob, u32 len,
                                         u32 flags) = 0;
};

// Interface id 218: continues ZtCertificate's slots.
class ZtBaseCert : public ZtCertificate {
public:
    virtual bool hasName(const wchar_t* name, u32 flags) = 0;
    virtual void getCertificateID(CertificateID& out) = 0;
    // Drops the private key taken from the identity; the next use takes it again.
    virtual void clearPrivateKey() = 0;
    // The key under which stores group certificates (0 when it cannot be computed).
    virtual u32 getHashMapId() = 0;

protected:
    ~ZtBaseCert() override = default;
};
