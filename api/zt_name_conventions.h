// The naming conventions that the interfaces, the item options and the file-name functions of fs/
// share: how names are converted to short forms and how much of a path an archive stores.
#pragma once

#include "core/zt_types.h"

enum ZT_NAME_CONVERT : u32 {
    ZT_NAME_KEEP = 0,
    ZT_NAME_DOS = 1,  // DOS 8.3 short names
    ZT_NAME_OS2 = 2,
};

// How much of a file's path an archive stores: 0 the name only, 1 and 2 relative to a base folder,
// anything else the whole path.
using ZT_PATH_STORE = u32;
