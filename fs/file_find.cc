#include "fs/file_find.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/zt_exception.h"
#include "fs/file_system.h"

namespace {

// Room for the longest link target the system makes (PATH_MAX bytes with its end).
constexpr size_t kLinkTargetMax = PATH_MAX;

ZtString findNameFromSystem(const std::string& bytes) {
    if (bytes.empty()) return ZtString();
    return ZtString(bytes.data(), static_cast<u32>(bytes.size()), 0);
}

}  // namespace

FileFind::~FileFind() { close(); }

void FileFind::close() {
    if (dir_) ::closedir(dir_);
    dir_ = nullptr;
    entry_.clear();
    identityValid_ = false;
}

bool FileFind::find(const wchar_t* pattern) {
    if (!pattern || !*pattern) throw ZtException(ZT_E_BAD_ARGUMENT);
    close();
    const wchar_t* name = ztFileNameFindName(pattern, ZT_ALL);
    if (name == pattern) {
        folder_ = "./";
    } else {
        ZtString folder(pattern, static_cast<u32>(name - pattern));
        if (!folder.endsWith(L'/')) folder.append(L'/');
        folder_ = folder.toFileSystem();
    }
    pattern_ = ZtString(name);
    dir_ = ::opendir(folder_.c_str());
    if (!dir_) return false;
    return readMatching();
}

bool FileFind::next() {
    if (!dir_) return false;
    return readMatching();
}

bool FileFind::readMatching() {
    entry_.clear();
    identityValid_ = false;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir_);
        if (!entry) {
            int error = errno;
            if (error == 0) return false;
            // A listing that fails part way is an error, never a shorter folder.
            ZtString folder = findNameFromSystem(folder_);
            close();
            if (error == ENOMEM) throw ZtException(ZT_E_OUT_OF_MEMORY);
            throw ZtFileException(FileSystem::lookupError(static_cast<u32>(error)), folder.c_str(),
                                  static_cast<u32>(error));
        }
        ZtString name = findNameFromSystem(entry->d_name);
        if (ztFileMatchUnix(name.c_str(), pattern_.c_str())) {
            entry_ = entry->d_name;
            return true;
        }
    }
}

bool FileFind::isDots() const { return entry_ == "." || entry_ == ".."; }

void FileFind::getName(ZtString& name, ZT_NAME_CONVERT mode) {
    ZtString plain = findNameFromSystem(entry_);
    switch (mode) {
        case ZT_NAME_DOS: ztFileNameMakeShortDOS(name, plain.c_str()); break;
        case ZT_NAME_OS2: ztFileNameMakeShortOS2(name, plain.c_str()); break;
        default: name = std::move(plain); break;
    }
}

bool FileFind::getIdentity(u64& device, u64& inode) const {
    if (!identityValid_) return false;
    device = device_;
    inode = inode_;
    return true;
}

void FileFind::getStat(ZtStat& stat, ZT_NAME_CONVERT mode, ZtStat* linkRecord) {
    stat.setUsageMask(0);
    identityValid_ = false;
    if (entry_.empty()) return;
    std::string path = folder_ + entry_;
    ZtString name;
    getName(name, mode);
    bool hidden = entry_[0] == '.';

    // The entry's own status first when links are asked about: for anything but a link it is
    // the followed status as well, and one call does for both.
    struct stat own;
    const bool ownKnown = linkRecord && ::lstat(path.c_str(), &own) == 0;
    const bool isLink = ownKnown && S_ISLNK(own.st_mode);
    struct stat st;
    const bool sameFile = ownKnown && !isLink;
    if (sameFile) st = own;
    if (sameFile || ::stat(path.c_str(), &st) == 0) {
        stat = st;
        identityValid_ = true;
        device_ = static_cast<u64>(st.st_dev);
        inode_ = static_cast<u64>(st.st_ino);
    }
    stat.setName(name.c_str());
    if (hidden) stat.attributes |= 0x02;

    if (!linkRecord) return;
    if (!isLink) {
        linkRecord->setUsageMask(0);
        return;
    }
    // A link is always described by its own status here, even when its target text cannot be
    // read: whoever does not follow links must never see the target's status for it.
    linkRecord->setUsageMask(0);
    *linkRecord = own;
    char target[kLinkTargetMax];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    // A target that fills the whole buffer may have been cut short: none rather than a wrong one.
    if (n > 0 && static_cast<size_t>(n) < sizeof target) {
        ZtString text = findNameFromSystem(std::string(target, static_cast<size_t>(n)));
        linkRecord->setLinkName(text.c_str());
    }
    linkRecord->setName(name.c_str());
    if (hidden) linkRecord->attributes |= 0x02;
}
