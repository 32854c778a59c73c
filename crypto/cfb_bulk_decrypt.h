// CfbBulkDecrypt: full-block cipher feedback decryption (the mode of OpenPGP's encrypted data)
// done in bulk. Each plaintext block is the previous ciphertext block enciphered, XORed with the
// ciphertext: since all the ciphertext is at hand, the block cipher runs over many blocks at once
// in ECB mode (the cipher's fastest, pipelined form) and one XOR pass follows. The symmetric keys
// run it for decryption in cipher feedback; it serves one cipher run at a time and continues
// across calls of any length, partial blocks included.
#pragma once

#include <openssl/evp.h>

#include "core/zt_buffer.h"
#include "core/zt_types.h"

class CfbBulkDecrypt {
public:
    static constexpr u32 kMaxBlock = 16;

    CfbBulkDecrypt() = default;
    ~CfbBulkDecrypt();
    CfbBulkDecrypt(const CfbBulkDecrypt&) = delete;
    CfbBulkDecrypt& operator=(const CfbBulkDecrypt&) = delete;

    // Starts a run: `ecb` is the block cipher in ECB mode, `iv` one block of `block` octets (at
    // most kMaxBlock). False when OpenSSL refuses.
    bool begin(const EVP_CIPHER* ecb, const u8* key, u32 keyLength, const u8* iv, u32 block);
    // Deciphers `length` octets of `in` into `out` (as many; the two may be the same buffer),
    // continuing the run. False when OpenSSL fails.
    bool run(const u8* in, u32 length, u8* out);
    // Ends the run; the key schedule and the key stream are wiped.
    void end() noexcept;
    bool running() const noexcept { return ctx_ != nullptr; }

private:
    // Enciphers `blocks` whole blocks of `in` into `out`.
    bool encipher(const u8* in, u32 blocks, u8* out);

    EVP_CIPHER_CTX* ctx_ = nullptr;
    u32 block_ = 0;
    // The ciphertext block the next key-stream block is made from; while a block is in
    // progress, its first `used_` octets are that block's ciphertext so far.
    u8 feedback_[kMaxBlock] = {};
    u8 stream_[kMaxBlock] = {};  // the key stream of the block in progress
    u32 used_ = 0;               // octets of the block in progress taken; block_: none
    ZtSimpleSecureBuffer keyStream_;
};
