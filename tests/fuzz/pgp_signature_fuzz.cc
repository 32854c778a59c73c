// libFuzzer target: signature packet bodies and their subpackets. Input: a selector octet (bit
// 0: the RSA or the DSA key of pgp_fuzz_keys.h is the signer; bit 1: the body is also added to
// the signer's certificate as a self-signature), then the body. The signed data is "fuzz data".
// Checks: nothing crashes or reads outside the body; failures are exceptions; what the trailer
// returns lies inside the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "api/zt_archive_context.h"
#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_cert_packet.h"
#include "openpgp/pgp_signature_check.h"
#include "tests/fuzz/pgp_fuzz_keys.h"

namespace {

struct World {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<PGPCert> rsa = pgpfuzz::certOf(session.get(), pgpfuzz::rsaSecretBody());
    ZtPtr<PGPCert> dsa = pgpfuzz::certOf(session.get(), pgpfuzz::dsaSecretBody());
};

World& world() {
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0x10000) return 0;
    World& w = world();
    PGPCert* signer = (data[0] & 1) ? w.dsa.get() : w.rsa.get();
    std::vector<u8> body(data + 1, data + size);
    const u8* begin = body.data();
    const u8* end = begin + body.size();

    ZtBuffer packet;
    packet.assign(body.data(), static_cast<u32>(body.size()));
    ZtPtr<PGPCertPacket> signature = PGPCertPacket::create(2, packet, false);
    u32 expiry = 0, usage = 0, created = 0;
    try {
        signature->getTimeAndFlags(expiry, usage, &created);
    } catch (const ZtException&) {
    }
    if (data[0] & 2) {
        ZtPtr<PGPCert> copy = signer->clone(w.session.get(), PGPCert::kPartKey);
        copy->addPacket(w.session.get(), signature.get(), true);
        ZtDate date;
        copy->getDate(date, 0x50000);
    }
    try {
        const u8 hashOctet = body.size() > 16 ? (body[0] == 4 ? body[3] : body[16]) : 8;
        ZtPtr<ZtHash> hash = ztCreateHash(w.session.get(), ztPGPHash2CALG(hashOctet, nullptr));
        hash->calculate("fuzz data", 9);
        const u8* keyId = nullptr;
        const u8* value = nullptr;
        u32 keyAlg = 0, valueLength = 0, hashAlg = 0;
        PGPSignatureCheck::calculateTrailer(hash.get(), nullptr, body.data(),
                                            static_cast<u32>(body.size()), keyId, keyAlg, value,
                                            valueLength, hashAlg);
        if (keyId < begin || keyId + 8 > end || value < begin || value + valueLength != end)
            std::abort();
        ZtPtr<ZtCertificate> found;
        bool quick = false;
        PGPSignatureCheck::verifySignature(found, quick, nullptr, w.session.get(), hash.get(),
                                           keyId, 8, value, valueLength, signer);
    } catch (const ZtException&) {
    }
    return 0;
}
