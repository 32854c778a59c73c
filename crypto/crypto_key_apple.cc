/*
 * Holds a symmetric key and runs data through it. A run starts when transform sees TRANSFORM_BEGIN
 * and calls begin, which sets up one of three engines: the OpenSSL context cryptor_, the bulk
 * feedback decryptor cfb_ or the IDEA engine idea_. Later calls continue with the engine that is
 * active, and TRANSFORM_END finishes the run. The key bytes in keyData_ come from the caller, from
 * a digest, from PBKDF2 or from a random generator, and init must have set algorithm, mode and
 * block sizes before a key is sized and filled. Wrapping and unwrapping bypass these engines and
 * use a short-lived context of their own.
 */
#include "crypto/crypto_key_apple.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstring>
#include <mutex>

#include "crypto/cfb_bulk_decrypt.h"
#include "crypto/crypto_hash.h"
#include "crypto/crypto_provider.h"
#include "crypto/idea_cfb.h"

namespace {

bool isAesKeyAlgorithm(u32 id) {
    const CipherEntry* cipher = ztFindCipher(id);
    return cipher && cipher->family == ZT_CIPHER_AES;
}

// The cipher block size of an algorithm id; 0 for ids without a cipher.
u32 cipherBlockSize(u32 id) {
    const CipherEntry* cipher = ztFindCipherRow(id);
    return cipher ? cipher->blockSize : 0;
}

// The OpenSSL cipher of that name. Fetched ciphers are kept for the life of the process: fetching
// is far dearer than a cipher run's set-up.
EVP_CIPHER* fetchNamedCipher(const char* name) {
    // Only the pointer to the name is stored, so callers must pass strings that live as long as
    // the process; the literals in fetchCipher and fetchEcbCipher do.
    struct Slot {
        const char* name;
        EVP_CIPHER* cipher;
    };
    static std::mutex mutex;
    // The two callers can ask for 23 different names (17 for chaining, feedback and RC4, 6 for
    // ECB), so 32 slots hold them all. A new name beyond the last slot would get null.
    static Slot slots[32] = {};
    // The lock is held across the fetch as well, so two threads asking for the same new name
    // cannot both fetch it and fill two slots.
    std::lock_guard<std::mutex> lock(mutex);
    for (Slot& slot : slots) {
        if (slot.name && std::strcmp(slot.name, name) == 0) return slot.cipher;
        // Slots fill from the front and are not emptied, so the first free one proves that the
        // name is not in the table.
        if (!slot.name) {
            InitOpenSSL::Init();
            EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
            if (!cipher) return nullptr;  // not remembered: a later provider load may bring it
            slot.name = name;
            slot.cipher = cipher;
            return cipher;
        }
    }
    return nullptr;
}

// The OpenSSL cipher for a family, mode and key length.
EVP_CIPHER* fetchCipher(ZT_CIPHER_FAMILY family, u32 mode, u32 keyLength) {
    // Any mode other than cipher feedback selects the chaining name here; begin has already
    // refused modes that are neither.
    const bool cfb = mode == ZT_MODE_CFB;
    const char* name = nullptr;
    switch (family) {
        case ZT_CIPHER_DES: name = cfb ? "DES-CFB" : "DES-CBC"; break;
        case ZT_CIPHER_3DES:
            // Two-key 3DES (16 key bytes) is EDE with K1, K2, K1.
            if (keyLength == 16)
                name = cfb ? "DES-EDE-CFB" : "DES-EDE-CBC";
            else
                name = cfb ? "DES-EDE3-CFB" : "DES-EDE3-CBC";
            break;
        case ZT_CIPHER_AES:
            if (keyLength == 16)
                name = cfb ? "AES-128-CFB" : "AES-128-CBC";
            else if (keyLength == 24)
                name = cfb ? "AES-192-CFB" : "AES-192-CBC";
            else
                name = cfb ? "AES-256-CFB" : "AES-256-CBC";
            break;
        case ZT_CIPHER_CAST: name = cfb ? "CAST5-CFB" : "CAST5-CBC"; break;
        case ZT_CIPHER_RC2: name = cfb ? "RC2-CFB" : "RC2-CBC"; break;
        case ZT_CIPHER_RC4: name = "RC4"; break;  // a stream cipher in either mode
        // No name is set, so the result is null. begin sends IDEA to its own engine before it
        // would come here.
        case ZT_CIPHER_IDEA: break;
    }
    return name ? fetchNamedCipher(name) : nullptr;
}

// The block cipher of a family in ECB mode, for cipher-feedback decryption in bulk; null for the
// families that do not take that road.
EVP_CIPHER* fetchEcbCipher(ZT_CIPHER_FAMILY family, u32 keyLength) {
    const char* name = nullptr;
    switch (family) {
        case ZT_CIPHER_AES:
            name = keyLength == 16   ? "AES-128-ECB"
                   : keyLength == 24 ? "AES-192-ECB"
                                     : "AES-256-ECB";
            break;
        case ZT_CIPHER_3DES: name = keyLength == 16 ? "DES-EDE-ECB" : "DES-EDE3-ECB"; break;
        case ZT_CIPHER_CAST: name = "CAST5-ECB"; break;
        // Null makes begin fall back to the ordinary feedback cipher, so DES and RC2 still
        // decrypt, only not in bulk.
        default: return nullptr;
    }
    return fetchNamedCipher(name);
}

// The RFC 3394 wrap cipher for a wrapping key of `keyLength` bytes.
EVP_CIPHER* fetchWrapCipher(u32 keyLength) {
    // The three ciphers are fetched together on first use and read without a lock afterwards. One
    // that could not be fetched stays null, which keyWrap turns into -1.
    static std::once_flag once;
    static EVP_CIPHER* ciphers[3] = {};
    std::call_once(once, [] {
        InitOpenSSL::Init();
        ciphers[0] = EVP_CIPHER_fetch(nullptr, "AES-128-WRAP", nullptr);
        ciphers[1] = EVP_CIPHER_fetch(nullptr, "AES-192-WRAP", nullptr);
        ciphers[2] = EVP_CIPHER_fetch(nullptr, "AES-256-WRAP", nullptr);
    });
    switch (keyLength) {
        case 16: return ciphers[0];
        case 24: return ciphers[1];
        case 32: return ciphers[2];
        default: return nullptr;
    }
}

// One RFC 3394 wrap (enc 1) or unwrap (enc 0) of `in` into `out` (room for inLength + 8). The
// initial value is the first 8 bytes of `iv`. Returns the output length, or -1 on any failure.
int keyWrap(int enc, const ZtBuffer& wrappingKey, const ZtBuffer& iv, const u8* in, u32 inLength,
            u8* out) {
    EVP_CIPHER* cipher = fetchWrapCipher(wrappingKey.getLength());
    // OpenSSL reads 8 bytes of initial value through a bare pointer, so a shorter IV has to be
    // refused here. A longer one is accepted and its remaining bytes are ignored.
    if (!cipher || iv.getLength() < 8) return -1;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return -1;
    // Wrap modes are opt-in in OpenSSL's EVP interface, so the flag is set before the cipher is
    // initialised.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    int length = 0;
    int finalLength = 0;
    int result = -1;
    // The chain stops at the first failing step and leaves result at -1, and the context is freed
    // either way. Wrapping a 16-byte key gives 24 bytes; unwrapping those gives 16 again.
    if (EVP_CipherInit_ex2(ctx, cipher, wrappingKey.bytes(), iv.bytes(), enc, nullptr) == 1 &&
        EVP_CipherUpdate(ctx, out, &length, in, static_cast<int>(inLength)) == 1 &&
        EVP_CipherFinal_ex(ctx, out + length, &finalLength) == 1)
        result = length + finalLength;
    EVP_CIPHER_CTX_free(ctx);
    return result;
}

// Null covers both an id that is no digest and a digest whose row is not marked for use as a PRF;
// the PBKDF2 derivation reports the two alike.
const EVP_MD* prfDigest(u32 id) {
    const DigestEntry* digest = ztFindDigest(id);
    return digest && digest->prf ? digest->digest() : nullptr;
}

}  // namespace

ZT_CIPHER_FAMILY ztGetApppleAlgEncrypt(ZtCryptoAlg* algorithm) {
    if (!algorithm) throw ZtException(ZT_E_NO_OBJECT);
    const CipherEntry* cipher = ztFindCipherRow(algorithm->id());
    if (!cipher) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    return cipher->family;
}

// ---- Factories ----------------------------------------------------------------------------------

ZtPtr<CryptoKeyApple> CryptoKeyApple::create() {
    return ZtPtr<CryptoKeyApple>(ztNew<CryptoKeyApple>());
}

ZtPtr<CryptoKeyApple> CryptoKeyApple::create(CryptoProvider* provider, ZtCryptoAlg* algorithm,
                                             const u8* key, u32 keyLength, u32 mode) {
    if (!key) throw ZtException(ZT_E_NO_OBJECT);
    if (keyLength == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<CryptoKeyApple> result = create();
    result->init(provider, algorithm, mode, key, keyLength);
    return result;
}

ZtPtr<CryptoKeyApple> CryptoKeyApple::create(CryptoProvider* provider, ZtCryptoAlg* algorithm,
                                             ZtHash* digest, u32 mode) {
    ZtPtr<CryptoKeyApple> result = create();
    result->derive(provider, algorithm, digest, mode);
    return result;
}

ZtPtr<CryptoKeyApple> CryptoKeyApple::create(CryptoProvider* provider, ZtCryptoAlg* algorithm,
                                             const u8* password, u32 passwordLength, const u8* salt,
                                             u32 saltLength, u32 iterations, ZtCryptoAlg* prf,
                                             u32 mode, ZtBuffer* extra) {
    ZtPtr<CryptoKeyApple> result = create();
    result->derive(provider, algorithm, password, passwordLength, salt, saltLength, iterations, prf,
                   mode, extra);
    return result;
}

// Both free their key schedules wiped.
CryptoKeyApple::~CryptoKeyApple() { EVP_CIPHER_CTX_free(cryptor_); }

ZtObject* CryptoKeyApple::getInterface(u32 id) {
    if (id == ZT_CID_CRYPTO_KEY_APPLE) return static_cast<ZtCryptoKey*>(this);
    return BaseCryptoKey::getInterface(id);
}

ZtPtr<ZtCryptoKey> CryptoKeyApple::clone() {
    // The copy is built from key bytes, mode and IV only. A cipher run in progress is not carried
    // over, so the first transform on the copy needs TRANSFORM_BEGIN.
    if (keyData_.isEmpty()) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<CryptoKeyApple> copy =
        create(nullptr, algorithm_.get(), keyData_.bytes(), keyData_.getLength(), mode_);
    ZtBuffer& iv = getIV();
    copy->setIV(iv.bytes(), iv.getLength());  // 104 for a key without IV (RC4)
    return ZtPtr<ZtCryptoKey>(copy);
}

void CryptoKeyApple::init(CryptoProvider* provider, ZtCryptoAlg* algorithm, u32 mode, const u8* key,
                          u32 keyLength) {
    BaseCryptoKey::init(provider, algorithm, mode, key, keyLength);
    const u32 cipherBlock = cipherBlockSize(algorithm->id());
    if (cipherBlock == 0) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    // IDEA runs through libgcrypt in cipher feedback only (the mode OpenPGP uses).
    if (ztGetApppleAlgEncrypt(algorithm) == ZT_CIPHER_IDEA && mode_ != ZT_MODE_CFB)
        throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    // blockSize_ tells transform whether a final padded block exists, while ivSize_ follows the
    // cipher itself. With a 16-byte cipher block, chaining gives 16 and 16 and feedback gives 1
    // and 16; a stream cipher with block size 1 gives 1 and 0.
    blockSize_ = mode_ == ZT_MODE_CFB ? 1 : cipherBlock;
    ivSize_ = cipherBlock > 1 ? cipherBlock : 0;
}

// ---- Cipher runs --------------------------------------------------------------------------------

void CryptoKeyApple::begin(int operation) {
    ZtBuffer& iv = getIV();
    if (keyData_.isEmpty()) throw ZtException(ZT_E_NOT_AVAILABLE);
    const ZT_CIPHER_FAMILY family = ztGetApppleAlgEncrypt(algorithm_.get());
    // transform picks its engine by asking cfb_, then idea_, then cryptor_. All three are stopped
    // before a new one is chosen, or a run left unfinished would take the data meant for the new
    // one.
    EVP_CIPHER_CTX_free(cryptor_);
    cryptor_ = nullptr;
    if (idea_) idea_->end();
    if (cfb_) cfb_->end();
    if (mode_ != ZT_MODE_CBC && mode_ != ZT_MODE_CFB) throw ZtException(ZT_E_HASH);
    if (family == ZT_CIPHER_IDEA) {
        if (mode_ != ZT_MODE_CFB) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
        if (!idea_) idea_ = std::make_unique<IdeaCfb>();
        if (!idea_->begin(keyData_.bytes(), keyData_.getLength(), iv.bytes(), iv.getLength(),
                          operation == 0))
            throw ZtException(ZT_E_HASH);
        return;
    }
    // In feedback mode each plaintext block is the ciphertext block XORed with the encryption of
    // the ciphertext block before it (the IV for the first). When decrypting, all those cipher
    // inputs are known in advance, so they can be encrypted together in ECB mode; when encrypting,
    // each depends on the previous output. The IV length is tested because ivSize_ bytes of it are
    // handed over.
    if (operation == 1 && mode_ == ZT_MODE_CFB && ivSize_ > 0 && iv.getLength() >= ivSize_) {
        // Decryption in cipher feedback sees all its ciphertext: the cipher runs in bulk.
        if (EVP_CIPHER* ecb = fetchEcbCipher(family, keyData_.getLength())) {
            if (!cfb_) cfb_ = std::make_unique<CfbBulkDecrypt>();
            // If the bulk engine does not start, control falls through to the ordinary feedback
            // cipher below.
            if (cfb_->begin(ecb, keyData_.bytes(), keyData_.getLength(), iv.bytes(), ivSize_))
                return;
        }
    }
    EVP_CIPHER* cipher = fetchCipher(family, mode_, keyData_.getLength());
    if (!cipher) throw ZtException(ZT_E_HASH);
    cryptor_ = EVP_CIPHER_CTX_new();
    if (!cryptor_) throw ZtException(ZT_E_HASH);
    // The numbering is reversed between the two interfaces: operation 0 encrypts, while OpenSSL
    // takes 1 for encryption.
    const int enc = operation == 0 ? 1 : 0;
    // This first call sets only the cipher and direction. The key follows in a second call,
    // because key length and RC2 key bits must be settled before the key is read.
    bool ok = EVP_CipherInit_ex2(cryptor_, cipher, nullptr, nullptr, enc, nullptr) == 1;
    // These two take keys of varying length. Without this call OpenSSL would read its default
    // number of bytes, which for a 5-byte key runs past the end of the buffer.
    if (ok && (family == ZT_CIPHER_RC2 || family == ZT_CIPHER_RC4))
        ok = EVP_CIPHER_CTX_set_key_length(cryptor_, static_cast<int>(keyData_.getLength())) == 1;
    if (ok && family == ZT_CIPHER_RC2) {
        // RC2's effective key bits follow the key length; they must be set before the key
        // schedule is made.
        size_t bits = static_cast<size_t>(keyData_.getLength()) * 8;
        // The parameter keeps a pointer to bits, not its value, so bits must stay in scope until
        // the parameters are set. A 5-byte key gives 40.
        OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits),
                               OSSL_PARAM_construct_end()};
        ok = EVP_CIPHER_CTX_set_params(cryptor_, params) == 1;
    }
    // A null cipher keeps the one chosen above together with its settings. A key without an IV
    // size passes a null IV.
    if (ok)
        ok = EVP_CipherInit_ex2(cryptor_, nullptr, keyData_.bytes(), ivSize_ ? iv.bytes() : nullptr,
                                enc, nullptr) == 1;
    // Padding belongs to chaining mode only; in feedback mode the output must stay as long as the
    // input.
    if (ok) ok = EVP_CIPHER_CTX_set_padding(cryptor_, mode_ == ZT_MODE_CBC ? 1 : 0) == 1;
    if (!ok) {
        // With cryptor_ back at null, a later transform without TRANSFORM_BEGIN throws instead of
        // using a half-prepared context.
        EVP_CIPHER_CTX_free(cryptor_);
        cryptor_ = nullptr;
        throw ZtException(ZT_E_HASH);
    }
}

u32 CryptoKeyApple::transform(int operation, const void* in, u32 inLength, void* out, u32 outLength,
                              u32 state) {
    // Both pointers are required even when inLength is 0, so a call that only finishes a run must
    // still pass them.
    if (!in || !out) throw ZtException(ZT_E_NO_OBJECT);
    // The bulk and IDEA engines below write exactly inLength bytes, and this is the only room
    // check made for them.
    if (outLength < inLength) throw ZtException(ZT_E_BAD_ARGUMENT);
    // One call may carry both flags and so process a whole message. A call with neither continues
    // the current run.
    if (state & TRANSFORM_BEGIN) begin(operation);
    if (cfb_ && cfb_->running()) {
        if (!cfb_->run(static_cast<const u8*>(in), inLength, static_cast<u8*>(out)))
            throw ZtException(ZT_E_TRANSFORM);
        if (state & TRANSFORM_END) cfb_->end();
        return inLength;
    }
    if (idea_ && idea_->running()) {
        // Cipher feedback gives as many octets as it takes and adds nothing at the end.
        if (!idea_->run(in, inLength, out)) throw ZtException(ZT_E_TRANSFORM);
        if (state & TRANSFORM_END) idea_->end();
        return inLength;
    }
    // No engine is active: either no run was begun or the last begin failed.
    if (!cryptor_) throw ZtException(ZT_E_TRANSFORM);

    // An update may write up to one cipher block more than it takes (a block held back from the
    // previous call). With less room the step runs into a wiped scratch block and is copied out
    // only when it fits, so the caller's buffer is never overrun.
    u8* const target = static_cast<u8*>(out);
    // This is OpenSSL's view of the block: 1 for feedback and stream ciphers, 16 for AES in
    // chaining mode.
    const u32 cipherBlock = static_cast<u32>(EVP_CIPHER_CTX_get_block_size(cryptor_));
    // The sum is taken in 64 bits, since an inLength near the 32-bit limit would wrap to a small
    // number and pass the room test.
    const u64 worst = static_cast<u64>(inLength) + cipherBlock;
    int moved = 0;
    if (inLength > 0) {
        if (worst > 0x7FFFFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
        if (outLength >= worst) {
            if (EVP_CipherUpdate(cryptor_, target, &moved, static_cast<const u8*>(in),
                                 static_cast<int>(inLength)) != 1)
                throw ZtException(ZT_E_TRANSFORM);
        } else {
            // Encrypting 20 bytes with AES in chaining mode into a 32-byte buffer comes here, as
            // the worst case is 36. The update yields 16 bytes, which fit and are copied. If they
            // did not fit, the cipher would already have consumed the input, so the caller would
            // have to begin the run again.
            ZtSimpleSecureBuffer scratch;
            scratch.allocate(static_cast<u32>(worst), false);
            if (EVP_CipherUpdate(cryptor_, scratch.bytes(), &moved, static_cast<const u8*>(in),
                                 static_cast<int>(inLength)) != 1 ||
                static_cast<u32>(moved) > outLength)
                throw ZtException(ZT_E_TRANSFORM);
            std::memcpy(target, scratch.bytes(), static_cast<u32>(moved));
        }
    }
    // Without TRANSFORM_END, chaining mode also returns here, and the bytes it holds back come out
    // in a later call. The count returned can therefore be smaller than inLength, even 0.
    if (!(state & TRANSFORM_END) || blockSize_ == 1) {
        if (state & TRANSFORM_END) {
            // Feedback and stream modes add nothing at the end; the run is over.
            int rest = 0;
            u8 none[16];
            if (EVP_CipherFinal_ex(cryptor_, none, &rest) != 1 || rest != 0)
                throw ZtException(ZT_E_TRANSFORM);
        }
        return static_cast<u32>(moved);
    }
    // Finishing needs room for a whole block, even when decryption then writes less. In the
    // 20-byte example 16 + 16 = 32 just fits and the result is 32. Encrypting exactly 16 bytes
    // also needs 32, because padding adds a full block.
    if (static_cast<u64>(outLength) < static_cast<u64>(moved) + blockSize_)
        throw ZtException(ZT_E_CRYPTO);
    int finalLength = 0;
    // A wrong key shows here as a padding error; it is reported like every other failure.
    if (EVP_CipherFinal_ex(cryptor_, target + moved, &finalLength) != 1)
        throw ZtException(ZT_E_TRANSFORM);
    return static_cast<u32>(moved + finalLength);
}

// ---- Derivation ---------------------------------------------------------------------------------

bool ztDeriveKeyFromHash(u8* out, ZtHash* digest, u32 keyLength, bool expand) {
    if (!out) return false;
    if (!digest) throw ZtException(ZT_E_NO_OBJECT);
    ZtSimpleSecureBuffer value;
    digest->getHashValue(value);
    const u32 n = value.getLength();
    // A 20-byte SHA-1 value covers a 16-byte key directly, and its first 16 bytes are used unless
    // expand is set. A 24-byte key always takes the longer way below.
    if (n >= keyLength && !expand) {
        std::memcpy(out, value.bytes(), keyLength);
        return true;
    }
    // The expansion needs new hashes of the same kind, and only the CryptoHash interface is used
    // to get at the provider and algorithm for them.
    CryptoHash* source = ztGetInterface<CryptoHash>(digest, ZT_CID_CRYPTO_HASH);
    if (!source) throw ZtException(ZT_E_NO_OBJECT);

    ZtSimpleSecureBuffer h1;
    ZtSimpleSecureBuffer h2;
    {
        // The padded value and its two masked forms, wiped however this block is left.
        ZtSimpleSecureBuffer pads;
        // One allocation holds three 64-byte areas: the padded value, then x1, then x2. The loop
        // masks all 64 bytes of the first, so those beyond the digest value must be zero.
        u8* block = static_cast<u8*>(pads.allocate(3 * 64, true));
        u8* x1 = block + 64;
        u8* x2 = block + 128;
        // With a 20-byte value, bytes 20 to 63 stay zero and so become plain 0x36 in x1 and 0x5C
        // in x2. A value longer than 64 bytes would be cut to fit.
        std::memcpy(block, value.bytes(), n < 64 ? n : 64);
        for (u32 i = 0; i < 64; ++i) {
            x1[i] = block[i] ^ 0x36;
            x2[i] = block[i] ^ 0x5C;
        }
        // Whatever library error arises while the two masked blocks are hashed reaches the caller
        // as ZT_E_NO_OBJECT.
        try {
            ZtPtr<CryptoHash> first =
                CryptoHash::create(source->getProvider(), source->getAlgorithm());
            ZtPtr<CryptoHash> second =
                CryptoHash::create(source->getProvider(), source->getAlgorithm());
            first->calculate(x1, 64);
            second->calculate(x2, 64);
            first->getHashValue(h1);
            second->getHashValue(h2);
        } catch (const ZtException&) {
            throw ZtException(ZT_E_NO_OBJECT);
        }
    }
    // An empty part adds nothing to the key, and if both were empty the loop below would never
    // end.
    if (h1.getLength() == 0 || h2.getLength() == 0) return false;

    u32 written = 0;
    bool useFirst = true;
    // The parts are used in turn until the key is full. A 32-byte key from SHA-1 takes all 20
    // bytes of h1 and the first 12 of h2; a key longer than both together would start on h1 again.
    while (written < keyLength) {
        const ZtBuffer& part = useFirst ? h1 : h2;
        const u32 take =
            keyLength - written < part.getLength() ? keyLength - written : part.getLength();
        std::memcpy(out + written, part.bytes(), take);
        written += take;
        useFirst = !useFirst;
    }
    return true;
}

void CryptoKeyApple::derive(CryptoProvider* provider, ZtCryptoAlg* algorithm, ZtHash* digest,
                            u32 mode) {
    if (!provider) throw ZtException(ZT_E_NO_OBJECT);
    // A null digest, or one that is not a CryptoHash, is no error: it selects the random key at
    // the end.
    if (digest && digest->getInterface(ZT_CID_CRYPTO_HASH)) {
        // init and allocateKey come first because the length of keyData_ decides how many bytes
        // are derived.
        init(provider, algorithm, mode);
        allocateKey();
        // The DeriveKey rule makes an AES-128 key through the pads even from a longer digest.
        if (!ztDeriveKeyFromHash(keyData_.bytes(), digest, keyData_.getLength(),
                                 algorithm->id() == ZT_ALG_AES_128))
            throw ZtException(ZT_E_KEY_DERIVATION);
        return;
    }
    generateRandomKey(provider, algorithm, mode);
}

void CryptoKeyApple::derive(CryptoProvider* provider, ZtCryptoAlg* algorithm, const u8* password,
                            u32 passwordLength, const u8* salt, u32 saltLength, u32 iterations,
                            ZtCryptoAlg* prf, u32 mode, ZtBuffer* extra) {
    if (!provider || !salt) throw ZtException(ZT_E_NO_OBJECT);
    // A null password is accepted only with length 0 and then counts as the empty password.
    if (!password && passwordLength != 0) throw ZtException(ZT_E_NO_OBJECT);
    if (saltLength < 8 || iterations == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    init(provider, algorithm, mode);
    allocateKey();
    // Declared outside the if so that the default algorithm stays alive while the raw pointer prf
    // refers to it.
    ZtPtr<ZtCryptoAlg> defaultPrf;
    if (!prf) {
        defaultPrf = provider->createAlgorithm(ZT_HASH_SHA1, 0);
        if (!defaultPrf) throw ZtException(ZT_E_CRYPTO);
        prf = defaultPrf.get();
    }
    const EVP_MD* md = prfDigest(prf->id());
    if (!md) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    // OpenSSL takes these counts as int, so larger values must be stopped before the casts below.
    if (iterations > 0x7FFFFFFF || saltLength > 0x7FFFFFFF || passwordLength > 0x7FFFFFFF)
        throw ZtException(ZT_E_BAD_ARGUMENT);

    const u32 keyLength = keyData_.getLength();
    const char* pass = password ? reinterpret_cast<const char*>(password) : "";
    if (extra && extra->getLength() != 0) {
        // The length of extra on entry says how many further bytes the caller wants. They come
        // from the same PBKDF2 output as the key: with a 32-byte key and 2 extra bytes, 34 are
        // derived, 0 to 31 becoming the key and 32 to 33 going to extra. The key is the same as it
        // would be without extra.
        const u64 total = static_cast<u64>(keyLength) + extra->getLength();
        if (total > 0x7FFFFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
        ZtSimpleSecureBuffer scratch;
        scratch.allocate(static_cast<u32>(total), false);
        if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(passwordLength), salt,
                              static_cast<int>(saltLength), static_cast<int>(iterations), md,
                              static_cast<int>(total), scratch.bytes()) != 1)
            throw ZtException(ZT_E_CRYPTO);
        std::memcpy(keyData_.bytes(), scratch.bytes(), keyLength);
        std::memcpy(extra->bytes(), scratch.bytes() + keyLength, extra->getLength());
        return;
    }
    if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(passwordLength), salt,
                          static_cast<int>(saltLength), static_cast<int>(iterations), md,
                          static_cast<int>(keyLength), keyData_.bytes()) != 1)
        throw ZtException(ZT_E_CRYPTO);
}

// ---- Key wrap -----------------------------------------------------------------------------------

u32 CryptoKeyApple::wrap(ZtCryptoKey* key, ZtBuffer& out) {
    ZtPtr<ZtCryptoAlg> otherAlgorithm = key ? key->getAlgorithm() : nullptr;
    // Both the wrapping key and the key being wrapped must be AES.
    if (!key || !algorithm_ || !isAesKeyAlgorithm(algorithm_->id()) || !otherAlgorithm ||
        !isAesKeyAlgorithm(otherAlgorithm->id()))
        throw ZtException(ZT_E_CRYPTO);
    if (keyData_.isEmpty()) throw ZtException(ZT_E_NOT_AVAILABLE);
    // The raw bytes of the other key are reachable only through BaseCryptoKey, so other kinds of
    // key cannot be wrapped.
    BaseCryptoKey* other = ztGetInterface<BaseCryptoKey>(key, ZT_CID_BASE_CRYPTO_KEY);
    if (!other || other->getKeyData().isEmpty()) throw ZtException(ZT_E_BAD_ARGUMENT);
    const ZtBuffer& plain = other->getKeyData();
    // Wrapping adds 8 bytes, so a 32-byte key needs 40. keyWrap does not check the room itself.
    const u32 length = plain.getLength() + 8;
    out.allocate(length, true);
    const int result = keyWrap(1, keyData_, getIV(), plain.bytes(), plain.getLength(), out.bytes());
    // This catches the -1 of a failed wrap as well as an unexpected length, and out is emptied so
    // that no partial result remains.
    if (result != static_cast<int>(length)) {
        out.zeroMemory();
        out.release();
        throw ZtException(ZT_E_KEY_EXPORT);
    }
    return length;
}

ZtPtr<BaseCryptoKey> CryptoKeyApple::unwrap(CryptoProvider* provider, ZtCryptoAlg* algorithm,
                                            const u8* wrapped, u32 wrappedLength, u32 mode) {
    if (!wrapped || wrappedLength == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    // One AES algorithm of the two is enough to pass here. The size of the wrapping key is judged
    // later by fetchWrapCipher, which accepts 16, 24 or 32 bytes.
    const bool aes = (algorithm_ && isAesKeyAlgorithm(algorithm_->id())) ||
                     (algorithm && isAesKeyAlgorithm(algorithm->id()));
    if (!aes) throw ZtException(ZT_E_CRYPTO);
    if (keyData_.isEmpty()) throw ZtException(ZT_E_NOT_AVAILABLE);
    if (!algorithm) throw ZtException(ZT_E_NO_OBJECT);
    const u32 keyLength = ztGetKeyLength(algorithm);
    // The wrapped form is exactly 8 bytes longer than the key it carries.
    if (keyLength == 0 || wrappedLength != keyLength + 8) throw ZtException(ZT_E_KEY_IMPORT);
    ZtSimpleSecureBuffer scratch;
    scratch.allocate(wrappedLength, true);  // the unwrap may write a block beyond the key
    const int result = keyWrap(0, keyData_, getIV(), wrapped, wrappedLength, scratch.bytes());
    // Unwrapping recovers the initial value and compares it with the IV, so a wrong key, a
    // different IV or altered data ends here with -1. The IV must be the one used for wrapping.
    if (result != static_cast<int>(keyLength)) throw ZtException(ZT_E_KEY_IMPORT);
    // The mode applies to the new key's own cipher runs and plays no part in the unwrapping.
    return ZtPtr<BaseCryptoKey>(create(provider, algorithm, scratch.bytes(), keyLength, mode));
}
