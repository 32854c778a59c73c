// Walks of a format 5 volume's plain block headers, for what the RAR reader cannot leave to the
// UnRAR library:
//  - rarEndBlockOf: whether the volume holds its end-of-archive block. The library says "end of
//    archive" as well when a file simply stops between two blocks, so the reader asks this of the
//    volume the library read last before it takes that answer as the archive's end.
//  - rarMainHeaderReadable: false for a main header the library cannot read without crashing (a
//    metadata record that names the archive with a name of no length), checked before the library
//    opens the volume.
#pragma once

#include <string>

enum class RarEnd {
    READ,     // the blocks lead to an end-of-archive block
    MISSING,  // the file stops before one: it was cut
    UNKNOWN,  // no format 5 volume, encrypted headers, or blocks the walk cannot follow
};

// `path`: the volume's name in the file-system form.
RarEnd rarEndBlockOf(const std::string& path);
// `path` as above; true for anything that is not a format 5 volume with such a main header.
bool rarMainHeaderReadable(const std::string& path);
