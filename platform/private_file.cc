/*
 * Makes private folders and writes, reads and removes whole small files with POSIX calls, turning
 * a failed call into an exception that carries the path and the system error number. A write goes
 * to a temporary file, which is synced, closed and renamed over the target; a system call that
 * fails after its creation unlinks it before throwing. The writer makes no folders, so the
 * target's folder must exist beforehand. Reading or removing a missing file gives false instead of
 * an exception.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/zt_exception.h"
#include "core/zt_string.h"

namespace {

// The error number is a parameter, not read from errno here, because the string conversion or a
// caller's clean-up call may change errno first.
[[noreturn]] void fail(u32 fallback, const std::string& path, int systemError) {
    ZtString name(path.c_str(), ZT_ALL, 0);
    throw ZtFileException(ztPrivateFileError(systemError, fallback), name.c_str(),
                          static_cast<u32>(systemError));
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result is never empty and can
// be opened or extended as a path.
std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Closes a descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }
    // Closes now; false (errno set) when the close reports an error.
    bool close() noexcept {
        // Forgets the number before closing, so the destructor cannot close it a second time, when
        // it might already belong to another file.
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

u32 ztPrivateFileError(int systemError, u32 fallback) noexcept {
    switch (systemError) {
        case EACCES:
        case EPERM:
        case EROFS: return ZT_E_ACCESS_DENIED;
        case ENOSPC: return ZT_E_DISK_FULL;
        case EDQUOT: return ZT_E_QUOTA;
        case ENOENT: return ZT_E_FILE_NOT_FOUND;
        default: return fallback;
    }
}

// Recurses upwards until a parent exists, then creates on the way back: with only /a present,
// /a/b/c makes b, then c. Parents that already exist keep their mode.
void ztMakePrivateFolder(const std::string& path, u32 mode) {
    if (path.empty()) throw ZtException(ZT_E_BAD_ARGUMENT);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) fail(ZT_E_FILE, path, ENOTDIR);
        if ((st.st_mode & 07777) != mode && ::chmod(path.c_str(), mode) != 0)
            fail(ZT_E_FILE, path, errno);
        return;
    }
    const std::string parent = parentOf(path);
    if (parent != path && parent != "/" && parent != ".") {
        struct stat ps;
        if (::stat(parent.c_str(), &ps) != 0) ztMakePrivateFolder(parent, mode);
    }
    // EEXIST is accepted because another process may have made the folder since the stat above.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) fail(ZT_E_FILE, path, errno);
    // mkdir applies the umask; the folder must end up exactly private.
    if (::chmod(path.c_str(), mode) != 0) fail(ZT_E_FILE, path, errno);
}

void ztReplaceFile(const std::string& path, const void* data, u32 size, u32 mode) {
    if (path.empty() || (!data && size)) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The temporary file shares the target's folder because rename cannot cross file systems.
    std::string pattern = parentOf(path) + "/.tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Descriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) fail(ZT_E_FILE_WRITE, path, errno);
    const std::string temp(name.data());
    // Takes the error by value, since unlink may overwrite errno. It never returns, so the code
    // after each call can rely on success.
    auto abandon = [&](int error) {
        ::unlink(temp.c_str());
        fail(ZT_E_FILE_WRITE, path, error);
    };
    // Sets the exact mode whatever the umask, before any data is in the file.
    if (::fchmod(fd.get(), mode) != 0) abandon(errno);
    const u8* p = static_cast<const u8*>(data);
    u32 left = size;
    // write may accept only part: if 16,000 of 40,000 bytes go through, the next turn offers the
    // remaining 24,000. A size of 0 skips the loop and leaves an empty file.
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno);
        }
        if (n == 0) abandon(EIO);
        p += n;
        left -= static_cast<u32>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fsync(fd.get()) != 0) abandon(errno);
    if (!fd.close()) abandon(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) abandon(errno);
    // Make the rename itself durable; a failure here leaves a complete file either way.
    int folder = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
}

bool ztReadPrivateFile(const std::string& path, ZtBuffer& out, u32 limit) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the regular-file test
    // below then rejects it.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return false;
        fail(ZT_E_FILE, path, errno);
    }
    struct stat st;
    // Asks the descriptor, not the path, so the file tested is the one that is read.
    if (::fstat(fd.get(), &st) != 0) fail(ZT_E_FILE, path, errno);
    if (!S_ISREG(st.st_mode)) fail(ZT_E_FILE, path, EINVAL);
    if (st.st_size < 0 || static_cast<u64>(st.st_size) > limit) {
        ZtString name(path.c_str(), ZT_ALL, 0);
        throw ZtFileException(ZT_E_BAD_ARGUMENT, name.c_str(), EFBIG);
    }
    std::vector<u8> bytes;
    u8 chunk[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof(chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(ZT_E_FILE, path, errno);
        }
        if (n == 0) break;
        // Checked again while reading, because the file may have grown since fstat.
        if (bytes.size() + static_cast<size_t>(n) > limit) {
            ZtString name(path.c_str(), ZT_ALL, 0);
            throw ZtFileException(ZT_E_BAD_ARGUMENT, name.c_str(), EFBIG);
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // `out` is touched only after the whole file was read, so an earlier failure leaves its old
    // content.
    if (bytes.empty())
        out.release();
    else
        out.assign(bytes.data(), static_cast<u32>(bytes.size()));
    return true;
}

bool ztRemovePrivateFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    fail(ZT_E_CANNOT_REMOVE, path, errno);
}
