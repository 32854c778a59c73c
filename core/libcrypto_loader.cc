#include "core/libcrypto_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The soname of OpenSSL 3's libcrypto, the version the engine is built against.
constexpr const char* kLibcryptoSoname = "libcrypto.so.3";

[[noreturn]] void stopWithoutLibcrypto(const char* what, const char* detail) {
    std::fprintf(stderr, "cindervox: %s: %s\n", what, detail ? detail : "unknown error");
    std::abort();
}

void* libcryptoHandle() {
    // Global, as a library linked at start would be: what is loaded later and needs libcrypto
    // binds to this copy.
    static void* const handle = [] {
        void* opened = dlopen(kLibcryptoSoname, RTLD_NOW | RTLD_GLOBAL);
        if (!opened) stopWithoutLibcrypto("cannot load libcrypto.so.3", dlerror());
        return opened;
    }();
    return handle;
}

}  // namespace

bool ztLibcryptoLoaded() noexcept {
    void* handle = dlopen(kLibcryptoSoname, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}

extern "C" void* ztLibcryptoResolve(void** slot, const char* name) noexcept {
    void* function = dlsym(libcryptoHandle(), name);
    if (!function) stopWithoutLibcrypto(name, "not found in libcrypto.so.3");
    // Threads may resolve one function at once: each stores the same address.
    __atomic_store_n(slot, function, __ATOMIC_RELEASE);
    return function;
}
