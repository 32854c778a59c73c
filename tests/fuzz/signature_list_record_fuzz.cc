// Arbitrary bytes as a signer-list record: a load either succeeds (consuming no more than it was
// given; signers not found among the user's own certificates, here none, drop out) or fails with
// 104 and leaves the list as it was. Nothing may crash, read outside the input or allocate beyond
// what the input can describe.
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "api/zt_session.h"
#include "certificates/signature_list.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_exception.h"

namespace {

ZtSession* g_session = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    static std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvfuzz-keystore-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    setenv("HOME", folder.c_str(), 1);  // no key rings of the machine's user
    unsetenv("ZT_OPENPGP_SECRET_RING");
    static ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    g_session = session.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    static const u8 kNotACertificate[] = {0x30, 0x00};
    ZtPtr<X509CertApple> placeholder = X509CertApple::createFromDER(kNotACertificate, 2);
    SignatureList list;
    list.addSignature(placeholder.get(), 0x8004, nullptr, 0);
    u32 consumed = 0;
    try {
        consumed = list.loadFrom(g_session, data, static_cast<u32>(size));
    } catch (const ZtException& e) {
        if (e.code != ZT_E_BAD_ARGUMENT) std::abort();
        u16 hash = 0;
        if (list.getSignatureCount() != 1 || list.getSignature(0, &hash, nullptr).get() !=
                                                 static_cast<ZtCertificate*>(placeholder.get()))
            std::abort();
        return 0;
    }
    if (consumed == 0 || consumed > size || list.getSignatureCount() != 0) std::abort();
    u8 empty[2] = {0xFF, 0xFF};
    if (list.save(empty, 2, 0) != 2 || empty[0] || empty[1]) std::abort();
    return 0;
}
