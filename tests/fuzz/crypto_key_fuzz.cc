// libFuzzer target: the key inputs an archive supplies. Key unwrapping (RFC 3394) of hostile
// wrapped keys under every wrapping-key size for every algorithm, PBKDF2 derivation with hostile
// salts, passwords, functions and extra-byte requests, and the DeriveKey rule from a digest at
// every key length. Checks: nothing crashes or writes past a buffer; failures are exceptions; an
// unwrapped key has its algorithm's length and, where it can be wrapped (AES), wraps back to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/crypto_key_apple.h"
#include "crypto/crypto_provider.h"

namespace {

CryptoProvider* provider() {
    static ZtPtr<CryptoProvider> p = ztGetDefaultProvider();
    return p.get();
}

// Every cipher id, one without a cipher (IDEA), a digest and an unknown id.
const u32 kAlgorithms[] = {0x6601, 0x6602, 0x6603, 0x6609, 0x660E, 0x660F, 0x6610,
                           0x6702, 0x6706, 0x6801, 0x6705, 0x8004, 0x1234};
const u32 kBits[] = {0, 40, 64, 128};
const u32 kDigests[] = {0x8003, 0x8004, 0x800C, 0x800D, 0x800E, 0x660E, 0};

struct Reader {
    const u8* data;
    size_t size;
    u8 byte() {
        if (!size) return 0;
        --size;
        return *data++;
    }
    std::vector<u8> take(size_t n) {
        n = n < size ? n : size;
        std::vector<u8> out(data, data + n);
        data += n;
        size -= n;
        return out;
    }
};

BaseCryptoKey* base(ZtCryptoKey* key) {
    return ztGetInterface<BaseCryptoKey>(key, ZT_CID_BASE_CRYPTO_KEY);
}

void unwrapCase(Reader& in) {
    const u32 kekBytes[] = {16, 24, 32};
    const u32 kekSize = kekBytes[in.byte() % 3];
    std::vector<u8> kek = in.take(kekSize);
    kek.resize(kekSize);
    ZtPtr<ZtCryptoKey> wrapping = provider()->createKey(kekSize == 16   ? 0x660E
                                                        : kekSize == 24 ? 0x660F
                                                                        : 0x6610,
                                                        kek.data(), kekSize, 0, 0);
    if (u8 iv = in.byte(); iv & 1) {
        std::vector<u8> bytes = in.take(1 + iv % 16);
        bytes.resize(1 + iv % 16);
        wrapping->setIV(bytes.data(), static_cast<u32>(bytes.size()));
    }
    const u8 pick = in.byte();
    ZtPtr<ZtCryptoAlg> alg;
    try {
        alg = provider()->createAlgorithm(kAlgorithms[pick % 13], kBits[(pick >> 4) % 4]);
    } catch (const ZtException&) {
        return;
    }
    const std::vector<u8> wrapped(in.data, in.data + in.size);
    ZtPtr<BaseCryptoKey> key;
    try {
        key = base(wrapping.get())
                  ->unwrap(provider(), alg.get(), wrapped.empty() ? nullptr : wrapped.data(),
                           static_cast<u32>(wrapped.size()), 0);
    } catch (const ZtException&) {
        return;
    }
    if (!key) return;
    ZtBuffer bytes;
    key->exportKey(bytes, nullptr, nullptr, 0);
    if (bytes.getLength() != ztGetKeyLength(alg.get())) std::abort();
    // Wrapping takes AES keys only, while an AES key unwraps keys of any cipher.
    ZtBuffer again;
    try {
        base(wrapping.get())->wrap(key.get(), again);
    } catch (const ZtException& e) {
        if (e.code == ZT_E_CRYPTO && ztGetApppleAlgEncrypt(alg.get()) != ZT_CIPHER_AES) return;
        throw;
    }
    if (again.getLength() != wrapped.size() ||
        std::memcmp(again.getData(), wrapped.data(), wrapped.size()) != 0)
        std::abort();
}

void pbkdf2Case(Reader& in) {
    const u32 id = kAlgorithms[in.byte() % 13];
    const u32 prfId = kDigests[in.byte() % 7];
    const u32 iterations = in.byte() % 4;
    const u32 extraSize = in.byte() % 80;
    std::vector<u8> salt = in.take(in.byte() % 40);
    std::vector<u8> password(in.data, in.data + in.size);
    try {
        ZtPtr<ZtCryptoAlg> alg = provider()->createAlgorithm(id, 0);
        ZtPtr<ZtCryptoAlg> prf = prfId ? provider()->createAlgorithm(prfId, 0) : nullptr;
        ZtBuffer extra;
        if (extraSize) extra.allocate(extraSize, true);
        ZtPtr<CryptoKeyApple> key = CryptoKeyApple::create(
            provider(), alg.get(), password.empty() ? nullptr : password.data(),
            static_cast<u32>(password.size()), salt.empty() ? nullptr : salt.data(),
            static_cast<u32>(salt.size()), iterations, prf.get(), 0, &extra);
        ZtBuffer bytes;
        key->exportKey(bytes, nullptr, nullptr, 0);
        if (bytes.getLength() != ztGetKeyLength(alg.get())) std::abort();
        if (extra.getLength() != extraSize) std::abort();
    } catch (const ZtException&) {
    }
}

void digestCase(Reader& in) {
    const u32 digestId = kDigests[in.byte() % 5];
    const u32 keyLength = in.byte() % 97;
    const bool expand = in.byte() & 1;
    const u32 keyId = kAlgorithms[in.byte() % 13];
    ZtPtr<ZtHash> digest = provider()->createHash(digestId);
    if (in.size) digest->calculate(in.data, static_cast<u32>(in.size));
    // Exactly the key's room: a derivation that writes further is caught by the sanitizer.
    std::vector<u8> out(keyLength ? keyLength : 1);
    ztDeriveKeyFromHash(out.data(), digest.get(), keyLength, expand);
    try {
        provider()->createKey(keyId, digest.get(), 0, false);
    } catch (const ZtException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    switch (in.byte() % 3) {
        case 0: unwrapCase(in); break;
        case 1: pbkdf2Case(in); break;
        default: digestCase(in); break;
    }
    return 0;
}
