// The outside libraries the program loads at their first use instead of linking them, and the one
// loader that loads them. A program that links the engine maps none of them when it starts, a job
// that needs none of them never pays for them, and a library that is not installed fails only the
// job that needs it: with 103 (ZT_E_NOT_AVAILABLE) and a message that names the library, its
// package and, for one outside Debian's main component, that component. The process goes on.
//
// Every library is listed once, in ztLoadedLibraries(), with the sonames tried in order and the
// Debian package that provides them; cmake/runtime_libraries.txt lists the same (its "loaded"
// rows, a test checks that they agree), and the package's relations are made from that file.
//
// A caller reaches a library through a table of its functions, typed with decltype of the
// library's own declarations and bound by name when the library loads:
//
//     #define ZT_BZ2_FUNCTIONS(F) F(BZ2_bzCompress) F(BZ2_bzCompressEnd) ...
//     ZT_LIBRARY_TABLE(ZtBz2Library, ZT_BZ2_FUNCTIONS)
//     ZtLibraryTable<ZtBz2Library> bz2(ZtLibraryId::bz2);
//     bz2.get().BZ2_bzCompress(&stream, BZ_RUN);
//
// A function that is called but not listed, or listed under a name the library's header does not
// declare, fails to compile; loading binds every listed function and fails, naming it, when the
// library lacks one.
//
// libcrypto is the exception: OpenSSL's headers call its functions from inline code, so it is
// reached through the stubs of core/lazy_library_stubs.S (core/lazy_libraries.h), which take its
// soname from the same list.
#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/zt_types.h"

enum class ZtLibraryId : u32 {
    crypto,    // OpenSSL's libcrypto, through the stubs
    lzma,      // LZMA (ZIP method 14, 7-Zip's LZMA)
    wavpack,   // WavPack (ZIP method 97)
    bz2,       // BZip2 (ZIP method 12, bzip2 files)
    gcrypt,    // IDEA
    unrar,     // RAR reading
    curl,      // HTTP: time stamps, key servers
    ldap,      // the directory client
    lber,      // the directory client's encoding library
    sevenZip,  // the 7-Zip archive-handler module, by path
    count
};

struct ZtLoadedLibrary {
    ZtLibraryId id;
    const char* name;     // the name a user knows it by
    const char* purpose;  // what needs it, as the start of a sentence: "Reading RAR archives"
    std::vector<std::string> sonames;  // tried in order; a path for the 7-Zip module
    const char* package;               // the Debian package(s), alternatives joined by " or "
    const char* component;             // Debian's component: "main" or "non-free"
};

// Every library the loaders load, in ZtLibraryId order.
const std::vector<ZtLoadedLibrary>& ztLoadedLibraries();
const ZtLoadedLibrary& ztLoadedLibrary(ZtLibraryId id);

// The loading of one library: by the first of its sonames that loads, once for the process
// (never closed: the functions taken from it stay in use), with RTLD_LOCAL so that its symbols
// serve only the tables bound from it (libcrypto, which the stubs bind, with RTLD_GLOBAL).
class ZtLibraryLoader {
public:
    // The loader of `id`, one per library for the process.
    static ZtLibraryLoader& of(ZtLibraryId id);

    // The library's handle, loading it at the first call; null when none of its sonames loads.
    void* handle() noexcept;

    // Sets `function` to the library's `name`; false, remembering the name for the message, when
    // the library lacks it.
    template <class F>
    bool bind(F& function, const char* name) noexcept {
        function = reinterpret_cast<F>(symbol(name));
        return function != nullptr;
    }

    // What the user is told when the library cannot be used: it is not installed, or it lacks a
    // function. Names the library, the soname(s), the package and a component other than main.
    std::wstring missingMessage() const;

    // Throws ZtException(ZT_E_NOT_AVAILABLE) with missingMessage().
    [[noreturn]] void fail() const;

    // The library's state changes at each load attempt made with new sonames (setSonamesForTests).
    u32 generation() const noexcept { return generation_.load(std::memory_order_acquire); }

    // The sonames a load tries: the ones loadBy gave, else the listed ones.
    std::vector<std::string> sonames() const;

    // While no job uses the library: load it by `sonames` (none: the listed ones) from the next
    // use on, as if the process had just started. A helper process that loads the library for
    // another one takes the other's sonames().
    void loadBy(std::vector<std::string> sonames);

    // Tests only: loadBy with these sonames.
    void setSonamesForTests(std::initializer_list<const char*> sonames);

private:
    explicit ZtLibraryLoader(ZtLibraryId id) : id_(id) {}
    void* symbol(const char* name) noexcept;

    const ZtLibraryId id_;
    mutable std::mutex lock_;
    bool tried_ = false;
    void* handle_ = nullptr;
    std::string missingFunction_;
    std::vector<std::string> override_;
    std::atomic<u32> generation_{1};
};

// A table of a library's functions: a struct whose members are named after the functions and
// typed with decltype of their declarations, with a static bind() that binds every one of them.
// ZT_LIBRARY_FUNCTIONS goes inside a struct written by hand (one that adds a start(), below);
// ZT_LIBRARY_TABLE makes the whole struct.
#define ZT_LIBRARY_TABLE_MEMBER(function) decltype(&::function) function = nullptr;
#define ZT_LIBRARY_TABLE_BIND(function) ok = loader.bind(table.function, #function) && ok;
#define ZT_LIBRARY_FUNCTIONS(Table, FUNCTIONS)                         \
    FUNCTIONS(ZT_LIBRARY_TABLE_MEMBER)                                 \
    static bool bind(ZtLibraryLoader& loader, Table& table) noexcept { \
        bool ok = true;                                                \
        FUNCTIONS(ZT_LIBRARY_TABLE_BIND)                               \
        return ok;                                                     \
    }
#define ZT_LIBRARY_TABLE(Table, FUNCTIONS)     \
    struct Table {                             \
        ZT_LIBRARY_FUNCTIONS(Table, FUNCTIONS) \
    };

// The bound table of a library, made at the first use. A table may add a static
// `bool start(const Table&) noexcept`, run once after binding (a library's own initialisation);
// false makes the library unavailable.
template <class Table>
class ZtLibraryTable {
public:
    explicit ZtLibraryTable(ZtLibraryId id) noexcept : id_(id) {}

    // The table, or null when the library cannot be used.
    const Table* find() noexcept {
        ZtLibraryLoader& loader = ZtLibraryLoader::of(id_);
        const u32 generation = loader.generation();
        if (bound_.load(std::memory_order_acquire) == generation)
            return table_.load(std::memory_order_acquire);
        std::lock_guard<std::mutex> guard(lock_);
        if (bound_.load(std::memory_order_relaxed) != generation) {
            table_.store(make(loader), std::memory_order_release);
            bound_.store(generation, std::memory_order_release);
        }
        return table_.load(std::memory_order_relaxed);
    }

    // The table; throws 103 with the message that names the library when it cannot be used.
    const Table& get() {
        const Table* table = find();
        if (!table) ZtLibraryLoader::of(id_).fail();
        return *table;
    }

private:
    template <class T>
    static auto start(const T& table, int) noexcept -> decltype(T::start(table)) {
        return T::start(table);
    }
    template <class T>
    static bool start(const T&, long) noexcept {
        return true;
    }

    const Table* make(ZtLibraryLoader& loader) noexcept {
        if (!loader.handle()) return nullptr;
        try {
            auto table = std::make_unique<Table>();
            if (!Table::bind(loader, *table) || !start(*table, 0)) return nullptr;
            // Kept for the life of the process: a caller may hold the table it was given.
            made_.push_back(std::move(table));
            return made_.back().get();
        } catch (...) {
            return nullptr;
        }
    }

    const ZtLibraryId id_;
    std::mutex lock_;
    std::atomic<u32> bound_{0};
    std::atomic<const Table*> table_{nullptr};
    std::vector<std::unique_ptr<Table>> made_;
};
