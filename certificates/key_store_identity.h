// KeyStoreIdentity: a certificate with its private key, standing in for a keychain identity. It
// comes either from PKCS#12 bytes and their passphrase (the certificate factories; the key is then
// held unlocked in memory) or from the key store's identities/ folder (locked: the passphrase is
// asked through the key-password listener when the key is first wanted).
//
// An imported identity also holds its certificate and key re-encoded as PKCS#12 under the same
// passphrase with AES-256-CBC and PBKDF2 (HMAC-SHA-256), a SHA-256 MAC and high iteration counts:
// that is the file the key store keeps, whatever the protection of the file it came from (old
// files use RC2 and 3DES). The passphrase itself is never kept.
//
// Used by the X.509 certificate (signing, key unwrapping, adding to and removing from the store)
// and by the certificate factories and the key-store certificate store.
#pragma once

#include <openssl/evp.h>

#include <mutex>
#include <string>
#include <vector>

#include "api/zt_listeners.h"
#include "api/zt_password_listener.h"
#include "core/zt_buffer.h"
#include "core/zt_obj_base.h"
#include "platform/key_store.h"

class KeyStoreIdentity : public ZtSmartObject<ZtObject> {
public:
    // Attempts at a stored identity's passphrase before the key counts as unavailable.
    static constexpr u32 kMaxAttempts = 3;
    // PBKDF2 iterations of the stored files (and of their MAC).
    static constexpr int kIterations = 100000;

    // Whether `data` parses as a PKCS#12 structure (no passphrase needed).
    static bool isPKCS12(const u8* data, u32 size);
    // Opens PKCS#12 bytes with `passphrase` (its bytes; UTF-8 text, trailing zeros ignored). Null
    // when the passphrase is wrong. Data that is not PKCS#12, or holds no private key with its
    // certificate: 104. The other certificates of the file, DER, go to `chain` when given.
    static ZtPtr<KeyStoreIdentity> importPKCS12(const u8* data, u32 size, const u8* passphrase,
                                                u32 passphraseLength,
                                                std::vector<ZtBuffer>* chain = nullptr);
    // The identity `name` (a thumbprint) of a key store, locked; null when its files are missing,
    // too large or do not belong together.
    static ZtPtr<KeyStoreIdentity> openStored(const KeyStore& store, const std::string& name);

    // Made by the two factories above.
    KeyStoreIdentity() = default;
    ~KeyStoreIdentity() override;

    // The certificate, DER.
    const ZtBuffer& getCertificate() const noexcept { return certificate_; }
    // True for an identity read from a key store (its key is unlocked on each copyPrivateKey).
    bool isStored() const noexcept { return !storePath_.empty(); }

    // The private key, with a reference for the caller (EVP_PKEY_free it). An imported identity
    // hands out its key. A stored one reads its file and asks `listener` for the passphrase (an
    // empty passphrase is tried first without asking): request ZT_PASSWORD_PRIVATE_KEY, method 1,
    // an item named `displayName`, up to kMaxAttempts attempts. Null when the listener is missing
    // or answers anything but 0, when every attempt failed, or when the file's key does not
    // belong to the certificate.
    EVP_PKEY* copyPrivateKey(ZtPasswordListener* listener, const wchar_t* displayName);

    // Writes the identity into `store` (identities/ and certs/). A stored identity copies its own
    // file. Failures throw.
    void addTo(const KeyStore& store);
    // Removes both files from `store`; true when either existed.
    bool removeFrom(const KeyStore& store) const;

private:
    ZtBuffer certificate_;
    // Imported: the unlocked key and the AES re-encoding. Stored: the file's path.
    EVP_PKEY* key_ = nullptr;
    ZtBuffer pkcs12_;
    std::string storePath_;
    std::mutex mutex_;  // the reading of a stored file
};
