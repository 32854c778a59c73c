#include "fs/contained_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "core/text_convert.h"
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
    // Converted in place, without a copy of the name first (a deep tree's names are long).
    ZtBuffer converted;
    u32 size = 0;
    const char* bytes = ztUnicode2Code(converted, name, ZT_ALL, &size, ZT_CP_FILESYSTEM);
    std::vector<std::string> parts;
    size_t start = 0;
    while (bytes && start <= size) {
        const void* found = std::memchr(bytes + start, '/', size - start);
        const size_t slash =
            found ? static_cast<size_t>(static_cast<const char*>(found) - bytes) : size;
        std::string part(bytes + start, slash - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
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
int openBeneath(int root, const char* path, u64 flags, u64 mode, u64 resolve = 0) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = flags;
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | resolve;
    return static_cast<int>(::syscall(SYS_openat2, root, path, &how, sizeof how));
#else
    (void)root;
    (void)path;
    (void)flags;
    (void)mode;
    (void)resolve;
    errno = ENOSYS;
    return -1;
#endif
}

bool openat2Missing(int error) { return error == ENOSYS || error == EPERM || error == E2BIG; }

// A link where a folder is expected is ELOOP, whichever way the system said it.
int linkAwareError(int parent, const std::string& component, int error) {
    struct stat st;
    if ((error == ENOTDIR || error == ELOOP) &&
        ::fstatat(parent, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return ELOOP;
    return error;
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

const std::string ContainedRoot::kNoName;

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
std::atomic<ContainedRoot::FolderChecks> g_defaultChecks{ContainedRoot::FolderChecks::Auto};

}  // namespace

ContainedRoot::ContainedRoot(int rootFd, ZtString rootPath) noexcept
    : rootFd_(rootFd),
      rootPath_(std::move(rootPath)),
      checks_(g_defaultChecks.load()),
      unnamed_(g_defaultUnnamed.load()) {
    try {
        nodes_.emplace_back();  // kRoot
    } catch (...) {
    }
}

void ContainedRoot::setDefaultUnnamedFiles(UnnamedFiles mode) noexcept { g_defaultUnnamed = mode; }

void ContainedRoot::setDefaultFolderChecks(FolderChecks checks) noexcept {
    g_defaultChecks = checks;
}

void ContainedRoot::setFolderChecks(FolderChecks checks) noexcept {
    checks_ = checks;
    restartWatches();
    if (watcher_ >= 0) ::close(watcher_);
    watcher_ = kNotStarted;
}

ContainedRoot::~ContainedRoot() {
    forgetFolders();
    if (watcher_ >= 0) ::close(watcher_);
    if (rootFd_ >= 0) ::close(rootFd_);
}

void ContainedRoot::forgetFolders() noexcept {
    closeHeld();
    resolved_[0].reset();
    resolved_[1].reset();
    pathText_.clear();
    pathNodes_.clear();
    pathEnds_.clear();
    // The watches go with the folders.
    restartWatches();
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
        const auto entry = index_.emplace(std::move(key), added).first;
        Node node;
        node.parent = parent;
        node.depth = nodes_[parent].depth + 1;
        node.name = &entry->first.name;
        try {
            nodes_.push_back(node);
        } catch (...) {
            index_.erase(entry);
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
    ZtBuffer converted;
    u32 size = 0;
    const char* bytes = ztUnicode2Code(converted, name, length, &size, ZT_CP_FILESYSTEM);
    out = child(parent, bytes ? std::string(bytes, size) : std::string());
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

int ContainedRoot::nodeFd(Folder folder, bool make, u32 flags, u32& code, Folder* failed) {
    code = 0;
    if (folder == kRoot) return rootFd_;
    const mode_t mode = (flags & ZT_CONTAINED_OPEN_PARENTS) ? 0777 : 0700;
    try {
        if (watching(folder)) {
            // A call that makes folders hears of the moves before it uses a held folder (and at
            // each watch after): none is made in a folder that moved. One that only finds
            // folders hears of them once it has them (watchedFd).
            if (make) noticeMoves();
            if (watcher_ >= 0) return watchedFd(folder, make, mode, code, failed);
        }
        return resolvedFd(folder, make, mode, code, failed);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

namespace {

// File systems where a folder can change without this machine's kernel seeing it (another
// client of a network file system, a FUSE server): watching cannot confirm folders there.
bool changedElsewhere(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE
        case 0x00C36400:  // Ceph
        case 0x01021997:  // 9P
        case 0x5346414F:  // AFS
        case 0x73757245:  // Coda
        case 0x47504653:  // GPFS
        case 0x0BD00BD0:  // Lustre
        case 0x013111A8:  // IBRIX
        case 0x564C:      // NCP
        case 0x7461636F:  // OCFS2
        case 0x1161970:   // GFS2
            return true;
        default: return false;
    }
}

}  // namespace

namespace {

// What a watch reports: the folder itself moved or removed, and a folder in it moved in, out or
// removed (events of files are of no account).
constexpr u32 kWatchEvents =
    IN_MOVE_SELF | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR;

}  // namespace

bool ContainedRoot::watching(Folder folder) {
    if (watcher_ != kNotStarted) return watcher_ >= 0;
    if (checks_ == FolderChecks::ByPath ||
        (checks_ == FolderChecks::Auto &&
         (nodes_[folder].depth <= kWatchFromDepth || byPathBytes_ <= kByPathBudget ||
          byPathBytes_ <= kByPathWalks * byPathLongest_)))
        return false;
    watcher_ = -1;
    struct stat st;
    if (::fstat(rootFd_, &st) != 0 || changedElsewhere(rootFd_)) return false;
    rootDevice_ = st.st_dev;
    watcher_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watcher_ >= 0) watchRoot();
    return watcher_ >= 0;
}

void ContainedRoot::watchRoot() noexcept {
    // The root's folders moving are heard of from it.
    const int wd = ::inotify_add_watch(watcher_, procName(rootFd_).c_str(), kWatchEvents);
    bool watched = wd >= 0;
    if (watched) {
        try {
            watches_.emplace(wd, kRoot);
        } catch (...) {
            watched = false;
        }
    }
    if (!watched) {
        // Without it no folder can be confirmed: every path is resolved from the root instead.
        ::close(watcher_);
        watcher_ = -1;
    }
}

bool ContainedRoot::noticeMoves() {
    // A folder moved into, out of or inside a watched one, or removed, or events lost: which one
    // does not matter, no folder is taken as confirmed any more. (The watches a restart ended
    // report their end too; they are no longer known.)
    alignas(inotify_event) char events[4096];
    bool moved = false;
    for (;;) {
        const ssize_t got = ::read(watcher_, events, sizeof events);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
            inotify_event event;
            std::memcpy(&event, events + at, sizeof event);
            const bool own = watches_.count(event.wd) != 0;
            const bool ofFolder = (event.mask & IN_ISDIR) ||
                                  !(event.mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE));
            if ((event.mask & IN_Q_OVERFLOW) || (own && ofFolder)) moved = true;
            at += sizeof(inotify_event) + event.len;
        }
    }
    if (moved) restartWatches();
    return moved;
}

void ContainedRoot::restartWatches() noexcept {
    closeHeld();
    for (Folder folder : watched_) nodes_[folder].watched = false;
    watched_.clear();
    // Ended one by one: closing the descriptor would wait for the system to let go of them.
    if (watcher_ >= 0) {
        for (const auto& watch : watches_) ::inotify_rm_watch(watcher_, watch.first);
    }
    watches_.clear();
    if (watcher_ >= 0) watchRoot();
}

int ContainedRoot::watch(Folder folder, int fd, const struct stat* st, bool confirm) {
    if (st && st->st_dev != rootDevice_ && changedElsewhere(fd)) return 0;
    const int wd = ::inotify_add_watch(watcher_, procName(fd).c_str(), kWatchEvents);
    // (The same folder watched at another place means a move not heard of yet.)
    if (wd < 0 || watches_.count(wd)) return 0;
    try {
        watched_.push_back(folder);
        try {
            watches_.emplace(wd, folder);
        } catch (...) {
            watched_.pop_back();
            throw;
        }
    } catch (...) {
        ::inotify_rm_watch(watcher_, wd);
        return 0;
    }
    nodes_[folder].watched = true;
    // Moved out of the folder above between its resolution and its watch, it would not be heard
    // of itself: the folder above, watched, tells (now, or when the caller hears of the moves).
    return confirm && noticeMoves() ? -1 : 1;
}

int ContainedRoot::stepBeneath(int parent, Node& node, bool make, mode_t mode) {
    // One call: no link, a folder, on the same mount as the folder above (so on a file system
    // where watching holds, as that one). -1 with errno for anything else, which stepInto tells
    // apart.
    int fd = openBeneath(parent, node.name->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0,
                         RESOLVE_NO_XDEV);
    if (fd < 0 && errno == ENOENT && make && !node.seen) {
        if (::mkdirat(parent, node.name->c_str(), mode) != 0 && errno != EEXIST) return -1;
        fd = openBeneath(parent, node.name->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0,
                         RESOLVE_NO_XDEV);
    }
    if (fd >= 0) node.seen = true;
    return fd;
}

int ContainedRoot::stepInto(int parent, Node& node, bool make, mode_t mode, u32& code,
                            struct stat* status) {
    int next = ::openat(parent, node.name->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder this root found here once is not made again: what was to go into it is not to
    // land in a new folder the archive never made.
    if (next < 0 && errno == ENOENT && make && !node.seen) {
        if (::mkdirat(parent, node.name->c_str(), mode) == 0 || errno == EEXIST)
            next =
                ::openat(parent, node.name->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    int error = next < 0 ? errno : 0;
    UniqueFd opened(next);
    struct stat st;
    if (next >= 0 && ::fstat(next, &st) != 0) {
        error = errno;
    } else if (next >= 0 && !S_ISDIR(st.st_mode)) {
        error = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    }
    if (error != 0) {
        error = linkAwareError(parent, *node.name, error);
        code = node.seen && (error == ENOENT || error == ENOTDIR) ? u32(ZT_E_TARGET_CHANGED)
                                                                  : mapped(error);
        return -1;
    }
    node.seen = true;
    if (status) *status = st;
    return opened.release();
}

int ContainedRoot::watchedFd(Folder folder, bool make, mode_t mode, u32& code, Folder* failed,
                             bool retried) {
    if (watcher_ < 0) return resolvedFd(folder, make, mode, code, failed);
    // A call that only finds folders hears of the moves once, when it has them (one that makes
    // them heard of them before, and hears of them at each watch): what it found from a folder
    // that moved meanwhile is found again from the root, the folders at their places now.
    auto movedMeanwhile = [&] { return !make && noticeMoves(); };
    auto again = [&](Folder at) {
        if (retried) {
            code = ZT_E_TARGET_CHANGED;
            if (failed) *failed = at;
            return -1;
        }
        return watchedFd(folder, make, mode, code, failed, true);
    };
    Node& wanted = nodes_[folder];
    if (wanted.watched && wanted.fd >= 0) {
        if (!movedMeanwhile()) {
            wanted.used = ++clock_;
            return wanted.fd;
        }
        // Every held folder is closed now: resolved again below.
    }
    // Up to the nearest folder held and watched (or the root), then down again one folder at a
    // time. Each folder met is watched (and held: the last kNearLevels and those apart); below
    // one that cannot be watched, the folders are still resolved safely, each from the one
    // above, but held for this call only.
    std::vector<Folder>& chain = climb_;
    auto climb = [&] {
        chain.clear();
        Folder at = folder;
        for (; at != kRoot && !(nodes_[at].watched && nodes_[at].fd >= 0); at = nodes_[at].parent)
            chain.push_back(at);
        return at;
    };
    Folder at = climb();
    if (watched_.size() + chain.size() > kMaxWatches) {
        restartWatches();
        at = climb();
        if (watcher_ < 0 || chain.size() > kMaxWatches)
            return resolvedFd(folder, make, mode, code, failed);
    }
    if (at != kRoot) nodes_[at].used = ++clock_;
    int start = at == kRoot ? rootFd_ : nodes_[at].fd;
    UniqueFd passing;  // the folder reached last, when it is not held
    int found = -1;    // the folder wanted, when it is not held
    bool confirmed = true;
    for (size_t i = chain.size(); i-- > 0;) {
        const Folder step = chain[i];
        Node& node = nodes_[step];
        // A folder watched before is still the one at its name (nothing was heard of it).
        struct stat st;
        bool other = false;  // found on another mount, or by the slower road
        UniqueFd opened(stepBeneath(start, node, make, mode));
        if (opened.get() < 0) {
            opened.reset(stepInto(start, node, make, mode, code, &st));
            if (opened.get() < 0) {
                // Missing in a folder that moved meanwhile: looked for at its place now.
                if (movedMeanwhile()) return again(step);
                if (failed) *failed = step;
                return -1;
            }
            other = true;
        }
        if (confirmed && !node.watched) {
            const int watched = watch(step, opened.get(), other ? &st : nullptr, make);
            // Something moved meanwhile (every held folder is closed now): once more from the
            // root.
            if (watched < 0) return again(step);
            confirmed = watched > 0;
        }
        const int fd = opened.get();
        if (confirmed && (i < kNearLevels || node.depth % kCheckpointLevels == 0)) {
            hold(step, opened.release());
        } else if (i == 0) {
            found = keepResolved(opened.release());
        }
        passing = std::move(opened);
        start = fd;
    }
    if (movedMeanwhile()) return again(folder);
    return found >= 0 ? found : start;
}

void ContainedRoot::resolvedByPath(size_t bytes) noexcept {
    byPathBytes_ += bytes;
    byPathLongest_ = std::max<u64>(byPathLongest_, pathText_.size());
}

int ContainedRoot::resolvedFd(Folder folder, bool make, mode_t mode, u32& code, Folder* failed) {
    placePath(folder);
    // The whole path from the root at each call: nothing tells whether a folder resolved by an
    // earlier call is still at its place.
    int fd = openPath();
    if (fd >= 0) {
        // A folder found means every folder above it was there too.
        for (Folder at = folder; at != kRoot && !nodes_[at].seen; at = nodes_[at].parent)
            nodes_[at].seen = true;
        return keepResolved(fd);
    }
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR && error != ELOOP && !openat2Missing(error)) {
        code = mapped(error);
        if (failed) *failed = folder;
        return -1;
    }
    // Step by step: which folder is missing (one this root found, or one to make), or what stands
    // in a folder's place.
    fd = walkPath(make, mode, code, failed);
    return fd < 0 ? -1 : keepResolved(fd);
}

void ContainedRoot::placePath(Folder folder) {
    // Up to the deepest folder the kept path shares with this one, then down again.
    climb_.clear();
    Folder at = folder;
    while (at != kRoot) {
        const u32 depth = nodes_[at].depth;
        if (depth <= pathNodes_.size() && pathNodes_[depth - 1] == at) break;
        climb_.push_back(at);
        at = nodes_[at].parent;
    }
    const size_t kept = at == kRoot ? 0 : nodes_[at].depth;
    pathNodes_.resize(kept);
    pathEnds_.resize(kept);
    pathText_.resize(kept > 0 ? pathEnds_[kept - 1] : 0);
    for (size_t i = climb_.size(); i-- > 0;) {
        if (!pathText_.empty()) pathText_ += '/';
        pathText_ += *nodes_[climb_[i]].name;
        pathNodes_.push_back(climb_[i]);
        pathEnds_.push_back(pathText_.size());
    }
}

int ContainedRoot::openPath() {
    // In pieces of whole names, each shorter than the system takes in one call; the '/' after a
    // piece stands in for its end while it is resolved.
    UniqueFd current;
    size_t start = 0;
    size_t level = 0;
    while (level < pathNodes_.size()) {
        const auto beyond = std::upper_bound(pathEnds_.begin() + static_cast<std::ptrdiff_t>(level),
                                             pathEnds_.end(), start + PATH_MAX - 1);
        size_t last = static_cast<size_t>(beyond - pathEnds_.begin());
        last = last > level ? last - 1 : level;  // a name too long alone fails by itself
        const size_t end = pathEnds_[last];
        const bool cut = end < pathText_.size();
        if (cut) pathText_[end] = '\0';
        const int next =
            openBeneath(current.get() >= 0 ? current.get() : rootFd_, pathText_.c_str() + start,
                        O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (cut) pathText_[end] = '/';
        if (next < 0) return -1;
        resolvedByPath(end - start);
        current.reset(next);
        start = end + 1;
        level = last + 1;
    }
    return current.release();
}

int ContainedRoot::walkPath(bool make, mode_t mode, u32& code, Folder* failed) {
    code = 0;
    UniqueFd current;
    for (const Folder folder : pathNodes_) {
        resolvedByPath(nodes_[folder].name->size() + 1);
        const int fd = stepInto(current.get() >= 0 ? current.get() : rootFd_, nodes_[folder], make,
                                mode, code);
        if (fd < 0) {
            if (failed) *failed = folder;
            return -1;
        }
        current.reset(fd);
    }
    return current.release();
}

int ContainedRoot::keepResolved(int fd) noexcept {
    resolved_[nextResolved_].reset(fd);
    nextResolved_ ^= 1;
    return fd;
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

void ContainedRoot::closeHeld() noexcept {
    for (Folder folder : held_) {
        ::close(nodes_[folder].fd);
        nodes_[folder].fd = -1;
    }
    held_.clear();
}

bool ContainedRoot::removedMeanwhile(int fd) noexcept {
    if (fd == rootFd_) return false;
    const int error = errno;
    struct stat st;
    const bool removed = ::fstat(fd, &st) == 0 && st.st_nlink == 0;
    // A folder removed while held is not heard of until it is closed: none is confirmed now.
    if (removed) restartWatches();
    errno = error;
    return removed;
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
        if (attempt > 0 || !removedMeanwhile(parent)) return mapped(error);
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
        if (error == EEXIST || attempt > 0 || !removedMeanwhile(parent)) return mapped(error);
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
    const Folder above = folderOf(from, split.folders);
    const bool make = flags & ZT_CONTAINED_MAKE_PARENTS;
    int parent = nodeFd(above, make, flags, code);
    if (code) return code;
    // The folder is found from here on: one missing later was taken away, not to be made again.
    auto found = [&] {
        nodes_[child(above, split.base)].seen = true;
        return 0u;
    };
    if (::mkdirat(parent, split.base.c_str(), 0700) == 0) return found();
    if (errno != EEXIST && removedMeanwhile(parent)) {
        parent = nodeFd(above, make, flags, code);
        if (code) return code;
        if (::mkdirat(parent, split.base.c_str(), 0700) == 0) return found();
    }
    if (errno != EEXIST) return mapped(errno);
    struct stat st;
    if (!(flags & ZT_CONTAINED_EXCLUSIVE) &&
        ::fstatat(parent, split.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return found();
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
        // Removed here, so a folder of that name may be made again; held, it would not be heard
        // of as removed until closed.
        const auto removed = index_.find(NodeKey{above, split.base});
        if (removed != index_.end()) {
            nodes_[removed->second].seen = false;
            if (nodes_[removed->second].watched) restartWatches();
        }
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

u32 ContainedRoot::identify(const wchar_t* name, dev_t& device, ino_t& inode) {
    SplitName split;
    if (!splitName(name, split)) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    const int parent = folderFd(split.folders, false, 0, code);
    if (code) return code;
    struct stat st;
    if (::fstatat(parent, split.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return mapped(errno);
    device = st.st_dev;
    inode = st.st_ino;
    return 0;
}

u32 ContainedRoot::renameNew(const wchar_t* from, const wchar_t* to) {
    SplitName source;
    SplitName target;
    if (!splitName(from, source) || !splitName(to, target)) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    const int fromParent = folderFd(source.folders, false, 0, code);
    if (code) return code;
    const int toParent = folderFd(target.folders, false, 0, code);
    if (code) return code;
    if (::renameat2(fromParent, source.base.c_str(), toParent, target.base.c_str(),
                    RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return mapped(errno);
    // A file system that cannot refuse to replace in the rename itself: looked at first.
    struct stat st;
    if (::fstatat(toParent, target.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return ZT_E_FILE_EXISTS;
    if (errno != ENOENT) return mapped(errno);
    if (::renameat(fromParent, source.base.c_str(), toParent, target.base.c_str()) != 0)
        return mapped(errno);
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
    // The folder at its place now, through its own descriptor: one this root found there and that
    // is gone is not changed wherever it went.
    u32 code = 0;
    const int fd = nodeFd(folder, false, flags, code);
    if (fd < 0) return code;
    return setStatOfEntry(fd, false, -1, nullptr, stat, flags);
}

u32 ContainedRoot::setStatAt(int parent, const std::string& base, const ZtStat& stat, u32 flags) {
    // The entry itself, pinned so that it cannot be swapped for a link between the steps below.
    UniqueFd entry(::openat(parent, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) return mapped(errno);
    struct stat st;
    if (::fstat(entry.get(), &st) != 0) return mapped(errno);
    return setStatOfEntry(entry.get(), S_ISLNK(st.st_mode), parent, base.c_str(), stat, flags);
}

u32 ContainedRoot::setStatOfEntry(int entry, bool link, int parent, const char* base,
                                  const ZtStat& stat, u32 flags) {
    u16 usage = stat.getUsageMask();
    // The owner goes first: a change of owner clears the set-id bits that chmod then sets.
    applyOwnerToDescriptor(entry, stat);
    // The pinned entry is reached again through its /proc name, which names exactly that inode.
    std::string self = procName(entry);
    if (!link && (usage & ZtStat::USE_ATTRIBUTES)) {
        mode_t permissions = permissionBits(stat.getAttributes() >> 16, flags);
        if (flags & ZT_CONTAINED_APPLY_UMASK) permissions &= ~ztCurrentUmask();
        if (chmodFailed(::chmod(self.c_str(), permissions))) return mapped(errno);
    }
    if (usage & (ZtStat::USE_ACCESS_DATE | ZtStat::USE_MODIFY_DATE)) {
        timespec times[2];
        statTimes(stat, times);
        int rc = link ? ::utimensat(parent, base, times, AT_SYMLINK_NOFOLLOW)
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
        if (attempt == 0 && removedMeanwhile(parent)) continue;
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
            return ZT_E_TARGET_CHANGED;  // the folder just resolved was removed
        procLinks_ = true;
    }
    if (::linkat(AT_FDCWD, procName(fd).c_str(), parent, split.base.c_str(), AT_SYMLINK_FOLLOW) !=
        0)
        return mapped(errno);
    return 0;
}

u32 ContainedRoot::confirmFile(const wchar_t* name, int fd) {
    SplitName split;
    if (!splitName(name, split) || fd < 0) return ZT_E_BAD_ARGUMENT;
    u32 code = 0;
    const int parent = folderFd(split.folders, false, 0, code);
    // The folder of a file made in it was found: missing now, it was taken away.
    if (code) return code == ZT_E_FILE_NOT_FOUND ? u32(ZT_E_TARGET_CHANGED) : code;
    struct stat named;
    struct stat open;
    if (::fstat(fd, &open) != 0) return mapped(errno);
    if (::fstatat(parent, split.base.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? u32(ZT_E_TARGET_CHANGED) : mapped(errno);
    if (named.st_dev != open.st_dev || named.st_ino != open.st_ino) return ZT_E_TARGET_CHANGED;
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
    Folder stopped = kRoot;
    if (nodeFd(folderOf(kRoot, split.folders), true, flags, code, &stopped) >= 0) return 0;
    if (code != ZT_E_TARGET_CHANGED) {
        // Something that is not a folder stands there: what needs the folder says so.
        u32 above = 0;
        const int at = nodeFd(nodes_[stopped].parent, false, 0, above);
        struct stat st;
        if (at >= 0 && ::fstatat(at, nodes_[stopped].name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return 0;
    }
    split.folders.resize(nodes_[stopped].depth);
    std::string path = joinFolders(split.folders);
    failed = ZtString(path.data(), static_cast<u32>(path.size()), 0);
    return code;
}
