// The rows of the format table read through the 7-Zip module: type 21 (7z, whose "name.001"
// volume sets are read through SevenZipMultiStream), 22 (HFS), 23 (ISO 9660) and 24 (UDF). None
// has a writer. A reader that cannot load the module fails with 103.
#pragma once

#include "engine/archive_format.h"

extern const ArchiveFormat kSevenZipFormat;
extern const ArchiveFormat kHfsFormat;
extern const ArchiveFormat kIso9660Format;
extern const ArchiveFormat kUdfFormat;
