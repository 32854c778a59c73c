// ZipLinkTarget: reads the target of an Info-ZIP symbolic link, which Info-ZIP stores as the
// entry's data. Only a stored, unencrypted entry whose data is a plain path of less than PATH_MAX
// bytes is decoded; every other form is reported by its result instead of being decoded as
// garbage (a compressed or encrypted target would be its codec's or cipher's bytes). The ZIP
// item's Info-ZIP conversion uses it while the central directory is loaded.
#pragma once

#include "core/zt_string.h"
#include "core/zt_types.h"

class ZtStream;

enum ZT_ZIP_LINK_TARGET : u32 {
    ZT_ZIP_LINK_OK = 0,
    ZT_ZIP_LINK_NOT_STORED = 1,  // compressed: the data is not the path
    ZT_ZIP_LINK_ENCRYPTED = 2,   // encrypted: the data is not the path
    ZT_ZIP_LINK_TOO_LONG = 3,    // PATH_MAX bytes or more, or empty
    ZT_ZIP_LINK_TRUNCATED = 4,   // the data ends before its size
    ZT_ZIP_LINK_INVALID = 5,     // holds a 0 byte, which no path can
};

class ZipLinkTarget {
public:
    // Reads the target from `stream`, positioned at the entry's data, into `target` (file-system
    // form). `method`, `generalFlags` and the sizes are the entry's; nothing is read unless the
    // entry is stored (method 0, both sizes equal) and unencrypted (general flag 0x0001 clear)
    // and its size is below PATH_MAX. `target` changes only on success.
    static ZT_ZIP_LINK_TARGET read(ZtStream* stream, u32 method, u16 generalFlags,
                                   u64 compressedSize, u64 size, ZtString& target);
};
