#include "platform/openssl_providers.h"

#include <openssl/provider.h>

#include <cstdlib>
#include <mutex>

namespace {

std::once_flag g_providersOnce;
OSSL_PROVIDER* g_legacy = nullptr;
OSSL_PROVIDER* g_default = nullptr;

void unloadProviders() {
    if (g_default) OSSL_PROVIDER_unload(g_default);
    if (g_legacy) OSSL_PROVIDER_unload(g_legacy);
    g_default = g_legacy = nullptr;
}

void loadProviders() {
    // Loading any provider explicitly stops OpenSSL from loading "default" by itself, so both are
    // loaded. They stay loaded until exit; the handler registered here runs before OpenSSL's own
    // clean-up, which was registered when the first load initialised the library.
    g_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    g_default = OSSL_PROVIDER_load(nullptr, "default");
    std::atexit(unloadProviders);
}

}  // namespace

void ztLoadOpenSslProviders() noexcept { std::call_once(g_providersOnce, loadProviders); }

bool ztOpenSslLegacyLoaded() noexcept {
    ztLoadOpenSslProviders();
    return g_legacy != nullptr;
}
