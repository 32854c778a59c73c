#include "core/lazy_libraries.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// By number (core/lazy_libraries.h): the versions the engine is built against.
constexpr const char* kSonames[] = {"libcrypto.so.3", "liblzma.so.5", "libwavpack.so.1",
                                    "libbz2.so.1.0"};
constexpr int kLibraryCount = static_cast<int>(sizeof kSonames / sizeof kSonames[0]);
static_assert(ZT_LAZY_LIBRARY_bz2 + 1 == kLibraryCount);

[[noreturn]] void stopWithout(const char* what, const char* detail) {
    std::fprintf(stderr, "cindervox: %s: %s\n", what, detail ? detail : "unknown error");
    std::abort();
}

void* openLibrary(int library) {
    // Global, as a library linked at start would be: what is loaded later and needs the library
    // binds to this copy.
    void* opened = dlopen(kSonames[library], RTLD_NOW | RTLD_GLOBAL);
    if (!opened) stopWithout(kSonames[library], dlerror());
    return opened;
}

// Loaded at most once each; the lock is taken only while a function is resolved, once per function.
std::mutex g_loadLock;
void* g_handles[kLibraryCount] = {};

void* libraryHandle(int library) {
    std::lock_guard<std::mutex> lock(g_loadLock);
    if (!g_handles[library]) g_handles[library] = openLibrary(library);
    return g_handles[library];
}

}  // namespace

const char* ztLazyLibrarySoname(int library) noexcept {
    return library >= 0 && library < kLibraryCount ? kSonames[library] : nullptr;
}

bool ztLazyLibraryLoaded(int library) noexcept {
    const char* soname = ztLazyLibrarySoname(library);
    if (!soname) return false;
    void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}

extern "C" void* ztLazyResolve(void** slot, const char* taggedName) noexcept {
    const int library = static_cast<unsigned char>(taggedName[0]);
    const char* name = taggedName + 1;
    void* function = dlsym(libraryHandle(library), name);
    if (!function) stopWithout(name, kSonames[library]);
    // Threads may resolve one function at once: each stores the same address.
    __atomic_store_n(slot, function, __ATOMIC_RELEASE);
    return function;
}
