// The one loader of the libraries loaded at first use: what it loads agrees with the list the
// package's relations are made from, a table binds every function it lists, and a library that
// is missing, or lacks a listed function, fails with 103 and a message that names it.
#include "core/library_loader.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/zt_exception.h"
#include "core/zt_string.h"

namespace {

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> split(const std::string& text, const std::string& between) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t next = text.find(between, at);
        parts.push_back(trimmed(text.substr(at, next - at)));
        if (next == std::string::npos) return parts;
        at = next + between.size();
    }
}

// A package column without its version constraints: "liblzma5 (>= 5.1)" is "liblzma5".
std::string withoutVersions(std::string packages) {
    for (size_t open; (open = packages.find(" (")) != std::string::npos;) {
        const size_t close = packages.find(')', open);
        packages.erase(open, close == std::string::npos ? std::string::npos : close + 1 - open);
    }
    return packages;
}

// "sonames | package | component" of each "loaded" row of cmake/runtime_libraries.txt, whichever
// program loads it (the package without its version constraints, which only the package's
// relations carry).
std::multiset<std::string> loadedRows() {
    std::ifstream file(CINDERVOX_RUNTIME_LIBRARIES);
    EXPECT_TRUE(file) << CINDERVOX_RUNTIME_LIBRARIES;
    std::multiset<std::string> rows;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> columns = split(line, " | ");
        EXPECT_GE(columns.size(), 7u) << line;
        // "loaded by HELPER": the same loader, in the helper program the program runs.
        if (columns.size() < 7 || columns[0].rfind("loaded", 0) != 0) continue;
        rows.insert(columns[1] + " | " + withoutVersions(columns[2]) + " | " + columns[4]);
    }
    return rows;
}

using Failure = std::pair<u32, std::string>;

// The code and message the table's get() fails with; (0, "") when it does not fail.
template <class Table>
Failure failureOf(ZtLibraryTable<Table>& table) {
    try {
        table.get();
    } catch (const ZtException& e) {
        return {e.code, e.messageSet ? ZtString(e.message).toUtf8() : std::string()};
    }
    return {0, std::string()};
}

// The package's Depends and Recommends are made from the list's rows: every library a loader
// loads (the stubs' libcrypto, the tables' libraries, the 7-Zip module by its path) is a "loaded"
// row with the same sonames in the same order, the same package and component, and no row names
// one that nothing loads.
TEST(LibraryLoader, LoadsExactlyTheLoadedRowsOfTheRuntimeList) {
    std::multiset<std::string> loaders;
    for (const ZtLoadedLibrary& library : ztLoadedLibraries()) {
        std::string sonames;
        for (const std::string& soname : library.sonames)
            sonames += (sonames.empty() ? "" : ", ") + soname;
        loaders.insert(sonames + " | " + library.package + " | " + library.component);
    }
    EXPECT_EQ(loaders, loadedRows());
    ASSERT_EQ(ztLoadedLibraries().size(), static_cast<size_t>(ZtLibraryId::count));
    for (size_t i = 0; i < ztLoadedLibraries().size(); ++i)
        EXPECT_EQ(static_cast<size_t>(ztLoadedLibraries()[i].id), i);
}

#define BZ2_FUNCTIONS(F) F(BZ2_bzlibVersion) F(BZ2_bzCompressInit)
ZT_LIBRARY_TABLE(Bz2Table, BZ2_FUNCTIONS)
// zlib's function is no function of libbz2.
#define WRONG_FUNCTIONS(F) F(BZ2_bzlibVersion) F(zlibVersion)
ZT_LIBRARY_TABLE(WrongTable, WRONG_FUNCTIONS)
// The same with the missing function first: the functions bound after it do not make up for it.
#define WRONG_FIRST_FUNCTIONS(F) F(zlibVersion) F(BZ2_bzlibVersion) F(BZ2_bzCompressInit)
ZT_LIBRARY_TABLE(WrongFirstTable, WRONG_FIRST_FUNCTIONS)

// Restores the listed sonames of libbz2 at the end of a test that changed them.
struct Bz2Sonames {
    ~Bz2Sonames() { ZtLibraryLoader::of(ZtLibraryId::bz2).setSonamesForTests({}); }
};

TEST(LibraryLoader, BindsEveryListedFunctionOnce) {
    ZtLibraryTable<Bz2Table> table(ZtLibraryId::bz2);
    const Bz2Table* bound = table.find();
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(table.find(), bound);
    ASSERT_NE(bound->BZ2_bzCompressInit, nullptr);
    EXPECT_EQ(std::string(bound->BZ2_bzlibVersion()).rfind("1.0", 0), 0u);
}

// A library that is missing, or lacks a listed function, fails with 103 and a message that names
// the library, the function and the package; once it can be loaded, the same table binds.
TEST(LibraryLoader, AMissingLibraryOrFunctionFailsWith103NamingIt) {
    Bz2Sonames restore;
    ZtLibraryTable<Bz2Table> complete(ZtLibraryId::bz2);
    ZtLibraryTable<WrongTable> wrong(ZtLibraryId::bz2);
    ZtLibraryTable<WrongFirstTable> wrongFirst(ZtLibraryId::bz2);
    const struct {
        const char* soname;  // the one tried, or null for the listed ones
        std::function<Failure()> failure;
        const char* message;
    } rows[] = {
        {"libcindervox-none.so.1", [&] { return failureOf(complete); },
         "The BZip2 method needs libbz2 (libbz2.so.1.0), which is not installed: install the "
         "package libbz2-1.0."},
        {nullptr, [&] { return failureOf(wrong); },
         "The BZip2 method needs libbz2 (libbz2.so.1.0), but the one installed lacks its function "
         "zlibVersion: install the package libbz2-1.0."},
        {nullptr, [&] { return failureOf(wrongFirst); },
         "The BZip2 method needs libbz2 (libbz2.so.1.0), but the one installed lacks its function "
         "zlibVersion: install the package libbz2-1.0."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        ZtLibraryLoader& loader = ZtLibraryLoader::of(ZtLibraryId::bz2);
        if (row.soname) {
            loader.setSonamesForTests({row.soname});
        } else {
            loader.setSonamesForTests({});
        }
        EXPECT_EQ(row.failure(), Failure(ZT_E_NOT_AVAILABLE, row.message));
    }
    EXPECT_EQ(wrong.find(), nullptr);
    EXPECT_EQ(wrongFirst.find(), nullptr);
    EXPECT_NE(complete.find(), nullptr);
}

// The later sonames are tried when the first is missing (OpenLDAP's newer and older names).
TEST(LibraryLoader, TriesEachSonameInOrder) {
    Bz2Sonames restore;
    ZtLibraryLoader::of(ZtLibraryId::bz2)
        .setSonamesForTests({"libcindervox-none.so.1", "libbz2.so.1.0"});
    ZtLibraryTable<Bz2Table> table(ZtLibraryId::bz2);
    EXPECT_NE(table.find(), nullptr);
}

}  // namespace
