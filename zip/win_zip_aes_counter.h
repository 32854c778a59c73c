// WinZipAesCounter: the keystream of the WinZip AES format, AES in counter mode with the counter
// as a little-endian 64-bit integer in the first 8 bytes of the counter block (bytes 8 to 15 stay
// zero); the first block uses counter 1. WinZipAesStream XORs it over an entry's data in both
// directions.
//
// Keystream blocks are made several at a time with one AES call; the rest of a block carries over
// to the next call. Key and keystream are wiped when the counter goes. One thread at a time.
#pragma once

#include <openssl/evp.h>

#include "core/zt_types.h"

class WinZipAesCounter {
public:
    WinZipAesCounter() = default;
    ~WinZipAesCounter();
    WinZipAesCounter(const WinZipAesCounter&) = delete;
    WinZipAesCounter& operator=(const WinZipAesCounter&) = delete;

    // Keys AES with 16, 24 or 32 bytes (any other length 509) and starts at counter 0; an
    // OpenSSL failure 500.
    void init(const u8* key, u32 keyLength);
    bool isReady() const noexcept { return context_ != nullptr; }
    // XORs the next `length` bytes of keystream onto `data`. Not keyed: 102.
    void apply(u8* data, u32 length);
    // The counter of the last keystream block made: the next block uses counter + 1. Setting it
    // drops the rest of the current block; tests use it to reach carries past 2^32 blocks.
    u64 getCounter() const noexcept { return counter_; }
    void setCounter(u64 counter) noexcept;

private:
    // Blocks made per AES call.
    static constexpr u32 kBatchBlocks = 64;

    // Makes up to kBatchBlocks further blocks, enough for `wanted` bytes.
    void refill(u32 wanted);

    EVP_CIPHER_CTX* context_ = nullptr;
    u64 counter_ = 0;
    u8 keystream_[kBatchBlocks * 16] = {};
    u32 position_ = 0;   // next unused keystream byte
    u32 available_ = 0;  // keystream bytes made
};
