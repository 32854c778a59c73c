// ZT_CONTENT_TYPE: whether an item's data is text (line ends may be translated) or binary. Item
// options choose it for what is added; a hash stream detects it from the data it passes.
#pragma once

#include "core/zt_types.h"

enum ZT_CONTENT_TYPE : u32 {
    ZT_CONTENT_TEXT = 0,
    ZT_CONTENT_BINARY = 1,     // never translated
    ZT_CONTENT_AUTO = 2,       // item options: decide from the data
    ZT_CONTENT_UNDECIDED = 2,  // a hash stream: detection still running
};
