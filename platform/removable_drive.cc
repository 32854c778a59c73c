#include "platform/removable_drive.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

namespace {

// "1" in the given sysfs file; false when it is missing or says anything else.
bool readsOne(const std::string& file) {
    std::ifstream in(file);
    char c = 0;
    return in.get(c) && c == '1';
}

bool exists(const std::string& file) {
    struct stat st;
    return ::stat(file.c_str(), &st) == 0;
}

}  // namespace

bool ztIsRemovableBlockDevice(u32 major, u32 minor, const std::string& sysRoot) {
    std::string device =
        sysRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    if (exists(device + "/removable")) return readsOne(device + "/removable");
    // A partition has no "removable" of its own; its folder sits inside the disk's folder.
    if (exists(device + "/partition")) return readsOne(device + "/../removable");
    return false;
}

bool ztIsOnRemovableDrive(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    dev_t device = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
    return ztIsRemovableBlockDevice(::major(device), ::minor(device));
}
