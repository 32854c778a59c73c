// The GZip row of the format table: type 3, one member read by GZipExtractArchive (a header that
// does not read throws its own code, 1301 or 1302) and written by GZipCreateArchive. The outer
// GZip layer of tar in GZip (0x304) is the factories' affair: they step over the member header
// and read the tar through a Deflate decoder.
#pragma once

#include "engine/archive_format.h"

extern const ArchiveFormat kGZipFormat;
