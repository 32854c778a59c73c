/*
 * Turns a sysconf failure, reported as -1, into one processor.
 */
#include "platform/cpu_count.h"

#include <unistd.h>

u32 ztGetCPUCount() noexcept {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (count < 1) return 1;
    return static_cast<u32>(count);
}
