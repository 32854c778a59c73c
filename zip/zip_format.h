// The ZIP rows of the format table: type 0, read through its central directory and written by the
// single- or multi-threaded writer (create flag 0x100), and type 17, read by its local headers
// alone (no writer). Both read and write split and spanned sets through ZipMultiStream whenever
// the context has a split listener.
#pragma once

#include "engine/archive_format.h"

extern const ArchiveFormat kZipFormat;
extern const ArchiveFormat kZipLocalFormat;
