#include "crypto/idea_cfb.h"

#include <gcrypt.h>

#include <mutex>

namespace {

// libgcrypt must be initialised once before use; a program that initialised it already keeps
// its own settings.
bool gcryptReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            if (!gcry_check_version(GCRYPT_VERSION)) return;
            // Only the cipher handle's key schedule is secret here, and gcry_cipher_close wipes
            // it: no locked secure memory pool is needed.
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        ready = true;
    });
    return ready;
}

}  // namespace

IdeaCfb::~IdeaCfb() { end(); }

void IdeaCfb::end() noexcept {
    if (handle_) gcry_cipher_close(static_cast<gcry_cipher_hd_t>(handle_));
    handle_ = nullptr;
}

bool IdeaCfb::begin(const u8* key, u32 keyLength, const u8* iv, u32 ivLength, bool encrypt) {
    end();
    if (!key || keyLength != kKey || !iv || ivLength != kBlock || !gcryptReady()) return false;
    gcry_cipher_hd_t handle = nullptr;
    if (gcry_cipher_open(&handle, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_CFB, 0) != 0) return false;
    if (gcry_cipher_setkey(handle, key, keyLength) != 0 ||
        gcry_cipher_setiv(handle, iv, ivLength) != 0) {
        gcry_cipher_close(handle);
        return false;
    }
    handle_ = handle;
    encrypt_ = encrypt;
    return true;
}

bool IdeaCfb::run(const void* in, u32 length, void* out) {
    if (!handle_) return false;
    if (length == 0) return true;
    auto handle = static_cast<gcry_cipher_hd_t>(handle_);
    const gcry_error_t error = encrypt_ ? gcry_cipher_encrypt(handle, out, length, in, length)
                                        : gcry_cipher_decrypt(handle, out, length, in, length);
    return error == 0;
}
