// OpenSSL's providers, loaded once for the process at the first use of an algorithm: "legacy"
// (DES, RC2, RC4 and CAST5, and the PBE of old PKCS#12 files) and "default". A job that never
// enciphers, hashes or handles a key never loads them. Every caller of OpenSSL's algorithms,
// certificates or keys calls ztLoadOpenSslProviders first; safe from any thread.
#pragma once

// Loads both providers the first time; later calls return at once.
void ztLoadOpenSslProviders() noexcept;
// Whether "legacy" could be loaded (loads the providers first).
bool ztOpenSslLegacyLoaded() noexcept;
