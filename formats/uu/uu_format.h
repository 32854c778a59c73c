// The UU and XX rows of the format table: type 11 reads UU text (and Base64 sections) and writes
// UU, type 12 reads and writes XX. Both read one plain file.
#pragma once

#include "engine/archive_format.h"

extern const ArchiveFormat kUuFormat;
extern const ArchiveFormat kXxFormat;
