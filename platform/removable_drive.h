// Whether a path lies on a removable drive (a USB stick, a card): the split-archive writer uses it
// to choose the segment size. Linux answers through sysfs: /sys/dev/block/MAJ:MIN/removable of the
// device that holds the path, or of its parent disk when the device is a partition.
#pragma once

#include <string>

#include "core/zt_types.h"

// `path` in the file-system form. False also when the path's status cannot be read.
bool ztIsOnRemovableDrive(const std::string& path);
// The same test for a block device by its numbers; `sysRoot` replaces "/sys" (for tests).
bool ztIsRemovableBlockDevice(u32 major, u32 minor, const std::string& sysRoot = "/sys");
