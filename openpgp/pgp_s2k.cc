#include "openpgp/pgp_s2k.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "api/zt_hash.h"
#include "core/zt_buffer.h"
#include "core/zt_memory.h"
#include "openpgp/key_pass_prompt.h"
#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_lookup.h"

namespace {

constexpr u32 kMaxContexts = 8;
// Iterated hashing feeds whole periods of salt and passphrase from a block of about this size.
constexpr u32 kFeedBlock = 0x10000;

// Feeds the same octets to every context.
void feedAll(std::vector<ZtPtr<ZtHash>>& contexts, const u8* data, u32 length) {
    if (length == 0) return;
    for (ZtPtr<ZtHash>& hash : contexts) hash->calculate(data, length);
}

}  // namespace

bool ztDecodeS2K(ZtSession* session, u8* key, u32& s2kLen, u32 keyLen, const u8* s2k, u32 s2kAvail,
                 const char* promptName, const char* passphrase) {
    if (!session || !s2k || !key) throw ZtException(ZT_E_NO_OBJECT);
    if (s2kAvail < 2) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u8 type = s2k[0];
    u32 specLength;
    switch (type) {
        case 0: specLength = 2; break;
        case 1: specLength = 10; break;
        case 3: specLength = 11; break;
        // Type 2 is reserved; types above 3 (private or unknown ones) are not hashed as anything.
        default: throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    if (s2kAvail < specLength) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 count = type == 3 ? ztPGPS2KCount(s2k[10]) : 0;

    u32 digestLength = 0;
    const u32 hashId = ztPGPHash2CALG(s2k[1], &digestLength);
    if (digestLength == 0) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    const u32 contexts = (keyLen + digestLength - 1) / digestLength;
    if (contexts < 1 || contexts > kMaxContexts) throw ZtException(ZT_E_BAD_ARGUMENT);

    std::vector<ZtPtr<ZtHash>> hashes;
    const u8 zeros[kMaxContexts] = {};
    for (u32 i = 0; i < contexts; ++i) {
        ZtPtr<ZtHash> hash = ztCreateHash(session, hashId);
        if (!hash) throw ZtException(ZT_E_NO_OBJECT);
        hash->calculate(zeros, i);  // context i starts with i zero octets
        hashes.push_back(hash);
    }

    ZtSimpleSecureBuffer prompted;
    if (!passphrase) {
        KeyPassPrompt prompt(session, promptName ? ZtString(promptName, ZT_ALL, 0) : ZtString(), 0);
        if (promptName) prompt.setFlags(KeyPassPrompt::kKeyPassphrase);
        if (prompt.getPW(prompted, 0, true) != 0) return false;
        passphrase = reinterpret_cast<const char*>(prompted.bytes());
    }
    const u32 passLength = static_cast<u32>(std::strlen(passphrase));
    const u8* pass = reinterpret_cast<const u8*>(passphrase);
    const u8* salt = s2k + 2;

    if (type == 0) {
        feedAll(hashes, pass, passLength);
    } else if (type == 1 || count <= 8 + passLength) {
        // Salted, or iterated with a count too small for one round: salt and passphrase once.
        feedAll(hashes, salt, 8);
        feedAll(hashes, pass, passLength);
    } else {
        // Iterated: `count` octets of salt and passphrase repeated, fed from a block of whole
        // periods so that the repetition stays aligned from block to block.
        const u32 period = 8 + passLength;
        const u32 periods = std::max<u32>(1, kFeedBlock / period);
        const u32 blockLength = period * periods;
        ZtSimpleSecureBuffer block;
        u8* fill = static_cast<u8*>(block.allocate(blockLength, false));
        for (u32 i = 0; i < periods; ++i) {
            std::memcpy(fill + i * period, salt, 8);
            if (passLength) std::memcpy(fill + i * period + 8, pass, passLength);
        }
        u32 left = count;
        while (left > 0) {
            const u32 step = std::min(left, blockLength);
            feedAll(hashes, block.bytes(), step);
            left -= step;
        }
    }

    ZtSimpleSecureBuffer digest;
    u32 written = 0;
    for (ZtPtr<ZtHash>& hash : hashes) {
        hash->getHashValue(digest);
        const u32 take = std::min(keyLen - written, digest.getLength());
        std::memcpy(key + written, digest.bytes(), take);
        written += take;
    }
    if (written != keyLen) throw ZtException(ZT_E_CRYPTO);
    s2kLen = specLength;
    return true;
}

ZtPtr<ZtCryptoKey> ztGetPGPPassKey(ZtArchiveContext* ctx, const u8* spec, u32 specLen,
                                   const char* passphrase, u32& consumed, bool secretKeyForm) {
    if (!ctx || !spec || !passphrase) throw ZtException(ZT_E_NO_OBJECT);
    consumed = 0;
    if (specLen < 1) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtSession> session = ctx->getSession();
    const bool s2kForm = !secretKeyForm || spec[0] == 254 || spec[0] == 255;

    u32 keyLength = 0;
    u32 algId;
    u32 used;
    ZtSimpleSecureBuffer key;
    if (s2kForm) {
        if (specLen < 2) throw ZtException(ZT_E_BAD_ARGUMENT);
        algId = ztPGPCrypt2CALG(spec[1], keyLength);
        key.allocate(keyLength, true);
        u32 s2kLength = 0;
        if (!ztDecodeS2K(session.get(), key.bytes(), s2kLength, keyLength, spec + 2, specLen - 2,
                         nullptr, passphrase))
            throw ZtException(ZT_E_CRYPTO);
        used = s2kLength + 2;
    } else {
        // The legacy form: the octet is the cipher, keyed by MD5 of the passphrase (a simple
        // specifier with MD5, which continues with a second digest for longer keys).
        algId = ztPGPCrypt2CALG(spec[0], keyLength);
        key.allocate(keyLength, true);
        const u8 simpleMd5[2] = {0, 1};
        u32 s2kLength = 0;
        if (!ztDecodeS2K(session.get(), key.bytes(), s2kLength, keyLength, simpleMd5, 2, nullptr,
                         passphrase))
            throw ZtException(ZT_E_CRYPTO);
        used = 1;
    }
    ZtPtr<CryptoProvider> provider = ztGetProvider(ctx);
    if (!provider) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtCryptoKey> result = provider->createKey(algId, key.bytes(), keyLength, 0, ZT_MODE_CFB);
    consumed = used;
    return result;
}
