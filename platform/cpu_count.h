// The number of processors the system reports: the multi-threaded save and the multi-threaded ZIP
// writer cap their worker counts with it.
#pragma once

#include "core/zt_types.h"

// The processors online (sysconf(_SC_NPROCESSORS_ONLN)); 1 when the system cannot say.
u32 ztGetCPUCount() noexcept;
