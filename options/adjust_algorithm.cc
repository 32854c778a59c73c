/*
 * Checks a chosen cipher or hash against the session's algorithm list and replaces it when it is
 * not offered there. Both functions walk the list twice: the first pass counts the FIPS entries
 * and looks for a match, and the second, reached only without one, takes the first usable entry. A
 * true answer therefore means that the choice did not match, not that a replacement was found.
 */
#include "options/adjust_algorithm.h"

#include "api/zt_crypto_provider.h"

namespace {

// The iterator classes of the session: the default ciphers and the hashes.
constexpr u32 kCiphers = 0x6000;
constexpr u32 kHashes = 0x8000;

}  // namespace

bool ztAdjustEncryptionAlgorithm(ZtSession* session, u32& alg, u32& keyLength, u32& count,
                                 bool fips) {
    count = 0;
    if (!session) return false;
    ZtPtr<ZtCryptoAlgIterator> ciphers = session->getCryptoAlgIterator(kCiphers);
    if (!ciphers) return false;

    bool matched = false;
    ciphers->reset();
    while (ZtPtr<ZtCryptoAlg> cipher = ciphers->next()) {
        const u32 flags = cipher->flags();
        // Counted ahead of the filters, so the number covers the whole list whatever `alg` is; a
        // match does not end the loop for the same reason.
        if (flags & ZT_ALG_FIPS) ++count;
        if (cipher->id() != alg) continue;
        // A cipher of fixed length matches by id alone, whatever keyLength says.
        if (!(flags & ZT_ALG_FIXED_LENGTH) && cipher->length() != keyLength) continue;
        if (fips && !(flags & ZT_ALG_FIPS)) continue;
        matched = true;
    }
    if (matched) return false;

    alg = 0;
    keyLength = 0;
    ciphers->reset();
    while (ZtPtr<ZtCryptoAlg> cipher = ciphers->next()) {
        if (fips && !(cipher->flags() & ZT_ALG_FIPS)) continue;
        alg = cipher->id();
        keyLength = cipher->length();
        break;
    }
    return true;
}

bool ztAdjustSigningAlgorithm(ZtSession* session, u32& hashAlg, u32& count, bool fips) {
    count = 0;
    if (!session) return false;
    ZtPtr<ZtCryptoAlgIterator> hashes = session->getCryptoAlgIterator(kHashes);
    if (!hashes) return false;

    bool matched = false;
    hashes->reset();
    while (ZtPtr<ZtCryptoAlg> hash = hashes->next()) {
        const u32 flags = hash->flags();
        if (flags & ZT_ALG_STRICT_SIGN_HASH) ++count;
        if (hash->id() == hashAlg && (!fips || (flags & ZT_ALG_STRICT_SIGN_HASH))) matched = true;
    }
    if (matched) return false;

    hashes->reset();
    while (ZtPtr<ZtCryptoAlg> hash = hashes->next()) {
        if (fips && !(hash->flags() & ZT_ALG_STRICT_SIGN_HASH)) continue;
        hashAlg = hash->id();
        break;
    }
    return true;
}
