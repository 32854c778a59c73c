// libcrypto, loaded at the first call of one of its functions. A program that links the engine
// does not map it when it starts (its mapping and symbol binding were most of the start-up of a
// small job), and a job that needs no cipher, hash, key or certificate never pays for it. The
// callers keep calling its functions by their own names, declared by OpenSSL's headers, whose
// inline code calls them too: the functions are stubs (core/lazy_library_stubs.S, one for each
// function core/lazy_functions.inc lists) that load libcrypto through its loader
// (core/library_loader.h, ZtLibraryId::crypto) on the first call of any of them and then jump
// straight to the real function. Every other library loaded at first use is reached through a
// table of functions instead (core/library_loader.h), which lets a job fail softly without it.
//
// A stub cannot hand a failure back to its caller, so a program that cannot load libcrypto, or
// finds a listed function missing from it, stops with a message that names the library and its
// package, as it would have at start had the library been linked. Nearly every job needs
// libcrypto (random salts and IVs, digests, signatures), and the package depends on it.
#pragma once

// The libraries the stubs load, as core/lazy_functions.inc names them (the stubs use the numbers).
#define ZT_LAZY_LIBRARY_crypto 0

#ifndef __ASSEMBLER__

// Whether libcrypto is mapped in this process yet (by the stubs or by anything else).
bool ztLazyLibraryLoaded() noexcept;

// The stubs' resolver: loads the library that `taggedName` names (its first byte is the library's
// number, the function's name follows) once, stores the function's address in `slot` and returns
// it. Called only by the stubs, with the caller's arguments held aside.
extern "C" void* ztLazyResolve(void** slot, const char* taggedName) noexcept;

#endif
