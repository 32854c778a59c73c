#include "platform/removable_drive.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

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

// The status of the path itself or of its nearest existing folder above; false when there is
// none. With `resolved` that entry's path with links resolved goes there (false when it cannot
// be resolved).
bool nearestExisting(const std::string& path, struct stat& status, std::string* resolved) {
    std::string at = path.empty() ? std::string(".") : path;
    for (;;) {
        if (::stat(at.c_str(), &status) == 0) {
            if (!resolved) return true;
            char buffer[PATH_MAX];
            if (!::realpath(at.c_str(), buffer)) return false;
            *resolved = buffer;
            return true;
        }
        while (at.size() > 1 && at.back() == '/') at.pop_back();
        const size_t slash = at.rfind('/');
        if (slash == std::string::npos) {
            if (at == ".") return false;
            at = ".";
        } else if (slash == 0) {
            if (at == "/") return false;
            at = "/";
        } else {
            at.resize(slash);
        }
    }
}

// Mountinfo escapes space, tab, newline and backslash as a backslash and three octal digits.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// Whether `mountPoint` is `path` or a folder above it.
bool contains(const std::string& mountPoint, const std::string& path) {
    if (mountPoint == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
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
    if (!nearestExisting(path, st, nullptr)) return false;
    dev_t device = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
    return ztIsRemovableBlockDevice(::major(device), ::minor(device));
}

bool ztFindMountPoint(const std::string& path, std::string& mountPoint,
                      const std::string& mountInfo) {
    mountPoint.clear();
    struct stat st;
    std::string resolved;
    if (!nearestExisting(path, st, &resolved)) return false;
    const std::string device =
        std::to_string(::major(st.st_dev)) + ":" + std::to_string(::minor(st.st_dev));
    std::ifstream in(mountInfo);
    if (!in) return false;
    std::string line;
    std::string best;
    while (std::getline(in, line)) {
        // mount id, parent id, major:minor, root, mount point, options ...
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
        if (numbers != device) continue;
        point = unescapeMountField(point);
        if (point.empty() || point[0] != '/') continue;
        if (contains(point, resolved) && point.size() >= best.size()) best = point;
    }
    if (best.empty()) return false;
    mountPoint = best;
    return true;
}
