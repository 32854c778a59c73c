/*
 * Finds the row of a cipher or digest in the shared tables, by engine id or by OpenPGP number, and
 * answers with another value of the same row. Lookups by engine id go through cipherOf and
 * digestOf, which hold the checks; signature ids come from plain comparisons instead.
 */
#include "openpgp/pgp_algorithm_map.h"

#include <openssl/evp.h>

#include "core/zt_exception.h"
#include "crypto/cipher_table.h"

namespace {

// The ciphers OpenPGP names: the table's rows with an OpenPGP number.
const CipherEntry& cipherOf(u32 algId) {
    const CipherEntry* entry = ztFindCipherRow(algId);
    // An OpenPGP number of 0 marks a row that OpenPGP does not name. Rows without a key length are
    // refused too, so ztGetKeyLen cannot return 0.
    if (!entry || entry->openPgpId == 0 || entry->keyOctets() == 0)
        throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    return *entry;
}

const DigestEntry& digestOf(u32 hashId) {
    const DigestEntry* entry = ztFindDigest(hashId);
    if (!entry || entry->openPgpId == 0) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    return *entry;
}

}  // namespace

u8 ztCALG2PGPCrypt(u32 algId) { return static_cast<u8>(cipherOf(algId).openPgpId); }

u16 ztPGPCrypt2CALG(u32 pgpId, u32& keyLen) {
    const CipherEntry* entry = ztFindCipherByOpenPGP(pgpId);
    if (!entry || entry->keyOctets() == 0) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    keyLen = entry->keyOctets();
    return static_cast<u16>(entry->id);
}

u32 ztGetKeyLen(u32 algId) { return cipherOf(algId).keyOctets(); }

u8 ztCALG2PGPHash(u32 hashId) { return static_cast<u8>(digestOf(hashId).openPgpId); }

u16 ztPGPHash2CALG(u32 pgpId, u32* digestLen) {
    const DigestEntry* entry = ztFindDigestByOpenPGP(pgpId);
    if (!entry) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    // The length comes from OpenSSL's digest object, not from the row: hash number 8, SHA-256,
    // gives 32.
    if (digestLen) *digestLen = static_cast<u32>(EVP_MD_get_size(entry->digest()));
    return static_cast<u16>(entry->id);
}

u16 ztPGPSign2CALG(u32 pgpKeyAlg) {
    // Every number below 4 is RSA (1 to 3, and 0 as the old writers left it).
    if (pgpKeyAlg < 4) return ZT_SIGN_RSA;
    // Elgamal (16) has no signature id and ends in the throw below.
    if (pgpKeyAlg == ZT_PGP_DSA) return ZT_SIGN_DSS;
    throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
}

int ztCALG2NID(u32 hashId) { return EVP_MD_get_type(digestOf(hashId).digest()); }
