/*
 * Encrypts or decrypts data in AES counter mode by XORing it with a keystream, so apply serves
 * both directions. init must set the key first; apply then uses up keystream_ from position_ to
 * available_ and calls refill when none is left. Unused keystream carries over, so data may arrive
 * in pieces of any length.
 */
#include "zip/win_zip_aes_counter.h"

#include "core/zt_error_codes.h"
#include "core/zt_exception.h"
#include "core/zt_memory.h"
#include "crypto/crypto_provider.h"

WinZipAesCounter::~WinZipAesCounter() {
    EVP_CIPHER_CTX_free(context_);  // wipes the key schedule
    ztCleanseMemory(keystream_, sizeof(keystream_));
}

void WinZipAesCounter::init(const u8* key, u32 keyLength) {
    const EVP_CIPHER* cipher = nullptr;
    switch (keyLength) {
        case 16: cipher = EVP_aes_128_ecb(); break;
        case 24: cipher = EVP_aes_192_ecb(); break;
        case 32: cipher = EVP_aes_256_ecb(); break;
        default: throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    }
    if (!key) throw ZtException(ZT_E_BAD_ARGUMENT);
    InitOpenSSL::Init();
    EVP_CIPHER_CTX_free(context_);
    context_ = EVP_CIPHER_CTX_new();
    if (!context_) throw ZtException(ZT_E_OUT_OF_MEMORY);
    if (EVP_EncryptInit_ex(context_, cipher, nullptr, key, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context_, 0) != 1) {
        EVP_CIPHER_CTX_free(context_);
        context_ = nullptr;
        throw ZtException(ZT_E_CRYPTO);
    }
    // Also discards keystream made with an earlier key.
    setCounter(0);
}

void WinZipAesCounter::setCounter(u64 counter) noexcept {
    counter_ = counter;
    ztCleanseMemory(keystream_, sizeof(keystream_));
    // Equal positions force a refill on the next apply.
    position_ = available_ = 0;
}

void WinZipAesCounter::refill(u32 wanted) {
    // Rounds up to whole blocks: 20 bytes wanted give 2 blocks, leaving 12 bytes for the next
    // call.
    u32 blocks = (wanted + 15) / 16;
    if (blocks > kBatchBlocks) blocks = kBatchBlocks;
    // The rounding sum wraps to 0 blocks for the 15 largest lengths; one block still lets apply
    // advance.
    if (blocks == 0) blocks = 1;
    for (u32 b = 0; b < blocks; ++b) {
        u8* block = keystream_ + 16 * b;
        // Incremented before use, so after setCounter(0) the first block holds 1, stored low byte
        // first.
        const u64 value = ++counter_;
        for (int i = 0; i < 8; ++i) block[i] = static_cast<u8>(value >> (8 * i));
        for (int i = 8; i < 16; ++i) block[i] = 0;
    }
    int out = 0;
    // ECB over the counter blocks, enciphered in place.
    if (EVP_EncryptUpdate(context_, keystream_, &out, keystream_, static_cast<int>(blocks * 16)) !=
            1 ||
        out != static_cast<int>(blocks * 16))
        throw ZtException(ZT_E_CRYPTO);
    position_ = 0;
    available_ = blocks * 16;
}

void WinZipAesCounter::apply(u8* data, u32 length) {
    if (!context_) throw ZtException(ZT_E_NO_OBJECT);
    while (length > 0) {
        if (position_ == available_) refill(length);
        u32 n = available_ - position_;
        if (n > length) n = length;
        const u8* k = keystream_ + position_;
        for (u32 i = 0; i < n; ++i) data[i] ^= k[i];
        data += n;
        length -= n;
        position_ += n;
    }
}
