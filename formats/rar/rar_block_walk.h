// Walks of a volume's plain block headers, for what the RAR reader cannot leave to the UnRAR
// library:
//  - rarEndBlockOf: whether the volume was cut. The library says "end of archive" as well when a
//    file simply stops between two blocks, or when an entry's data runs past the end of its volume
//    (it steps over the data and finds nothing after it), so the reader asks this of the volumes
//    the library read before it takes that answer as the archive's end. Both formats 4 and 5.
//  - rarMainHeaderReadable: false for a main header the library cannot read without crashing (a
//    metadata record that names the archive with a name of no length), checked before the library
//    opens the volume.
#pragma once

#include <string>

enum class RarEnd {
    READ,     // the blocks lead to an end-of-archive block
    MISSING,  // the file stops inside a header or an entry's data, or (format 5) before an
              // end-of-archive block: it was cut
    UNKNOWN,  // no volume, encrypted headers, blocks the walk cannot follow, or a file that stops
              // between two blocks where it may: after an entry that goes on in the next
              // volume, or in format 4 (which needs no end-of-archive block)
};

// `path`: the volume's name in the file-system form.
RarEnd rarEndBlockOf(const std::string& path);
// `path` as above; true for anything that is not a format 5 volume with such a main header
// (a format 4 volume has none).
bool rarMainHeaderReadable(const std::string& path);
