// The LHA row of the format table: type 9, read through LhaExtractArchive over its
// parts ("x.lzh", "x.l01" ...) with LhaMultiStream; never written.
#pragma once

#include "engine/archive_format.h"

extern const ArchiveFormat kLhaFormat;
