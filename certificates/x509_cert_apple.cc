/*
 * Backs a certificate object with a DER buffer and an optional key store identity. The
 * constructors keep the DER only when it decodes as one whole certificate, and
 * needPlatformCertificate guards the calls that depend on it. checkEx and getIssuer hand this
 * certificate, with helpers from the weakly held validation store, to a TrustEvaluation. signHash
 * and importKey take a counted private key from privateKey, while verifyHash and exportKey borrow
 * the cached public key. Wrapped keys travel least significant byte first, so export and import
 * both reverse them.
 */
#include "certificates/x509_cert_apple.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "api/zt_session.h"
#include "certificates/signature_format.h"
#include "core/zt_memory.h"
#include "core/zt_persist.h"
#include "crypto/base_crypto_key.h"
#include "crypto/crypto_provider.h"
#include "platform/security_transforms.h"

namespace {

// Signatures are stored in the RSA convention (reversed) whatever the key, as the key store's
// signing transform was always taken to produce them.
constexpr i32 kStoredKeyType = 6;

// True when `der` holds exactly one X.509 certificate.
bool isCertificate(const u8* der, u32 size) {
    // d2i_X509 takes a signed long, hence the upper limit. It moves p past what it read, so
    // comparing p with the end rejects trailing bytes: an 800-byte certificate in an 801-byte
    // buffer stops at 800 and fails. Clearing the queue keeps a rejected input from leaving errors
    // for later OpenSSL callers.
    if (!der || size == 0 || size > 0x7FFFFFFF) return false;
    const unsigned char* p = der;
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(size));
    const bool whole = x && p == der + size;
    X509_free(x);
    ERR_clear_error();
    return whole;
}

// The finished digest of a hash object into a secure buffer; 104 without one.
void digestOf(ZtHash* hash, ZtSimpleSecureBuffer& digest) {
    if (!hash) throw ZtException(ZT_E_BAD_ARGUMENT);
    hash->getHashValue(digest);
    if (digest.getLength() == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
}

// The X509CertApple behind a certificate that answers its class id.
X509CertApple* asX509CertApple(ZtCertificate* cert) {
    return static_cast<X509CertApple*>(
        static_cast<ZtBaseCert*>(cert->getInterface(ZT_CID_X509_CERT_APPLE)));
}

// Owns one key reference and drops it on every way out, exceptions included. It takes over the
// reference privateKey adds for its caller; it must not be copied or given the borrowed result of
// publicKey.
struct KeyRef {
    EVP_PKEY* key;
    ~KeyRef() {
        if (key) EVP_PKEY_free(key);
    }
};

}  // namespace

ZtPtr<X509CertApple> X509CertApple::createFromDER(const u8* der, u32 size) {
    return ZtPtr<X509CertApple>(ztNew<X509CertApple>(der, size, nullptr));
}

ZtPtr<X509CertApple> X509CertApple::create(X509* x) {
    if (!x) throw ZtException(ZT_E_BAD_ARGUMENT);
    unsigned char* der = nullptr;
    // With a null der, i2d_X509 allocates the buffer itself, so it is freed both after a throw and
    // on success. A failed encoding is passed on as size 0 and gives an object without a platform
    // certificate.
    const int length = i2d_X509(x, &der);
    ERR_clear_error();
    ZtPtr<X509CertApple> cert;
    try {
        cert = ztNew<X509CertApple>(der, length > 0 ? static_cast<u32>(length) : 0, x);
    } catch (...) {
        OPENSSL_free(der);
        throw;
    }
    OPENSSL_free(der);
    return cert;
}

ZtPtr<X509CertApple> X509CertApple::create(KeyStoreIdentity* identity) {
    if (!identity) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<X509CertApple>(ztNew<X509CertApple>(identity));
}

X509CertApple::X509CertApple(const u8* der, u32 size, X509* x) {
    if (isCertificate(der, size)) {
        der_.assign(der, size);
        if (x) {
            // The caller keeps x, so the object holds a duplicate. Setting it through x509Once_
            // spends the flag, and getX509 then returns this copy without decoding der_ again.
            X509* copy = X509_dup(x);
            if (copy) X509_check_purpose(copy, -1, 0);  // fills the extension cache
            std::call_once(x509Once_, [&] { x509_ = copy; });
        }
    }
    initAlgs(nullptr, 0);
}

X509CertApple::X509CertApple(KeyStoreIdentity* identity) : identity_(identity) {
    if (identity) {
        const ZtBuffer& der = identity->getCertificate();
        if (isCertificate(der.bytes(), der.getLength())) der_ = der;
    }
    initAlgs(nullptr, 0);
}

X509CertApple::~X509CertApple() {
    if (privateKey_) EVP_PKEY_free(privateKey_);
    if (publicKey_) EVP_PKEY_free(publicKey_);
    if (x509_) X509_free(x509_);
}

ZtObject* X509CertApple::getInterface(u32 id) {
    if (id == ZT_CID_X509_CERT_APPLE) return static_cast<ZtBaseCert*>(this);
    return BaseCertOpenSSL::getInterface(id);
}

void X509CertApple::needPlatformCertificate() const {
    if (der_.getLength() == 0) throw ZtException(ZT_E_NOT_AVAILABLE);
}

X509* X509CertApple::getX509() {
    needPlatformCertificate();
    std::call_once(x509Once_, [this] {
        const unsigned char* p = der_.bytes();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der_.getLength()));
        if (x) X509_check_purpose(x, -1, 0);  // fills the extension cache once
        ERR_clear_error();
        x509_ = x;
    });
    if (!x509_) throw ZtException(ZT_E_NOT_AVAILABLE);
    return x509_;
}

u32 X509CertApple::sizeMax(u32) {
    needPlatformCertificate();
    return der_.getLength();
}

u32 X509CertApple::save(void* dst, u32 len, u32) {
    needPlatformCertificate();
    if (!dst) return der_.getLength();
    if (len == 0 || len < der_.getLength()) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::memcpy(dst, der_.getData(), der_.getLength());
    return der_.getLength();
}

const wchar_t* X509CertApple::getCachedSubjectCN(u32) {
    // The name is read into a local first: if getName throws, commonName_ is untouched, the
    // once-flag stays unset and the next call tries again.
    std::call_once(nameOnce_, [this] {
        ZtString name;
        getName(name, ZT_CERT_SUBJECT_CN);
        commonName_ = std::move(name);
    });
    return commonName_.c_str();
}

bool X509CertApple::getCachedHash(ZtBuffer& out, u32 kind) {
    if (kind != ZT_CERT_SHA1 && kind != ZT_CERT_KEY_SHA1) return calculateHash(out, kind);
    std::lock_guard<std::mutex> lock(hashMutex_);
    ZtBuffer& cache = kind == ZT_CERT_SHA1 ? thumbprint_ : keyHash_;
    if (cache.getLength() == 0 && !calculateHash(cache, kind)) return false;
    out = cache;
    return true;
}

ZtPtr<ZtCertificateStore> X509CertApple::getValidationStore() {
    std::lock_guard<std::mutex> lock(storeMutex_);
    return validationStore_.resolve();
}

void X509CertApple::setValidationStore(ZtCertificateStore* store) {
    std::lock_guard<std::mutex> lock(storeMutex_);
    validationStore_.set(store);
}

std::vector<ZtPtr<ZtCertificate>> X509CertApple::validationCertificates() {
    std::vector<ZtPtr<ZtCertificate>> certs;
    ZtPtr<ZtCertificateStore> store = getValidationStore();
    if (!store) return certs;
    ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
    if (!it) return certs;
    while (ZtPtr<ZtCertificate> cert = it->next()) {
        // Leaves out this certificate, which already starts the chain, and those of another class,
        // for which asX509CertApple would give the callers a null pointer.
        if (!cert->isEqual(this) && cert->getInterface(ZT_CID_X509_CERT_APPLE))
            certs.push_back(std::move(cert));
    }
    return certs;
}

void X509CertApple::chainTimeCheck(u32& status, const TrustEvaluation& trust, long count,
                                   ZtDate& notAfter, ZtDate& notBefore) {
    // The two dates come in as the period of the certificate at position 0 and are overwritten
    // with each issuer's as the walk climbs. A certificate valid 2024 to 2026 under an issuer
    // valid 2020 to 2025 sets the bit, because the issuer ends first. After a skipped position,
    // the next issuer is compared with the last period that could be read.
    for (long i = 1; i < count; ++i) {
        X509* x = trust.getCertificateAtIndex(static_cast<int>(i));
        if (!x) continue;
        ZtDate after, before;
        try {
            after = ZtDate::convertASN1ToZtDate(X509_get0_notAfter(x));
            before = ZtDate::convertASN1ToZtDate(X509_get0_notBefore(x));
        } catch (const ZtException&) {
            continue;  // dates OpenSSL let through but we cannot read: nothing to compare
        }
        const u64 a = static_cast<u64>(after.getStdTime64());
        const u64 b = static_cast<u64>(before.getStdTime64());
        if (a < static_cast<u64>(notAfter.getStdTime64()) ||
            b > static_cast<u64>(notBefore.getStdTime64())) {
            status |= ZT_CERT_STATUS_CHAIN_TIME;
            return;
        }
        notBefore = before;
        notAfter = after;
    }
}

u32 X509CertApple::checkEx(u32, ZtDate* when, u32* detail) {
    needPlatformCertificate();
    if (detail) *detail = 0;
    u32 status = 0;
    const ZtDate at = when ? *when : ZtDate::currentTime();

    // helpers must outlive the evaluation, since untrusted holds bare X509 pointers owned by those
    // certificate objects.
    std::vector<ZtPtr<ZtCertificate>> helpers = validationCertificates();
    std::vector<X509*> untrusted;
    for (const ZtPtr<ZtCertificate>& c : helpers)
        untrusted.push_back(asX509CertApple(c.get())->getX509());
    TrustEvaluation trust;
    TrustEvaluation::RESULT result = trust.evaluate(getX509(), untrusted, at.getStdTime64());

    if (detail && isSelfSigned()) *detail |= ZT_CERT_DETAIL_SELF_SIGNED;
    ZtDate notAfter, notBefore;
    getDate(notAfter, ZT_CERT_NOT_AFTER);
    getDate(notBefore, ZT_CERT_NOT_BEFORE);
    const u64 now = static_cast<u64>(at.getStdTime64());
    // The exact moment of notAfter already counts as expired, while that of notBefore counts as
    // valid. This test has to precede chainTimeCheck, which overwrites both dates.
    if (static_cast<u64>(notAfter.getStdTime64()) <= now ||
        static_cast<u64>(notBefore.getStdTime64()) > now) {
        status |= ZT_CERT_STATUS_TIME;
    }
    const long count = trust.getCertificateCount();
    if (count >= 2) chainTimeCheck(status, trust, count, notAfter, notBefore);

    // Time bits gathered above are reported for the first two results only; the default answers
    // with the untrusted bit alone.
    switch (result) {
        case TrustEvaluation::PROCEED: return status;
        case TrustEvaluation::OTHER_ERROR:
            return status | ZT_CERT_STATUS_EVALUATION | ZT_CERT_STATUS_UNTRUSTED;
        default: return ZT_CERT_STATUS_UNTRUSTED;
    }
}

ZtPtr<ZtCertificate> X509CertApple::getIssuer() {
    needPlatformCertificate();
    std::vector<ZtPtr<ZtCertificate>> helpers = validationCertificates();
    std::vector<X509*> untrusted;
    for (const ZtPtr<ZtCertificate>& c : helpers)
        untrusted.push_back(asX509CertApple(c.get())->getX509());
    TrustEvaluation trust;
    trust.evaluate(getX509(), untrusted, ZtDate::currentTime().getStdTime64(), true);
    // Position 0 is this certificate, so a chain shorter than two holds no issuer. The
    // evaluation's result is not consulted: an issuer from an untrusted chain is still returned.
    // create encodes and duplicates it, so it outlives trust.
    if (trust.getCertificateCount() < 2) return nullptr;
    X509* issuer = trust.getCertificateAtIndex(1);
    if (!issuer) return nullptr;
    return ZtPtr<ZtCertificate>(create(issuer));
}

EVP_PKEY* X509CertApple::privateKey(ZtSession* session) {
    InitOpenSSL::Init();
    // The lock covers both the first fetch and the added reference, so clearPrivateKey on another
    // thread cannot free the key between them. When the identity yields no key, privateKey_ stays
    // null and the next call asks again.
    std::lock_guard<std::mutex> lock(keyMutex_);
    if (!privateKey_ && identity_) {
        ZtPasswordListener* listener = session ? session->getKeyPasswordListener() : nullptr;
        privateKey_ = identity_->copyPrivateKey(listener, getCachedSubjectCN(0));
    }
    if (privateKey_) EVP_PKEY_up_ref(privateKey_);
    return privateKey_;
}

EVP_PKEY* X509CertApple::publicKey() {
    X509* x = getX509();
    std::call_once(publicKeyOnce_, [&] {
        publicKey_ = X509_get_pubkey(x);
        ERR_clear_error();
    });
    return publicKey_;
}

void X509CertApple::clearPrivateKey() {
    // Only this object's reference is dropped. A signHash or importKey still at work holds its
    // own, so its key lives until it finishes.
    EVP_PKEY* key;
    {
        std::lock_guard<std::mutex> lock(keyMutex_);
        key = privateKey_;
        privateKey_ = nullptr;
    }
    if (key) EVP_PKEY_free(key);
}

bool X509CertApple::signHash(ZtSession* session, ZtHash* hash, ZtBuffer& signature, u32 flags) {
    needPlatformCertificate();
    if (flags & ZT_CERT_SIGN_RESERVED) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The digest is taken before the identity is looked at, so a missing or empty hash throws even
    // when the certificate could not sign. Lack of a usable private key just answers false.
    ZtSimpleSecureBuffer digest;
    digestOf(hash, digest);
    if (!identity_) return false;
    KeyRef key{privateKey(session)};
    if (!key.key) return false;
    ZtSimpleSecureBuffer raw;
    if (!ztTransformSign(key.key, ztSignatureDigest(hash->getAlgorithmID()), digest.bytes(),
                         digest.getLength(), raw)) {
        return false;
    }
    formatSignatureData(signature, raw, kStoredKeyType);
    return true;
}

bool X509CertApple::verifyHash(ZtSession*, ZtHash* hash, const u8* signature, u32 len, u32 flags) {
    needPlatformCertificate();
    if (flags & ZT_CERT_SIGN_RESERVED) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtSimpleSecureBuffer digest;
    digestOf(hash, digest);
    ZtSimpleSecureBuffer raw;
    // Undoes the form signHash writes; both must pass the same key type, or the bytes would be
    // read in the wrong order. An empty result counts as a mismatch.
    unformatSignatureData(raw, signature, len, kStoredKeyType);
    EVP_PKEY* key = publicKey();
    if (!key || raw.getLength() == 0) return false;
    return ztTransformVerify(key, ztSignatureDigest(hash->getAlgorithmID()), digest.bytes(),
                             digest.getLength(), raw.bytes(), raw.getLength());
}

void X509CertApple::exportKey(ZtSession* session, ZtCryptoKey* key, ZtBuffer& out, u32 flags) {
    if ((flags & ZT_CERT_KEY_RESERVED) || !session || !key) throw ZtException(ZT_E_BAD_ARGUMENT);
    EVP_PKEY* publicKeyOfCert = publicKey();
    if (!publicKeyOfCert) throw ZtException(ZT_E_KEY_EXPORT);
    // The key size fixes the blob's length: a 2048-bit RSA key gives n = 256 and a blob of 12 +
    // 256 = 268 bytes, which importKey requires exactly.
    const int size = EVP_PKEY_get_size(publicKeyOfCert);
    if ((flags & ZT_CERT_KEY_DISALLOWED) || size <= 0) throw ZtException(ZT_E_KEY_EXPORT);
    const u32 n = static_cast<u32>(size);

    ZtPtr<ZtCryptoAlg> algorithm = key->getAlgorithm();
    if (!algorithm) throw ZtException(ZT_E_NO_OBJECT);
    auto* keyData =
        static_cast<BaseCryptoKey*>(ztGetInterface<ZtCryptoKey>(key, ZT_CID_BASE_CRYPTO_KEY));
    if (!keyData) throw ZtException(ZT_E_NO_OBJECT);
    const ZtBuffer& bytes = keyData->getKeyData();
    if (bytes.getLength() == 0) throw ZtException(ZT_E_KEY_EXPORT);

    ZtBuffer encrypted;
    if (!ztTransformEncrypt(publicKeyOfCert, bytes.bytes(), bytes.getLength(), encrypted) ||
        encrypted.getLength() != n) {
        throw ZtException(ZT_E_KEY_EXPORT);
    }
    // Built aside and handed over whole: a failure leaves `out` as it was.
    ZtBuffer blob;
    // Fields are written byte by byte, so the layout does not depend on the host's byte order:
    // 0xA400 becomes 00 A4 00 00 at offset 8. Bytes 2 and 3 are not set below and keep what the
    // allocation gave them.
    blob.allocate(kBlobHeaderSize + n, true);
    u8* p = blob.bytes();
    p[0] = kSimpleBlob;
    p[1] = kBlobVersion;
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<u8>(algorithm->id() >> (8 * i));
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<u8>(kRsaKeyExchange >> (8 * i));
    ztReverse(p + kBlobHeaderSize, encrypted.bytes(), n);
    out = std::move(blob);
}

ZtPtr<ZtCryptoKey> X509CertApple::importKey(ZtSession* session, const u8* blob, u32 len,
                                            u32 flags) {
    if ((flags & ZT_CERT_KEY_RESERVED) || !session || !blob || len == 0)
        throw ZtException(ZT_E_BAD_ARGUMENT);
    if (blob[0] != kSimpleBlob) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Malformed arguments throw 104 above; from here a missing or disallowed key, a wrong length
    // and a failed unwrapping all share the import error.
    if (!hasPrivateKey() || (flags & ZT_CERT_KEY_DISALLOWED)) throw ZtException(ZT_E_KEY_IMPORT);
    KeyRef key{privateKey(session)};
    if (!key.key) throw ZtException(ZT_E_KEY_IMPORT);
    const int size = EVP_PKEY_get_size(key.key);
    // The length is checked before any field is read.
    if (size <= 0 || len != static_cast<u32>(size) + kBlobHeaderSize)
        throw ZtException(ZT_E_KEY_IMPORT);
    const u32 n = static_cast<u32>(size);
    const u32 algorithmId = ztGetLE32(blob + 4);

    ZtBuffer block;
    block.allocate(n, false);
    ztReverse(block.bytes(), blob + kBlobHeaderSize, n);
    ZtSimpleSecureBuffer plain;
    if (!ztTransformDecrypt(key.key, block.bytes(), n, plain) || plain.getLength() == 0)
        throw ZtException(ZT_E_KEY_IMPORT);

    auto* provider = static_cast<CryptoProvider*>(
        static_cast<ZtObject*>(session)->getInterface(ZT_CID_CRYPTO_PROVIDER));
    if (!provider) throw ZtException(ZT_E_NO_OBJECT);
    // The length goes in twice, in bytes and in bits: an unwrapped key of 32 bytes is passed as 32
    // and 256.
    return provider->createKey(algorithmId, plain.bytes(), plain.getLength(), plain.getLength() * 8,
                               0);
}

ZtPtr<X509CertApple> X509CertApple::addToKeychain() {
    needPlatformCertificate();
    const KeyStore store = KeyStore::user();
    // removeFromKeychain makes the same choice between identity and bare certificate; the two must
    // agree, or an entry added one way would be looked for the other way.
    if (identity_)
        identity_->addTo(store);
    else
        store.addCertificate(der_.getData(), der_.getLength());
    return ZtPtr<X509CertApple>(this);
}

bool X509CertApple::removeFromKeychain() {
    needPlatformCertificate();
    const KeyStore store = KeyStore::user();
    if (identity_) return identity_->removeFrom(store);
    return store.removeCertificate(der_.getData(), der_.getLength());
}
