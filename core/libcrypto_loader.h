// libcrypto, loaded at the first call of one of its functions. A program that links the engine
// does not map libcrypto (4.5 MB, a few thousand symbols to bind) when it starts: a job that
// needs no cipher, hash, key or certificate (extraction or listing of plain archives, most
// creation) never pays for it. The callers keep calling OpenSSL's functions by their own names,
// declared by OpenSSL's headers: the functions are stubs (core/libcrypto_stubs.S, one for each
// name core/libcrypto_functions.inc lists) that load the library by its Debian soname on the
// first call of any of them and then jump straight to the real function.
//
// A program that cannot load libcrypto, or finds a listed function missing from it, stops with
// a message naming it: the engine cannot go on without its cryptography.
#pragma once

// Whether libcrypto is mapped in this process yet (by the stubs or by anything else).
bool ztLibcryptoLoaded() noexcept;

// The stubs' resolver: loads libcrypto once, stores the address of the function `name` in `slot`
// and returns it. Called only by the stubs, with the caller's arguments held aside.
extern "C" void* ztLibcryptoResolve(void** slot, const char* name) noexcept;
