// What the recipient fuzz targets share: a certificate with its RSA private key, made once at
// start-up (self-signed, RSA 1024 to keep start-up quick) and handed over through PKCS#12 as the
// key store hands identities, so the key import and export paths are the real ones.
#pragma once

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"

namespace cvfuzz {

inline ZtPtr<X509CertApple> makeIdentity() {
    constexpr const char* kPass = "fuzz";
    EVP_PKEY* key = EVP_RSA_gen(1024);
    X509* x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_sign(x, key, EVP_sha256());
    PKCS12* p12 = PKCS12_create(kPass, "fuzz", key, x, nullptr, 0, 0, 0, 0, 0);
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12, &der);
    ZtPtr<KeyStoreIdentity> identity =
        KeyStoreIdentity::importPKCS12(der, u32(n), reinterpret_cast<const u8*>(kPass), 4);
    OPENSSL_free(der);
    PKCS12_free(p12);
    X509_free(x);
    EVP_PKEY_free(key);
    if (!identity) std::abort();
    return X509CertApple::create(identity.get());
}

}  // namespace cvfuzz
