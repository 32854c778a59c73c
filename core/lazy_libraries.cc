/*
 * Finds libcrypto's functions for the stubs through the shared library loader. ztLazyResolve
 * returns an address or ends the process through stop.
 */
#include "core/lazy_libraries.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "core/library_loader.h"
#include "core/zt_string.h"

namespace {

[[noreturn]] void stop(ZtLibraryLoader& loader) {
    std::string text;
    try {
        text = ZtString(loader.missingMessage().c_str()).toUtf8();
    } catch (...) {
        text = "libcrypto cannot be used";
    }
    std::fprintf(stderr, "cindervox: %s\n", text.c_str());
    std::abort();
}

}  // namespace

bool ztLazyLibraryLoaded() noexcept {
    for (const std::string& soname : ztLoadedLibrary(ZtLibraryId::crypto).sonames) {
        // RTLD_NOLOAD succeeds only for a library that is already mapped, but still takes a
        // reference, which dlclose gives back.
        if (void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            ::dlclose(handle);
            return true;
        }
    }
    return false;
}

extern "C" void* ztLazyResolve(void** slot, const char* taggedName) noexcept {
    static_assert(ZT_LAZY_LIBRARY_crypto == 0);
    ZtLibraryLoader& loader = ZtLibraryLoader::of(ZtLibraryId::crypto);
    void* function = nullptr;
    // The name starts after the tag byte; stop does not return, so no null reaches the slot.
    if (!loader.bind(function, taggedName + 1)) stop(loader);
    // Threads may resolve one function at once: each stores the same address.
    __atomic_store_n(slot, function, __ATOMIC_RELEASE);
    return function;
}
