// ZT_CONTENT_TYPE: whether an item's data is text. Item options hold it as a setting (text, binary,
// or decide from the data); the hash stream that writers feed an item's data through holds it as
// its finding, where "decide" means detection is still running. One enum serves both, so that the
// ZIP writer can hand the option to the hash stream as it stands.
#pragma once

#include "core/zt_types.h"

enum ZT_CONTENT_TYPE : u32 {
    ZT_CONTENT_TEXT = 0,
    ZT_CONTENT_BINARY = 1,                   // never translated
    ZT_CONTENT_AUTO = 2,                     // decide from the data
    ZT_CONTENT_UNDECIDED = ZT_CONTENT_AUTO,  // the hash stream's detection is running
};
