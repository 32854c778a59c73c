// A FAT volume mounted at a folder for a test's life, through FUSE (fusefat over an image file that
// mkfs.vfat formats): a file system that keeps the case of names but ignores it when it looks one
// up, as removable drives do. Mounting needs /dev/fuse and root; mounted() tells.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

#include "support/test_support.h"

namespace cvtest {

class ScopedFatVolume {
public:
    // `image`: the file the volume lives in, made anew; `size` as truncate takes it ("8M").
    ScopedFatVolume(std::string image, std::string path, const std::string& size = "8M")
        : image_(std::move(image)), path_(std::move(path)) {
        if (run({"truncate", "-s", size, image_}).status != 0) return;
        if (run({"mkfs.vfat", image_}).status != 0) return;
        ::mkdir(path_.c_str(), 0755);
        // fusefat writes only with "rw+"; it leaves for the background once the volume is mounted,
        // with its output elsewhere than the pipes of the shell that starts it.
        run({"sh", "-c", "fusefat -o rw+ \"$0\" \"$1\" >/dev/null 2>&1", image_, path_});
        struct stat mounted {
        }, parent{};
        mounted_ = ::stat(path_.c_str(), &mounted) == 0 &&
                   ::stat((path_ + "/..").c_str(), &parent) == 0 && mounted.st_dev != parent.st_dev;
    }
    ~ScopedFatVolume() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    ScopedFatVolume(const ScopedFatVolume&) = delete;
    ScopedFatVolume& operator=(const ScopedFatVolume&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& path() const { return path_; }

private:
    std::string image_;
    std::string path_;
    bool mounted_ = false;
};

}  // namespace cvtest
