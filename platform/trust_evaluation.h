// TrustEvaluation: builds and checks the chain of a certificate at a given time, standing in for a
// system trust evaluation with a basic X.509 policy: OpenSSL's X509_verify_cert with the system's
// CA certificates (the hashed folder of the ca-certificates package, or SSL_CERT_DIR and
// SSL_CERT_FILE) and the key store's anchors/ as trusted roots, and the caller's certificates as
// untrusted helpers for the intermediate steps. No purpose, policy or revocation is checked.
//
// Used by the X.509 certificate's trust check and issuer look-up.
#pragma once

#include <openssl/x509.h>

#include <vector>

#include "core/zt_types.h"
#include "platform/key_store.h"

class TrustEvaluation {
public:
    // The outcome, in the numbering of a platform trust result.
    enum RESULT : u32 {
        INVALID = 0,
        PROCEED = 1,              // the chain ends at a trusted root and every check passed
        DENY = 3,                 // the chain failed a check or does not reach a trusted root
        RECOVERABLE_FAILURE = 5,  // a certificate of the chain is not valid at that time
        OTHER_ERROR = 7,          // the evaluation itself failed
    };

    // Anchors from `store` (the user's store when none is given).
    TrustEvaluation();
    explicit TrustEvaluation(KeyStore store);
    ~TrustEvaluation();
    TrustEvaluation(const TrustEvaluation&) = delete;
    TrustEvaluation& operator=(const TrustEvaluation&) = delete;

    // Evaluates `leaf` at `when` (seconds since 1970). With `collectOnly` every failed check is
    // passed over, so that the chain is completed as far as the certificates at hand allow (issuer
    // look-up); the result is then not meaningful. Unreadable anchor files are skipped.
    RESULT evaluate(X509* leaf, const std::vector<X509*>& untrusted, i64 when,
                    bool collectOnly = false);

    // The chain of the last evaluation, the certificate itself at 0 (borrowed pointers, valid until
    // the next evaluation or the destructor).
    int getCertificateCount() const;
    X509* getCertificateAtIndex(int index) const;
    // The X509_V_ERR code of the last evaluation (0 on success).
    int getError() const noexcept { return error_; }

private:
    void clear() noexcept;

    KeyStore store_;
    STACK_OF(X509) * chain_ = nullptr;
    int error_ = 0;
};
