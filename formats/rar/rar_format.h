// The RAR row of the format table: type 8, read by RarExtractArchive over the UnRAR library
// (no writer: nothing writes RAR here). The back end opens the archive file by its name and finds
// a set's further volumes itself, so the row has no volume-stream maker, and the file is read
// shared whatever the options ask.
#pragma once

#include "engine/archive_format.h"

extern const ArchiveFormat kRarFormat;
