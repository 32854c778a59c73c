// libFuzzer target: the signatures of a message as the reader meets them. Input: records of one
// kind octet, a two-octet big-endian length and that many octets: kind 0 a one-pass signature
// packet body, 1 a signature packet body, 2 literal data, 3 the end of the literal data (the
// waiting signatures are checked); at the end a missing signature is reported. The operation's
// store holds the fixed RSA and DSA keys of pgp_fuzz_keys.h. Checks: nothing crashes or reads
// outside a body; failures are exceptions.
#include <cstddef>
#include <cstdint>

#include "api/zt_archive_context.h"
#include "api/zt_certificate_factories.h"
#include "openpgp/pgp_message_signatures.h"
#include "tests/fuzz/pgp_fuzz_keys.h"

namespace {

struct World {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<PGPCert> rsa = pgpfuzz::certOf(session.get(), pgpfuzz::rsaSecretBody());
    ZtPtr<PGPCert> dsa = pgpfuzz::certOf(session.get(), pgpfuzz::dsaSecretBody());
    ZtPtr<ZtCertificateStore> store = [this] {
        ZtPtr<ZtCertificateStore> s = ztCreateCertificateMemStore(session.get(), nullptr, 32);
        s->add(rsa.get(), 6, nullptr);
        s->add(dsa.get(), 6, nullptr);
        return s;
    }();
};

World& world() {
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x20000) return 0;
    World& w = world();
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(w.session.get());
    ctx->setObject(L"zt_MyStore", w.store.get());
    ctx->setObject(L"ZtAddressBook", w.store.get());
    PGPMessageSignatures signatures(ctx.get(), nullptr);
    size_t at = 0;
    try {
        while (at + 3 <= size) {
            const u8 kind = data[at] & 3;
            const size_t length = (size_t{data[at + 1]} << 8) | data[at + 2];
            at += 3;
            if (length > size - at) break;
            const u8* body = data + at;
            at += length;
            try {
                switch (kind) {
                    case 0: signatures.readSignature1(body, static_cast<u32>(length)); break;
                    case 1: signatures.readSignature(body, static_cast<u32>(length)); break;
                    case 2: signatures.update(body, static_cast<u32>(length)); break;
                    default: signatures.verifySignatures(); break;
                }
            } catch (const ZtException&) {
            }
        }
        signatures.reportMissingSignatures();
    } catch (const ZtException&) {
    }
    return 0;
}
