// Stored bytes as a time-stamp token: decode, every getter, and verification against the token's
// own imprint at its own time. Failures are error codes (1121 for a PKCS#7 structure that is no
// time-stamp token with one signer); a failed decode changes nothing held.
#include <cstdlib>

#include "api/zt_session.h"
#include "certificates/zip_timestamp.h"

namespace {
ZtSession* g_session = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    g_session = session.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    ZtPtr<ZipTimestamp> stamp(ztNew<ZipTimestamp>(g_session));
    try {
        stamp->decode(data, static_cast<u32>(size));
    } catch (const ZtException& e) {
        if (e.code != ZT_E_ZIP_TIMESTAMP) std::abort();
        if (!stamp->getToken().isEmpty() || stamp->getSigner()) std::abort();
        return 0;
    }
    stamp->getVersion();
    stamp->getPolicy();
    stamp->getSerialNumber();
    stamp->getNonce();
    for (u32 i = 0; i <= stamp->getTSANameCount(); ++i) {
        ZtString name;
        stamp->getTSAName(i, name);
    }
    if (!stamp->getSigner()) {
        if (!stamp->getToken().isEmpty()) std::abort();  // a kept token always has its signer
        return 0;
    }
    stamp->verify(stamp->getHashAlgID(), stamp->getImprint(), stamp->getTime());
    stamp->verify(stamp->getHashAlgID(), stamp->getImprint(), ZtDate(2020, 6, 1, 0, 0, 0));
    return 0;
}
