/*
 * Moves two extended attributes between files and memory. The Finder information goes through
 * small wrappers that pick the link-following or the link-itself call, while the resource fork
 * functions always use the link-itself calls. Failures come back as false with errno telling why,
 * and some errno values are set here rather than by the system.
 */
#include "platform/finder_info.h"

#include <sys/xattr.h>

#include <cerrno>
#include <vector>

#include "core/zt_exception.h"

namespace {

ssize_t getAttribute(const std::string& path, const char* name, void* out, size_t size,
                     bool follow) {
    return follow ? getxattr(path.c_str(), name, out, size)
                  : lgetxattr(path.c_str(), name, out, size);
}

int setAttribute(const std::string& path, const char* name, const void* data, size_t size,
                 bool follow) {
    // Flags of 0 create the attribute or replace an existing one.
    return follow ? setxattr(path.c_str(), name, data, size, 0)
                  : lsetxattr(path.c_str(), name, data, size, 0);
}

}  // namespace

bool ztReadFinderInfo(const std::string& path, u8 out[ZT_FINDER_INFO_SIZE], bool followLink) {
    // One spare byte lets a 33-byte attribute come back as 33 and fail the size check with EINVAL,
    // instead of failing in the call with ERANGE.
    u8 data[ZT_FINDER_INFO_SIZE + 1];
    ssize_t n = getAttribute(path, ZT_XATTR_FINDER_INFO, data, sizeof data, followLink);
    if (n < 0) return false;
    if (n != static_cast<ssize_t>(ZT_FINDER_INFO_SIZE)) {
        errno = EINVAL;
        return false;
    }
    // Copied only after the size check, so a failure leaves the caller's bytes untouched.
    for (u32 i = 0; i < ZT_FINDER_INFO_SIZE; ++i) out[i] = data[i];
    return true;
}

bool ztWriteFinderInfo(const std::string& path, const u8 data[ZT_FINDER_INFO_SIZE],
                       bool followLink) {
    return setAttribute(path, ZT_XATTR_FINDER_INFO, data, ZT_FINDER_INFO_SIZE, followLink) == 0;
}

bool ztReadResourceFork(const std::string& path, ZtBuffer& out) {
    // The size can change between asking and reading; ERANGE means it grew, so ask again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = lgetxattr(path.c_str(), ZT_XATTR_RESOURCE_FORK, nullptr, 0);
        if (size < 0) return false;
        if (size == 0) {
            out.release();
            return true;
        }
        // Keeps the size within u32, which the buffer length uses.
        if (static_cast<u64>(size) > 0xFFFFFFF0ull) {
            errno = EFBIG;
            return false;
        }
        ZtBuffer data;
        data.allocate(static_cast<u32>(size), false);
        ssize_t n =
            lgetxattr(path.c_str(), ZT_XATTR_RESOURCE_FORK, data.getData(), data.getLength());
        if (n >= 0) {
            if (n == 0) {
                out.release();
            } else if (n == size) {
                out = std::move(data);
            } else {
                // The fork shrank since its size was asked, so only the first n bytes are valid.
                out.assign(data.getData(), static_cast<u32>(n));
            }
            return true;
        }
        if (errno != ERANGE) return false;
    }
    errno = ERANGE;
    return false;
}

bool ztWriteResourceFork(const std::string& path, const void* data, u32 size) {
    return lsetxattr(path.c_str(), ZT_XATTR_RESOURCE_FORK, size ? data : "", size, 0) == 0;
}
