/*
 * Turns PKCS#12 bytes or a key store entry into an identity and hands out its private key.
 * Importing and unlocking share the same path: decode reads the structure, toText prepares the
 * passphrase and parse opens it. An import then re-encodes key and certificate and keeps the key,
 * while a stored identity keeps only its certificate and path and decodes the file again on each
 * copyPrivateKey. OpenSSL objects sit in owning pointers, so the many early returns and throws
 * free them.
 */
#include "certificates/key_store_identity.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "core/zt_exception.h"
#include "core/zt_stat.h"
#include "crypto/crypto_provider.h"
#include "platform/private_file.h"

namespace {

struct Pkcs12Free {
    void operator()(PKCS12* p) const noexcept { PKCS12_free(p); }
};
struct IdentityX509Free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
// Frees the certificates together with the stack, because PKCS12_parse hands over both.
struct StackFree {
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_pop_free(s, X509_free); }
};
using Pkcs12Ptr = std::unique_ptr<PKCS12, Pkcs12Free>;
using IdentityX509Ptr = std::unique_ptr<X509, IdentityX509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// Read through a memory BIO, as OpenSSL's own PKCS#12 tools read files (indefinite-length BER
// included); the reads never go past `size` bytes.
Pkcs12Ptr decode(const u8* data, u32 size) {
    // The size is passed on as an int, and BIO_new_mem_buf takes a negative length to mean a
    // NUL-terminated string, so anything above 0x7FFFFFFF is refused first.
    if (!data || size == 0 || size > 0x7FFFFFFF) return nullptr;
    BIO* bio = BIO_new_mem_buf(data, static_cast<int>(size));
    if (!bio) return nullptr;
    Pkcs12Ptr p12(d2i_PKCS12_bio(bio, nullptr));
    BIO_free(bio);
    // Failed parsing leaves entries in the thread's OpenSSL error queue; they are dropped here so
    // that parse does not later peek at a stale one.
    ERR_clear_error();
    return p12;
}

// The passphrase as the NUL-terminated text OpenSSL takes, in a secure buffer.
void toText(const u8* passphrase, u32 length, ZtSimpleSecureBuffer& text) {
    while (length > 0 && passphrase[length - 1] == 0) --length;
    // The extra byte is the terminator: five bytes "abc" plus two zeros shrink to length 3 and
    // take 4 bytes, and an empty passphrase takes 1.
    text.allocate(length + 1, true);
    if (length) std::memcpy(text.getData(), passphrase, length);
}

// Given a null pointer, i2d_X509 allocates the encoding itself, so it is copied into `out` and
// released with OPENSSL_free. On failure `out` is left as it was.
bool derOfX509(X509* x, ZtBuffer& out) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(x, &der);
    if (length <= 0) return false;
    out.assign(der, static_cast<u32>(length));
    OPENSSL_free(der);
    return true;
}

// The callers depend on the difference: a wrong passphrase can be asked for again, a malformed
// file cannot be helped by another answer.
enum class Parsed { OK, WRONG_PASSPHRASE, MALFORMED };

// Opens a PKCS#12 structure with a passphrase (null: none).
Parsed parse(PKCS12* p12, const char* pass, KeyPtr& key, IdentityX509Ptr& cert,
             STACK_OF(X509) * *chain) {
    EVP_PKEY* k = nullptr;
    X509* c = nullptr;
    const int passLength = pass ? static_cast<int>(std::strlen(pass)) : 0;
    // The MAC is checked ahead of PKCS12_parse so that both forms of an empty passphrase can be
    // tried. A structure without a MAC goes straight to PKCS12_parse.
    if (PKCS12_mac_present(p12) && !PKCS12_verify_mac(p12, pass, passLength)) {
        // An empty passphrase may have been stored as "no passphrase", and the other way round.
        if (passLength != 0 || !PKCS12_verify_mac(p12, nullptr, 0)) {
            ERR_clear_error();
            return Parsed::WRONG_PASSPHRASE;
        }
        // PKCS#12 derives different keys from an empty string and from no passphrase, so the
        // decryption below must use the form that matched the MAC.
        pass = nullptr;
    }
    const int ok = PKCS12_parse(p12, pass, &k, &c, chain);
    // Peeked before the queue is cleared, since the reason code decides between the two failure
    // results.
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    // Ownership is taken before `ok` is looked at, which also replaces whatever an earlier attempt
    // left in the caller's pointers.
    key.reset(k);
    cert.reset(c);
    if (!ok) {
        return ERR_GET_REASON(error) == PKCS12_R_MAC_VERIFY_FAILURE ? Parsed::WRONG_PASSPHRASE
                                                                    : Parsed::MALFORMED;
    }
    return Parsed::OK;
}

// The key and certificate as PKCS#12 with AES-256-CBC, PBKDF2 and a SHA-256 MAC.
bool encodeStoreFile(EVP_PKEY* key, X509* cert, const char* pass, ZtBuffer& out) {
    const int iterations = KeyStoreIdentity::kIterations;
    // The MAC iteration count of -1 makes PKCS12_create leave the MAC out, so that PKCS12_set_mac
    // can add one with SHA-256. Its own -1 lets OpenSSL measure the passphrase.
    Pkcs12Ptr p12(PKCS12_create(pass, nullptr, key, cert, nullptr, NID_aes_256_cbc, NID_aes_256_cbc,
                                iterations, -1, 0));
    bool ok = p12 && PKCS12_set_mac(p12.get(), pass, -1, nullptr, 0, iterations, EVP_sha256()) == 1;
    unsigned char* der = nullptr;
    const int length = ok ? i2d_PKCS12(p12.get(), &der) : 0;
    ok = length > 0;
    if (ok) out.assign(der, static_cast<u32>(length));
    OPENSSL_free(der);
    ERR_clear_error();
    return ok;
}

}  // namespace

bool KeyStoreIdentity::isPKCS12(const u8* data, u32 size) {
    InitOpenSSL::Init();
    return static_cast<bool>(decode(data, size));
}

ZtPtr<KeyStoreIdentity> KeyStoreIdentity::importPKCS12(const u8* data, u32 size,
                                                       const u8* passphrase, u32 passphraseLength,
                                                       std::vector<ZtBuffer>* chain) {
    InitOpenSSL::Init();  // old files need the legacy algorithms
    Pkcs12Ptr p12 = decode(data, size);
    if (!p12) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtSimpleSecureBuffer pass;
    toText(passphrase ? passphrase : reinterpret_cast<const u8*>(""),
           passphrase ? passphraseLength : 0, pass);
    const char* text = static_cast<const char*>(pass.getData());

    KeyPtr key;
    IdentityX509Ptr cert;
    STACK_OF(X509)* others = nullptr;
    const Parsed parsed = parse(p12.get(), text, key, cert, &others);
    // Wrapped right after parse, so that each exit below frees the extra certificates.
    std::unique_ptr<STACK_OF(X509), StackFree> otherCerts(others);
    if (parsed == Parsed::WRONG_PASSPHRASE) return nullptr;
    // A file that opens but lacks the key or its matching certificate is refused like a malformed
    // one.
    if (parsed != Parsed::OK || !key || !cert) throw ZtException(ZT_E_BAD_ARGUMENT);

    ZtPtr<KeyStoreIdentity> identity(ztNew<KeyStoreIdentity>());
    if (!derOfX509(cert.get(), identity->certificate_)) throw ZtException(ZT_E_BAD_ARGUMENT);
    // An empty passphrase is passed as "", not null, and copyPrivateKey tries exactly that form
    // before asking the listener.
    if (!encodeStoreFile(key.get(), cert.get(), text, identity->pkcs12_))
        throw ZtException(ZT_E_CRYPTO);
    // From here the identity's destructor frees the key.
    identity->key_ = key.release();
    if (chain && otherCerts) {
        for (int i = 0; i < sk_X509_num(otherCerts.get()); ++i) {
            ZtBuffer der;
            // The stack keeps ownership of the element; one that cannot be encoded is left out of
            // `chain` without failing the import.
            if (derOfX509(sk_X509_value(otherCerts.get(), i), der))
                chain->push_back(std::move(der));
        }
    }
    return identity;
}

ZtPtr<KeyStoreIdentity> KeyStoreIdentity::openStored(const KeyStore& store,
                                                     const std::string& name) {
    ZtPtr<KeyStoreIdentity> identity(ztNew<KeyStoreIdentity>());
    try {
        // The name must equal the thumbprint of the certificate read, so a certificate filed under
        // another name gives null. The identity file is only checked for presence; its contents
        // are read when the key or a copy of the file is wanted.
        if (!store.contains(KeyStore::IDENTITIES, name) ||
            !store.get(KeyStore::CERTIFICATES, name, identity->certificate_) ||
            identity->certificate_.isEmpty() ||
            KeyStore::thumbprintName(identity->certificate_.getData(),
                                     identity->certificate_.getLength()) != name) {
            return nullptr;
        }
    } catch (const ZtException&) {
        return nullptr;
    }
    identity->storePath_ = store.path(KeyStore::IDENTITIES, name);
    return identity;
}

KeyStoreIdentity::~KeyStoreIdentity() {
    if (key_) EVP_PKEY_free(key_);
}

EVP_PKEY* KeyStoreIdentity::copyPrivateKey(ZtPasswordListener* listener,
                                           const wchar_t* displayName) {
    if (key_) {
        // The caller gets a reference of its own, so freeing it leaves key_ valid for later calls.
        EVP_PKEY_up_ref(key_);
        return key_;
    }
    InitOpenSSL::Init();
    ZtBuffer file;
    {
        // Held for the read alone and released before any prompt, so a listener waiting for an
        // answer does not block another thread's read.
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            if (!ztReadPrivateFile(storePath_, file, KeyStore::kMaxFileSize)) return nullptr;
        } catch (const ZtException&) {
            return nullptr;
        }
    }
    Pkcs12Ptr p12 = decode(file.bytes(), file.getLength());
    if (!p12) return nullptr;
    // d2i_X509 advances the pointer it is given, hence the separate variable.
    const unsigned char* p = certificate_.bytes();
    IdentityX509Ptr expected(d2i_X509(nullptr, &p, static_cast<long>(certificate_.getLength())));
    if (!expected) return nullptr;

    // The key is taken only together with the certificate it belongs to.
    auto accept = [&](KeyPtr& key, IdentityX509Ptr& cert) -> EVP_PKEY* {
        // Comparing with certificate_ ties the file's contents to this identity, and
        // X509_check_private_key ties the key to that certificate. release() then passes the
        // reference to the caller.
        if (!key || !cert || X509_cmp(cert.get(), expected.get()) != 0 ||
            X509_check_private_key(expected.get(), key.get()) != 1) {
            ERR_clear_error();
            return nullptr;
        }
        return key.release();
    };

    KeyPtr key;
    IdentityX509Ptr cert;
    // A file without a MAC fails both checks and goes on to the listener.
    if (PKCS12_verify_mac(p12.get(), "", 0) || PKCS12_verify_mac(p12.get(), nullptr, 0)) {
        ERR_clear_error();
        // Once the empty passphrase opens the file the result is final: a key that does not fit
        // gives null without a prompt.
        if (parse(p12.get(), "", key, cert, nullptr) == Parsed::OK) return accept(key, cert);
    }
    ERR_clear_error();
    if (!listener) return nullptr;
    ZtStat item;
    item.setName(displayName ? displayName : L"");
    // The listener sees attempt numbers 0, 1 and 2. Only a wrong passphrase leads to another
    // round; a malformed file or a key that does not fit ends the loop.
    for (u32 attempt = 0; attempt < kMaxAttempts; ++attempt) {
        ZtSimpleSecureBuffer answer;
        if (listener->onNeedPassword(nullptr, item, ZT_PASSWORD_PRIVATE_KEY, 1, attempt, answer,
                                     nullptr) != 0) {
            return nullptr;
        }
        ZtSimpleSecureBuffer pass;
        toText(answer.bytes() ? answer.bytes() : reinterpret_cast<const u8*>(""),
               answer.getLength(), pass);
        const Parsed parsed =
            parse(p12.get(), static_cast<const char*>(pass.getData()), key, cert, nullptr);
        if (parsed == Parsed::OK) return accept(key, cert);
        if (parsed == Parsed::MALFORMED) return nullptr;
    }
    return nullptr;
}

void KeyStoreIdentity::addTo(const KeyStore& store) {
    ZtBuffer file;
    // A stored identity passes on the bytes of its file and an imported one its re-encoding, so
    // neither needs the passphrase here.
    if (isStored()) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ztReadPrivateFile(storePath_, file, KeyStore::kMaxFileSize) || file.isEmpty())
            throw ZtException(ZT_E_FILE_NOT_FOUND);
    } else {
        file = pkcs12_;
    }
    store.addIdentity(certificate_.getData(), certificate_.getLength(), file.getData(),
                      file.getLength());
}

bool KeyStoreIdentity::removeFrom(const KeyStore& store) const {
    return store.removeIdentity(certificate_.getData(), certificate_.getLength());
}
