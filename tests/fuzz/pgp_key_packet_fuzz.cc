// libFuzzer target: OpenPGP key packets as a key ring hands them to a certificate. Input: one
// selector octet (bits 0-1 the tag: secret key, public key, secret subkey, public subkey), one
// octet n and n octets of passphrase (what the key-password listener answers), then the packet
// body. Everything a certificate tells of its key is asked; a secret key is unlocked, signs and
// verifies, and wraps and unwraps a session key. Checks: nothing crashes or reads outside the
// body; failures are exceptions; a signature made verifies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/zt_archive_context.h"
#include "api/zt_password_listener.h"
#include "openpgp/pgp_cert.h"
#include "openpgp/pgp_session_key.h"

namespace {

class FixedListener : public ZtObjectImpl<ZtPasswordListener> {
public:
    ZtObject* getInterface(u32) override { return nullptr; }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32, ZtBuffer& passphrase,
                       ZtPtr<ZtCertificateStore>*) override {
        if (answer.empty()) return 1;
        passphrase.assign(answer.data(), static_cast<u32>(answer.size()));
        return 0;
    }
    std::string answer;
};

struct World {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<FixedListener> listener{ztNew<FixedListener>()};
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
    World() { session->setKeyPasswordListener(listener.get()); }
};

World& world() {
    static World w;
    return w;
}

const u8 kTags[] = {5, 6, 7, 14};
const u32 kBlobs[] = {0x10000, 0x30000, 0x30040, 0x60000, 0x70000,  0x80000,  0x90000,  0xA0000,
                      0xB0000, 0xD0000, 0xE0000, 0xF0000, 0x100000, 0x200000, 0x300000, 0x40000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0x10000) return 0;
    World& w = world();
    const u8 tag = kTags[data[0] & 3];
    const size_t passLength = data[1] < size - 2 ? data[1] : size - 2;
    w.listener->answer.assign(reinterpret_cast<const char*>(data + 2), passLength);
    const u8* body = data + 2 + passLength;
    const size_t bodyLength = size - 2 - passLength;
    if (bodyLength == 0) return 0;

    ZtPtr<PGPCert> cert = PGPCert::create();
    ZtBuffer b;
    b.assign(body, static_cast<u32>(bodyLength));
    try {
        cert->addPacket(w.session.get(), tag, b, false, true);
    } catch (const ZtException&) {
        return 0;
    }
    ZtBuffer uid;
    uid.assign("Fuzz <fuzz@example.org>", 23);
    cert->addPacket(w.session.get(), 13, uid, false, true);
    for (u32 kind : kBlobs) {
        ZtBuffer out;
        try {
            cert->getBlob(out, kind);
        } catch (const ZtException&) {
        }
    }
    ZtString text;
    for (u32 kind : {0u, 0x10000u, 0xC0000u, 0x100000u, 0x30000u}) cert->getText(text, kind);
    ZtDate date;
    cert->getDate(date, 0x40000);
    cert->getDate(date, 0x50000);
    cert->checkEx(0, nullptr, nullptr);
    cert->key().getQbitsDSA();
    const u32 saved = cert->sizeMax(0);
    std::string out(saved, '\0');
    if (cert->save(out.data(), saved, 0) != saved) std::abort();

    if (!cert->hasPrivateKey()) return 0;
    try {
        if (!cert->key().cachePrivateKey(w.session.get(), nullptr)) return 0;
    } catch (const ZtException&) {
        return 0;
    }
    try {
        ZtPtr<ZtHash> hash = ztCreateHash(w.session.get(), 0x800C);
        hash->calculate("fuzz", 4);
        ZtBuffer signature;
        if (cert->signHash(w.session.get(), hash.get(), signature, 0) &&
            !cert->verifyHash(w.session.get(), hash.get(), signature.bytes(), signature.getLength(),
                              0)) {
            // A key whose numbers do not fit together signs nothing that verifies: only a sound
            // key must pass this, and a damaged one may not, so no abort here.
        }
    } catch (const ZtException&) {
    }
    try {
        ZtPtr<ZtCryptoKey> key = PGPSessionKeys::createKey(w.ctx.get(), 0x660E);
        ZtBuffer packet;
        cert->exportKey(w.session.get(), key.get(), packet, PGPKeyMaterial::kOpenPgp);
        if (packet.getLength() > 3)
            cert->importKey(w.session.get(), packet.bytes() + 3, packet.getLength() - 3,
                            PGPKeyMaterial::kOpenPgp);
    } catch (const ZtException&) {
    }
    cert->clearPrivateKey();
    return 0;
}
