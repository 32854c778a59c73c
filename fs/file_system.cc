/*
 * Carries out file, folder, link, status and temporary-file operations with POSIX calls, for an
 * engine that holds paths as wide strings and reads failures as its own codes. Paths are converted
 * to the system's byte form before a system call, and names that come back are converted the other
 * way. Opening reports an ordinary failure as a returned code; the folder and status methods
 * mostly throw an exception with both the mapped code and errno, and return false for outcomes a
 * caller can expect. A status record passed to openFile decides by its type bits which kind of
 * entry is made. One process-wide object serves all callers; it looks up the user's home folder
 * once, under a mutex, and keeps it.
 */
#include "fs/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "fs/file_name.h"
#include "platform/finder_info.h"
#include "platform/removable_drive.h"

namespace {

// Engine codes of this layer that have no name in the shared table.
constexpr u32 kMissingFolderOnTheWay = 303;
constexpr u32 kReadOnlyFileSystem = 309;
constexpr u32 kDeviceFailed = 311;
constexpr u32 kLinkFailed = 312;
constexpr u32 kFifoFailed = 313;
constexpr u32 kInvalid = 314;
constexpr u32 kLinkLoop = 316;
constexpr u32 kFileTooLarge = 318;
constexpr u32 kSocketFailed = 319;
constexpr u32 kIsFolder = 324;
constexpr u32 kConnectFailed = 325;
constexpr u32 kNoHandle = 3;

// Connecting to a socket that is still accepting waits at most this long.
constexpr int kConnectWaitMs = 5000;

// Refuses a null path by throwing, so a method that converts its path first needs no null check of
// its own.
std::string toSystem(const wchar_t* path) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtString(path).toFileSystem();
}

ZtString fromSystem(const std::string& bytes) {
    if (bytes.empty()) return ZtString();
    return ZtString(bytes.data(), static_cast<u32>(bytes.size()), 0);
}

// Carries the mapped code and the raw errno together. The argument is evaluated before anything
// here runs, so callers can pass errno directly after the failed call. The path may be null, as
// getCurrentFolder has none to name.
[[noreturn]] void throwFileError(const wchar_t* path, int systemError) {
    throw ZtFileException(FileSystem::lookupError(static_cast<u32>(systemError)), path,
                          static_cast<u32>(systemError));
}

// The last component of a path (a trailing '/' ignored).
std::string lastComponent(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    // The search starts at the last kept character, so trailing slashes cannot match. For "/a/b/",
    // end drops from 5 to 4, the slash found is at 2 and the result is "b". For "/" alone, start
    // and end are both 1 and the result is empty.
    size_t slash = path.rfind('/', end - 1);
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (start >= end) return std::string();
    return path.substr(start, end - start);
}

bool isHiddenName(const std::string& path) {
    std::string name = lastComponent(path);
    return !name.empty() && name[0] == '.';
}

// The failure of making a link, FIFO, device node or socket file: a missing folder on the way is
// its own code; an unnamed failure takes the entry's own code.
u32 entryError(int systemError, u32 ownCode) {
    if (systemError == ENOENT) return kMissingFolderOnTheWay;
    // ZT_E_FILE is what lookupError gives for an errno it has no entry for, so it serves as the
    // mark for "unnamed". For a FIFO, EEXIST gives ZT_E_FILE_EXISTS, while EIO gives 313.
    u32 code = FileSystem::lookupError(static_cast<u32>(systemError));
    return code == ZT_E_FILE ? ownCode : code;
}

// The process's file-creation mask, read without changing it (umask(2) can only swap it, which
// would race with other threads creating files).
mode_t currentUmask() {
    // One read of the status file: a stream object would set up the C++ locales first, which costs
    // more than the rest of a one-file extraction's own work.
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    // 022 is the fallback both here and when the status file has no mask line: group and others
    // then lose write permission.
    if (fd < 0) return 022;
    char text[4096];
    size_t length = 0;
    ssize_t got = 0;
    // A read may return less than asked, so the loop goes on until end of file or a full buffer.
    // One byte is kept back for the terminating zero that strstr and strtoul need.
    while (length < sizeof text - 1 &&
           (got = ::read(fd, text + length, sizeof text - 1 - length)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        length += static_cast<size_t>(got);
    }
    ::close(fd);
    text[length] = '\0';
    // The leading newline ties the match to the start of a line. The pattern is 7 characters long,
    // so line + 7 is the text after the colon; strtoul skips the tab there and reads octal, so
    // "0022" gives 18, which is 022.
    const char* line = std::strstr(text, "\nUmask:");
    if (!line) return 022;
    return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8));
}

bool isRoot() { return geteuid() == 0; }

// As root, gives the entry the owner and group the record names (the other stays). A symbolic link
// changes owner itself, never its target. Failures are not errors: the data is in place.
void applyOwner(const std::string& path, const ZtStat* stat) {
    // Without a record or without root rights this does nothing, so callers may pass a null record
    // and need not check the user first.
    if (!stat || !isRoot()) return;
    u16 usage = stat->getUsageMask();
    if (!(usage & (ZtStat::USE_USER | ZtStat::USE_GROUP))) return;
    // An id of -1 tells lchown to leave that owner or group as it is, which is how a record that
    // names just one of the two is applied.
    uid_t user =
        (usage & ZtStat::USE_USER) ? static_cast<uid_t>(stat->getUserID()) : static_cast<uid_t>(-1);
    gid_t group = (usage & ZtStat::USE_GROUP) ? static_cast<gid_t>(stat->getGroupID())
                                              : static_cast<gid_t>(-1);
    if (::lchown(path.c_str(), user, group) != 0) return;  // not an error: the data is there
}

bool removeContents(const std::string& folder, const wchar_t* widePath);

// Removes a folder with its contents; removeContents calls it for each subfolder, so the two
// recurse into each other. False means something stayed behind and rmdir was not tried; a system
// error throws and ends the whole removal.
bool removeTree(const std::string& folder, const wchar_t* widePath) {
    if (!removeContents(folder, widePath)) return false;
    if (::rmdir(folder.c_str()) != 0) {
        ZtString name = fromSystem(folder);
        throwFileError(name.c_str(), errno);
    }
    return true;
}

// Removes everything inside `folder`; links are removed as entries, never followed. True when the
// folder is empty afterwards.
bool removeContents(const std::string& folder, const wchar_t* widePath) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) throwFileError(widePath, errno);
    // The names are gathered and the folder closed before anything is removed. Deleting while
    // readdir is still walking could leave open which entries it returns, and a deep tree would
    // hold one open descriptor per level.
    std::vector<std::string> names;
    try {
        while (dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            names.emplace_back(entry->d_name);
        }
    } catch (const std::bad_alloc&) {
        ::closedir(dir);
        // The directory handle is a plain C resource, so it has to be closed by hand before the
        // memory failure leaves as an engine exception.
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    ::closedir(dir);
    bool empty = true;
    for (const std::string& name : names) {
        std::string entry = folder + "/" + name;
        struct stat st;
        if (::lstat(entry.c_str(), &st) != 0) {
            // An entry whose status cannot be read is passed over, not treated as fatal. The
            // others are still removed, but the false result stops the caller from trying rmdir on
            // this folder.
            empty = false;
            continue;
        }
        ZtString wideEntry = fromSystem(entry);
        // lstat reports a link as a link, so a symbolic link to a folder takes the unlink branch
        // and its target keeps its contents.
        if (S_ISDIR(st.st_mode)) {
            if (!removeTree(entry, wideEntry.c_str())) empty = false;
        } else if (::unlink(entry.c_str()) != 0) {
            throwFileError(wideEntry.c_str(), errno);
        }
    }
    return empty;
}

// Creates a Unix socket file at `path` (bind), or connects to the one there and wraps the
// connection in a handle.
u32 openSocket(FILE** handle, const std::string& path, u32 access, u32 disposition, mode_t mode) {
    // bind fails when the name already exists, so replacing means removing the old entry first. A
    // failed unlink needs no check, as bind then reports the problem.
    if (disposition == ZT_CREATE_ALWAYS) (void)::unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A name that does not fit is refused: a cut name would bind or connect somewhere else.
    if (path.size() >= sizeof(address.sun_path)) return entryError(ENAMETOOLONG, kSocketFailed);
    std::memcpy(address.sun_path, path.data(), path.size());
    // The length covers the family field, the path and its terminating zero. On Linux the path
    // starts at offset 2, so "/tmp/s" gives 2 + 6 + 1 = 9.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kSocketFailed;

    // Any disposition that may create makes the socket file and nothing else: the descriptor is
    // closed again, since the entry in the folder outlives it. *handle is not set on this path,
    // although the result is 0.
    if (disposition != ZT_OPEN_EXISTING && disposition != ZT_TRUNCATE_EXISTING) {
        int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
        // errno is saved before close, which may overwrite it.
        int error = errno;
        ::close(fd);
        if (rc != 0) return entryError(error, kSocketFailed);
        (void)::chmod(path.c_str(), mode & 07777);
        return 0;
    }

    // Connect without blocking, so that a listener that is slow to accept costs at most the wait.
    int flags = ::fcntl(fd, F_GETFL);
    (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    // The connection is still pending or the listener has no room at the moment. Any other failure
    // skips the wait and is sorted out below.
    if (rc != 0 && (errno == EINPROGRESS || errno == EAGAIN)) {
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, kConnectWaitMs);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            ::close(fd);
            return kConnectFailed;
        }
        if (ready == 0) {
            ::close(fd);
            return ZT_E_DESCRIPTOR_TIMEOUT;
        }
        // poll says only that the socket changed state, not whether the connection succeeded. The
        // second connect tells: EISCONN means it was completed in the meantime and counts as
        // success.
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
        if (rc != 0 && errno == EISCONN) rc = 0;
    }
    if (rc != 0) {
        int error = errno;
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        if (error == ENOMEM || error == ENOBUFS || error == ENOSPC) return ZT_E_OUT_OF_MEMORY;
        if (error == EADDRNOTAVAIL) return ZT_E_FILE_NOT_FOUND;
        return kConnectFailed;
    }
    // The handle reads and writes with stdio, which treats EAGAIN as an error: the connected
    // socket goes back to blocking mode.
    (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The stdio mode must agree with what the caller will do with the stream. A socket is open
    // both ways whatever the mode, so this limits only the handle.
    const char* handleMode = access == ZT_ACCESS_READ_WRITE ? "r+"
                             : access == ZT_ACCESS_WRITE    ? "w"
                                                            : "r";
    FILE* file = ::fdopen(fd, handleMode);
    if (!file) {
        ::close(fd);
        return ZT_E_OUT_OF_MEMORY;
    }
    *handle = file;
    return 0;
}

// The temporary-folder fallback: TMPDIR, or "/tmp" when it is unset or empty.
std::string tempFolderFromEnvironment() {
    const char* dir = std::getenv("TMPDIR");
    return (dir && *dir) ? std::string(dir) : std::string("/tmp");
}

// Makes "<folder>/ZtXXXXXX" unique: a file (descriptor in *fd) or a folder. -1 with errno on
// failure.
int makeUnique(const std::string& folder, bool makeFolder, std::string& name, int* fd) {
    // The system replaces the six X characters in place, hence the writable, zero-terminated copy.
    // mkostemp creates the file in the same step as it picks the name, so no other process can
    // take it in between. fd is used only for a file and may be null for a folder.
    std::string pattern = folder;
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += "ZtXXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (makeFolder) {
        if (!::mkdtemp(buffer.data())) return -1;
    } else {
        int made = ::mkostemp(buffer.data(), O_CLOEXEC);
        if (made < 0) return -1;
        *fd = made;
    }
    name.assign(buffer.data());
    return 0;
}

}  // namespace

// ---- Error map ----------------------------------------------------------------------------------

u32 FileSystem::lookupError(u32 systemError) noexcept {
    // Several errors share one engine code, so the mapping cannot be reversed; exceptions
    // therefore carry the errno beside it. entryError relies on ZT_E_FILE being the result for
    // everything not listed.
    switch (static_cast<int>(systemError)) {
        case 0: return 0;
        case EPERM: return ZT_E_ACCESS_DENIED;
        case ENOENT: return ZT_E_FILE_NOT_FOUND;
        case ENOMEM: return ZT_E_DISK_FULL;
        case EACCES: return ZT_E_ACCESS_DENIED;
        case EEXIST: return ZT_E_FILE_EXISTS;
        case EISDIR: return kIsFolder;
        case EINVAL: return kInvalid;
        case EFBIG: return kFileTooLarge;
        case ENOSPC: return ZT_E_DISK_FULL;
        case ESPIPE: return ZT_E_SEEK;
        case EROFS: return kReadOnlyFileSystem;
        case EPIPE: return ZT_E_STREAM_CLOSED;
        case ELOOP: return kLinkLoop;
        case EDQUOT: return ZT_E_QUOTA;
        default: return ZT_E_FILE;  // ENOTDIR, ENOTEMPTY, EXDEV, EIO and the rest
    }
}

// ---- Object -------------------------------------------------------------------------------------

ZtObject* FileSystem::getInterface(u32 id) {
    switch (id) {
        // The casts matter: each interface has its own base-class pointer, and a caller turns the
        // returned ZtObject back into the interface it asked for.
        case ZT_IID_FILE_SYSTEM: return static_cast<ZtFileSystem*>(this);
        case ZT_IID_FILE_SYSTEM2:
        case ZT_CID_FILE_SYSTEM: return static_cast<ZtFileSystem2*>(this);
        default: return nullptr;
    }
}

namespace {

// Holds the process-wide instance from static initialisation until exit.
struct GlobalFileSystem {
    GlobalFileSystem() {
        // The non-throwing form is used because an exception during static initialisation would
        // end the program. If memory is short, g_pFileSystem is null.
        instance = new (std::nothrow) FileSystem();
        // This reference belongs to the holder and keeps the object alive until the destructor
        // gives it back at exit.
        if (instance) instance->addRef();
    }
    ~GlobalFileSystem() {
        if (instance) instance->release();
        instance = nullptr;
    }
    FileSystem* instance = nullptr;
};

GlobalFileSystem& globalFileSystem() {
    static GlobalFileSystem holder;
    return holder;
}

}  // namespace

FileSystem* g_pFileSystem = globalFileSystem().instance;

ZtPtr<ZtFileSystem2> ztCreateFileSystem() { return ZtPtr<ZtFileSystem2>(ztNew<FileSystem>()); }

// ---- Opening ------------------------------------------------------------------------------------

u32 FileSystem::openFile(FILE** handle, const wchar_t* path, u32 access, u32 share, u32 disposition,
                         u32 reserved, const ZtStat* stat) {
    (void)reserved;
    // The conversion throws on a null path, and the next line on a null handle; these are errors
    // of the caller. What the system refuses later comes back as a return code.
    std::string name = toSystem(path);
    if (!handle) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Without a record, or with one whose upper attribute half is zero, the mode is a plain 0600.
    // Its type bits are then 0, so the switch below falls through to opening a regular file.
    u32 mode = 0600;
    u16 usage = 0;
    if (stat) {
        usage = stat->getUsageMask();
        // The upper 16 bits of the attributes hold the Unix mode. Attributes of 0xA1FF0000 give
        // 0xA1FF: type 0xA000, a symbolic link, and permissions 0777.
        u32 upper = stat->getAttributes() >> 16;
        if (upper) mode = upper;
    }
    u32 type = mode & 0xF000;
    mode_t permissions = static_cast<mode_t>(mode & 07777);

    // Links, FIFOs and device nodes are made as entries and return 0 without opening anything, so
    // *handle keeps its former value. A caller that needs to know whether there is a stream must
    // set it to null beforehand.
    switch (type) {
        case S_IFLNK: {
            if (!(usage & ZtStat::USE_LINK_NAME)) return kLinkFailed;
            std::string target = stat->getLinkName().toFileSystem();
            // symlink, like mkfifo, mknod and link below, never replaces an existing name. Only
            // ZT_CREATE_ALWAYS clears the way first; with other dispositions an existing entry
            // ends in ZT_E_FILE_EXISTS.
            if (disposition == ZT_CREATE_ALWAYS) (void)::unlink(name.c_str());
            if (::symlink(target.c_str(), name.c_str()) != 0) return entryError(errno, kLinkFailed);
            applyOwner(name, stat);
            return 0;
        }
        case S_IFIFO: {
            // An existing FIFO is opened like a file. The call to itself passes no record, so the
            // type becomes 0 and the second pass takes the regular branch instead of coming back
            // here.
            if (disposition == ZT_OPEN_EXISTING || disposition == ZT_TRUNCATE_EXISTING)
                return openFile(handle, path, access, share, disposition, 0, nullptr);
            if (disposition == ZT_CREATE_ALWAYS) (void)::unlink(name.c_str());
            if (::mkfifo(name.c_str(), permissions) != 0) return entryError(errno, kFifoFailed);
            applyOwner(name, stat);
            return 0;
        }
        case S_IFCHR:
        case S_IFBLK: {
            // Without device numbers no node can be made; this check stands before the one for
            // opening, so it applies to an existing node too.
            if (!(usage & ZtStat::USE_DEVICE)) return kDeviceFailed;
            if (disposition == ZT_OPEN_EXISTING || disposition == ZT_TRUNCATE_EXISTING)
                return openFile(handle, path, access, share, disposition, 0, nullptr);
            if (disposition == ZT_CREATE_ALWAYS) (void)::unlink(name.c_str());
            dev_t device = ::makedev(stat->getMajorDevice(), stat->getMinorDevice());
            if (::mknod(name.c_str(), static_cast<mode_t>(type) | permissions, device) != 0)
                return entryError(errno, kDeviceFailed);
            applyOwner(name, stat);
            return 0;
        }
        case S_IFSOCK: {
            u32 code = openSocket(handle, name, access, disposition, permissions);
            if (code == 0) applyOwner(name, stat);
            return code;
        }
        default: break;
    }

    // A record with a link name and a count of 2 or more describes a further name of a file that
    // is already there. The entry becomes a hard link to it and no data stream is opened. A target
    // on another file system fails with EXDEV, which has no code of its own and so gives 312.
    if (stat && (usage & ZtStat::USE_LINK_COUNT) && (usage & ZtStat::USE_LINK_NAME) &&
        stat->getLinkCount() >= 2) {
        std::string target = stat->getLinkName().toFileSystem();
        if (disposition == ZT_CREATE_ALWAYS) (void)::unlink(name.c_str());
        if (::link(target.c_str(), name.c_str()) != 0) return entryError(errno, kLinkFailed);
        applyOwner(name, stat);
        return 0;
    }

    int flags = O_CLOEXEC;
    mode_t created;
    const char* handleMode;
    if (access == ZT_ACCESS_READ_WRITE) {
        flags |= O_RDWR;
        // The permissions apply only to a file that open creates, and the process's mask can
        // reduce them further. They do not limit this descriptor: a file created with 0200 is
        // still written through it, while a later open for reading by its owner is refused.
        created = 0600;
        // Unlike fopen, fdopen does not truncate for "w" or "w+". Whether old contents go is
        // decided by O_TRUNC below alone.
        handleMode = "w+";
    } else if (access == ZT_ACCESS_WRITE) {
        flags |= O_WRONLY;
        created = 0200;
        handleMode = "w";
    } else {
        flags |= O_RDONLY;
        created = 0400;
        handleMode = "r";
    }
    switch (disposition) {
        // O_EXCL makes the test for an existing file and the creation one step, so two processes
        // cannot both succeed.
        case ZT_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
        case ZT_CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
        case ZT_OPEN_EXISTING: break;
        // Without O_CREAT a missing file is an error, as for ZT_OPEN_EXISTING. The default case
        // opens what is there with its contents or creates it.
        case ZT_TRUNCATE_EXISTING: flags |= O_TRUNC; break;
        default: flags |= O_CREAT; break;
    }
    int fd = ::open(name.c_str(), flags, created);
    if (fd < 0) {
        if (errno == EINVAL) return ZT_E_NOT_SUPPORTED;
        return lookupError(static_cast<u32>(errno));
    }
    FILE* file = ::fdopen(fd, handleMode);
    if (!file) {
        // close may change errno, so the reason fdopen failed is kept first.
        int error = errno;
        ::close(fd);
        return error == ENOMEM ? ZT_E_OUT_OF_MEMORY : lookupError(static_cast<u32>(error));
    }
    *handle = file;
    applyOwner(name, stat);
    return 0;
}

void FileSystem::closeFile(FILE* handle) {
    if (handle) std::fclose(handle);
}

// ---- Folders ------------------------------------------------------------------------------------

bool FileSystem::isFolder(const wchar_t* path) {
    u32 attributes = 0;
    if (!getFileAttributes(attributes, path)) return false;
    // The attributes come from lstat, so a symbolic link to a folder does not count as a folder
    // here, whereas createFolder accepts one.
    return (attributes & 0x10) || ((attributes >> 16) & S_IFMT) == S_IFDIR;
}

// Makes the folder and any missing parents, and succeeds when it already exists. Only the owner is
// taken from the record; the permissions start as 0700, and setFileStat can apply the record's
// own.
bool FileSystem::createFolder(const wchar_t* path, const ZtStat* stat) {
    std::string name = toSystem(path);
    if (name.size() > 1 && name.back() == '/') name.pop_back();
    if (name.empty()) return false;

    // stat follows links, so a link that leads to a folder is good enough.
    auto existsAsFolder = [&]() {
        struct stat st;
        return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (::mkdir(name.c_str(), 0700) != 0) {
        if (errno == EEXIST) {
            if (!existsAsFolder()) throw ZtFileException(ZT_E_FILE_EXISTS, path, EEXIST);
        } else {
            // Any failure but EEXIST leads to the parent. For "a/b/c" with only "a" present, "a/b"
            // is made first and then "a/b/c" is tried again. If the parent was there and the cause
            // was something else, such as missing rights, the second mkdir fails the same way and
            // throws.
            size_t slash = name.rfind('/');
            // No parent is left to make, so the recursion ends here with false.
            if (slash == std::string::npos || slash == 0) return false;
            ZtString parent = fromSystem(name.substr(0, slash));
            if (!createFolder(parent.c_str(), nullptr)) return false;
            if (::mkdir(name.c_str(), 0700) != 0) {
                // Another process may have made the folder between the two attempts; that counts
                // as success if it really is a folder.
                if (errno != EEXIST) throwFileError(path, errno);
                if (!existsAsFolder()) throw ZtFileException(ZT_E_FILE_EXISTS, path, EEXIST);
            }
        }
    }
    applyOwner(name, stat);
    return true;
}

bool FileSystem::deleteFolder(const wchar_t* path, bool recursive) {
    std::string name = toSystem(path);
    // If anything stayed behind, false is returned before rmdir, which would fail on a folder that
    // is not empty.
    if (recursive && !removeContents(name, path)) return false;
    if (::rmdir(name.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    throwFileError(path, errno);
}

bool FileSystem::deleteFile(const wchar_t* path) { return ::unlink(toSystem(path).c_str()) == 0; }

// ---- Paths --------------------------------------------------------------------------------------

void FileSystem::getFullPath(ZtString& out, const wchar_t* path) {
    if (!path || out.aliases(path)) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::string name = toSystem(path);
    if (name.empty() || name[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) name = std::string(cwd) + "/" + name;
    }
    std::string result;
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved)) {
        result = resolved;
    } else {
        // realpath needs the whole path to exist. A missing last component is allowed, so that a
        // file about to be created can be named: the parent is resolved and the component added.
        // For "/tmp/new.zip" the slash is at 4, "/tmp" is resolved and "new.zip" appended. A
        // missing parent throws.
        if (errno != ENOENT) throwFileError(path, errno);
        size_t slash = name.rfind('/');
        if (slash == 0 || slash == std::string::npos) {
            result = name;
        } else {
            std::string parent = name.substr(0, slash);
            if (!::realpath(parent.c_str(), resolved)) throwFileError(path, errno);
            result = resolved;
            // A parent that resolves to the root already ends in a slash, so a second one is not
            // added.
            if (result != "/") result += '/';
            result += name.substr(slash + 1);
        }
    }
    // A path the system cannot take whole is refused rather than cut to another name.
    if (result.size() >= PATH_MAX) throw ZtException(ZT_E_BAD_ARGUMENT);
    out = fromSystem(result);
}

void FileSystem::getFullPathNoResolveLinks(ZtString& out, const wchar_t* path) {
    if (!path || out.aliases(path)) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtString joined;
    // A relative path is joined to the current folder as text alone, so links stay in it. If that
    // folder cannot be found, the path is used as given instead of failing.
    if (path[0] != L'/') {
        try {
            getCurrentFolder(joined);
            joined.append(L'/');
        } catch (const ZtException&) {
            joined = ZtString();
        }
    }
    joined.append(path);
    ztFileNameTrimName(out, joined.c_str(), 0x7FF0, 0);
}

void FileSystem::getShortPath(ZtString& out, const wchar_t* path) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    out = ZtString(path);
}

void FileSystem::getLongPath(ZtString& out, const wchar_t* path) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    out = ZtString(path);
}

void FileSystem::convertName(ZtString& out, const wchar_t* path, u32 length) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Adds to what the string already holds; a caller that wants only this name has to pass an
    // empty one.
    out.append(path, length);
}

void FileSystem::getCurrentFolder(ZtString& out) {
    std::vector<char> buffer(1025);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) break;
        // ERANGE means only that the buffer is too small. It grows from 1025 to 2049 bytes and
        // then doubles, so the depth of the folder is not limited here.
        if (errno != ERANGE) throwFileError(nullptr, errno);
        buffer.resize(buffer.size() < 2049 ? 2049 : buffer.size() * 2);
    }
    out = fromSystem(buffer.data());
}

// ---- Attributes and status ----------------------------------------------------------------------

bool FileSystem::getFileAttributes(u32& attributes, const wchar_t* path) {
    std::string name = toSystem(path);
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) return false;
    // The Unix mode fills the upper half and two flags the lower: 0x02 for a name starting with a
    // dot, 0x10 for a folder. A folder ".git" with mode 040755 (0x41ED) gives 0x41ED0012.
    attributes = static_cast<u32>(st.st_mode) << 16;
    if (isHiddenName(name)) attributes |= 0x02;
    if (S_ISDIR(st.st_mode)) attributes |= 0x10;
    return true;
}

void FileSystem::setFileAttributes(const wchar_t* path, u32 mode, u32 flags) {
    std::string name = toSystem(path);
    // The test uses the mode passed in, not the entry on disk: a link has no permissions of its
    // own to set, and chmod would change its target.
    if ((mode & S_IFMT) == S_IFLNK) return;
    mode_t permissions = static_cast<mode_t>(mode & 07777);
    // Unless bit 0x1 asks for the exact permissions, the process's mask is taken off: 0666 with a
    // mask of 022 becomes 0644.
    if (!(flags & 0x1)) permissions &= ~currentUmask();
    if (::chmod(name.c_str(), permissions) != 0) throwFileError(path, errno);
}

bool FileSystem::getFileStat(ZtStat& stat, const wchar_t* path, ZtStat* linkRecord) {
    std::string name = toSystem(path);
    // Clearing the usage mask first keeps fields from an earlier use of the record from passing as
    // valid when the file is not found.
    stat.setUsageMask(0);
    ZtString shortName = fromSystem(lastComponent(name));
    bool hidden = isHiddenName(name);
    struct stat st;
    // The main record describes what a link leads to. For a link with a missing target the method
    // returns false, yet linkRecord is still filled; its usage mask is cleared when the path is no
    // link.
    bool found = ::stat(name.c_str(), &st) == 0;
    int error = found ? 0 : errno;
    if (found) {
        stat = st;
        if (hidden) stat.attributes |= 0x02;
    }
    stat.setName(shortName.c_str());
    if (linkRecord) {
        // A link is described by its own status even when its target is missing or a loop, so
        // that whoever does not follow links can still store it.
        struct stat own;
        if (::lstat(name.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
            linkRecord->setUsageMask(0);
            *linkRecord = own;
            // setLinkName keeps the link-name usage bit in step with the text: a target that
            // cannot be read (or fills the whole buffer, so may be cut short) leaves none.
            char target[PATH_MAX];
            ssize_t n = ::readlink(name.c_str(), target, sizeof target);
            linkRecord->setLinkName(L"");
            if (n > 0 && static_cast<size_t>(n) < sizeof target) {
                ZtString text = fromSystem(std::string(target, static_cast<size_t>(n)));
                linkRecord->setLinkName(text.c_str());
            }
            linkRecord->setName(shortName.c_str());
            if (hidden) linkRecord->attributes |= 0x02;
        } else {
            linkRecord->setUsageMask(0);
        }
    }
    // The calls above may have changed errno. It is put back to the result of the first stat, so a
    // caller that gets false can read the reason there.
    errno = error;
    return found;
}

void FileSystem::setFileStat(const wchar_t* path, const ZtStat& stat, u32 flags) {
    std::string name = toSystem(path);
    struct stat own;
    bool link = ::lstat(name.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    // The owner goes first: on Linux a change of owner clears the set-id bits, which the
    // permissions below then put back.
    applyOwner(name, &stat);
    // Past this point chmod and utimensat would follow the link and change its target, so a link
    // gets its owner and nothing more.
    if (link) return;
    u16 usage = stat.getUsageMask();
    if (usage & ZtStat::USE_ATTRIBUTES) {
        mode_t permissions = static_cast<mode_t>((stat.getAttributes() >> 16) & 07777);
        if (!(flags & 0x1)) permissions &= ~currentUmask();
        if (::chmod(name.c_str(), permissions) != 0) throwFileError(path, errno);
    }
    if (usage & (ZtStat::USE_ACCESS_DATE | ZtStat::USE_MODIFY_DATE)) {
        // utimensat sets both times at once. If the record has just one, it stands in for the
        // other, so neither is filled from an unset field.
        const ZtDate& access =
            (usage & ZtStat::USE_ACCESS_DATE) ? stat.getAccessDate() : stat.getModifyDate();
        const ZtDate& modify =
            (usage & ZtStat::USE_MODIFY_DATE) ? stat.getModifyDate() : stat.getAccessDate();
        timespec times[2] = {{static_cast<time_t>(access.getStdTime64()), 0},
                             {static_cast<time_t>(modify.getStdTime64()), 0}};
        if (::utimensat(AT_FDCWD, name.c_str(), times, 0) != 0) throwFileError(path, errno);
    }
}

bool FileSystem::getFreeSpace(const wchar_t* path, u64& bytes) {
    bytes = 0;
    std::string name = toSystem(path);
    struct statvfs info;
    if (::statvfs(name.c_str(), &info) != 0) throwFileError(path, errno);
    u64 product = 0;
    // Uses the blocks open to ordinary users, not those reserved for root. If the byte count does
    // not fit in 64 bits, the result is false and bytes stays 0.
    if (__builtin_mul_overflow(static_cast<u64>(info.f_bavail), static_cast<u64>(info.f_frsize),
                               &product))
        return false;
    bytes = product;
    return true;
}

u32 FileSystem::getDriveType(const wchar_t* path) {
    return ztIsOnRemovableDrive(toSystem(path)) ? ZT_DRIVE_REMOVABLE : ZT_DRIVE_UNKNOWN;
}

void FileSystem::syncToDisk(const wchar_t* path) {
    const std::string name = toSystem(path);
    // Read access is enough for fsync. With O_NOFOLLOW a symbolic link as the last component is
    // refused with ELOOP, so its target is not synced in its place.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throwFileError(path, errno);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0) throwFileError(path, error);
}

bool FileSystem::getMountPoint(ZtString& out, const wchar_t* path) {
    // The output is emptied first, so it holds no old value when false is returned. A null path
    // gives false here instead of an exception.
    out.truncate(0);
    std::string mountPoint;
    if (!path || !ztFindMountPoint(toSystem(path), mountPoint)) return false;
    out = fromSystem(mountPoint);
    return true;
}

void FileSystem::getVolumeLabel(ZtString&, const wchar_t*) {
    throw ZtException(ZT_E_NOT_SUPPORTED);
}
void FileSystem::setVolumeLabel(const wchar_t*, const wchar_t*) {
    throw ZtException(ZT_E_NOT_SUPPORTED);
}

bool FileSystem::getMacCmnFinderData(const wchar_t* path, void* out, u32 length, u32 options) {
    std::string name = toSystem(path);
    if (!out || length < ZT_FINDER_INFO_SIZE) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Reading goes into a local block first, so the caller's memory is changed only on success. A
    // larger buffer is accepted, but just ZT_FINDER_INFO_SIZE bytes of it are written.
    u8 data[ZT_FINDER_INFO_SIZE];
    if (!ztReadFinderInfo(name, data, options != 1)) return false;
    std::memcpy(out, data, ZT_FINDER_INFO_SIZE);
    return true;
}

bool FileSystem::setMacCmnFinderData(const wchar_t* path, const void* data, u32 length,
                                     u32 options) {
    std::string name = toSystem(path);
    if (!data || length < ZT_FINDER_INFO_SIZE) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ztWriteFinderInfo(name, static_cast<const u8*>(data), options != 1);
}

// ---- User folder --------------------------------------------------------------------------------

void FileSystem::fillUserDirectory() {
    std::lock_guard<std::mutex> lock(userFolderMutex_);
    // The lookup runs once for each object, even if it finds nothing; a later change of HOME has
    // no effect. The flag is read and set under the lock, so a second thread waits for finished
    // values.
    if (userFolderFilled_) return;
    std::string home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    // The user database comes first and HOME is the fallback. The strings in entry point into
    // buffer, so the folder is copied out before that goes away.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        home = found->pw_dir;
    } else if (const char* env = std::getenv("HOME")) {
        home = env;
    }
    if (!home.empty()) {
        // The byte form includes the terminating zero, which is why getUserDirectoryA asks for a
        // length above 1.
        userFolderBytes_.assign(home.c_str(), static_cast<u32>(home.size() + 1));
        userFolder_ = ZtString(home.data(), static_cast<u32>(home.size()), 65001);
    }
    userFolderFilled_ = true;
}

bool FileSystem::getUserDirectory(ZtString& out, u32 kind) {
    if (kind != 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    fillUserDirectory();
    out = userFolder_;
    return !out.isEmpty();
}

bool FileSystem::getUserDirectoryA(ZtBuffer& out, u32 kind) {
    if (kind != 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    fillUserDirectory();
    out = userFolderBytes_;
    return !out.isEmpty() && out.getLength() > 1;
}

// ---- Temporary places ---------------------------------------------------------------------------

void FileSystem::getTempPath(ZtString& out) {
    ZtString folder = fromSystem(tempFolderFromEnvironment());
    getFullPath(out, folder.c_str());
}

// Tries the wanted folder first and then the environment's temporary folder, so the result may lie
// elsewhere than asked; callers must use the returned name. If both fail, the first error is
// reported, as it belongs to the folder the caller named.
void FileSystem::makeTemp(ZtString& out, const wchar_t* folder, bool folderNotFile, int* fd) {
    std::string name;
    int firstError = 0;
    if (folder && *folder) {
        if (makeUnique(toSystem(folder), folderNotFile, name, fd) == 0) {
            out = fromSystem(name);
            return;
        }
        firstError = errno;
    }
    if (makeUnique(tempFolderFromEnvironment(), folderNotFile, name, fd) == 0) {
        out = fromSystem(name);
        return;
    }
    throwFileError(folder, firstError ? firstError : errno);
}

void FileSystem::getTempName(ZtString& out, const wchar_t* folder) {
    if (!folder || !*folder) throw ZtException(ZT_E_BAD_ARGUMENT);
    int fd = -1;
    // The empty file is left on disk after its descriptor is closed, which keeps the name taken.
    // The caller has to overwrite or remove it.
    makeTemp(out, folder, false, &fd);
    ::close(fd);
}

u32 FileSystem::getTempFile(FILE** handle, ZtString& name, const wchar_t* folder, u32 flags) {
    if (flags != 0 || !handle) throw ZtException(ZT_E_BAD_ARGUMENT);
    int fd = -1;
    makeTemp(name, folder, false, &fd);
    FILE* file = ::fdopen(fd, "w+");
    // Without a stream the caller gets nothing to close, so both the descriptor and the new file
    // are removed again.
    if (!file) {
        ::close(fd);
        (void)::unlink(name.toFileSystem().c_str());
        return kNoHandle;
    }
    *handle = file;
    return 0;
}

void FileSystem::createTempFolder(ZtString& out, const wchar_t* folder) {
    makeTemp(out, folder, true, nullptr);
}

// ---- Moving -------------------------------------------------------------------------------------

bool FileSystem::moveFile(const wchar_t* from, const wchar_t* to) {
    std::string source = toSystem(from);
    std::string target = toSystem(to);
    if (::rename(source.c_str(), target.c_str()) == 0) return true;
    // rename cannot cross file systems. False tells the caller to copy and delete instead; any
    // other failure throws with the source path. On success an existing target file has been
    // replaced in one step.
    if (errno == EXDEV) return false;
    throwFileError(from, errno);
}

// Gives code outside this unit access to the mask reader, which is local to the unnamed namespace.
mode_t ztCurrentUmask() { return currentUmask(); }
