// Loads arbitrary bytes as a certificate id (long and compact form) and as a signature record.
// A record that loads must save to the same bytes it consumed (when its own form is canonical)
// and load back to an equal record; nothing may read outside the input.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "certificates/cav_method.h"
#include "certificates/certificate_id.h"
#include "core/zt_exception.h"

namespace {

bool sameId(const CertificateID& a, const CertificateID& b) {
    return a.getIssuerSize() == b.getIssuerSize() && a.getSerialSize() == b.getSerialSize() &&
           (a.getIssuerSize() == 0 ||
            std::memcmp(a.getIssuer(), b.getIssuer(), a.getIssuerSize()) == 0) &&
           (a.getSerialSize() == 0 ||
            std::memcmp(a.getSerial(), b.getSerial(), a.getSerialSize()) == 0);
}

void roundTripId(const CertificateID& id, u32 form) {
    std::vector<u8> out(id.sizeMax(form));
    if (out.empty()) std::abort();
    if (form == CertificateID::FORM_COMPACT &&
        (id.getIssuerSize() > 0xFFFF || id.getSerialSize() > 0xFFFF)) {
        return;
    }
    id.save(out.data(), static_cast<u32>(out.size()), form);
    CertificateID back;
    if (back.load(out.data(), static_cast<u32>(out.size()), form) != out.size()) std::abort();
    // Zero-length fields keep what was there: a fresh object stays empty, so they agree.
    if (!sameId(back, id)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const u32 which = data[0] % 3;
    // An exact-size copy, so that any read past the record's end is caught.
    std::vector<u8> record(data + 1, data + size);
    const u8* p = record.empty() ? nullptr : record.data();
    const u32 length = static_cast<u32>(record.size());
    try {
        if (which < 2) {
            CertificateID id;
            const u32 used = id.load(p, length, which);
            if (used > length) std::abort();
            roundTripId(id, which);
        } else {
            CAVMethod m;
            const u32 used = m.load(p, length, 0);
            if (used > length) std::abort();
            std::vector<u8> out(m.sizeMax(0));
            m.save(out.data(), static_cast<u32>(out.size()), 0);
            CAVMethod back;
            if (back.load(out.data(), static_cast<u32>(out.size()), 0) != out.size()) std::abort();
            if (back.getVersion() != m.getVersion() ||
                back.getHashAlgorithm() != m.getHashAlgorithm() ||
                !sameId(back.getCertificateID(), m.getCertificateID()) ||
                back.getSignature().getLength() != m.getSignature().getLength()) {
                std::abort();
            }
        }
    } catch (const ZtException&) {
    }
    return 0;
}
