// libFuzzer target: session-key packet bodies as a message carries them. Input: a selector octet
// (bit 0 set: a symmetric-key packet, tried with the passphrase "fuzz"; clear: a public-key
// packet, tried with an RSA and an Elgamal key of pgp_fuzz_keys.h), then the body. Checks: nothing
// crashes or reads outside the body; failures are exceptions or no key; a key found has its
// cipher's length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/zt_archive_context.h"
#include "api/zt_certificate_factories.h"
#include "crypto/base_crypto_key.h"
#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_session_key.h"
#include "tests/fuzz/pgp_fuzz_keys.h"

namespace {

struct World {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
    ZtPtr<ZtCertificateStore> store = ztCreateCertificateMemStore(session.get(), nullptr, 32);
    World() {
        for (const std::string* body : {&pgpfuzz::rsaSecretBody(), &pgpfuzz::elgamalSecretBody()})
            store->add(static_cast<ZtBaseCert*>(pgpfuzz::certOf(session.get(), *body).get()), 4,
                       nullptr);
    }
};

World& world() {
    static World w;
    return w;
}

void checkKey(ZtCryptoKey* key) {
    if (!key) return;
    auto* base = ztGetInterface<BaseCryptoKey>(key, ZT_CID_BASE_CRYPTO_KEY);
    if (!base || !base->getAlgorithm() ||
        base->getKeyData().getLength() != ztGetKeyLen(base->getAlgorithm()->id()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0x10000) return 0;
    World& w = world();
    ZtBuffer body;
    body.assign(data + 1, static_cast<u32>(size - 1));
    try {
        if (data[0] & 1) {
            ZtBuffer passphrase;
            passphrase.assign("fuzz", 4);
            checkKey(PGPSessionKeys::unwrapSymKeyPGP(w.ctx.get(), passphrase, body).get());
        } else {
            ZtPtr<ZtCertificate> opener;
            checkKey(PGPSessionKeys::unwrapKeyPGP(w.session.get(), w.store.get(), body.bytes(),
                                                  body.getLength(), opener)
                         .get());
        }
    } catch (const ZtException&) {
    }
    return 0;
}
