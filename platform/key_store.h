// KeyStore: the user's store of certificates, identities and trust anchors, a folder of files in
// place of a system keychain:
//   $XDG_DATA_HOME/cindervox/keystore/   (~/.local/share/cindervox/keystore/ without it)
//     certs/<sha1>.der        certificates, DER
//     identities/<sha1>.p12   certificate and private key, PKCS#12 protected with AES-256 and
//                             PBKDF2 (the certificate's DER is also in certs/)
//     anchors/<sha1>.der      trust anchors beside the system's CA bundle (DER or PEM files)
// <sha1> is the lower-case hex SHA-1 of the certificate's DER encoding. Folders are 0700, files
// 0600, and every file is written through a temporary file and a rename. Every change is checked:
// a failure throws, nothing is ignored.
//
// The certificate classes add and remove their certificates and identities here; the trust
// evaluation reads the anchors; the key-store certificate store lists the folders.
#pragma once

#include <string>
#include <vector>

#include "core/zt_buffer.h"
#include "core/zt_types.h"

class KeyStore {
public:
    enum FOLDER : u32 {
        CERTIFICATES = 0,  // certs/, ".der"
        IDENTITIES = 1,    // identities/, ".p12"
        ANCHORS = 2,       // anchors/, ".der"
    };

    // The largest file the store reads.
    static constexpr u32 kMaxFileSize = 1u << 20;

    // The user's store, its location read from the environment now.
    static KeyStore user();
    // The store under `root` (the keystore folder itself).
    explicit KeyStore(std::string root);

    const std::string& root() const noexcept { return root_; }
    // root/certs and so on.
    std::string folder(FOLDER which) const;
    // The path of the entry `name` (a thumbprint in hex) in a folder, extension included.
    std::string path(FOLDER which, const std::string& name) const;

    // The lower-case hex SHA-1 of `size` bytes (the entry name of a certificate).
    static std::string thumbprintName(const void* der, u32 size);

    // Stores `size` bytes as the entry, making the folders as needed.
    void put(FOLDER which, const std::string& name, const void* data, u32 size) const;
    // Reads an entry; false when it does not exist.
    bool get(FOLDER which, const std::string& name, ZtBuffer& out) const;
    bool contains(FOLDER which, const std::string& name) const;
    // Removes an entry; false when it did not exist.
    bool remove(FOLDER which, const std::string& name) const;
    // The entry names of a folder (files with its extension), sorted; none when the folder is
    // missing.
    std::vector<std::string> list(FOLDER which) const;

    // certs/: adds a certificate (a DER encoding) under its thumbprint and returns the name.
    std::string addCertificate(const void* der, u32 size) const;
    bool removeCertificate(const void* der, u32 size) const;
    // identities/ and certs/: the PKCS#12 file of an identity whose certificate is `der`.
    std::string addIdentity(const void* der, u32 derSize, const void* pkcs12, u32 pkcs12Size) const;
    // Removes both files; true when either existed.
    bool removeIdentity(const void* der, u32 size) const;
    // anchors/.
    std::string addAnchor(const void* der, u32 size) const;
    bool removeAnchor(const void* der, u32 size) const;

private:
    std::string root_;
};
