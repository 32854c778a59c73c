// Arbitrary bytes as a DER certificate through every getter of the X.509 certificate: blobs of
// every kind in both byte orders, texts, dates, flags, names, the id, the trust check at a fixed
// date, the issuer look-up, verification and key wrapping. Nothing may crash or read outside the
// input; failures are exceptions with codes. The key store is an empty temporary folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "api/zt_session.h"
#include "certificates/certificate_id.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_exception.h"
#include "crypto/crypto_provider.h"

namespace {

ZtSession* g_session = nullptr;

const u32 kKinds[] = {0x10000, 0x20000, 0x30000, 0x40000,  0x50000,  0x60000,
                      0x70000, 0x80000, 0x90000, 0xA0000,  0xB0000,  0xC0000,
                      0xD0000, 0xE0000, 0xF0000, 0x100000, 0x200000, 0x300000};
const u32 kTextKinds[] = {0,       0x10001, 0x10011,  0x10000, 0x10080, 0x20000, 0x20001,
                          0xC0000, 0xC0001, 0x100000, 0x60004, 0x30048, 0x90020, 0x300000};
const u32 kNameFlags[] = {0x1, 0x2, 0x6, 0x4, 0x1001, 0x1002, 0x1006};

void exercise(X509CertApple* cert) {
    for (u32 kind : kKinds) {
        for (u32 option : {0u, 0x40u}) {
            ZtBuffer blob;
            cert->getBlob(blob, kind | option);
            u32 size = 0;
            if (cert->getBlob(nullptr, &size, kind | option) && size) {
                std::string buffer(size, '\0');
                cert->getBlob(reinterpret_cast<u8*>(buffer.data()), &size, kind | option);
            }
        }
    }
    for (u32 kind : kTextKinds) {
        ZtString text;
        cert->getText(text, kind);
    }
    ZtDate date;
    cert->getDate(date, 0x40000);
    cert->getDate(date, 0x50000);
    cert->getFlags();
    cert->isEncryptionKey();
    cert->isSigningKey();
    cert->mightBeSelfSigned();
    for (u32 flags : kNameFlags) cert->hasName(L"alice@example.com", flags);
    CertificateID id;
    cert->getCertificateID(id);
    cert->getHashMapId();
    cert->isEqual(cert);
    ZtDate when(2021, 6, 1, 0, 0, 0);
    u32 detail = 0;
    cert->checkEx(0, &when, &detail);
    cert->getIssuer();
    ZtPtr<ZtHash> hash = cert->createHash(0x800C);
    hash->calculate("x", 1);
    const u8 junk[64] = {1, 2, 3};
    cert->verifyHash(g_session, hash.get(), junk, sizeof(junk), 0);
    ZtBuffer signature;
    cert->signHash(g_session, hash.get(), signature, 0);
    auto* provider = static_cast<CryptoProvider*>(g_session->getInterface(ZT_CID_CRYPTO_PROVIDER));
    const u8 keyBytes[32] = {7};
    ZtPtr<ZtCryptoKey> key = provider->createKey(0x6610, keyBytes, 32, 256, 0);
    ZtBuffer wrapped;
    try {
        cert->exportKey(g_session, key.get(), wrapped, 0);
    } catch (const ZtException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Under TMPDIR, which scripts/fuzz points at a folder it removes afterwards (libFuzzer ends
    // without exit handlers).
    const char* tmp = std::getenv("TMPDIR");
    static std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvfuzz-keystore-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    static ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    g_session = session.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    ZtPtr<X509CertApple> cert = X509CertApple::createFromDER(data, static_cast<u32>(size));
    try {
        exercise(cert.get());
    } catch (const ZtException& e) {
        // Only an object without a certificate answers 103 from its getters.
        if (e.code != ZT_E_NOT_AVAILABLE) std::abort();
    }
    return 0;
}
