// IdeaCfb: IDEA in full-block cipher feedback (the OpenPGP mode), through libgcrypt: Debian's
// OpenSSL is built without IDEA. The symmetric keys run it for IDEA keys; it serves one cipher run
// at a time, and its key schedule is wiped when the run ends.
#pragma once

#include "core/zt_types.h"

class IdeaCfb {
public:
    static constexpr u32 kBlock = 8;
    static constexpr u32 kKey = 16;

    IdeaCfb() = default;
    ~IdeaCfb();
    IdeaCfb(const IdeaCfb&) = delete;
    IdeaCfb& operator=(const IdeaCfb&) = delete;

    // Starts a run with a 16-octet key and an 8-octet IV; false when libgcrypt refuses. Without
    // libgcrypt: 103, with the message that names it.
    bool begin(const u8* key, u32 keyLength, const u8* iv, u32 ivLength, bool encrypt);
    // Enciphers or deciphers `length` octets into `out` (as many), continuing the run.
    bool run(const void* in, u32 length, void* out);
    // Ends the run.
    void end() noexcept;
    bool running() const noexcept { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;  // gcry_cipher_hd_t
    bool encrypt_ = true;
};
