/*
 * Creates each codec library's function table at the first request for it.
 */
#include "compression/compression_libraries.h"

namespace {

template <class Table>
const Table& tableOf(ZtLibraryId id) {
    // Each Table type has its own static, and C++ initializes it once even when threads race.
    static ZtLibraryTable<Table> table(id);
    return table.get();
}

}  // namespace

const ZtBz2Library& ztBz2() { return tableOf<ZtBz2Library>(ZtLibraryId::bz2); }

const ZtLzmaLibrary& ztLzma() { return tableOf<ZtLzmaLibrary>(ZtLibraryId::lzma); }

const ZtWavPackLibrary& ztWavPack() { return tableOf<ZtWavPackLibrary>(ZtLibraryId::wavpack); }
