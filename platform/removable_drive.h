// Removable drives and mount points. The split-archive writer asks whether a path lies on a
// removable drive (a USB stick, a card) to choose between a split and a spanned set, and the
// spanned-set volume check asks for the mount point of the volume that is to take a segment: the
// only place its wipe option may act on. Linux answers through sysfs
// (/sys/dev/block/MAJ:MIN/removable of the device that holds the path, or of its parent disk when
// the device is a partition) and /proc/self/mountinfo.
#pragma once

#include <string>

#include "core/zt_types.h"

// `path` in the file-system form; a path that does not exist yet is judged by the nearest folder
// above it that does. False also when no status can be read.
bool ztIsOnRemovableDrive(const std::string& path);
// The same test for a block device by its numbers; `sysRoot` replaces "/sys" (for tests).
bool ztIsRemovableBlockDevice(u32 major, u32 minor, const std::string& sysRoot = "/sys");

// The mount point of the file system that holds `path` (or, when it does not exist yet, the
// nearest folder above it that does): among the entries of `mountInfo` (the mountinfo table of
// the process, "/proc/self/mountinfo"; another file for tests) with the path's device numbers, the
// one whose mount point is the longest leading part of the path with links resolved. False when
// the path has no status, the table cannot be read, or no entry fits.
bool ztFindMountPoint(const std::string& path, std::string& mountPoint,
                      const std::string& mountInfo = "/proc/self/mountinfo");
