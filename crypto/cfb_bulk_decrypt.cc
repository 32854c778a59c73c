#include "crypto/cfb_bulk_decrypt.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace {

// Octets of key stream made per cipher call.
constexpr u32 kChunk = 0x10000;

void xorInto(u8* out, const u8* in, const u8* stream, u32 length) {
    u32 i = 0;
    for (; i + 8 <= length; i += 8) {
        u64 a;
        u64 b;
        std::memcpy(&a, in + i, 8);
        std::memcpy(&b, stream + i, 8);
        a ^= b;
        std::memcpy(out + i, &a, 8);
    }
    for (; i < length; ++i) out[i] = in[i] ^ stream[i];
}

}  // namespace

CfbBulkDecrypt::~CfbBulkDecrypt() { end(); }

bool CfbBulkDecrypt::begin(const EVP_CIPHER* ecb, const u8* key, u32 keyLength, const u8* iv,
                           u32 block) {
    end();
    if (!ecb || !key || !iv || block == 0 || block > kMaxBlock) return false;
    if (static_cast<u32>(EVP_CIPHER_get_block_size(ecb)) != block) return false;
    ctx_ = EVP_CIPHER_CTX_new();
    if (!ctx_) return false;
    bool ok = EVP_EncryptInit_ex2(ctx_, ecb, nullptr, nullptr, nullptr) == 1;
    if (ok && static_cast<u32>(EVP_CIPHER_CTX_get_key_length(ctx_)) != keyLength)
        ok = EVP_CIPHER_CTX_set_key_length(ctx_, static_cast<int>(keyLength)) == 1;
    if (ok) ok = EVP_EncryptInit_ex2(ctx_, nullptr, key, nullptr, nullptr) == 1;
    if (ok) ok = EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
    if (!ok) {
        end();
        return false;
    }
    block_ = block;
    std::memcpy(feedback_, iv, block);
    used_ = block;
    if (keyStream_.isEmpty()) keyStream_.allocate(kChunk, false);
    return true;
}

bool CfbBulkDecrypt::encipher(const u8* in, u32 blocks, u8* out) {
    int moved = 0;
    const u32 length = blocks * block_;
    return EVP_EncryptUpdate(ctx_, out, &moved, in, static_cast<int>(length)) == 1 &&
           static_cast<u32>(moved) == length;
}

bool CfbBulkDecrypt::run(const u8* in, u32 length, u8* out) {
    if (!ctx_ || (length && (!in || !out))) return false;
    u8* const stream = keyStream_.bytes();
    while (length > 0) {
        if (used_ < block_) {
            // The block in progress: its key stream is made already.
            const u32 n = std::min(length, block_ - used_);
            for (u32 i = 0; i < n; ++i) {
                const u8 c = in[i];
                out[i] = c ^ stream_[used_ + i];
                feedback_[used_ + i] = c;
            }
            used_ += n;
            in += n;
            out += n;
            length -= n;
            continue;
        }
        const u32 blocks = std::min(length / block_, kChunk / block_);
        if (blocks == 0) {
            // Less than a block left: its key stream now, the rest of it on the next call.
            if (!encipher(feedback_, 1, stream_)) return false;
            used_ = 0;
            continue;
        }
        // Key stream: the feedback block, then every ciphertext block but the last, enciphered.
        const u32 bytes = blocks * block_;
        if (!encipher(feedback_, 1, stream)) return false;
        if (blocks > 1 && !encipher(in, blocks - 1, stream + block_)) return false;
        // The last ciphertext block feeds the next one; taken before `out` may overwrite it.
        std::memcpy(feedback_, in + bytes - block_, block_);
        xorInto(out, in, stream, bytes);
        in += bytes;
        out += bytes;
        length -= bytes;
    }
    return true;
}

void CfbBulkDecrypt::end() noexcept {
    if (ctx_) EVP_CIPHER_CTX_free(ctx_);  // wipes the key schedule
    ctx_ = nullptr;
    OPENSSL_cleanse(feedback_, sizeof feedback_);
    OPENSSL_cleanse(stream_, sizeof stream_);
    if (!keyStream_.isEmpty()) OPENSSL_cleanse(keyStream_.bytes(), keyStream_.getLength());
    used_ = 0;
    block_ = 0;
}
