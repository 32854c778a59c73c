// A removable drive for tests of spanned sets and of the volume check, which Linux cannot give
// them: a folder that stands for the drive's mount point, and volumes that can be put into it.
// FakeVolumes is a FileSystem (files are real, in a temporary folder) that answers drive type 2,
// the label and the free space of the volume in the drive, and the drive's folder as mount point,
// for every path below the drive's folder; everything else is the real file system's.
// ScopedFileSystem puts a file system in place of g_pFileSystem for its life.
//
// Inserting a volume moves the drive folder's contents out to a shelf and the volume's in.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fs/file_system.h"
#include "support/test_support.h"

namespace cvtest {

class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem* replacement) : old_(g_pFileSystem) {
        g_pFileSystem = replacement;
    }
    ~ScopedFileSystem() { g_pFileSystem = old_; }
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* old_;
};

class FakeVolumes : public FileSystem {
public:
    // `drive` is the folder that stands for the mount point (made here); `shelf` keeps the
    // volumes that are not in the drive. Volume 1 is in the drive at first, without a label.
    FakeVolumes(std::string drive, std::string shelf)
        : drive_(std::move(drive)), shelf_(std::move(shelf)) {
        runShell("mkdir -p '" + drive_ + "' '" + shelf_ + "'");
        volumes_[1] = Volume{};
    }

    // Puts volume `id` into the drive (a new, empty and unlabelled one when it was never seen).
    void insert(int id) {
        if (id == current_) return;
        moveContents(drive_, shelfOf(current_));
        moveContents(shelfOf(id), drive_);
        volumes_.try_emplace(id);
        current_ = id;
    }
    int current() const { return current_; }
    // The folder that holds volume `id` while it is out of the drive.
    std::string shelfOf(int id) const { return shelf_ + "/volume" + std::to_string(id); }
    // Where a file of volume `id` is now.
    std::string fileOf(int id, const std::string& name) const {
        return (id == current_ ? drive_ : shelfOf(id)) + "/" + name;
    }

    // The label of volume `id`: empty when it has none; nullopt when it cannot be read.
    std::optional<std::string>& label(int id) { return volumes_[id].label; }
    u64& freeSpace(int id) { return volumes_[id].free; }
    // Mount point answered for the drive's paths (the drive folder unless changed).
    std::string mountPoint;
    // getDriveType's answer for paths below the drive.
    u32 driveType = ZT_DRIVE_REMOVABLE;
    int labelWrites = 0;
    // False: labels cannot be written, as on Linux without privileges.
    bool labelsWritable = true;

    u32 getDriveType(const wchar_t* path) override {
        return inDrive(path) ? driveType : FileSystem::getDriveType(path);
    }
    void getVolumeLabel(ZtString& out, const wchar_t* path) override {
        if (!inDrive(path)) return FileSystem::getVolumeLabel(out, path);
        const std::optional<std::string>& text = volumes_[current_].label;
        if (!text) throw ZtException(ZT_E_NOT_SUPPORTED);
        out = ZtString(text->c_str(), ZT_ALL, 0);
    }
    void setVolumeLabel(const wchar_t* path, const wchar_t* text) override {
        if (!inDrive(path)) return FileSystem::setVolumeLabel(path, text);
        if (!labelsWritable) throw ZtException(ZT_E_NOT_SUPPORTED);
        ++labelWrites;
        volumes_[current_].label = ZtString(text).toUtf8();
    }
    bool getFreeSpace(const wchar_t* path, u64& bytes) override {
        if (!inDrive(path)) return FileSystem::getFreeSpace(path, bytes);
        bytes = volumes_[current_].free;
        return true;
    }
    bool getMountPoint(ZtString& out, const wchar_t* path) override {
        if (!inDrive(path)) return FileSystem::getMountPoint(out, path);
        out = ZtString((mountPoint.empty() ? drive_ : mountPoint).c_str(), ZT_ALL, 0);
        return true;
    }

private:
    // Moves everything in the folder `from` into the folder `to` (made when missing), as renames:
    // the drive and the shelf lie on one file system.
    static void moveContents(const std::string& from, const std::string& to) {
        namespace fs = std::filesystem;
        fs::create_directories(to);
        fs::create_directories(from);
        std::vector<fs::path> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(from))
            names.push_back(entry.path());
        for (const fs::path& name : names) fs::rename(name, fs::path(to) / name.filename());
    }

    struct Volume {
        std::optional<std::string> label = std::string();
        u64 free = u64(1) << 30;
    };
    bool inDrive(const wchar_t* path) const {
        const std::string text = ZtString(path).toUtf8();
        return text.compare(0, drive_.size(), drive_) == 0 &&
               (text.size() == drive_.size() || text[drive_.size()] == '/');
    }

    std::string drive_;
    std::string shelf_;
    int current_ = 1;
    std::map<int, Volume> volumes_;
};

}  // namespace cvtest
