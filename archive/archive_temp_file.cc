/*
 * Makes a uniquely named file beside the target, wraps its descriptor in a stream and ends by
 * renaming or removing the file. The constructor records the device and inode for the later
 * ownership check. The flag live_ says whether the name is still this object's to remove: it is
 * set once the file exists and cleared by a successful renameOver or by discard.
 */
#include "archive/archive_temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs/file_system.h"

namespace {

// "/a/b.zip" gives "/a", "/b.zip" gives "/" and "b.zip" gives ".".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

[[noreturn]] void throwSystem(const std::string& name, int error) {
    ZtString wide(name.data(), static_cast<u32>(name.size()), 0);
    throw ZtFileException(FileSystem::lookupError(static_cast<u32>(error)), wide.c_str(),
                          static_cast<u32>(error));
}

}  // namespace

ArchiveTempFile::ArchiveTempFile(const wchar_t* target) {
    if (!target || !*target) throw ZtException(ZT_E_BAD_ARGUMENT);
    const std::string folder = folderOf(ZtString(target).toFileSystem());
    std::string pattern = folder;
    if (pattern.back() != '/') pattern += '/';
    pattern += "ZtXXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkostemp needs a terminated, writable buffer because it replaces the six X in place.
    buffer.push_back('\0');
    // mkostemp creates the file with O_CREAT | O_EXCL and mode 0600 whatever the creation mask.
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) throwSystem(folder, errno);
    const std::string made(buffer.data());
    struct stat st;
    FILE* handle = nullptr;
    if (::fstat(fd, &st) != 0 || !(handle = ::fdopen(fd, "w+"))) {
        // Saved first, since unlink and close may change errno.
        const int error = errno;
        ::unlink(made.c_str());
        ::close(fd);
        throwSystem(made, error);
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    name_ = ZtString(made.data(), static_cast<u32>(made.size()), 0);
    // Set before the stream is made: a constructor that throws gets no destructor call, so the
    // catch block relies on discard, which does nothing while live_ is false.
    live_ = true;
    try {
        stream_ = FileStream::create(handle, 0, name_.c_str());
    } catch (...) {
        std::fclose(handle);
        discard();
        throw;
    }
}

ArchiveTempFile::~ArchiveTempFile() {
    stream_.reset();
    discard();
}

bool ArchiveTempFile::isOwnFile() const noexcept {
    if (!live_) return false;
    struct stat st;
    try {
        // lstat does not follow a symbolic link, so a link put under this name does not pass for
        // the file.
        if (::lstat(name_.toFileSystem().c_str(), &st) != 0) return false;
    } catch (...) {
        return false;
    }
    return st.st_dev == device_ && st.st_ino == inode_;
}

void ArchiveTempFile::discard() noexcept {
    if (!live_) return;
    if (isOwnFile()) {
        try {
            ::unlink(name_.toFileSystem().c_str());
        } catch (...) {
        }
    }
    live_ = false;
}

bool ArchiveTempFile::renameOver(const wchar_t* target) {
    if (!target) throw ZtException(ZT_E_BAD_ARGUMENT);
    const std::string to = ZtString(target).toFileSystem();
    if (::rename(name_.toFileSystem().c_str(), to.c_str()) != 0) {
        // live_ stays true here, so the temporary file is still up for removal on destruction.
        if (errno == EXDEV) return false;
        throwSystem(to, errno);
    }
    live_ = false;
    return true;
}
