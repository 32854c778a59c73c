// ArchiveFormatTable: the one list of the format rows (engine/archive_format.h) from which the
// factory functions make the reader and the writer of an archive type and the stream its files
// are read from or written to. A format joins the engine with its row, exported from its own
// folder, and one line in this list; types the list does not hold have no reader (1001) and no
// writer (104).
#pragma once

#include "engine/archive_format.h"

class ArchiveFormatTable {
public:
    // The row of a simple type (below 256), or null when the engine knows no such format.
    static const ArchiveFormat* find(u32 type) noexcept;
    // The `index`-th row in the list's order (the order detection asks the rows in), or null past
    // the last.
    static const ArchiveFormat* at(u32 index) noexcept;

    // For tests only: puts `row` in place of the row of its type (which must be one the table
    // holds, else 104) and returns the row it replaced. Tests stand in makers of their own for
    // formats that are not built yet and put the old rows back.
    // Not synchronised: never called while factory functions run.
    static ArchiveFormat replace(const ArchiveFormat& row);
};
