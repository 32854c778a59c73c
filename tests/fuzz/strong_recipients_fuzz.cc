// Hostile recipient lists of strong encryption: the central form (hashes only) and the decryption
// header form (hash and enciphered key per entry) with lying counts and entry sizes, then the
// search for the master key among the user's certificates. One certificate with an RSA private
// key is made at start-up; inputs with mode bit 0x1 get its public-key hash put in front of every
// entry, so the key import itself sees the hostile key blobs. Nothing may crash or read out of
// bounds, and a key that comes back must be one of the record's algorithm and length.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/zt_session.h"
#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"
#include "crypto/crypto_method.h"
#include "fuzz_identity.h"
#include "support/stub_cert_store.h"

namespace {

struct Fixture {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<X509CertApple> cert = cvfuzz::makeIdentity();
    ZtPtr<cvtest::SelectAllCertStore> mine = cvtest::SelectAllCertStore::create();
    ZtBuffer hash;
    Fixture() {
        mine->push(cert.get());
        if (!cert->getBlob(hash, ZT_CERT_KEY_SHA1) || hash.getLength() != 20) std::abort();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void put16(std::string& s, u32 v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}

// Form 3 of an AES-256 certificate record around the input's entries: each input entry is a
// length byte and that many bytes, written with the real hash in front.
std::string buildRecord(const u8* data, size_t size, u32 flags, const ZtBuffer& hash) {
    std::string body;
    u32 count = 0;
    for (size_t i = 0; i < size && count < 16;) {
        const size_t n = std::min<size_t>(data[i], size - i - 1);
        put16(body, u32(hash.getLength() + n));
        body.append(static_cast<const char*>(hash.getData()), hash.getLength());
        body.append(reinterpret_cast<const char*>(data + i + 1), n);
        i += 1 + n;
        ++count;
    }
    std::string r;
    put16(r, 3);
    put16(r, 0x6610);
    put16(r, 256);
    put16(r, flags);
    put16(r, 16);
    r.append(16, '\x5A');
    r.push_back(char(count));
    r.append(3, '\0');
    put16(r, 0x8004);
    put16(r, u32(hash.getLength()));
    r += body;
    put16(r, 0);  // no validation data
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 14) return 0;
    Fixture& f = fixture();
    const u8 mode = data[0];
    std::string record;
    if (mode & 1)
        record = buildRecord(data + 1, size - 1, (mode & 2) ? 0x0102 : 0x0002, f.hash);
    else
        record.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        ZtPtr<CryptoMethod> method = CryptoMethod::create(f.session.get());
        method->load(record.data(), u32(record.size()), (mode >> 2) & 3);
        if (!(method->getFlags() & ZT_METHOD_CERTIFICATES)) return 0;
        method->setRecipientInfo(0, f.mine.get());
        method->deriveKey(nullptr, 0);
        if (ZtCryptoKey* key = method->getKey()) {
            ZtPtr<ZtCryptoAlg> got = key->getAlgorithm();
            ZtPtr<ZtCryptoAlg> want = method->getAlgorithm();
            if ((method->getFlags() & ZT_METHOD_3DES_MASTER) == 0 &&
                (!got || got->id() != want->id() || got->length() != want->length()))
                std::abort();
        }
    } catch (const ZtException&) {
    }
    return 0;
}
