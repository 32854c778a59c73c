#include "fs/contained_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "fs/file_system.h"
#include "fs/unique_fd.h"

namespace {

constexpr u32 kRootLinkFailed = 312;
constexpr u32 kRootFifoFailed = 313;
constexpr u32 kRootLinkLoop = 316;

u32 mapped(int error) { return FileSystem::lookupError(static_cast<u32>(error)); }

// Whether a chmod failed. A file system without permission bits of its own (FAT through FUSE)
// answers ENOSYS: nothing is left undone there, the entry is complete without them.
bool chmodFailed(int result) { return result != 0 && errno != ENOSYS; }

// A name split into its folder components and its last component. Empty and "." components are
// dropped; an empty or absolute name, or any ".." component, is refused.
struct SplitName {
    std::vector<std::string> folders;
    std::string base;
};

bool splitName(const wchar_t* name, SplitName& out) {
    if (!name || !*name || name[0] == L'/') return false;
    std::string bytes = ZtString(name).toFileSystem();
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= bytes.size()) {
        size_t slash = bytes.find('/', start);
        if (slash == std::string::npos) slash = bytes.size();
        std::string part = bytes.substr(start, slash - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    if (parts.empty()) return false;
    out.base = parts.back();
    parts.pop_back();
    out.folders = std::move(parts);
    return true;
}

std::string joinFolders(const std::vector<std::string>& folders) {
    std::string path;
    for (const std::string& folder : folders) {
        if (!path.empty()) path += '/';
        path += folder;
    }
    return path;
}

// openat2 beneath `root`, never through a link. -1 with errno; ENOSYS when the kernel lacks it.
int openBeneath(int root, const std::string& path, u64 flags, u64 mode) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = flags;
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how));
#else
    (void)root;
    (void)path;
    (void)flags;
    (void)mode;
    errno = ENOSYS;
    return -1;
#endif
}

bool openat2Missing(int error) { return error == ENOSYS || error == EPERM || error == E2BIG; }

// Opens the folder that `folders` from `first` on lead to below `start` as openBeneath does, in
// pieces short enough for one call each: a path longer than the system takes in one call (a deep
// tree's) resolves in a few calls rather than one per folder. A new descriptor, or -1 with errno.
int openFoldersBeneath(int start, const std::vector<std::string>& folders, size_t first) {
    UniqueFd current;
    for (size_t i = first; i < folders.size();) {
        std::string piece = folders[i++];
        while (i < folders.size() && piece.size() + 1 + folders[i].size() < PATH_MAX) {
            piece += '/';
            piece += folders[i++];
        }
        const int next = openBeneath(current.get() >= 0 ? current.get() : start, piece,
                                     O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (next < 0) return -1;
        current.reset(next);
    }
    return current.release();
}

// A link where a folder is expected is ELOOP, whichever way the system said it.
int linkAwareError(int parent, const std::string& component, int error) {
    struct stat st;
    if ((error == ENOTDIR || error == ELOOP) &&
        ::fstatat(parent, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return ELOOP;
    return error;
}

// Walks the folders from `first` on, one O_NOFOLLOW step at a time, making missing ones (with
// `mode`) when asked. A new descriptor, or -1 with errno.
int walkFolders(int start, const std::vector<std::string>& folders, size_t first, bool makeParents,
                mode_t mode) {
    UniqueFd current(::fcntl(start, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) return -1;
    for (size_t i = first; i < folders.size(); ++i) {
        const std::string& folder = folders[i];
        int next =
            ::openat(current.get(), folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && makeParents) {
            if (::mkdirat(current.get(), folder.c_str(), mode) != 0 && errno != EEXIST) return -1;
            next = ::openat(current.get(), folder.c_str(),
                            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            errno = linkAwareError(current.get(), folder, errno);
            return -1;
        }
        UniqueFd opened(next);
        struct stat st;
        if (::fstat(opened.get(), &st) != 0) return -1;
        if (!S_ISDIR(st.st_mode)) {
            errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            return -1;
        }
        current = std::move(opened);
    }
    return current.release();
}

mode_t permissionBits(u32 mode, u32 flags) {
    return static_cast<mode_t>(mode & ((flags & ZT_CONTAINED_KEEP_SPECIAL_BITS) ? 07777 : 0777));
}

// True when `target`, read from a link in the folder `depth` levels below the root, stays inside:
// relative, with its ".." components first and no deeper than `depth`. The folders on a link's own
// path are real (links are never made through links), so leading ".." land on a real folder inside;
// what follows only descends, and every link met there obeys the same rule.
bool targetStaysInside(const std::string& target, size_t depth) {
    if (target.empty() || target[0] == '/') return false;
    size_t up = 0;
    bool descended = false;
    size_t start = 0;
    while (start <= target.size()) {
        size_t slash = target.find('/', start);
        if (slash == std::string::npos) slash = target.size();
        std::string part = target.substr(start, slash - start);
        if (part == "..") {
            if (descended || ++up > depth) return false;
        } else if (!part.empty() && part != ".") {
            descended = true;
        }
        start = slash + 1;
    }
    return true;
}

// The file system cannot make an unnamed file in that folder.
bool unnamedMissing(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// As root, the owner and group the record names (a failure is not an error: the data is there).
void applyOwnerToDescriptor(int fd, const ZtStat& stat) {
    u16 usage = stat.getUsageMask();
    if (!(usage & (ZtStat::USE_USER | ZtStat::USE_GROUP)) || ::geteuid() != 0) return;
    uid_t user =
        (usage & ZtStat::USE_USER) ? static_cast<uid_t>(stat.getUserID()) : static_cast<uid_t>(-1);
    gid_t group = (usage & ZtStat::USE_GROUP) ? static_cast<gid_t>(stat.getGroupID())
                                              : static_cast<gid_t>(-1);
    if (::fchownat(fd, "", user, group, AT_EMPTY_PATH) != 0) return;  // kept as it is
}

// The access and modification times a record gives (one stands for the other when missing).
void statTimes(const ZtStat& stat, timespec times[2]) {
    u16 usage = stat.getUsageMask();
    const ZtDate& access =
        (usage & ZtStat::USE_ACCESS_DATE) ? stat.getAccessDate() : stat.getModifyDate();
    const ZtDate& modify =
        (usage & ZtStat::USE_MODIFY_DATE) ? stat.getModifyDate() : stat.getAccessDate();
    times[0] = {static_cast<time_t>(access.getStdTime64()), 0};
    times[1] = {static_cast<time_t>(modify.getStdTime64()), 0};
}

std::string randomTempName() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return std::string();
    std::string base = ".Zt";
    for (unsigned char r : random) base += kLetters[r % 62];
    return base;
}

int accessFlags(u32 access) {
    if (access == ZT_ACCESS_READ_WRITE) return O_RDWR;
    if (access == ZT_ACCESS_WRITE) return O_WRONLY;
    return O_RDONLY;
}

const char* handleMode(u32 access) {
    if (access == ZT_ACCESS_READ_WRITE) return "r+";
    if (access == ZT_ACCESS_WRITE) return "w";
    return "r";
}

}  // namespace

// FileStream's fields are set here for streams over descriptors this class opened itself.
class ContainedStreamMaker {
public:
    static u32 wrap(int fd, u32 access, const ZtString& path, ZtPtr<FileStream>& out) {
        FILE* handle = ::fdopen(fd, handleMode(access));
        if (!handle) {
            int error = errno;
            ::close(fd);
            return mapped(error);
        }
        out = FileStream::create(handle, 0, path.c_str());
        out->access_ = access;
        return 0;
    }
};

ZtPtr<ContainedRoot> ContainedRoot::open(const wchar_t* folder) {
    if (!folder || !*folder) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::string path = ZtString(folder).toFileSystem();
    int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw ZtFileException(mapped(errno), folder, static_cast<u32>(errno));
    ZtString rootPath(folder);
    while (rootPath.getLength() > 1 && rootPath.endsWith(L'/'))
        rootPath.truncate(rootPath.getLength() - 1);
    try {
        return ZtPtr<ContainedRoot>(ztNew<ContainedRoot>(fd, std::move(rootPath)));
    } catch (...) {
        ::close(fd);
        throw;
    }
}

namespace {

std::atomic<ContainedRoot::UnnamedFiles> g_defaultUnnamed{ContainedRoot::UnnamedFiles::Auto};

}  // namespace

ContainedRoot::ContainedRoot(int rootFd, ZtString rootPath) noexcept
    : rootFd_(rootFd), rootPath_(std::move(rootPath)), unnamed_(g_defaultUnnamed.load()) {
    try {
        nodes_.emplace_back();  // kRoot
    } catch (...) {
    }
}

void ContainedRoot::setDefaultUnnamedFiles(UnnamedFiles mode) noexcept { g_defaultUnnamed = mode; }

ContainedRoot::~ContainedRoot() {
    forgetFolders();
    if (rootFd_ >= 0) ::close(rootFd_);
}

void ContainedRoot::forgetFolders() noexcept {
    for (Folder folder : held_) ::close(nodes_[folder].fd);
    held_.clear();
    index_.clear();
    nodes_.resize(nodes_.empty() ? 0 : 1);
}

ContainedRoot::Folder ContainedRoot::child(Folder parent, const std::string& name) {
    try {
        if (nodes_.empty()) nodes_.emplace_back();
        NodeKey key{parent, name};
        const auto found = index_.find(key);
        if (found != index_.end()) return found->second;
        if (nodes_.size() >= 0xFFFFFFFFu) throw ZtException(ZT_E_OUT_OF_MEMORY);
        const Folder added = static_cast<Folder>(nodes_.size());
        Node node;
        node.parent = parent;
        node.depth = nodes_[parent].depth + 1;
        node.name = name;
        nodes_.push_back(std::move(node));
        try {
            index_.emplace(std::move(key), added);
        } catch (...) {
            nodes_.pop_back();
            throw;
        }
        return added;
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

bool ContainedRoot::childFolder(Folder parent, const wchar_t* name, u32 length, Folder& out) {
    if (!name || length == 0 || parent >= nodes_.size()) return false;
    if (std::wmemchr(name, L'/', length) || std::wmemchr(name, 0, length)) return false;
    if (name[0] == L'.' && (length == 1 || (length == 2 && name[1] == L'.'))) return false;
    out = child(parent, ZtString(name, length).toFileSystem());
    return true;
}

ContainedRoot::Folder ContainedRoot::folderOf(Folder from,
                                              const std::vector<std::string>& folders) {
    Folder folder = from;
    for (const std::string& name : folders) folder = child(folder, name);
    return folder;
}

int ContainedRoot::folderFd(const std::vector<std::string>& folders, bool make, u32 flags,
                            u32& code, Folder from) {
    code = 0;
    return nodeFd(folderOf(from, folders), make, flags, code);
}

int ContainedRoot::nodeFd(Folder folder, bool make, u32 flags, u32& code) {
    code = 0;
    if (folder == kRoot) return rootFd_;
    if (nodes_[folder].fd >= 0) {
        nodes_[folder].used = ++clock_;
        return nodes_[folder].fd;
    }
    // Up to the nearest held folder (or the root), then down again from its descriptor: the last
    // kNearLevels folders one at a time, each held (the calls that follow mostly need them or
    // the folders above them: a walk goes on beside or below, the statuses at the end go up),
    // the ones above in stretches that end at the levels held apart, the folders between opened
    // in passing (in pieces of a path the system takes in one call) and closed again.
    std::vector<Folder> chain;
    Folder at = folder;
    for (; at != kRoot && nodes_[at].fd < 0; at = nodes_[at].parent) chain.push_back(at);
    if (at != kRoot) nodes_[at].used = ++clock_;
    int start = at == kRoot ? rootFd_ : nodes_[at].fd;
    const mode_t mode = (flags & ZT_CONTAINED_OPEN_PARENTS) ? 0777 : 0700;
    std::vector<std::string> stretch;
    for (size_t i = chain.size(); i-- > 0;) {
        const Node& node = nodes_[chain[i]];
        stretch.push_back(node.name);
        if (i >= kNearLevels && node.depth % kCheckpointLevels != 0) continue;
        int fd = -1;
        if (!make) {
            fd = openFoldersBeneath(start, stretch, 0);
            if (fd < 0 && openat2Missing(errno)) fd = walkFolders(start, stretch, 0, false, 0);
        } else {
            fd = walkFolders(start, stretch, 0, true, mode);
        }
        if (fd < 0) {
            code = mapped(errno);
            return -1;
        }
        hold(chain[i], fd);
        start = fd;
        stretch.clear();
    }
    return start;
}

void ContainedRoot::hold(Folder folder, int fd) {
    // Each kind of held folder has room of its own; the least recently used of that kind goes
    // (the one returned last is never it).
    const bool checkpoint = nodes_[folder].depth % kCheckpointLevels == 0;
    size_t count = 0;
    size_t oldest = held_.size();
    for (size_t i = 0; i < held_.size(); ++i) {
        const Node& node = nodes_[held_[i]];
        if ((node.depth % kCheckpointLevels == 0) != checkpoint) continue;
        ++count;
        if (oldest == held_.size() || node.used < nodes_[held_[oldest]].used) oldest = i;
    }
    if (count >= (checkpoint ? kHeldCheckpoints : kHeldFolders)) {
        ::close(nodes_[held_[oldest]].fd);
        nodes_[held_[oldest]].fd = -1;
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(oldest));
    }
    try {
        held_.push_back(folder);
    } catch (...) {
        ::close(fd);
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    nodes_[folder].fd = fd;
    nodes_[folder].used = ++clock_;
}

void ContainedRoot::closeHeld(Folder folder) noexcept {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (*it == folder) {
            ::close(nodes_[folder].fd);
            nodes_[folder].fd = -1;
            held_.erase(it);
            return;
        }
    }
}

bool ContainedRoot::forgetIfGone(int fd) noexcept {
    if (fd == rootFd_) return false;
    int error = errno;
    struct Restore {
        int& error;
        ~Restore() { errno = error; }
    } restore{error};
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_nlink != 0) return false;
    for (Folder folder : held_) {
        if (nodes_[folder].fd == fd) {
            closeHeld(folder);
            return true;
        }
    }
    return false;
}

void ContainedRoot::forgetHeld(Folder folder) noexcept {
    for (size_t i = held_.size(); i-- > 0;) {
        Folder at = held_[i];
        while (at != kRoot && at != folder) at = nodes_[at].parent;
        if (at == folder) closeHeld(held_[i]);
    }
}

std::string ContainedRoot::procName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

namespace {

ZtString fullPath(const ZtString& root, const wchar_t* name) {
    ZtString path(root);
    if (!path.endsWith(L'/')) path.append(L'/');
    path.append(name);
    return path;
}

}  // namespace

u32 ContainedRoot::openFile(const wchar_t* name, u32 access, ZtPtr<FileStream>& out) {
    SplitName split;
    if (!splitName(name, split)) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    int parent = folderFd(split.folders, false, 0, code);
    if (code) return code;
    // O_NONBLOCK: a FIFO or device planted under this name must not stall the open; only regular
    // files are taken.
    int fd = ::openat(parent, split.base.c_str(),
                      accessFlags(access) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return mapped(linkAwareError(parent, split.base, errno));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        return folder ? mapped(EISDIR) : ZT_E_FILE;
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return ContainedStreamMaker::wrap(fd, access, fullPath(rootPath_, name), out);
}

u32 ContainedRoot::createFile(const wchar_t* name, u32 access, u32 mode, u32 flags,
                              ZtPtr<FileStream>& out) {
    SplitName split;
    if (!splitName(name, split)) return ZT_E_BAD_ARGUMENT;
    for (int attempt = 0;; ++attempt) {
        u32 code = 0;
        int parent = folderFd(split.folders, flags & ZT_CONTAINED_MAKE_PARENTS, flags, code);
        if (code) return code;
        int fd =
            ::openat(parent, split.base.c_str(),
                     accessFlags(access) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                     permissionBits(mode, flags));
        if (fd >= 0) return ContainedStreamMaker::wrap(fd, access, fullPath(rootPath_, name), out);
        int error = errno;
        if (attempt > 0 || !forgetIfGone(parent)) return mapped(error);
    }
}

u32 ContainedRoot::createEmpty(const wchar_t* name, int& fd) {
    fd = -1;
    SplitName split;
    if (!splitName(name, split)) return ZT_E_BAD_ARGUMENT;
    for (int attempt = 0;; ++attempt) {
        u32 code = 0;
        int parent = folderFd(split.folders, false, 0, code);
        if (code) return code;
        int made = ::openat(parent, split.base.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (made >= 0) {
            fd = made;
            return 0;
        }
        int error = errno;
        // A name taken is the common answer here; a folder removed since it was held is not.
        if (error == EEXIST || attempt > 0 || !forgetIfGone(parent)) return mapped(error);
    }
}

u32 ContainedRoot::createTempBeside(const wchar_t* name, ZtString& tempName, ZtPtr<FileStream>& out,
                                    u32 flags) {
    SplitName split;
    if (!splitName(name, split)) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    int parent = folderFd(split.folders, flags & ZT_CONTAINED_MAKE_PARENTS, flags, code);
    if (code) return code;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string base = randomTempName();
        if (base.empty()) return mapped(errno);
        int fd = ::openat(parent, base.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return mapped(errno);
        }
        std::string relative = joinFolders(split.folders);
        if (!relative.empty()) relative += '/';
        relative += base;
        tempName = ZtString(relative.data(), static_cast<u32>(relative.size()), 0);
        return ContainedStreamMaker::wrap(fd, ZT_ACCESS_READ_WRITE,
                                          fullPath(rootPath_, tempName.c_str()), out);
    }
    return ZT_E_FILE_EXISTS;
}

u32 ContainedRoot::replaceWith(const wchar_t* tempName, const wchar_t* name) {
    SplitName from;
    SplitName to;
    if (!splitName(tempName, from) || !splitName(name, to)) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    int fromParent = folderFd(from.folders, false, 0, code);
    if (code) return code;
    int toParent = folderFd(to.folders, false, 0, code);
    if (code) return code;
    if (::renameat(fromParent, from.base.c_str(), toParent, to.base.c_str()) != 0)
        return mapped(errno);
    return 0;
}

u32 ContainedRoot::makeFolder(const wchar_t* name, u32 flags, Folder from) {
    SplitName split;
    if (!splitName(name, split)) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    int parent = folderFd(split.folders, flags & ZT_CONTAINED_MAKE_PARENTS, flags, code, from);
    if (code) return code;
    if (::mkdirat(parent, split.base.c_str(), 0700) == 0) return 0;
    if (errno != EEXIST && forgetIfGone(parent)) {
        parent = folderFd(split.folders, flags & ZT_CONTAINED_MAKE_PARENTS, flags, code, from);
        if (code) return code;
        if (::mkdirat(parent, split.base.c_str(), 0700) == 0) return 0;
    }
    if (errno != EEXIST) return mapped(errno);
    struct stat st;
    if (!(flags & ZT_CONTAINED_EXCLUSIVE) &&
        ::fstatat(parent, split.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return 0;
    return ZT_E_FILE_EXISTS;
}

u32 ContainedRoot::makeSymlink(const wchar_t* name, const wchar_t* target, u32 flags) {
    SplitName split;
    if (!splitName(name, split)) return ZT_E_BAD_ARGUMENT;
    if (!target) return ZT_E_BAD_ARGUMENT;
    std::string text = ZtString(target).toFileSystem();
    if (!targetStaysInside(text, split.folders.size())) return kRootLinkFailed;
    u32 code = 0;
    int parent = folderFd(split.folders, flags & ZT_CONTAINED_MAKE_PARENTS, flags, code);
    if (code) return code;
    if (::symlinkat(text.c_str(), parent, split.base.c_str()) != 0) {
        u32 error = mapped(errno);
        return error == ZT_E_FILE ? kRootLinkFailed : error;
    }
    return 0;
}

bool ContainedRoot::linkStaysInside(const wchar_t* name, const wchar_t* target) {
    SplitName split;
    if (!splitName(name, split) || !target) return false;
    return targetStaysInside(ZtString(target).toFileSystem(), split.folders.size());
}

u32 ContainedRoot::makeHardLink(const wchar_t* name, const wchar_t* existing, u32 flags) {
    SplitName split;
    SplitName source;
    if (!splitName(name, split) || !splitName(existing, source)) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    int sourceParent = folderFd(source.folders, false, flags, code);
    if (code) return code;
    struct stat st;
    if (::fstatat(sourceParent, source.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return mapped(errno);
    if (S_ISDIR(st.st_mode)) return kRootLinkFailed;
    if (S_ISLNK(st.st_mode)) {
        // A hard link to a symbolic link is one more symbolic link, read from the new name's
        // folder: its target must stay inside from there as well.
        std::string target(PATH_MAX, '\0');
        const ssize_t length =
            ::readlinkat(sourceParent, source.base.c_str(), target.data(), target.size());
        if (length < 0) return mapped(errno);
        target.resize(static_cast<size_t>(length));
        if (!targetStaysInside(target, split.folders.size())) return kRootLinkFailed;
    }
    int parent = folderFd(split.folders, flags & ZT_CONTAINED_MAKE_PARENTS, flags, code);
    if (code) return code;
    // Flags 0: a link named as the source is linked itself, never its target.
    if (::linkat(sourceParent, source.base.c_str(), parent, split.base.c_str(), 0) != 0) {
        u32 error = mapped(errno);
        return error == ZT_E_FILE ? kRootLinkFailed : error;
    }
    return 0;
}

u32 ContainedRoot::makeFifo(const wchar_t* name, u32 mode, u32 flags) {
    SplitName split;
    if (!splitName(name, split)) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    int parent = folderFd(split.folders, flags & ZT_CONTAINED_MAKE_PARENTS, flags, code);
    if (code) return code;
    if (::mkfifoat(parent, split.base.c_str(), permissionBits(mode, flags)) != 0) {
        u32 error = mapped(errno);
        return error == ZT_E_FILE ? kRootFifoFailed : error;
    }
    return 0;
}

u32 ContainedRoot::openSpecial(const wchar_t* name, u32 access, int& fd, ZtStat* stat) {
    fd = -1;
    SplitName split;
    if (!splitName(name, split)) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    int parent = folderFd(split.folders, false, 0, code);
    if (code) return code;
    // Pinned first, so the entry that is checked is the one opened.
    UniqueFd entry(::openat(parent, split.base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) return mapped(linkAwareError(parent, split.base, errno));
    struct stat st;
    if (::fstat(entry.get(), &st) != 0) return mapped(errno);
    std::string self = "/proc/self/fd/" + std::to_string(entry.get());
    int opened = -1;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        opened = ::open(self.c_str(), accessFlags(access) | O_CLOEXEC | O_NOCTTY);
        if (opened < 0) return mapped(errno);
    } else if (S_ISSOCK(st.st_mode)) {
        opened = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (opened < 0) return mapped(errno);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", self.c_str());
        if (::connect(opened, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            int error = errno;
            ::close(opened);
            return mapped(error);
        }
    } else {
        return S_ISLNK(st.st_mode) ? kRootLinkLoop : ZT_E_FILE;
    }
    if (stat) {
        stat->setUsageMask(0);
        *stat = st;
        stat->setName(ZtString(split.base.data(), static_cast<u32>(split.base.size()), 0).c_str());
    }
    fd = opened;
    return 0;
}

u32 ContainedRoot::setExtendedAttribute(const wchar_t* name, const char* attribute,
                                        const void* data, u32 size) {
    SplitName split;
    if (!splitName(name, split) || !attribute) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    int parent = folderFd(split.folders, false, 0, code);
    if (code) return code;
    UniqueFd entry(::openat(parent, split.base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) return mapped(errno);
    struct stat st;
    if (::fstat(entry.get(), &st) != 0) return mapped(errno);
    if (S_ISLNK(st.st_mode)) return kRootLinkLoop;
    // The pinned entry through its /proc name: the attribute lands on exactly that inode.
    std::string self = "/proc/self/fd/" + std::to_string(entry.get());
    if (::setxattr(self.c_str(), attribute, data, size, 0) != 0) return mapped(errno);
    return 0;
}

u32 ContainedRoot::remove(const wchar_t* name, Folder from) {
    SplitName split;
    if (!splitName(name, split)) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    const Folder above = folderOf(from, split.folders);
    int parent = nodeFd(above, false, 0, code);
    if (code) return code;
    struct stat st;
    if (::fstatat(parent, split.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return mapped(errno);
    int how = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(parent, split.base.c_str(), how) != 0) return mapped(errno);
    if (how) {
        const auto removed = index_.find(NodeKey{above, split.base});
        if (removed != index_.end()) forgetHeld(removed->second);
    }
    return 0;
}

u32 ContainedRoot::getStat(const wchar_t* name, ZtStat& stat, Folder from) {
    SplitName split;
    if (!splitName(name, split)) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    int parent = folderFd(split.folders, false, 0, code, from);
    if (code) return code;
    struct stat st;
    if (::fstatat(parent, split.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return mapped(errno);
    stat.setUsageMask(0);
    stat = st;
    stat.setName(ZtString(split.base.data(), static_cast<u32>(split.base.size()), 0).c_str());
    if (split.base[0] == '.') stat.attributes |= 0x02;
    return 0;
}

bool ContainedRoot::spelledOtherwise(const wchar_t* name, Folder from) {
    SplitName split;
    if (!splitName(name, split)) return false;
    u32 code = 0;
    int parent = folderFd(split.folders, false, 0, code, from);
    if (code) return false;
    struct stat st;
    if (::fstatat(parent, split.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // Where the name with the case of its letters turned over finds nothing, the file system tells
    // case apart and what was found is this spelling's own entry: the folder is listed only where
    // another spelling answers too (or the name has no letter to turn).
    std::string turned = split.base;
    for (char& c : turned) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (turned != split.base && ::fstatat(parent, turned.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    UniqueFd listed(::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listed.get() < 0) return false;
    DIR* folder = ::fdopendir(listed.get());
    if (!folder) return false;
    listed.release();
    bool own = false;
    while (const dirent* entry = ::readdir(folder)) {
        if (split.base == entry->d_name) {
            own = true;
            break;
        }
    }
    ::closedir(folder);
    return !own;
}

u32 ContainedRoot::setStat(const wchar_t* name, const ZtStat& stat, u32 flags, Folder from) {
    SplitName split;
    if (!splitName(name, split)) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    int parent = folderFd(split.folders, false, flags, code, from);
    if (code) return code;
    return setStatAt(parent, split.base, stat, flags);
}

u32 ContainedRoot::setFolderStat(Folder folder, const ZtStat& stat, u32 flags) {
    if (folder == kRoot || folder >= nodes_.size()) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    int parent = nodeFd(nodes_[folder].parent, false, flags, code);
    if (code) return code;
    return setStatAt(parent, nodes_[folder].name, stat, flags);
}

u32 ContainedRoot::setStatAt(int parent, const std::string& base, const ZtStat& stat, u32 flags) {
    // The entry itself, pinned so that it cannot be swapped for a link between the steps below.
    UniqueFd entry(::openat(parent, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) return mapped(errno);
    struct stat st;
    if (::fstat(entry.get(), &st) != 0) return mapped(errno);
    bool link = S_ISLNK(st.st_mode);
    u16 usage = stat.getUsageMask();

    // The owner goes first: a change of owner clears the set-id bits that chmod then sets.
    applyOwnerToDescriptor(entry.get(), stat);
    // The pinned entry is reached again through its /proc name, which names exactly that inode.
    std::string self = procName(entry.get());
    if (!link && (usage & ZtStat::USE_ATTRIBUTES)) {
        mode_t permissions = permissionBits(stat.getAttributes() >> 16, flags);
        if (flags & ZT_CONTAINED_APPLY_UMASK) permissions &= ~ztCurrentUmask();
        if (chmodFailed(::chmod(self.c_str(), permissions))) return mapped(errno);
    }
    if (usage & (ZtStat::USE_ACCESS_DATE | ZtStat::USE_MODIFY_DATE)) {
        timespec times[2];
        statTimes(stat, times);
        int rc = link ? ::utimensat(parent, base.c_str(), times, AT_SYMLINK_NOFOLLOW)
                      : ::utimensat(AT_FDCWD, self.c_str(), times, 0);
        if (rc != 0) return mapped(errno);
    }
    return 0;
}

u32 ContainedRoot::createUnnamed(const wchar_t* name, int& fd) {
    fd = -1;
    SplitName split;
    if (!splitName(name, split)) return ZT_E_BAD_ARGUMENT;
    if (unnamed_ == UnnamedFiles::Never || noUnnamed_) return 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        u32 code = 0;
        int parent = folderFd(split.folders, false, 0, code);
        if (code) return code;
        int made = ::openat(parent, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (made >= 0) {
            fd = made;
            return 0;
        }
        int error = errno;
        // A folder removed since it was held refuses new files (EPERM, ENOENT): resolved again.
        if (attempt == 0 && forgetIfGone(parent)) continue;
        if (unnamedMissing(error)) {
            noUnnamed_ = true;
            return 0;
        }
        return mapped(error);
    }
    return ZT_E_FILE_NOT_FOUND;
}

u32 ContainedRoot::linkUnnamed(int fd, const wchar_t* name) {
    SplitName split;
    if (!splitName(name, split) || fd < 0) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    int parent = folderFd(split.folders, false, 0, code);
    if (code) return code;
    if (unnamed_ != UnnamedFiles::ByProcName && !procLinks_) {
        if (::linkat(fd, "", parent, split.base.c_str(), AT_EMPTY_PATH) == 0) return 0;
        // Linking by descriptor takes CAP_DAC_READ_SEARCH; without it the /proc name serves.
        if (errno != ENOENT && errno != EPERM) return mapped(errno);
        struct stat st;
        if (errno == ENOENT && ::fstat(parent, &st) == 0 && st.st_nlink == 0)
            return ZT_E_FILE_NOT_FOUND;
        procLinks_ = true;
    }
    if (::linkat(AT_FDCWD, procName(fd).c_str(), parent, split.base.c_str(), AT_SYMLINK_FOLLOW) !=
        0)
        return mapped(errno);
    return 0;
}

u32 ContainedRoot::linkUnnamedBeside(int fd, const wchar_t* name, ZtString& tempName) {
    SplitName split;
    if (!splitName(name, split)) return ZT_E_BAD_ARGUMENT;
    std::string folder = joinFolders(split.folders);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string base = randomTempName();
        if (base.empty()) return mapped(errno);
        std::string relative = folder.empty() ? base : folder + "/" + base;
        ZtString temp(relative.data(), static_cast<u32>(relative.size()), 0);
        u32 code = linkUnnamed(fd, temp.c_str());
        if (code == ZT_E_FILE_EXISTS) continue;
        if (code == 0) tempName = std::move(temp);
        return code;
    }
    return ZT_E_FILE_EXISTS;
}

u32 ContainedRoot::setStatOf(int fd, const ZtStat& stat, u32 flags) {
    u16 usage = stat.getUsageMask();
    applyOwnerToDescriptor(fd, stat);
    if (usage & ZtStat::USE_ATTRIBUTES) {
        mode_t permissions = permissionBits(stat.getAttributes() >> 16, flags);
        if (flags & ZT_CONTAINED_APPLY_UMASK) permissions &= ~ztCurrentUmask();
        if (chmodFailed(::fchmod(fd, permissions))) return mapped(errno);
    }
    if (usage & (ZtStat::USE_ACCESS_DATE | ZtStat::USE_MODIFY_DATE)) {
        timespec times[2];
        statTimes(stat, times);
        if (::futimens(fd, times) != 0) return mapped(errno);
    }
    return 0;
}

u32 ContainedRoot::setExtendedAttributeOf(int fd, const char* attribute, const void* data,
                                          u32 size) {
    if (fd < 0 || !attribute) return ZT_E_BAD_ARGUMENT;
    if (::fsetxattr(fd, attribute, data, size, 0) != 0) return mapped(errno);
    return 0;
}

u32 ContainedRoot::makeParentFolders(const wchar_t* name, u32 flags, ZtString& failed) {
    SplitName split;
    if (!splitName(name, split)) return ZT_E_BAD_ARGUMENT;
    if (split.folders.empty()) return 0;
    u32 code = 0;
    int parent = folderFd(split.folders, false, 0, code);
    if (parent >= 0) return 0;
    // Made one level at a time, so the folder that fails can be named.
    std::vector<std::string> folders;
    for (const std::string& folder : split.folders) {
        folders.push_back(folder);
        parent = folderFd(folders, true, flags, code);
        if (parent < 0) {
            // Something that is not a folder stands there: what needs the folder says so.
            std::string last = folders.back();
            folders.pop_back();
            u32 above = 0;
            int at = folderFd(folders, false, 0, above);
            struct stat st;
            if (at >= 0 && ::fstatat(at, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return 0;
            folders.push_back(last);
            std::string path = joinFolders(folders);
            failed = ZtString(path.data(), static_cast<u32>(path.size()), 0);
            return code;
        }
    }
    return 0;
}
