#include "crypto/idea_cfb.h"

#include <gcrypt.h>

#include "core/library_loader.h"

namespace {

// libgcrypt serves IDEA alone, so it is loaded at the first IDEA run (core/library_loader.h): a
// program that links the engine maps neither it nor libgpg-error until then.
// clang-format off
#define ZT_GCRYPT_FUNCTIONS(F) \
    F(gcry_check_version)      \
    F(gcry_control)            \
    F(gcry_cipher_open)        \
    F(gcry_cipher_close)       \
    F(gcry_cipher_setkey)      \
    F(gcry_cipher_setiv)       \
    F(gcry_cipher_encrypt)     \
    F(gcry_cipher_decrypt)
// clang-format on

struct Gcrypt {
    ZT_LIBRARY_FUNCTIONS(Gcrypt, ZT_GCRYPT_FUNCTIONS)
    // Initialised once, after binding. A program that initialised it already keeps its own
    // settings.
    static bool start(const Gcrypt& g) noexcept {
        if (g.gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return true;
        if (!g.gcry_check_version(GCRYPT_VERSION)) return false;
        // Only the cipher handle's key schedule is secret here, and closing the handle wipes it:
        // no locked secure memory pool is needed.
        g.gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        g.gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }
};

// libgcrypt, loaded and initialised once; throws 103 with its message when it cannot be.
const Gcrypt& gcrypt() {
    static ZtLibraryTable<Gcrypt> table(ZtLibraryId::gcrypt);
    return table.get();
}

}  // namespace

IdeaCfb::~IdeaCfb() { end(); }

void IdeaCfb::end() noexcept {
    // A handle exists only when the library was loaded.
    if (handle_) gcrypt().gcry_cipher_close(static_cast<gcry_cipher_hd_t>(handle_));
    handle_ = nullptr;
}

bool IdeaCfb::begin(const u8* key, u32 keyLength, const u8* iv, u32 ivLength, bool encrypt) {
    end();
    if (!key || keyLength != kKey || !iv || ivLength != kBlock) return false;
    const Gcrypt* g = &gcrypt();
    gcry_cipher_hd_t handle = nullptr;
    if (g->gcry_cipher_open(&handle, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_CFB, 0) != 0) return false;
    if (g->gcry_cipher_setkey(handle, key, keyLength) != 0 ||
        g->gcry_cipher_setiv(handle, iv, ivLength) != 0) {
        g->gcry_cipher_close(handle);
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
    const Gcrypt& g = gcrypt();
    const gcry_error_t error = encrypt_ ? g.gcry_cipher_encrypt(handle, out, length, in, length)
                                        : g.gcry_cipher_decrypt(handle, out, length, in, length);
    return error == 0;
}
