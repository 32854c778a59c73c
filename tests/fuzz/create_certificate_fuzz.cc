// Arbitrary bytes through the certificate factory: PKCS#12 (the key-password listener answers a
// fixed passphrase, or cancels, by the first byte), a saved store, PEM and DER certificates, and,
// with the first byte's bit 0x1, the directory form that never tries PKCS#12. The answer is a
// store (empty for data that is none of them) or, for PKCS#12 not opened, no store; failures are
// exceptions with codes. Nothing may crash, hang on a prompt or read outside the input.
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "api/zt_password_listener.h"
#include "api/zt_session.h"
#include "certificates/certificate_factories.h"
#include "core/zt_exception.h"
#include "core/zt_stat.h"

namespace {

ZtSession* g_session = nullptr;

class FixedListener : public ZtSmartObject<ZtPasswordListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? this : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32, ZtBuffer& passphrase,
                       ZtPtr<ZtCertificateStore>*) override {
        ++asked;
        if (cancel) return 4;
        passphrase.assign("fuzz", 4);
        return 0;
    }
    bool cancel = false;
    int asked = 0;
};

FixedListener* g_listener = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    static std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvfuzz-keystore-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    static ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    static ZtPtr<FixedListener> listener(ztNew<FixedListener>());
    session->setKeyPasswordListener(listener.get());
    g_session = session.get();
    g_listener = listener.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    const u8 control = data[0];
    const u32 options = (control & 0x1) ? u32(ZT_CREATE_CERT_NO_PKCS12) : 0u;
    g_listener->cancel = (control & 0x2) != 0;
    g_listener->asked = 0;
    ZtPtr<ZtCertificateStore> store;
    try {
        store = CreateCertificate(g_session, data + 1, static_cast<u32>(size - 1), nullptr, 0,
                                  L"fuzz.p12", options);
    } catch (const ZtException& e) {
        if (e.code != ZT_E_OUT_OF_MEMORY && e.code != ZT_E_NO_OBJECT) std::abort();
        return 0;
    }
    // The directory form never asks.
    if ((options & ZT_CREATE_CERT_NO_PKCS12) && g_listener->asked) std::abort();
    if (!store) return 0;
    ZtPtr<ZtCertificateIterator> it = store->getIterator(0x40);
    while (ZtPtr<ZtCertificate> cert = it->next()) {
        ZtString text;
        cert->getText(text, ZT_CERT_SUBJECT_CN);
        cert->getText(text, ZT_CERT_ISSUER);
        ZtBuffer blob;
        cert->getBlob(blob, ZT_CERT_SERIAL);
        cert->getFlags();
        cert->hasPrivateKey();
    }
    try {
        const u32 length = store->sizeMax(0);
        std::string saved(length, '\0');
        store->save(saved.data(), length, 0);
    } catch (const ZtException& e) {
        if (e.code != ZT_E_OUT_OF_MEMORY) std::abort();
    }
    return 0;
}
