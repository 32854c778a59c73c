#include "crypto/idea_cfb.h"

#include <dlfcn.h>
#include <gcrypt.h>

#include <mutex>

namespace {

// libgcrypt serves IDEA alone, so it is loaded at the first IDEA run (by its Debian soname): a
// program that links the engine maps neither it nor libgpg-error until then.
struct Gcrypt {
    decltype(&::gcry_check_version) check_version;
    decltype(&::gcry_control) control;
    decltype(&::gcry_cipher_open) cipher_open;
    decltype(&::gcry_cipher_close) cipher_close;
    decltype(&::gcry_cipher_setkey) cipher_setkey;
    decltype(&::gcry_cipher_setiv) cipher_setiv;
    decltype(&::gcry_cipher_encrypt) cipher_encrypt;
    decltype(&::gcry_cipher_decrypt) cipher_decrypt;
};

template <class F>
bool bind(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(::dlsym(library, name));
    return out != nullptr;
}

// libgcrypt, loaded and initialised once; null when it cannot be. A program that initialised it
// already keeps its own settings.
const Gcrypt* gcrypt() {
    static std::once_flag once;
    static Gcrypt library;
    static bool ready = false;
    std::call_once(once, [] {
        void* handle = ::dlopen("libgcrypt.so.20", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        Gcrypt& g = library;
        if (!bind(handle, "gcry_check_version", g.check_version) ||
            !bind(handle, "gcry_control", g.control) ||
            !bind(handle, "gcry_cipher_open", g.cipher_open) ||
            !bind(handle, "gcry_cipher_close", g.cipher_close) ||
            !bind(handle, "gcry_cipher_setkey", g.cipher_setkey) ||
            !bind(handle, "gcry_cipher_setiv", g.cipher_setiv) ||
            !bind(handle, "gcry_cipher_encrypt", g.cipher_encrypt) ||
            !bind(handle, "gcry_cipher_decrypt", g.cipher_decrypt))
            return;  // the library stays loaded: its handle is never closed
        if (!g.control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            if (!g.check_version(GCRYPT_VERSION)) return;
            // Only the cipher handle's key schedule is secret here, and closing the handle wipes
            // it: no locked secure memory pool is needed.
            g.control(GCRYCTL_DISABLE_SECMEM, 0);
            g.control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        ready = true;
    });
    return ready ? &library : nullptr;
}

}  // namespace

IdeaCfb::~IdeaCfb() { end(); }

void IdeaCfb::end() noexcept {
    // A handle exists only when the library was loaded.
    if (handle_) gcrypt()->cipher_close(static_cast<gcry_cipher_hd_t>(handle_));
    handle_ = nullptr;
}

bool IdeaCfb::begin(const u8* key, u32 keyLength, const u8* iv, u32 ivLength, bool encrypt) {
    end();
    if (!key || keyLength != kKey || !iv || ivLength != kBlock) return false;
    const Gcrypt* g = gcrypt();
    if (!g) return false;
    gcry_cipher_hd_t handle = nullptr;
    if (g->cipher_open(&handle, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_CFB, 0) != 0) return false;
    if (g->cipher_setkey(handle, key, keyLength) != 0 ||
        g->cipher_setiv(handle, iv, ivLength) != 0) {
        g->cipher_close(handle);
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
    const Gcrypt* g = gcrypt();
    const gcry_error_t error = encrypt_ ? g->cipher_encrypt(handle, out, length, in, length)
                                        : g->cipher_decrypt(handle, out, length, in, length);
    return error == 0;
}
