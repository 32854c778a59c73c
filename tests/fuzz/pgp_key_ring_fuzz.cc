// libFuzzer target: OpenPGP key rings as the certificate stores load them (binary or armoured),
// each certificate then asked what a store asks. Checks: nothing crashes or reads outside the
// packets; failures are exceptions.
#include <cstddef>
#include <cstdint>

#include "openpgp/pgp_cert.h"
#include "openpgp/pgp_key_ring_load.h"

namespace {

ZtSession* session() {
    static ZtPtr<ZtSession> s = ztCreateSession(nullptr, nullptr);
    return s.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0x40000) return 0;
    std::vector<ZtPtr<BaseCert>> certs;
    try {
        ztLoadKeyRing(certs, session(), data, static_cast<u32>(size), 0);
    } catch (const ZtException&) {
        return 0;
    }
    for (const ZtPtr<BaseCert>& cert : certs) {
        ZtString text;
        cert->getText(text, 0);
        cert->check(0, nullptr);
        ZtBuffer blob;
        try {
            cert->getBlob(blob, 0xF0000);
        } catch (const ZtException&) {
        }
    }
    if (!certs.empty()) {
        ZtBuffer payload;
        try {
            ztSavePayload(certs, payload);
        } catch (const ZtException&) {
        }
    }
    return 0;
}
