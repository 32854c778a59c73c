// The outside libraries loaded at the first call of one of their functions: libcrypto, liblzma,
// libwavpack and libbz2. A program that links the engine maps none of them when it starts (their
// mapping and symbol binding were most of the start-up of a small job), and a job that needs no
// cipher, hash, key or certificate and none of those methods never pays for them. The callers
// keep calling the libraries' functions by their own names, declared by the libraries' own
// headers: the functions are stubs (core/lazy_library_stubs.S, one for each function
// core/lazy_functions.inc lists) that load their library by its Debian soname on the first call
// of any of them and then jump straight to the real function.
//
// A program that cannot load one of these libraries, or finds a listed function missing from it,
// stops with a message naming it, as it would have at start had the library been linked.
#pragma once

// The libraries, as core/lazy_functions.inc names them (the stubs use the numbers too).
#define ZT_LAZY_LIBRARY_crypto 0
#define ZT_LAZY_LIBRARY_lzma 1
#define ZT_LAZY_LIBRARY_wavpack 2
#define ZT_LAZY_LIBRARY_bz2 3

#ifndef __ASSEMBLER__

// The Debian soname of library `library` (one of the numbers above).
const char* ztLazyLibrarySoname(int library) noexcept;

// Whether library `library` is mapped in this process yet (by the stubs or by anything else).
bool ztLazyLibraryLoaded(int library) noexcept;

// The stubs' resolver: loads the library that `taggedName` names (its first byte is the library's
// number, the function's name follows) once, stores the function's address in `slot` and returns
// it. Called only by the stubs, with the caller's arguments held aside.
extern "C" void* ztLazyResolve(void** slot, const char* taggedName) noexcept;

#endif
