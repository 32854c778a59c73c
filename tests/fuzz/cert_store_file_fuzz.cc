// Arbitrary bytes as a store file (PKCS#7, DER or PEM, with an OpenPGP key-ring payload read by
// the test key reader): a load either succeeds, and what it gave saves and loads again, or fails
// with a code and leaves the store exactly as it was. Nothing may crash or read outside the input.
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "api/zt_session.h"
#include "certificates/cert_store_collection.h"
#include "core/zt_exception.h"
#include "support/fake_pgp_key.h"

namespace {

ZtSession* g_session = nullptr;

bool expectedFailure(u32 code) {
    switch (code) {
        case ZT_E_OUT_OF_MEMORY:
        case ZT_E_BAD_ARGUMENT:
        case ZT_E_NO_STREAM:     // the key reader refused the payload
        case ZT_E_WRONG_STREAM:  // the key reader found it cut short
            return true;
        default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    static std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvfuzz-keystore-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    static ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    g_session = session.get();
    static cvtest::ScopedFakeKeyRingReader reader(g_session);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    ZtPtr<CertStoreCollection> store = CertStoreCollection::create(g_session, 2);
    ZtPtr<cvtest::ConfigurableCertificate> held = cvtest::ConfigurableCertificate::make("held");
    store->add(held.get(), 6, nullptr);
    try {
        store->load(data, static_cast<u32>(size), 0);
    } catch (const ZtException& e) {
        if (!expectedFailure(e.code)) std::abort();
        // Nothing lost: the kind and the one certificate are still there.
        if (store->getType() != 2 || store->count() != 1) std::abort();
        ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
        if (it->next().get() != held.get() || it->next()) std::abort();
        return 0;
    }
    if (store->getType() != 0) std::abort();
    u64 seen = 0;
    ZtPtr<ZtCertificateIterator> it = store->getIterator(0x40);
    while (ZtPtr<ZtCertificate> cert = it->next()) {
        ZtString cn;
        cert->getText(cn, ZT_CERT_SUBJECT_CN);
        ++seen;
    }
    if (seen != store->count()) std::abort();
    store->findBySubject(L"fuzz", 0);

    // What was loaded saves, and the saved file loads again with no more than it had.
    const u32 length = store->sizeMax(0);
    std::string saved(length, '\0');
    if (store->save(saved.data(), length, 0) != length) std::abort();
    ZtPtr<CertStoreCollection> again = CertStoreCollection::create(g_session, 32);
    again->load(saved.data(), length, 0);
    if (again->count() > store->count()) std::abort();
    return 0;
}
