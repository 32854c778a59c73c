// The BinHex row of the format table: type 14, read only (no writer: 104); a text that is no
// BinHex 4.0 is 1402.
#pragma once

#include "engine/archive_format.h"

extern const ArchiveFormat kBinHexFormat;
