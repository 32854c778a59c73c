// TrustBundle: the trusted roots of the trust evaluation (the system's CA bundle, SSL_CERT_FILE
// or OpenSSL's default file, and the key store's anchors/) written as one PEM file, for TLS
// libraries that take their roots only from files of one format. Debian's libldap speaks TLS
// through GnuTLS, whose CA folder option reads PEM files alone, while anchors/ holds DER files:
// the directory client hands it this file instead, and GnuTLS reads the file once, when the
// connection's TLS context is made.
//
// The file lives in a folder of its own under the temporary folder (0700, the file 0600) and is
// removed with the folder when the object goes.
#pragma once

#include <string>

#include "platform/key_store.h"

class TrustBundle {
public:
    // Writes the bundle with the anchors of `store`. Unreadable anchors are left out; a bundle
    // that cannot be written throws ZtFileException.
    explicit TrustBundle(const KeyStore& store);
    ~TrustBundle();
    TrustBundle(const TrustBundle&) = delete;
    TrustBundle& operator=(const TrustBundle&) = delete;

    const std::string& path() const noexcept { return path_; }

private:
    std::string folder_;
    std::string path_;
};
