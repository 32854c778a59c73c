/*
 * Holds one OpenPGP RSA, DSA or Elgamal key and works with it: it parses the public part, unlocks
 * the secret part, makes and checks signatures, and wraps and unwraps session keys. init has to
 * fill the object from a key packet first; with no algorithm set, those operations refuse. The
 * secret numbers are read from the packet when an operation first needs them, through takeSecret,
 * and stay cached until clearPrivateKey or another init. Fields are guarded by a mutex picked from
 * the object's address: methods copy or share what they need under it, then let go before
 * prompting or computing.
 */
#include "openpgp/pgp_key_material.h"

#include <openssl/dsa.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>

#include "api/zt_archive_context.h"
#include "certificates/signature_format.h"
#include "crypto/base_crypto_key.h"
#include "crypto/cipher_table.h"
#include "crypto/crypto_provider.h"
#include "openpgp/key_pass_prompt.h"
#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_framing.h"
#include "openpgp/pgp_lookup.h"
#include "openpgp/pgp_s2k.h"

// Shared by all key objects, so two unrelated keys may use the same mutex. Code that holds one
// must not call a method that locks, on this key or another: std::mutex is not recursive, and the
// thread would block itself. The size goes with the mask in stripe().
std::array<std::mutex, 16> PGPKeyMaterial::s_hcs_;

// Secret numbers on their way from the packet to the object. They live in the caller's frame, so
// nothing reaches the shared fields before all of them have been parsed.
struct PGPKeyMaterial::Secret {
    // RSA d, p, q, u; DSA and Elgamal x in the first slot.
    ZtBnPtr numbers[4];
};

namespace {

using Lock = std::lock_guard<std::mutex>;

// The public numbers in packet order: RSA n, e; Elgamal p, g, y; DSA p, q, g, y. The rest of the
// code indexes numbers_ in this order. 0 marks an algorithm that init refuses.
u32 mpiCount(u8 algorithm) {
    switch (algorithm) {
        case ZT_PGP_RSA:
        case ZT_PGP_RSA_ENCRYPT:
        case ZT_PGP_RSA_SIGN: return 2;
        case ZT_PGP_ELGAMAL: return 3;
        case ZT_PGP_DSA: return 4;
        default: return 0;
    }
}

// Relies on the three RSA ids being consecutive, 1 to 3 in RFC 4880.
bool isRsaAlgorithm(u8 algorithm) {
    return algorithm >= ZT_PGP_RSA && algorithm <= ZT_PGP_RSA_SIGN;
}

// The finished digest of a hash (104 when it gives none).
void finishDigest(ZtHash* hash, ZtBuffer& out) {
    hash->getHashValue(out);
    if (out.isEmpty()) throw ZtException(ZT_E_BAD_ARGUMENT);
}

const EVP_MD* digestMd(u32 hashAlg) {
    const DigestEntry* entry = ztFindDigest(hashAlg);
    if (!entry) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    return entry->digest();
}

// The casts are unchecked: a session that answers this id must answer with the ZtCryptoProvider
// base of a CryptoProvider.
CryptoProvider* providerOf(ZtSession* session) {
    ZtObject* answer = session ? session->getInterface(ZT_CID_CRYPTO_PROVIDER) : nullptr;
    if (!answer) throw ZtException(ZT_E_BAD_ARGUMENT);
    return static_cast<CryptoProvider*>(static_cast<ZtCryptoProvider*>(answer));
}

// The octet sum modulo 65536, used both for the secret part's check octets and for the session-key
// block: FF FF 03 gives 513. A wrap of the 32-bit sum would not change the low 16 bits.
u16 checksum16(const u8* data, u32 length) {
    u32 sum = 0;
    for (u32 i = 0; i < length; ++i) sum += data[i];
    return static_cast<u16>(sum);
}

// Reads `count` MPIs from data into numbers; false when one runs past `length`.
bool readNumbers(const u8* data, u32 length, u32 count, ZtBnPtr* numbers, bool secret) {
    u32 at = 0;
    for (u32 i = 0; i < count; ++i) {
        ZtPGPMpi mpi;
        // A number is accepted only when it fits in what is left, so `at` never passes `length`
        // and the subtraction cannot wrap. Octets after the last number are ignored.
        if (!ztReadPGPMpi(data + at, length - at, mpi)) return false;
        numbers[i] = ztPGPNumber(mpi.value, mpi.length);
        if (secret) ztPGPSecret(numbers[i].get());
        at += mpi.total;
    }
    return true;
}

}  // namespace

PGPKeyMaterial::~PGPKeyMaterial() = default;

std::mutex& PGPKeyMaterial::stripe() const noexcept {
    // Objects within the same 4096-octet block share a stripe: addresses 0x7000 and 0x7FF0 both
    // give 7, 0x8000 gives 8.
    return s_hcs_[(reinterpret_cast<std::uintptr_t>(this) >> 12) & 15];
}

// ---- Parsing ------------------------------------------------------------------------------------

void PGPKeyMaterial::init(ZtSession* session, PGPCertPacket* packet) {
    // Everything is parsed and built in locals, and the fields are replaced together under the
    // lock at the end. A packet that is refused on the way leaves the key held before untouched.
    if (!session || !packet) throw ZtException(ZT_E_NO_OBJECT);
    if (!packet->isKey()) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u8* body = packet->body().bytes();
    const u32 length = packet->body().getLength();
    // More than 8 octets covers the longer of the two fixed layouts, so the version, dates and
    // algorithm below can be read without further checks.
    if (length <= 8) throw ZtException(ZT_E_BAD_ARGUMENT);
    const bool v4 = body[0] == 4;
    if (!v4 && body[0] != 2 && body[0] != 3) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Version 4 has the version, four time octets and the algorithm, 6 in all; versions 2 and 3
    // put two octets of validity days before the algorithm, which makes 8.
    const u32 fixed = v4 ? 6 : 8;
    const u8 algorithm = body[fixed - 1];
    const u32 count = mpiCount(algorithm);
    if (count == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The key id and fingerprint of versions 2 and 3 are made from the modulus and exponent, so
    // only RSA can carry them.
    if (!v4 && !isRsaAlgorithm(algorithm)) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 publicLength = packet->getPublicKeyBodyLength();

    const u32 created = ztGetBE32(body + 1);
    // 0xFFFFFFFF stands for no expiry. A version 4 key body has no validity field, so such keys
    // keep this value here.
    u32 expiry = 0xFFFFFFFFu;
    if (!v4) {
        const u32 days = ztGetBE16(body + 5);
        if (days) {
            // Needs 64 bits: 65535 days are 5,662,224,000 seconds. Created at 1,000,000,000 with
            // 30 days gives 1,002,592,000; a date at or past the top is held at 0xFFFFFFFE so that
            // it does not read as no expiry.
            const u64 until = u64{created} + u64{days} * 86400;
            expiry = until >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<u32>(until);
        }
    }

    ZtBnPtr numbers[4];
    if (!readNumbers(body + fixed, publicLength - fixed, count, numbers, false))
        throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPkeyPtr key;
    const wchar_t* name = nullptr;
    const char* oid = nullptr;
    u8 usage = 0;
    switch (algorithm) {
        case ZT_PGP_RSA:
        case ZT_PGP_RSA_ENCRYPT:
        case ZT_PGP_RSA_SIGN:
            // Any modulus length is taken: keys with a modulus that is not a whole number of
            // octets exist and work.
            key = ztPGPMakeRsaKey(numbers[0].get(), numbers[1].get(), nullptr);
            name = L"RSA";
            oid = "1.2.840.113549.1.1.1";
            // 0xB0 is the other two values together: a general RSA key has the bits of the
            // encrypt-only and of the sign-only one.
            usage = algorithm == ZT_PGP_RSA ? 0xB0 : algorithm == ZT_PGP_RSA_ENCRYPT ? 0x30 : 0x80;
            break;
        case ZT_PGP_DSA:
            key = ztPGPMakeDsaKey(numbers[0].get(), numbers[1].get(), numbers[2].get(),
                                  numbers[3].get(), nullptr);
            name = L"DSA";
            oid = "1.2.840.10040.4.1";
            usage = 0x80;
            break;
        // Only Elgamal is left here, since mpiCount has turned away every algorithm without a
        // case. It gets no EVP_PKEY; its operations work on the bare numbers.
        default:
            name = L"Elgamal";
            oid = "1.3.14.7.2.1.1";
            usage = 0x30;
            break;
    }
    if (algorithm != ZT_PGP_ELGAMAL && !key) throw ZtException(ZT_E_BAD_ARGUMENT);

    u8 keyId[8] = {};
    u8 fingerprint[20] = {};
    u32 fingerprintLength = 0;
    ZtBuffer digest;
    if (v4) {
        ZtPtr<ZtHash> sha1 = ztCreateHash(session, ZT_HASH_SHA1);
        if (!sha1) throw ZtException(ZT_E_NO_OBJECT);
        packet->calculate(sha1.get(), false);
        sha1->getHashValue(digest);
        if (digest.getLength() != 20) throw ZtException(ZT_E_CRYPTO);
        std::memcpy(fingerprint, digest.bytes(), 20);
        fingerprintLength = 20;
        // The version 4 key id is the low 64 bits of the fingerprint, octets 12 to 19.
        std::memcpy(keyId, fingerprint + 12, 8);
    } else {
        // The low 64 bits of the modulus; the MD5 of the modulus and exponent octets.
        ZtPGPMpi n;
        ZtPGPMpi e;
        // The results need no check, because readNumbers has already parsed the same two integers
        // over the same range.
        ztReadPGPMpi(body + fixed, publicLength - fixed, n);
        ztReadPGPMpi(body + fixed + n.total, publicLength - fixed - n.total, e);
        const u32 take = n.length < 8 ? n.length : 8;
        // Right-aligned: a modulus of 5 octets would fill keyId[3] to keyId[7] and leave zeros
        // before it.
        std::memcpy(keyId + 8 - take, n.value + n.length - take, take);
        try {
            ZtPtr<ZtHash> md5 = ztCreateHash(session, ZT_HASH_MD5);
            if (md5) {
                md5->calculate(n.value, n.length);
                md5->calculate(e.value, e.length);
                md5->getHashValue(digest);
                if (digest.getLength() == 16) {
                    std::memcpy(fingerprint, digest.bytes(), 16);
                    fingerprintLength = 16;
                }
            }
        } catch (const ZtException&) {
            // MD5 refused (FIPS mode): the key works without a fingerprint.
        }
    }

    Lock lock(stripe());
    // Drops the unlocked secret of the previous key as well, so it cannot be paired with the new
    // public numbers.
    clearLocked();
    packet_ = packet;
    for (u32 i = 0; i < 4; ++i) numbers_[i] = std::move(numbers[i]);
    public_ = std::move(key);
    version4_ = v4 ? 1 : 0;
    algorithm_ = algorithm;
    usage_ = usage;
    std::memcpy(keyId_, keyId, 8);
    std::memcpy(fingerprint_, fingerprint, sizeof(fingerprint));
    fingerprintLength_ = fingerprintLength;
    created_ = created;
    expiry_ = expiry;
    publicLength_ = publicLength;
    name_ = name;
    oid_ = oid;
}

// The caller holds the stripe. Keys and numbers already handed out by shareSecretLocked belong to
// their takers and are not affected.
void PGPKeyMaterial::clearSecretLocked() noexcept {
    private_.reset();
    secretX_.reset();
}

// The caller holds the stripe. Algorithm 0 is the mark of an empty key that other methods test.
// The key id, dates and names are left as they were; init overwrites them right after this call.
void PGPKeyMaterial::clearLocked() noexcept {
    clearSecretLocked();
    public_.reset();
    for (ZtBnPtr& number : numbers_) number.reset();
    packet_.reset();
    algorithm_ = 0;
    usage_ = 0;
    fingerprintLength_ = 0;
}

// ---- Fields -------------------------------------------------------------------------------------

u8 PGPKeyMaterial::getAlgorithm() {
    Lock lock(stripe());
    return algorithm_;
}

u8 PGPKeyMaterial::getUsage() {
    Lock lock(stripe());
    return usage_;
}

bool PGPKeyMaterial::isVersion4() {
    Lock lock(stripe());
    return version4_ != 0;
}

u32 PGPKeyMaterial::getCreationTime() {
    Lock lock(stripe());
    return created_;
}

u32 PGPKeyMaterial::getExpiryTime() {
    Lock lock(stripe());
    return expiry_;
}

u64 PGPKeyMaterial::getKeyId() {
    u8 id[8];
    // getKeyIdBytes takes the stripe itself, so it must not be held here. The first octet ends up
    // as the most significant.
    getKeyIdBytes(id);
    u64 value = 0;
    for (u8 octet : id) value = (value << 8) | octet;
    return value;
}

void PGPKeyMaterial::getKeyIdBytes(u8 out[8]) {
    Lock lock(stripe());
    std::memcpy(out, keyId_, 8);
}

bool PGPKeyMaterial::getFingerprint(ZtBuffer& out) {
    Lock lock(stripe());
    // Also false for a usable version 2 or 3 key whose MD5 could not be computed, so false alone
    // does not mean an empty key.
    if (!algorithm_ || fingerprintLength_ == 0) return false;
    out.assign(fingerprint_, fingerprintLength_);
    return true;
}

const wchar_t* PGPKeyMaterial::getAlgorithmName() {
    Lock lock(stripe());
    // Handing out the pointer past the lock works because init sets it only to string literals.
    return name_;
}

const char* PGPKeyMaterial::getAlgorithmOid() {
    Lock lock(stripe());
    return oid_;
}

u32 PGPKeyMaterial::getQbitsDSA() {
    Lock lock(stripe());
    if (algorithm_ != ZT_PGP_DSA || !numbers_[1]) return 0;
    return static_cast<u32>(BN_num_bits(numbers_[1].get()));
}

u32 PGPKeyMaterial::getPublicKeyLength() {
    Lock lock(stripe());
    if (!numbers_[0]) return 0;
    // RSA is rounded up to whole octets, so a 1023-bit modulus reports 1024; DSA and Elgamal below
    // report the exact bits of p.
    if (isRsaAlgorithm(algorithm_)) return static_cast<u32>(BN_num_bytes(numbers_[0].get())) * 8;
    if (algorithm_ == ZT_PGP_DSA || algorithm_ == ZT_PGP_ELGAMAL)
        return static_cast<u32>(BN_num_bits(numbers_[0].get()));
    return 0;
}

ZtPtr<PGPCertPacket> PGPKeyMaterial::getPacket() {
    Lock lock(stripe());
    return packet_;
}

bool PGPKeyMaterial::hasPrivateKey() {
    Lock lock(stripe());
    return realHasPrivateKey();
}

// Takes no lock, so that methods already holding the stripe can call it. It tells that the packet
// has a secret part, not that this part has been unlocked.
bool PGPKeyMaterial::realHasPrivateKey() const { return packet_ && packet_->isSecretKey(); }

// Despite the name, an Elgamal key gives the public part of its packet body as it stands; RSA and
// DSA give a DER SubjectPublicKeyInfo. False means an empty key, or an Elgamal key without its
// packet.
bool PGPKeyMaterial::getPublicKeyDER(ZtBuffer& out) {
    ZtPkeyPtr key;
    {
        Lock lock(stripe());
        if (!algorithm_) return false;
        if (algorithm_ == ZT_PGP_ELGAMAL) {
            if (!packet_ || publicLength_ == 0) return false;
            out.assign(packet_->body().bytes(), publicLength_);
            return true;
        }
        // Takes a share under the lock, so the encoding can run after the lock is released even if
        // init replaces the key meanwhile.
        key = ztPGPShare(public_.get());
    }
    if (!key) throw ZtException(ZT_E_NO_OBJECT);
    const int length = i2d_PUBKEY(key.get(), nullptr);
    if (length <= 0) throw ZtException(ZT_E_CRYPTO);
    ZtBuffer der;
    // i2d_PUBKEY moves the pointer it is given past what it wrote, hence the separate `at`. The
    // first call, with null, only measured.
    u8* at = static_cast<u8*>(der.allocate(static_cast<u32>(length), false));
    if (i2d_PUBKEY(key.get(), &at) != length) throw ZtException(ZT_E_CRYPTO);
    out = std::move(der);
    return true;
}

// ---- The secret part ----------------------------------------------------------------------------

u32 PGPKeyMaterial::verifyPrivateKeyAndGetSize(ZtSession* session, bool sha1, const u8* data,
                                               u32 length) {
    // Compares the check octets at the end of the clear secret part, a SHA-1 or a 16-bit sum, with
    // the data before them, and returns the length without them: 100 octets with a sum give 98. A
    // wrong passphrase normally shows up here, because decrypting with the wrong key still yields
    // octets.
    if (!data) throw ZtException(ZT_E_CRYPTO);
    if (sha1) {
        // At least one octet of data has to stand before the digest; the sum below is held to the
        // same rule with 3.
        if (length <= 20) throw ZtException(ZT_E_CRYPTO);
        ZtPtr<ZtHash> hash = ztCreateHash(session, ZT_HASH_SHA1);
        if (!hash) throw ZtException(ZT_E_NO_OBJECT);
        hash->calculate(data, length - 20);
        ZtBuffer digest;
        hash->getHashValue(digest);
        if (digest.getLength() != 20 || std::memcmp(digest.bytes(), data + length - 20, 20) != 0)
            throw ZtException(ZT_E_CRYPTO);
        return length - 20;
    }
    if (length < 3) throw ZtException(ZT_E_CRYPTO);
    if (checksum16(data, length - 2) != ztGetBE16(data + length - 2))
        throw ZtException(ZT_E_CRYPTO);
    return length - 2;
}

// RSA has four secret numbers, DSA and Elgamal one. `length` must already leave out the check
// octets. If a number runs past it this throws, and what was read so far goes away with the
// caller's `secret`.
void PGPKeyMaterial::parseSecret(u8 algorithm, const u8* data, u32 length, Secret& secret) {
    u32 count;
    if (isRsaAlgorithm(algorithm))
        count = 4;
    else if (algorithm == ZT_PGP_DSA || algorithm == ZT_PGP_ELGAMAL)
        count = 1;
    else
        throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!readNumbers(data, length, count, secret.numbers, true))
        throw ZtException(ZT_E_BAD_ARGUMENT);
}

// For secret numbers that are already in clear and carry no check octets. The packet seen under
// the first lock is compared again at the install, so a key replaced in between is refused instead
// of mixing the numbers of two keys.
void PGPKeyMaterial::parsePrivateKey(const u8* data, u32 length) {
    ZtPtr<PGPCertPacket> packet;
    u8 algorithm;
    {
        Lock lock(stripe());
        packet = packet_;
        algorithm = algorithm_;
    }
    if (!packet) throw ZtException(ZT_E_NOT_AVAILABLE);
    Secret secret;
    parseSecret(algorithm, data, length, secret);
    Lock lock(stripe());
    if (!installSecretLocked(packet, secret)) throw ZtException(ZT_E_NOT_AVAILABLE);
}

// `protection` starts at the octet that tells how the secret part is protected; after the octets
// the passphrase key consumes come the IV and the ciphertext. The result points into `out`, which
// has to outlive it, and is not verified yet: the caller passes it to verifyPrivateKeyAndGetSize.
// Null means only that the prompt gave no passphrase; other failures throw.
const u8* PGPKeyMaterial::decryptPrivateKey(ZtSession* session, const u8* protection, u32 length,
                                            const wchar_t* name, ZtSimpleSecureBuffer& out,
                                            u32& outLength) {
    if (!protection || length == 0) throw ZtException(ZT_E_CRYPTO);
    bool v4;
    u8 algorithm;
    {
        Lock lock(stripe());
        v4 = version4_ != 0;
        algorithm = algorithm_;
    }
    if (!v4 && !isRsaAlgorithm(algorithm)) throw ZtException(ZT_E_BAD_ARGUMENT);

    KeyPassPrompt prompt(session, ZtString(name ? name : L"PGP Key"),
                         KeyPassPrompt::kKeyPassphrase);
    ZtSimpleSecureBuffer passphrase;
    if (prompt.getPW(passphrase, 0, true) != 0) return nullptr;

    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session);
    u32 consumed = 0;
    ZtPtr<ZtCryptoKey> key =
        ztGetPGPPassKey(ctx.get(), protection, length,
                        reinterpret_cast<const char*>(passphrase.bytes()), consumed, true);
    if (!key) throw ZtException(ZT_E_NO_OBJECT);
    const u32 ivSize = key->getIVSize();
    // The order matters: only once `consumed` is known to fit can the subtraction not wrap. An IV
    // that takes up all the rest would leave no ciphertext.
    if (consumed > length || ivSize == 0 || ivSize >= length - consumed)
        throw ZtException(ZT_E_CRYPTO);
    const u8* iv = protection + consumed;
    const u8* encrypted = iv + ivSize;
    const u32 encryptedLength = length - consumed - ivSize;
    ZtPtr<CryptoProvider> provider = ztGetProvider(ctx.get());
    out.allocate(encryptedLength, true);

    if (v4) {
        // The whole tail, MPIs and check octets, is one cipher-feedback run.
        ZtPtr<ZtDataTransform> transform = provider->createTransform(false, key.get(), iv, ivSize);
        outLength =
            transform->transform(encrypted, encryptedLength, out.bytes(), encryptedLength, true);
        if (outLength != encryptedLength) throw ZtException(ZT_E_CRYPTO);
        return out.bytes();
    }

    // Versions 2 and 3: only the value octets of the four MPIs are encrypted, and the cipher
    // feedback is resynchronised at the start of each MPI (its IV is the last block of
    // ciphertext so far); the check octets follow in clear.
    const u32 check = protection[0] == 254 ? 20 : 2;
    // The whole run is kept because a value shorter than a block does not fill the next IV alone:
    // with an 8-octet IV and a first value of 3 octets, the second IV is the last 5 octets of the
    // first IV followed by those 3.
    ZtSimpleSecureBuffer history;  // the IV and the ciphertext so far
    history.allocate(ivSize + encryptedLength, false);
    std::memcpy(history.bytes(), iv, ivSize);
    u32 historyLength = ivSize;
    u32 at = 0;
    // Always four numbers, d, p, q and u, since versions 2 and 3 were held to RSA above.
    for (int i = 0; i < 4; ++i) {
        if (encryptedLength - at < 2) throw ZtException(ZT_E_CRYPTO);
        const u32 bits = ztGetBE16(encrypted + at);
        const u32 valueLength = (bits + 7) / 8;
        // The bit count is not encrypted. Copying it to the same place makes `out` an ordinary run
        // of MPIs that parseSecret can read.
        std::memcpy(out.bytes() + at, encrypted + at, 2);
        at += 2;
        if (valueLength > encryptedLength - at) throw ZtException(ZT_E_CRYPTO);
        if (valueLength) {
            // Each value gets a transform of its own, started with the last ivSize octets of the
            // history; carrying one transform on would miss the resynchronisation.
            ZtPtr<ZtCryptoKey> copy = key->clone();
            ZtPtr<ZtDataTransform> transform = provider->createTransform(
                false, copy.get(), history.bytes() + historyLength - ivSize, ivSize);
            if (transform->transform(encrypted + at, valueLength, out.bytes() + at, valueLength,
                                     true) != valueLength)
                throw ZtException(ZT_E_CRYPTO);
            // The ciphertext goes into the history, not the plain octets, as cipher feedback
            // chains on ciphertext. The bit counts stay out of it.
            std::memcpy(history.bytes() + historyLength, encrypted + at, valueLength);
            historyLength += valueLength;
        }
        at += valueLength;
    }
    if (encryptedLength - at < check) throw ZtException(ZT_E_CRYPTO);
    std::memcpy(out.bytes() + at, encrypted + at, check);
    // Counts only what was used, so the check octets stand at the very end, where the verification
    // looks for them. Anything after them is dropped.
    outLength = at + check;
    return out.bytes();
}

// Works on the given packet alone, without touching fields or holding a stripe, because the prompt
// may take time and use other keys. Returns false only when no passphrase was given; a damaged
// secret part or a wrong passphrase throws.
bool PGPKeyMaterial::loadSecret(ZtSession* session, const ZtPtr<PGPCertPacket>& packet,
                                const wchar_t* name, Secret& secret) {
    const u8* body = packet->body().bytes();
    const u32 length = packet->body().getLength();
    const u32 publicLength = packet->getPublicKeyBodyLength();
    // Something has to follow the public part, or there would be no protection octet at tail[0].
    if (publicLength == 0 || length <= publicLength) throw ZtException(ZT_E_CRYPTO);
    // The same places as in init: the algorithm is octet 5 of a version 4 body and octet 7 of an
    // older one.
    const u8 algorithm = body[body[0] == 4 ? 5 : 7];
    const u8* tail = body + publicLength;
    const u32 tailLength = length - publicLength;
    // Protection octet 0 means the numbers stand in clear, followed by the two-octet sum; no
    // prompt is shown.
    if (tail[0] == 0) {
        const u32 size = verifyPrivateKeyAndGetSize(session, false, tail + 1, tailLength - 1);
        parseSecret(algorithm, tail + 1, size, secret);
        return true;
    }
    ZtSimpleSecureBuffer plain;
    u32 plainLength = 0;
    // `data` points into `plain`, so that buffer must live until the numbers have been parsed.
    const u8* data = decryptPrivateKey(session, tail, tailLength, name, plain, plainLength);
    if (!data) return false;
    const u32 size = verifyPrivateKeyAndGetSize(session, tail[0] == 254, data, plainLength);
    parseSecret(algorithm, data, size, secret);
    return true;
}

// The caller holds the stripe. False means the packet changed since the secret was loaded.
// Otherwise the secret ends up installed, or this throws.
bool PGPKeyMaterial::installSecretLocked(const ZtPtr<PGPCertPacket>& packet, Secret& secret) {
    if (packet_ != packet) return false;  // the key was replaced meanwhile
    // Two threads may unlock the same key at once; the first to get here installs its numbers and
    // the second one's are dropped.
    if (private_ || secretX_) return true;
    if (isRsaAlgorithm(algorithm_)) {
        const ZtPGPRsaSecret numbers{secret.numbers[0].get(), secret.numbers[1].get(),
                                     secret.numbers[2].get(), secret.numbers[3].get()};
        private_ = ztPGPMakeRsaKey(numbers_[0].get(), numbers_[1].get(), &numbers);
        if (!private_) throw ZtException(ZT_E_CRYPTO);
    } else if (algorithm_ == ZT_PGP_DSA) {
        private_ = ztPGPMakeDsaKey(numbers_[0].get(), numbers_[1].get(), numbers_[2].get(),
                                   numbers_[3].get(), secret.numbers[0].get());
        if (!private_) throw ZtException(ZT_E_CRYPTO);
    } else if (algorithm_ == ZT_PGP_ELGAMAL) {
        // No key object exists for Elgamal, so x itself is kept and moved out of `secret`.
        secretX_ = std::move(secret.numbers[0]);
    } else {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    return true;
}

// The caller holds the stripe. Fills either `key` (RSA, DSA) or `p` and `x` (Elgamal), never both,
// so callers must test the one they need. The taker owns what it gets and can compute with it
// after the lock is gone. False, with nothing set, when no secret is cached.
bool PGPKeyMaterial::shareSecretLocked(ZtPkeyPtr& key, ZtBnPtr& p, ZtBnPtr& x) {
    if (private_) {
        key = ztPGPShare(private_.get());
        return true;
    }
    if (secretX_) {
        p = ztPGPCopy(numbers_[0].get());
        x = ztPGPCopy(secretX_.get());
        return true;
    }
    return false;
}

// The way to the secret for signing, unwrapping and caching. It returns false for a key with only
// a public part, for a prompt without an answer and for a key replaced while it was being
// unlocked; a secret part that does not decrypt or verify throws.
bool PGPKeyMaterial::takeSecret(ZtSession* session, const wchar_t* name, ZtPkeyPtr& key, ZtBnPtr& p,
                                ZtBnPtr& x) {
    ZtPtr<PGPCertPacket> packet;
    {
        Lock lock(stripe());
        if (!packet_ || !packet_->isSecretKey()) return false;
        // An unlocked key is shared at once, without a second prompt.
        if (shareSecretLocked(key, p, x)) return true;
        packet = packet_;
    }
    // No stripe is held from here to the install: the passphrase prompt may use any key, this one
    // included. What is installed is handed out under the same hold, so a clearPrivateKey of
    // another thread cannot take it from this caller.
    Secret secret;
    if (!loadSecret(session, packet, name, secret)) return false;
    Lock lock(stripe());
    return installSecretLocked(packet, secret) && shareSecretLocked(key, p, x);
}

// The shares taken here are dropped on return; what counts is that takeSecret leaves the secret
// installed, so later operations need no passphrase.
bool PGPKeyMaterial::cachePrivateKey(ZtSession* session, const wchar_t* name) {
    ZtPkeyPtr key;
    ZtBnPtr p, x;
    return takeSecret(session, name, key, p, x);
}

// The caller owns the returned key and must free it; importKey puts it into a ZtPkeyPtr straight
// away. The algorithm is tested first so that a key of another kind does not bring up a passphrase
// prompt for nothing.
EVP_PKEY* PGPKeyMaterial::getKeyRSA(ZtSession* session, const wchar_t* name) {
    {
        Lock lock(stripe());
        if (!isRsaAlgorithm(algorithm_)) return nullptr;
    }
    ZtPkeyPtr key;
    ZtBnPtr p, x;
    if (!takeSecret(session, name, key, p, x)) return nullptr;
    return key.release();
}

void PGPKeyMaterial::clearPrivateKey() {
    Lock lock(stripe());
    // The packet keeps its own copy of the secret part, so the key can be unlocked again; if that
    // part is protected, the next use prompts.
    if (realHasPrivateKey()) clearSecretLocked();
}

// ---- Signatures ---------------------------------------------------------------------------------

bool PGPKeyMaterial::verifyHash(ZtSession*, ZtHash* hash, const u8* signature, u32 length,
                                u32 flags) {
    // Takes three forms: plain octets for PSS, two MPIs for DSA, one MPI for other RSA signatures.
    // False means the signature does not match. Bad framing is answered differently by kind: an
    // RSA value that does not parse gives false, a DSA pair that does not parse throws.
    if (!hash || !signature) throw ZtException(ZT_E_NO_OBJECT);
    if (length <= 2) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8 algorithm;
    ZtPkeyPtr key;
    {
        Lock lock(stripe());
        algorithm = algorithm_;
        key = ztPGPShare(public_.get());
    }
    if (!algorithm) throw ZtException(ZT_E_NOT_AVAILABLE);
    ZtBuffer digest;
    finishDigest(hash, digest);
    const u32 hashAlg = hash->getAlgorithmID();

    if (flags & kPss) {
        if (!isRsaAlgorithm(algorithm)) throw ZtException(ZT_E_BAD_ARGUMENT);
        return ztVerifySignaturePSS(key.get(), hashAlg, digest.bytes(), digest.getLength(),
                                    signature, length);
    }
    if (algorithm == ZT_PGP_DSA) {
        ZtPGPMpi r;
        ZtPGPMpi s;
        if (!ztReadPGPMpi(signature, length, r) ||
            !ztReadPGPMpi(signature + r.total, length - r.total, s))
            throw ZtException(ZT_E_CRYPTO);
        // r and s are smaller than q, so no more than 32 octets each for a 256-bit q; much longer
        // ones are refused before any number is built.
        if (r.length > 127 || s.length > 127 || r.total + s.total > 255)
            throw ZtException(ZT_E_CRYPTO);
        DSA_SIG* sig = DSA_SIG_new();
        if (!sig) throw ZtException(ZT_E_OUT_OF_MEMORY);
        BIGNUM* rn = BN_bin2bn(r.value, static_cast<int>(r.length), nullptr);
        BIGNUM* sn = BN_bin2bn(s.value, static_cast<int>(s.length), nullptr);
        // DSA_SIG_set0 takes over both numbers only when it succeeds. On failure they still belong
        // here and are freed one by one; BN_free accepts null.
        if (!rn || !sn || DSA_SIG_set0(sig, rn, sn) != 1) {
            BN_free(rn);
            BN_free(sn);
            DSA_SIG_free(sig);
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        }
        u8* der = nullptr;
        // The packet carries r and s as MPIs while OpenSSL verifies a DER sequence, so the pair is
        // encoded again. Given a null pointer, i2d_DSA_SIG allocates the buffer, which is freed
        // with OPENSSL_free below.
        const int derLength = i2d_DSA_SIG(sig, &der);
        DSA_SIG_free(sig);
        if (derLength <= 0) throw ZtException(ZT_E_CRYPTO);
        const bool ok = ztPGPVerifyDigest(key.get(), nullptr, digest.bytes(), digest.getLength(),
                                          der, static_cast<u32>(derLength));
        OPENSSL_free(der);
        return ok;
    }
    if (!isRsaAlgorithm(algorithm)) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPGPMpi value;
    if (!ztReadPGPMpi(signature, length, value)) return false;
    const u32 size = ztPGPRsaSize(key.get());
    // The stated bit count has to be exact, so a value with a leading zero octet that its count
    // covers is refused, as is one longer than the modulus.
    if (ztCalcMPI(value.value, value.length, false) != value.bits || value.length > size)
        return false;
    // RSA needs the hash named because PKCS #1 v1.5 padding contains its identifier; DSA above
    // signs the bare digest and passes null.
    const EVP_MD* md = digestMd(hashAlg);
    ZtBuffer padded;
    padded.allocate(size, true);
    // An MPI leaves out leading zero octets, but the RSA check works on a full modulus length: 255
    // value octets under a 256-octet modulus go to offset 1 behind a zero.
    std::memcpy(padded.bytes() + size - value.length, value.value, value.length);
    return ztPGPVerifyDigest(key.get(), md, digest.bytes(), digest.getLength(), padded.bytes(),
                             size);
}

// Gives the signature as the packet carries it: one MPI for RSA, r then s for DSA. `signature` is
// assigned last, so a failure leaves it as it was. False means the signing operation failed; a
// missing secret, an unanswered prompt included, throws ZT_E_CRYPTO.
bool PGPKeyMaterial::signHash(ZtSession* session, ZtHash* hash, ZtBuffer& signature, u32 flags,
                              const wchar_t* name) {
    if (flags & kPss) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!hash) throw ZtException(ZT_E_NO_OBJECT);
    const u8 algorithm = getAlgorithm();
    if (!algorithm) throw ZtException(ZT_E_NOT_AVAILABLE);
    // Tested before takeSecret, so a key that cannot sign does not ask for its passphrase.
    if (!isRsaAlgorithm(algorithm) && algorithm != ZT_PGP_DSA) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPkeyPtr key;
    ZtBnPtr p, x;
    if (!takeSecret(session, name, key, p, x) || !key) throw ZtException(ZT_E_CRYPTO);
    ZtBuffer digest;
    finishDigest(hash, digest);
    const u32 hashAlg = hash->getAlgorithmID();
    ZtBuffer made;
    if (algorithm == ZT_PGP_DSA) {
        if (!ztPGPSignDigest(key.get(), nullptr, digest.bytes(), digest.getLength(), made))
            return false;
        const u8* at = made.bytes();
        DSA_SIG* sig = d2i_DSA_SIG(nullptr, &at, static_cast<long>(made.getLength()));
        // d2i_DSA_SIG moves `at` past what it read; stopping short of the end would mean extra
        // octets after the signature.
        const bool filled = sig && at == made.bytes() + made.getLength();
        const BIGNUM* r = nullptr;
        const BIGNUM* s = nullptr;
        // r and s still belong to `sig`, so it may be freed only after both have been appended.
        if (sig) DSA_SIG_get0(sig, &r, &s);
        if (!filled || !r || !s || BN_is_negative(r) || BN_is_negative(s)) {
            DSA_SIG_free(sig);
            throw ZtException(ZT_E_CRYPTO);
        }
        ZtBuffer out;
        // `sig` is a bare pointer, so it has to be freed by hand when appending throws.
        try {
            ztPGPAppendMpi(out, r);
            ztPGPAppendMpi(out, s);
        } catch (...) {
            DSA_SIG_free(sig);
            throw;
        }
        DSA_SIG_free(sig);
        signature = std::move(out);
        return true;
    }
    if (!ztPGPSignDigest(key.get(), digestMd(hashAlg), digest.bytes(), digest.getLength(), made))
        return false;
    ZtBuffer out;
    ztPGPAppendMpi(out, made.bytes(), made.getLength());
    signature = std::move(out);
    return true;
}

// ---- Session keys -------------------------------------------------------------------------------

void PGPKeyMaterial::prepKeyMaterial(ZtCryptoKey* key, ZtSimpleSecureBuffer& out) {
    // Builds the block that importKey takes apart: the OpenPGP cipher id, the key octets, and
    // their sum. A 16-octet key gives 19 octets; if each key octet were 0x10, the last two would
    // be 01 00. The id is not part of the sum.
    BaseCryptoKey* base = ztGetInterface<BaseCryptoKey>(key, ZT_CID_BASE_CRYPTO_KEY);
    if (!base) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtCryptoAlg> algorithm = base->getAlgorithm();
    if (!algorithm) throw ZtException(ZT_E_CRYPTO);
    const ZtBuffer& octets = base->getKeyData();
    if (octets.isEmpty()) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The block holds no key length. The reader derives it from the cipher id, so a key of another
    // length could not be read back.
    if (octets.getLength() != ztGetKeyLen(algorithm->id())) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 length = octets.getLength();
    ZtSimpleSecureBuffer block;
    block.allocate(length + 3, false);
    block.bytes()[0] = ztCALG2PGPCrypt(algorithm->id());
    std::memcpy(block.bytes() + 1, octets.bytes(), length);
    ztPutBE16(block.bytes() + 1 + length, checksum16(octets.bytes(), length));
    out = std::move(block);
}

// Makes a complete session-key packet, header included, around a block from prepKeyMaterial. `out`
// is assigned only at the end.
void PGPKeyMaterial::exportKeyPGP(ZtSession* session, const ZtSimpleSecureBuffer& block,
                                  ZtBuffer& out) {
    if (!session) throw ZtException(ZT_E_NO_OBJECT);
    if (block.isEmpty()) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8 algorithm;
    u8 keyId[8];
    ZtPkeyPtr key;
    ZtBnPtr p, g, y;
    {
        Lock lock(stripe());
        algorithm = algorithm_;
        std::memcpy(keyId, keyId_, 8);
        key = ztPGPShare(public_.get());
        if (algorithm == ZT_PGP_ELGAMAL) {
            // Elgamal has no key object to share, so its numbers are copied while the lock is
            // held; the encryption runs without it.
            p = ztPGPCopy(numbers_[0].get());
            g = ztPGPCopy(numbers_[1].get());
            y = ztPGPCopy(numbers_[2].get());
        }
    }
    if (!algorithm) throw ZtException(ZT_E_NOT_AVAILABLE);
    ZtBuffer body;
    // Version 3, the eight key id octets, and a 0 at index 9 that the branch taken below replaces
    // with the algorithm.
    const u8 head[10] = {3,        keyId[0], keyId[1], keyId[2], keyId[3],
                         keyId[4], keyId[5], keyId[6], keyId[7], 0};
    body.appendData(head, 10);
    if (algorithm == ZT_PGP_ELGAMAL) {
        if (ztIsFIPS()) throw ZtException(ZT_E_FIPS_REFUSED);
        if (!p || !g || !y) throw ZtException(ZT_E_KEY_EXPORT);
        const u32 k = static_cast<u32>(BN_num_bytes(p.get()));
        ZtSimpleSecureBuffer padded;
        // PKCS #1 v1.5 padding takes at least 11 octets: the 35-octet block of a 32-octet key
        // needs a modulus of 46 or more.
        if (!ztPGPPadPkcs1(block.bytes(), block.getLength(), k, padded))
            throw ZtException(ZT_E_KEY_EXPORT);
        ZtBnPtr m = ztPGPNumber(padded.bytes(), k);
        ztPGPSecret(m.get());
        ZtBnPtr a, b;
        if (!ztPGPElgamalEncrypt(p.get(), g.get(), y.get(), m.get(), a, b))
            throw ZtException(ZT_E_KEY_EXPORT);
        if (static_cast<u32>(BN_num_bytes(a.get())) > k ||
            static_cast<u32>(BN_num_bytes(b.get())) > k)
            throw ZtException(ZT_E_KEY_EXPORT);
        body.bytes()[9] = ZT_PGP_ELGAMAL;
        ztPGPAppendMpi(body, a.get());
        ztPGPAppendMpi(body, b.get());
    } else if (isRsaAlgorithm(algorithm)) {
        ZtBuffer encrypted;
        if (!ztPGPRsaEncrypt(key.get(), RSA_PKCS1_PADDING, block.bytes(), block.getLength(),
                             encrypted) ||
            encrypted.getLength() != ztPGPRsaSize(key.get()))
            throw ZtException(ZT_E_KEY_EXPORT);
        // Written as the general RSA id whichever RSA id the key has; importKey accepts this one
        // and ZT_PGP_RSA_ENCRYPT.
        body.bytes()[9] = ZT_PGP_RSA;
        ztPGPAppendMpi(body, encrypted.bytes(), encrypted.getLength());
    } else {
        throw ZtException(ZT_E_KEY_EXPORT);
    }
    // The header below has a two-octet length, which holds no more than this.
    if (body.getLength() > 0xFFFF) throw ZtException(ZT_E_KEY_EXPORT);
    ZtBuffer packet;
    packet.allocate(body.getLength() + 3, false);
    // An old-format header for tag 1 with a two-octet length: 0x80 | 1 << 2 | 1. A 2048-bit RSA
    // value of full length makes a body of 10 + 2 + 256 = 268, so the packet starts 85 01 0C.
    packet.bytes()[0] = 0x85;
    ztPutBE16(packet.bytes() + 1, static_cast<u16>(body.getLength()));
    std::memcpy(packet.bytes() + 3, body.bytes(), body.getLength());
    out = std::move(packet);
}

// Wraps a session key in one of two forms: with kOpenPgp a whole packet, for RSA or Elgamal;
// otherwise a 12-octet header and the RSA value, for RSA only. DSA is refused in both, as it can
// only sign.
void PGPKeyMaterial::exportKey(ZtSession* session, ZtCryptoKey* key, ZtBuffer& out, u32 flags) {
    if (!session || !key) throw ZtException(ZT_E_NO_OBJECT);
    // Called for its check alone: a session without a crypto provider is refused here.
    providerOf(session);
    u8 algorithm;
    ZtPkeyPtr publicKey;
    {
        Lock lock(stripe());
        algorithm = algorithm_;
        publicKey = ztPGPShare(public_.get());
    }
    if (!algorithm) throw ZtException(ZT_E_NOT_AVAILABLE);
    if (algorithm == ZT_PGP_DSA) throw ZtException(ZT_E_KEY_EXPORT);
    if (flags & kOpenPgp) {
        ZtSimpleSecureBuffer block;
        prepKeyMaterial(key, block);
        exportKeyPGP(session, block, out);
        return;
    }
    if (!isRsaAlgorithm(algorithm)) throw ZtException(ZT_E_KEY_EXPORT);
    BaseCryptoKey* base = ztGetInterface<BaseCryptoKey>(key, ZT_CID_BASE_CRYPTO_KEY);
    if (!base || base->getKeyData().isEmpty() || !base->getAlgorithm())
        throw ZtException(ZT_E_KEY_EXPORT);
    const ZtBuffer& octets = base->getKeyData();
    ZtBuffer encrypted;
    const u32 size = ztPGPRsaSize(publicKey.get());
    if (!ztPGPRsaEncrypt(publicKey.get(),
                         (flags & kOaep) ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING,
                         octets.bytes(), octets.getLength(), encrypted) ||
        encrypted.getLength() != size)
        throw ZtException(ZT_E_KEY_EXPORT);
    ZtBuffer blob;
    // Zeroed, since octets 2 and 3 are not written below. The layout: 01 02, two zeros, the cipher
    // id at 4, kKeyExchange at 8, both little-endian, and the encrypted key from 12.
    blob.allocate(12 + size, true);
    u8* p = blob.bytes();
    p[0] = 0x01;
    p[1] = 0x02;
    ztPutLE32(p + 4, base->getAlgorithm()->id());
    ztPutLE32(p + 8, kKeyExchange);
    // The blob stores the RSA value least significant octet first, the reverse of what the
    // encryption returns; importKey turns it back.
    ztReverse(p + 12, encrypted.bytes(), size);
    out = std::move(blob);
}

// Undoes exportKey. With kOpenPgp, `data` is the packet body, so the three header octets
// exportKeyPGP writes must be off already. Null then means the packet is not for this key (another
// version, key id or algorithm); a packet that is for it but is malformed or does not decrypt
// throws.
ZtPtr<ZtCryptoKey> PGPKeyMaterial::importKey(ZtSession* session, const u8* data, u32 length,
                                             u32 flags, const wchar_t* name) {
    if (!session || !data) throw ZtException(ZT_E_NO_OBJECT);
    if (length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    CryptoProvider* provider = providerOf(session);
    u8 algorithm;
    u8 keyId[8];
    u32 modulus = 0;
    {
        Lock lock(stripe());
        algorithm = algorithm_;
        std::memcpy(keyId, keyId_, 8);
        // The modulus length in octets, that of p for Elgamal. It bounds the encrypted values and
        // fixes the length of the padded block.
        if (isRsaAlgorithm(algorithm_)) modulus = ztPGPRsaSize(public_.get());
        if (algorithm_ == ZT_PGP_ELGAMAL && numbers_[0])
            modulus = static_cast<u32>(BN_num_bytes(numbers_[0].get()));
    }
    if (!algorithm) throw ZtException(ZT_E_NOT_AVAILABLE);

    if (!(flags & kOpenPgp)) {
        // The key blob: RSA only.
        if (!isRsaAlgorithm(algorithm)) throw ZtException(ZT_E_KEY_IMPORT);
        if (modulus < 1) throw ZtException(ZT_E_NOT_AVAILABLE);
        // A blob longer than needed is accepted; octets after the RSA value are not read.
        if (length < modulus + 12 || data[0] != 0x01 || data[1] != 0x02 ||
            ztGetLE32(data + 8) != kKeyExchange)
            throw ZtException(ZT_E_BAD_ARGUMENT);
        ZtPtr<ZtCryptoAlg> cipher = provider->createAlgorithm(ztGetLE32(data + 4), 0);
        if (!cipher) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
        ZtPkeyPtr secret(getKeyRSA(session, name));
        if (!secret) throw ZtException(ZT_E_KEY_IMPORT);
        ZtBuffer encrypted;
        encrypted.allocate(modulus, false);
        ztReverse(encrypted.bytes(), data + 12, modulus);
        ZtSimpleSecureBuffer plain;
        if (!ztPGPRsaDecrypt(secret.get(),
                             (flags & kOaep) ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING,
                             encrypted.bytes(), modulus, plain))
            throw ZtException(ZT_E_KEY_IMPORT);
        return provider->createKey(cipher->id(), plain.bytes(), plain.getLength(), cipher->length(),
                                   512);
    }

    // A public-key encrypted session-key packet body: version, key id, algorithm, MPIs.
    if (length < 12) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Version 3 is the packet RFC 4880 defines; later versions lay their fields out otherwise.
    if (data[0] != 3) return nullptr;
    static const u8 kAnyKey[8] = {};
    // A packet whose key id is all zeros names no recipient, so it is tried with this key too.
    if (std::memcmp(data + 1, keyId, 8) != 0 && std::memcmp(data + 1, kAnyKey, 8) != 0)
        return nullptr;
    const u8 wrapAlgorithm = data[9];
    const u8* mpis = data + 10;
    const u32 mpiLength = length - 10;
    ZtSimpleSecureBuffer block;
    if (algorithm == ZT_PGP_ELGAMAL) {
        if (ztIsFIPS()) throw ZtException(ZT_E_FIPS_REFUSED);
        if (wrapAlgorithm != ZT_PGP_ELGAMAL) return nullptr;
        ZtPGPMpi a;
        ZtPGPMpi b;
        if (!ztReadPGPMpi(mpis, mpiLength, a) ||
            !ztReadPGPMpi(mpis + a.total, mpiLength - a.total, b))
            throw ZtException(ZT_E_BAD_ARGUMENT);
        // Both values are remainders modulo p, so neither can need more octets than p has.
        if (a.length > modulus || b.length > modulus) throw ZtException(ZT_E_BAD_ARGUMENT);
        ZtPkeyPtr unused;
        ZtBnPtr p, x;
        // An Elgamal key gives p and x; `unused` only fills the slot for the other kinds.
        if (!takeSecret(session, name, unused, p, x) || !p || !x)
            throw ZtException(ZT_E_KEY_IMPORT);
        ZtBnPtr an = ztPGPNumber(a.value, a.length);
        ZtBnPtr bn = ztPGPNumber(b.value, b.length);
        ZtBnPtr m = ztPGPElgamalDecrypt(p.get(), x.get(), an.get(), bn.get());
        ZtSimpleSecureBuffer encoded;
        // Written out at the full modulus length, because as a number the padded block loses the
        // zero octet it begins with, and the padding check expects it in place.
        if (!m || !ztPGPNumberBytes(m.get(), modulus, encoded) ||
            !ztPGPUnpadPkcs1(encoded.bytes(), modulus, block))
            throw ZtException(ZT_E_KEY_IMPORT);
    } else if (isRsaAlgorithm(algorithm)) {
        if (wrapAlgorithm != ZT_PGP_RSA && wrapAlgorithm != ZT_PGP_RSA_ENCRYPT) return nullptr;
        if (mpiLength < 2) throw ZtException(ZT_E_BAD_ARGUMENT);
        const u32 bits = ztGetBE16(mpis);
        const u8* value = mpis + 2;
        const u32 left = mpiLength - 2;
        u32 valueLength = (bits + 7) / 8;
        // Example of the fallback: 256 octets that start 00 FF with a count of 2040. The count
        // asks for 255 octets, whose own count is 2032, so they do not match; all 256 give 2040,
        // and the value is taken as 256 octets long.
        if (valueLength > left || ztCalcMPI(value, valueLength, false) != bits) {
            // Some writers count the bits of a value with leading zero octets differently: the
            // rest of the packet is taken as the value when its bits match.
            if (ztCalcMPI(value, left, false) != bits) throw ZtException(ZT_E_BAD_ARGUMENT);
            valueLength = left;
        }
        if (valueLength > modulus) throw ZtException(ZT_E_BAD_ARGUMENT);
        ZtPkeyPtr secret(getKeyRSA(session, name));
        if (!secret) throw ZtException(ZT_E_KEY_IMPORT);
        ZtBuffer padded;
        padded.allocate(modulus, true);
        std::memcpy(padded.bytes() + modulus - valueLength, value, valueLength);
        // Raw RSA and the padding check below: every failure after this point looks the same.
        ZtSimpleSecureBuffer encoded;
        ZtSimpleSecureBuffer full;
        // Going through a number and back gives exactly `modulus` octets, whatever length the
        // decryption returned.
        if (!ztPGPRsaDecrypt(secret.get(), RSA_NO_PADDING, padded.bytes(), modulus, encoded) ||
            !ztPGPNumberBytes(ztPGPNumber(encoded.bytes(), encoded.getLength()).get(), modulus,
                              full) ||
            !ztPGPUnpadPkcs1(full.bytes(), modulus, block))
            throw ZtException(ZT_E_KEY_IMPORT);
    } else {
        throw ZtException(ZT_E_KEY_IMPORT);
    }

    // The block: cipher id, key octets, checksum. A damaged block fails like the padding above;
    // only a well-formed block with a cipher outside the map tells so (509).
    const u32 blockLength = block.getLength();
    // The smallest block is an id, one key octet and two check octets; testing that first keeps
    // the subtractions from wrapping.
    if (blockLength < 4 || checksum16(block.bytes() + 1, blockLength - 3) !=
                               ztGetBE16(block.bytes() + blockLength - 2))
        throw ZtException(ZT_E_KEY_IMPORT);
    u32 keyLength = 0;
    const u32 cipher = ztPGPCrypt2CALG(block.bytes()[0], keyLength);
    // The cipher id decides the key length: a 16-octet key needs a block of exactly 19.
    if (blockLength != keyLength + 3) throw ZtException(ZT_E_KEY_IMPORT);
    // Only the octets between the id and the checksum become the key.
    return provider->createKey(cipher, block.bytes() + 1, keyLength, 0, ZT_MODE_CFB);
}
