// ZT_ARCHIVE_TYPE: the format code that the factory functions, the option defaults and the update
// archive pass around. A compound type carries its outer wrapper in the second byte.
#pragma once

#include "core/zt_types.h"

enum ZT_ARCHIVE_TYPE : u32 {
    ZT_ARCHIVE_ZIP = 0,
    ZT_ARCHIVE_BZIP2 = 1,
    ZT_ARCHIVE_CABINET = 2,  // detected only: no reader, no writer
    ZT_ARCHIVE_GZIP = 3,
    ZT_ARCHIVE_TAR_V7 = 4,
    ZT_ARCHIVE_TAR_USTAR = 5,
    ZT_ARCHIVE_TAR_GNU = 6,
    ZT_ARCHIVE_TAR_PAX = 7,
    ZT_ARCHIVE_RAR = 8,
    ZT_ARCHIVE_LHA = 9,
    ZT_ARCHIVE_ARJ = 10,
    ZT_ARCHIVE_UU = 11,
    ZT_ARCHIVE_XX = 12,
    ZT_ARCHIVE_NO_READER = 13,  // no reader and no writer: opening it throws 102
    ZT_ARCHIVE_BINHEX = 14,
    ZT_ARCHIVE_ZIP_LOCAL = 17,  // ZIP read by its local headers
    ZT_ARCHIVE_UNIX_COMPRESS = 19,
    ZT_ARCHIVE_7Z = 21,
    ZT_ARCHIVE_HFS = 22,
    ZT_ARCHIVE_ISO9660 = 23,
    ZT_ARCHIVE_UDF = 24,
    ZT_ARCHIVE_OPENPGP = 25,
    // An executable that may hold a cabinet: a value of the extension table, which detection
    // never reports.
    ZT_ARCHIVE_EXECUTABLE = 254,
    ZT_ARCHIVE_DETECT = 255,
    ZT_ARCHIVE_TAR_IN_BZIP2 = 0x104,
    ZT_ARCHIVE_TAR_IN_GZIP = 0x304,
    ZT_ARCHIVE_TAR_IN_OPENPGP = 0x1904,
};
