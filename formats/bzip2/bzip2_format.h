// The BZip2 row of the format table: type 1, read (a file without the signature "BZ" is 1009)
// and written; the writer is also the outer writer of a tar archive inside BZip2 (0x104).
#pragma once

#include "engine/archive_format.h"

extern const ArchiveFormat kBZip2Format;
