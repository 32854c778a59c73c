// The two DSA signature converters over arbitrary bytes: DER to the stored form must never read
// outside its input, and the stored form to DER must give a DER encoding that is stable through
// another round (DER -> stored -> DER gives the same bytes) and that OpenSSL reads.
#include <openssl/ecdsa.h>

#include <cstdlib>
#include <cstring>

#include "certificates/signature_format.h"

namespace {

bool same(const ZtBuffer& a, const ZtBuffer& b) {
    return a.getLength() == b.getLength() &&
           (a.getLength() == 0 || std::memcmp(a.getData(), b.getData(), a.getLength()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    ZtBuffer input;
    if (size) input.assign(data, static_cast<u32>(size));

    ZtBuffer stored;
    if (ztOpenSSL2CAPI_DSA(input, stored)) {
        if (stored.getLength() == 0 || stored.getLength() % 2) std::abort();
    }

    ZtBuffer der;
    ztCAPI2OpenSSL_DSA(input.bytes(), input.getLength(), der);
    if (size < 2) {
        if (der.getLength() != 0) std::abort();
        return 0;
    }
    const unsigned char* p = der.bytes();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.getLength()));
    if (!sig || p != der.bytes() + der.getLength()) std::abort();
    ECDSA_SIG_free(sig);
    // Short enough for the one-byte length forms: the stored form of our own DER round-trips.
    if (der.getLength() <= 0x80 + 3) {
        ZtBuffer again, back;
        if (!ztOpenSSL2CAPI_DSA(der, again)) std::abort();
        ztCAPI2OpenSSL_DSA(again.bytes(), again.getLength(), back);
        if (!same(back, der)) std::abort();
    }
    return 0;
}
