// Arbitrary ASN.1 time texts (from certificates and timestamps) and DOS date and time words (from
// archive headers). Malformed times must be refused with 104, never crash.
#include <openssl/asn1.h>

#include <cstdlib>

#include "core/zt_date.h"
#include "core/zt_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 256) return 0;
    if (size >= 4) {
        ZtDate d(static_cast<u16>(data[0] | data[1] << 8),
                 static_cast<u16>(data[2] | data[3] << 8));
        (void)d.getDosDateTime();
    }
    ASN1_STRING* s = ASN1_STRING_type_new((data[0] & 1) ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME);
    if (!s) return 0;
    if (ASN1_STRING_set(s, data + 1, static_cast<int>(size - 1)) == 1) {
        try {
            (void)ZtDate::convertASN1ToZtDate(s);
        } catch (const ZtException& e) {
            if (e.code != ZT_E_BAD_ARGUMENT) std::abort();
        }
    }
    ASN1_STRING_free(s);
    return 0;
}
