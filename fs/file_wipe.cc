#include "fs/file_wipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "api/progress_reporter.h"
#include "core/zt_exception.h"
#include "fs/file_name.h"
#include "fs/file_search.h"
#include "fs/file_stream.h"
#include "fs/file_system.h"
#include "fs/unique_fd.h"

namespace {

constexpr u32 kBufferSize = 32768;
// End result of a folder that could not be removed completely.
constexpr u32 kNotRemoved = 5;
// Folder trees deeper than this are left for the caller (and the result is false).
constexpr u32 kMaxDepth = 4096;

ZtString wipeNameFromSystem(const std::string& bytes) {
    if (bytes.empty()) return ZtString();
    return ZtString(bytes.data(), static_cast<u32>(bytes.size()), 0);
}

[[noreturn]] void throwWipeError(const ZtString& path, int systemError) {
    throw ZtFileException(FileSystem::lookupError(static_cast<u32>(systemError)), path.c_str(),
                          static_cast<u32>(systemError));
}

u32 passCount(ZT_FILE_WIPE mode) {
    switch (mode) {
        case ZT_FILE_WIPE_SEVEN: return 7;
        case ZT_FILE_WIPE_THREE: return 3;
        default: return 1;
    }
}

// The byte value of pass `pass` (1-based); -1 keeps the buffer as it is.
int passValue(ZT_FILE_WIPE mode, u32 pass, std::mt19937& random) {
    if (mode == ZT_FILE_WIPE_SEVEN) {
        if (pass == 1) return 0x00;
        if (pass == 4) return 0xFF;
        if (pass == 7) return 0xF6;
        return -1;
    }
    if (mode == ZT_FILE_WIPE_THREE) {
        if (pass == 1) return 0x00;
        if (pass == 2) return 0xFF;
    }
    return static_cast<int>(random() & 0xFF);
}

// Overwrites the stream's contents pass by pass; `afterPass` runs after each pass's flush.
bool wipeStream(ZtArchiveContext* context, ZtArchiveRootFolder* root, ZtArchiveItem* item,
                const wchar_t* name, ZtStream* stream, ZT_FILE_WIPE mode,
                const std::function<void()>& afterPass) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (mode == ZT_FILE_WIPE_DELETE) return true;
    ProgressReporter* reporter = ztProgressReporterOf(context);

    i64 end = stream->seek(0, ZT_SEEK_END, ZT_SEGMENT_CURRENT);
    u64 size = end > 0 ? static_cast<u64>(end) : 0;
    u32 passes = passCount(mode);
    u64 total = size * passes;
    if (reporter && reporter->notifyProgressBegin(root, item, ZT_PROGRESS_WIPE_FILE, name, total) ==
                        ZT_ANSWER_CANCEL)
        throw ZtException(ZT_E_CANCEL);

    std::mt19937 random;
    if (mode != ZT_FILE_WIPE_SEVEN)
        random.seed(static_cast<std::mt19937::result_type>(std::time(nullptr)));
    std::vector<u8> buffer(kBufferSize, 0);
    for (u32 pass = 1; pass <= passes; ++pass) {
        int value = passValue(mode, pass, random);
        if (value >= 0) std::memset(buffer.data(), value, buffer.size());
        stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        u64 written = 0;
        u32 lastPerMille = 0;
        while (written < size) {
            u32 chunk =
                size - written < kBufferSize ? static_cast<u32>(size - written) : kBufferSize;
            u32 n = stream->write(buffer.data(), chunk);
            // A write that takes nothing would leave old data behind while reporting it wiped.
            if (n == 0) throw ZtException(ZT_E_SHORT_WRITE);
            written += n;
            if (reporter) {
                u64 done = size * (pass - 1) + written;
                u32 perMille = static_cast<u32>(
                    1000 - static_cast<unsigned __int128>(total - done) * 1000 / total);
                if (perMille != lastPerMille) {
                    lastPerMille = perMille;
                    if (reporter->notifyProgress(root, item, ZT_PROGRESS_WIPE_FILE, name, done,
                                                 total) == ZT_ANSWER_CANCEL)
                        throw ZtException(ZT_E_CANCEL);
                }
            }
        }
        stream->flush();
        if (afterPass) afterPass();
    }
    if (reporter) reporter->notifyProgressEnd(root, item, ZT_PROGRESS_WIPE_FILE, name, 0);
    return true;
}

// Wipes the entry `name` of the folder open as `folder` (see the header for what is overwritten);
// `display` is its full path for messages and progress.
bool wipeEntryAt(ZtArchiveContext* context, ZtArchiveRootFolder* root, ZtArchiveItem* item,
                 int folder, const std::string& name, const ZtString& display, ZT_FILE_WIPE mode) {
    if (mode == ZT_FILE_WIPE_DELETE) return ::unlinkat(folder, name.c_str(), 0) == 0;
    struct stat seen;
    if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        throwWipeError(display, errno);
    // Links, other names of the same data and special files lose their name only.
    if (!S_ISREG(seen.st_mode) || seen.st_nlink != 1)
        return ::unlinkat(folder, name.c_str(), 0) == 0;

    // O_NONBLOCK: should a FIFO be swapped in after the status was read, the open does not wait.
    UniqueFd fd(
        ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) throwWipeError(display, errno);
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0) throwWipeError(display, errno);
    if (!S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
        opened.st_nlink != 1) {
        // Something else took the name meanwhile: leave it alone.
        return false;
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throwWipeError(display, errno);

    int raw = fd.get();
    FILE* handle = ::fdopen(raw, "w");
    if (!handle) throwWipeError(display, errno);
    fd.release();
    // Unbuffered: every pass reaches the descriptor before it is synchronised.
    std::setvbuf(handle, nullptr, _IONBF, 0);
    ZtPtr<FileStream> stream;
    try {
        stream = FileStream::create(handle, 0, display.c_str());
    } catch (...) {
        std::fclose(handle);
        throw;
    }
    // Each pass goes to the disk before the next: passes left in the page cache would merge, and
    // dirty pages of a file deleted right after may never be written at all.
    wipeStream(context, root, item, display.c_str(), stream.get(), mode, [&]() {
        if (::fdatasync(raw) != 0 && errno != EINVAL && errno != EROFS) {
            int error = errno;
            throw ZtFileException(ZT_E_FILE_WRITE, display.c_str(), static_cast<u32>(error));
        }
    });
    stream->close();
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

// Splits a file-system path into its folder (never empty) and last component, trailing '/'
// ignored. An empty last component (the path "/") throws 104.
void splitPath(const std::string& path, std::string& folder, std::string& name) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) {
        folder = ".";
        name = path.substr(0, end);
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1, end - slash - 1);
    }
    if (name.empty() || name == "/") throw ZtException(ZT_E_BAD_ARGUMENT);
}

// Opens the folder `relative` (components separated by '/') below `base` without following a link
// in any component; -1 when that is not possible.
int openFolderBelow(int base, const std::string& relative) {
    UniqueFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) return -1;
    size_t start = 0;
    while (start < relative.size()) {
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        std::string component = relative.substr(start, slash - start);
        start = slash + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") return -1;
        int next = ::openat(current.get(), component.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        current.reset(next);
    }
    return current.release();
}

// Removes everything inside the folder open as `fd` without following links; true when it is
// empty afterwards.
bool removeContentsAt(int fd, u32 depth) {
    if (depth > kMaxDepth) return false;
    int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return false;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return false;
    }
    std::vector<std::string> names;
    bool readFailed = false;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) {
            readFailed = errno != 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    bool empty = !readFailed;
    for (const std::string& name : names) {
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) empty = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            UniqueFd sub(
                ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.get() < 0 || !removeContentsAt(sub.get(), depth + 1) ||
                ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0)
                empty = false;
        } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
            empty = false;
        }
    }
    return empty;
}

// `path` made absolute with the folders above its last component resolved (links there are the
// caller's way to the file) and the last component kept as it is, so that a link is never
// replaced by its target.
void fullPathKeepingName(ZtString& out, const wchar_t* path) {
    ZtString plain(path);
    u32 length = plain.getLength();
    while (length > 1 && plain.c_str()[length - 1] == L'/') --length;
    plain.truncate(length);
    if (plain.isEmpty()) throw ZtException(ZT_E_BAD_ARGUMENT);
    const wchar_t* name = ztFileNameFindName(plain.c_str(), ZT_ALL);
    ZtString last(name);
    if (last.isEmpty() || last == L"." || last == L"..") {
        // "/", "." and "..": folders by definition, never links.
        g_pFileSystem->getFullPath(out, plain.c_str());
        return;
    }
    ZtString folder = name == plain.c_str()
                          ? ZtString(L".")
                          : ZtString(plain.c_str(), static_cast<u32>(name - plain.c_str()));
    ZtString resolved;
    g_pFileSystem->getFullPath(resolved, folder.c_str());
    if (!resolved.endsWith(L'/')) resolved.append(L'/');
    resolved += last;
    out = std::move(resolved);
}

}  // namespace

bool ztFileWipeStream(ZtArchiveContext* context, ZtArchiveRootFolder* root, ZtArchiveItem* item,
                      const wchar_t* name, ZtStream* stream, ZT_FILE_WIPE mode) {
    return wipeStream(context, root, item, name, stream, mode, nullptr);
}

bool renameToTemp(ZtString& out, const wchar_t* path) {
    if (!path || !*path) throw ZtException(ZT_E_BAD_ARGUMENT);
    const wchar_t* name = ztFileNameFindName(path, ZT_ALL);
    if (!*name) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtString folder(path, static_cast<u32>(name - path));
    if (folder.isEmpty()) folder = ZtString(L"./");
    ZtString temp;
    g_pFileSystem->getTempName(temp, folder.c_str());
    // The placeholder must sit in the file's own folder (the temporary-name maker falls back to
    // the system's temporary folder when it cannot create one there).
    if (!temp.startsWith(folder.c_str()) ||
        ZtString::indexOf(temp.c_str() + folder.getLength(), L'/') != ZT_ALL) {
        g_pFileSystem->deleteFile(temp.c_str());
        return false;
    }
    // The rename replaces the placeholder in one step, so the name is never free for another.
    bool moved = false;
    try {
        moved = g_pFileSystem->moveFile(path, temp.c_str());
    } catch (...) {
        g_pFileSystem->deleteFile(temp.c_str());
        throw;
    }
    if (!moved) {
        g_pFileSystem->deleteFile(temp.c_str());
        return false;
    }
    out = std::move(temp);
    return true;
}

bool wipeFile(ZtArchiveContext* context, ZtArchiveRootFolder* root, ZtArchiveItem* item,
              const wchar_t* path, ZT_FILE_WIPE mode) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (mode == ZT_FILE_WIPE_DELETE) return g_pFileSystem->deleteFile(path);
    ZtString display(path);
    std::string folder;
    std::string name;
    splitPath(display.toFileSystem(), folder, name);
    UniqueFd folderFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() < 0) throwWipeError(display, errno);
    return wipeEntryAt(context, root, item, folderFd.get(), name, display, mode);
}

bool wipeFolder(ZtArchiveContext* context, ZtArchiveRootFolder* root, ZtArchiveItem* item,
                const wchar_t* path, ZT_FILE_WIPE mode) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    ProgressReporter* reporter = ztProgressReporterOf(context);
    ZtString display(path);
    std::string folder = display.toFileSystem();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    struct stat seen;
    if (::lstat(folder.c_str(), &seen) != 0) throwWipeError(display, errno);
    if (!S_ISDIR(seen.st_mode))
        return wipeFile(context, root, item, wipeNameFromSystem(folder).c_str(), mode);
    UniqueFd rootFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (rootFd.get() < 0) throwWipeError(display, errno);
    struct stat opened;
    if (::fstat(rootFd.get(), &opened) != 0) throwWipeError(display, errno);
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) return false;

    // The search walks the folder itself: the path goes in as the search base, never as a
    // pattern, so wildcard characters in folder names cannot widen it.
    ZtString base;
    if (display.startsWith(L'/')) {
        base = wipeNameFromSystem(folder);
    } else {
        g_pFileSystem->getFullPathNoResolveLinks(base, wipeNameFromSystem(folder).c_str());
    }
    if (!base.endsWith(L'/')) base.append(L'/');
    ZtPtr<FileSearch> search = FileSearch::create(nullptr, nullptr);
    search->setPathStorage(0);
    ZtPtr<ZtItemFilter> everything = ztCreateItemFilter();
    search->performSearch(base.c_str(),
                          ZT_SEARCH_RECURSE | ZT_SEARCH_CASE_SENSITIVE | ZT_SEARCH_FOLDERS,
                          everything.get(), nullptr);
    u32 count = search->getCount();
    if (reporter && reporter->notifyProgressBegin(root, item, ZT_PROGRESS_WIPE_FOLDER, path,
                                                  count) == ZT_ANSWER_CANCEL)
        throw ZtException(ZT_E_CANCEL);

    u32 rootLength = base.getLength();
    u32 done = 0;
    // Last found first: the search lists a folder before its contents.
    for (u32 index = count; index-- > 0;) {
        ZtString entryPath;
        search->getFileName(index, entryPath);
        u32 attributes = search->getFileAttributes(index);
        std::string relative = ZtString(entryPath.c_str() + rootLength).toFileSystem();
        std::string parent;
        std::string name;
        size_t slash = relative.rfind('/');
        if (slash == std::string::npos) {
            name = relative;
        } else {
            parent = relative.substr(0, slash);
            name = relative.substr(slash + 1);
        }
        // The entry's folder is reached from the root without following links; an entry whose way
        // there has changed into a link is not touched.
        UniqueFd parentFd(openFolderBelow(rootFd.get(), parent));
        if (parentFd.get() >= 0 && !name.empty()) {
            bool isFolder = (attributes & 0x10) || ((attributes >> 16) & S_IFMT) == S_IFDIR;
            if (isFolder) {
                // What cannot go now is left for the final removal, which decides the result.
                (void)::unlinkat(parentFd.get(), name.c_str(), AT_REMOVEDIR);
            } else {
                wipeEntryAt(context, root, item, parentFd.get(), name, entryPath, mode);
            }
        }
        ++done;
        if (reporter)
            reporter->notifyProgress(root, item, ZT_PROGRESS_WIPE_FOLDER, entryPath.c_str(), done,
                                     count);
    }

    bool removed = removeContentsAt(rootFd.get(), 0) && ::rmdir(folder.c_str()) == 0;
    if (reporter)
        reporter->notifyProgressEnd(root, item, ZT_PROGRESS_WIPE_FOLDER, path,
                                    removed ? 0 : kNotRemoved);
    return removed;
}

bool ztFileWipe(ZtArchiveContext* context, ZtArchiveRootFolder* root, ZtArchiveItem* item,
                const wchar_t* path, ZT_FILE_WIPE mode) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtString full;
    fullPathKeepingName(full, path);
    u32 attributes = 0;
    if (!g_pFileSystem->getFileAttributes(attributes, full.c_str())) return false;
    if (attributes & 0x10) return wipeFolder(context, root, item, full.c_str(), mode);
    ZtString temp;
    if (!renameToTemp(temp, full.c_str())) return false;
    return wipeFile(context, root, item, temp.c_str(), mode);
}
