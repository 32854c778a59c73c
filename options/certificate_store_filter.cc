/*
 * Copies the certificates of one store that pass the requested tests into a new memory store. The
 * full ztFilterCertificateStore does the work and reaches stores and strict checks through the
 * services object, so a caller can supply its own; the shorter overload passes the real factories.
 * The source's iterator makes the first choice by the flags, and the loop then drops what fails
 * the key-role, strict and personal tests.
 */
#include "options/certificate_store_filter.h"

#include "api/zt_certificate_factories.h"
#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "options/option_helpers.h"

namespace {

// Bit 0 of the key-role blob: an encryption key.
bool isEncryptionKey(ZtCertificate* certificate) {
    ZtBuffer role;
    // The length test must precede the read of four bytes. A certificate without the blob, or with
    // a shorter one, counts as no encryption key.
    return certificate->getBlob(role, ZT_CERT_KEY_ROLE) && role.getLength() >= 4 &&
           (ztGetLE32(role.bytes()) & 0x1);
}

// The services over the certificate factories.
class FactoryServices : public CertificateStoreServices {
public:
    ZtPtr<ZtCertificateStore> createStore(ZtSession* session, u32 kind) override {
        return ztCreateCertificateStore(session, kind, nullptr);
    }
    ZtPtr<ZtCertificateStore> createMemStore(ZtSession* session, ZtCertificateStore* from,
                                             u32 kind) override {
        return ztCreateCertificateMemStore(session, from, kind);
    }
    u32 strictCheck(ZtSession* session, ZtCertificate* certificate, u32 status, u32 usage,
                    u32 strictFlags) override {
        return ztCertificateStrictCheck(session, certificate, status, usage, strictFlags);
    }
};

}  // namespace

ZtPtr<ZtCertificateStore> ztFilterCertificateStore(CertificateStoreServices& services,
                                                   ZtSession* session, u32 storeKind, u32 flags,
                                                   bool keepRevocationBits, u32 strictFlags,
                                                   const wchar_t* issuer, const wchar_t* unit) {
    ZtPtr<ZtCertificateStore> source = services.createStore(session, storeKind);
    if (!source) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtCertificateStore> result = services.createMemStore(session, source.get(), storeKind);
    if (!result) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtCertificateIterator> certificates = source->getIterator(flags);
    if (!certificates) throw ZtException(ZT_E_NO_OBJECT);

    const u32 encryptPersonal = ZT_FILTER_CERT_PERSONAL | ZT_FILTER_CERT_ENCRYPT;
    // Signing takes precedence: with both the sign and encrypt flags set, the usage is 0x80. With
    // neither it is 0.
    const u32 usage = (flags & ZT_FILTER_CERT_SIGN)      ? 0x80u
                      : (flags & ZT_FILTER_CERT_ENCRYPT) ? 0x20u
                                                         : 0u;
    certificates->reset();
    for (ZtPtr<ZtCertificate> certificate = certificates->next(); certificate;
         certificate = certificates->next()) {
        u32 status = certificate->check(0, nullptr);
        // The cleared bits reach only strictCheck, which takes this status as input; with
        // strictFlags 0 the status decides nothing.
        if (!keepRevocationBits) status &= ~ZT_FILTER_CERT_REVOCATION_BITS;
        // The role test needs both the personal and the encrypt flag; with just one of them, keys
        // of either role go on.
        if ((flags & encryptPersonal) == encryptPersonal && !isEncryptionKey(certificate.get()))
            continue;
        // With strictFlags 0 the issuer and unit play no part either, since the personal match
        // sits inside this block.
        if (strictFlags != 0) {
            if (services.strictCheck(session, certificate.get(), status, usage, strictFlags) != 0)
                continue;
            if ((flags & ZT_FILTER_CERT_PERSONAL) &&
                !ztMatchPersonalCertificate(certificate.get(), issuer, unit))
                continue;
        }
        result->add(certificate.get(), 4, nullptr);
    }
    return result;
}

ZtPtr<ZtCertificateStore> ztFilterCertificateStore(ZtSession* session, u32 storeKind, u32 flags,
                                                   bool keepRevocationBits, u32 strictFlags,
                                                   const wchar_t* issuer, const wchar_t* unit) {
    // Lives on the stack for this one call, which takes it by reference.
    FactoryServices services;
    return ztFilterCertificateStore(services, session, storeKind, flags, keepRevocationBits,
                                    strictFlags, issuer, unit);
}
