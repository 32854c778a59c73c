// rarEndBlockOf: whether a format 5 volume holds its end-of-archive block, found by walking its
// block headers from the signature. The UnRAR library says "end of archive" as well when a file
// simply stops between two blocks, so the RAR reader asks this of the volume the library read last
// before it takes that answer as the archive's end.
#pragma once

#include <string>

enum class RarEnd {
    READ,     // the blocks lead to an end-of-archive block
    MISSING,  // the file stops before one: it was cut
    UNKNOWN,  // no format 5 volume, encrypted headers, or blocks the walk cannot follow
};

// `path`: the volume's name in the file-system form.
RarEnd rarEndBlockOf(const std::string& path);
