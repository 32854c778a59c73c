// The ARJ row of the format table: type 10, read through ArjExtractArchive over its
// volumes ("x.arj", "x.a01" ...) with ArjMultiStream; never written.
#pragma once

#include "engine/archive_format.h"

extern const ArchiveFormat kArjFormat;
