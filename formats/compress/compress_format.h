// The Unix compress row of the format table: type 19, read only (no writer: 104). Listing never
// fails on the content; data that is no compress data fails when it is extracted.
#pragma once

#include "engine/archive_format.h"

extern const ArchiveFormat kCompressFormat;
