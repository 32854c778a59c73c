#include "support/storm_implode.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace cvtest {

namespace {

// libstorm is loaded privately (RTLD_LOCAL) rather than linked: it carries its own copies of
// codec functions under the same names as the 7-Zip module's, and a library in the global scope
// would take the module's own calls to them.
using Coder = int (*)(void* out, int* outLength, void* in, int inLength);

Coder stormFunction(const char* name) {
    static void* library = ::dlopen(CINDERVOX_STORM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        ADD_FAILURE() << "cannot load " << CINDERVOX_STORM_LIBRARY << ": " << ::dlerror();
        return nullptr;
    }
    auto f = reinterpret_cast<Coder>(::dlsym(library, name));
    if (!f) ADD_FAILURE() << "libstorm has no " << name;
    return f;
}

}  // namespace

std::string stormExplode(const std::string& packed, size_t plainSize) {
    static Coder explode = stormFunction("SCompExplode");
    std::string out(plainSize, '\0');
    int outLen = static_cast<int>(plainSize);
    std::string in = packed;
    int ok = explode ? explode(out.data(), &outLen, in.data(), static_cast<int>(in.size())) : 0;
    EXPECT_NE(ok, 0);
    out.resize(static_cast<size_t>(outLen));
    return out;
}

std::string stormImplode(const std::string& plain) {
    static Coder implode = stormFunction("SCompImplode");
    std::string out(plain.size() + 1024, '\0');
    int outLen = static_cast<int>(out.size());
    std::string in = plain;
    EXPECT_NE(implode ? implode(out.data(), &outLen, in.data(), static_cast<int>(in.size())) : 0,
              0);
    out.resize(static_cast<size_t>(outLen));
    return out;
}

}  // namespace cvtest
