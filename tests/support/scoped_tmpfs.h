// A small tmpfs mounted at a folder for a test's life: a full disk for tests of what a writer
// leaves behind when the disk fills up. Mounting needs root; mounted() tells.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

namespace cvtest {

class ScopedTmpfs {
public:
    // `size` as mount takes it ("64k", "1m").
    ScopedTmpfs(std::string path, const std::string& size) : path_(std::move(path)) {
        ::mkdir(path_.c_str(), 0755);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~ScopedTmpfs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace cvtest
