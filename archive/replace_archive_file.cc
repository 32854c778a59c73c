#include "archive/replace_archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "archive/archive_temp_file.h"
#include "engine/archive_context.h"
#include "engine/create_archive.h"
#include "fs/file_stream.h"
#include "fs/file_system.h"
#include "streams/progress_stream.h"

namespace {

constexpr int kTries = 3;
constexpr useconds_t kRetryPause = 100;

// The old archive opened for wiping after it has been replaced: only a regular file, never
// through a symbolic link.
class OldArchive {
public:
    OldArchive(const wchar_t* path, ZT_FILE_WIPE wipe) {
        if (wipe == ZT_FILE_WIPE_DELETE) return;
        try {
            const int fd =
                ::open(ZtString(path).toFileSystem().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return;
            struct stat st;
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(file_ = ::fdopen(fd, "r+"))) {
                ::close(fd);
                return;
            }
        } catch (...) {
        }
    }
    ~OldArchive() {
        if (file_) std::fclose(file_);
    }
    OldArchive(const OldArchive&) = delete;
    OldArchive& operator=(const OldArchive&) = delete;

    // Overwrites the replaced file's data when no name leads to it any more. The save has
    // succeeded by now: a failure or a cancel only ends the overwriting.
    void wipe(ArchiveContext* context, ZtArchiveRootFolder* root, const wchar_t* path,
              ZT_FILE_WIPE mode) noexcept {
        if (!file_) return;
        struct stat st;
        if (::fstat(::fileno(file_), &st) != 0 || st.st_nlink != 0) return;
        try {
            ZtPtr<FileStream> stream = FileStream::create(file_, 0, path);
            file_ = nullptr;  // the stream owns the handle now
            ztFileWipeStream(context, root, nullptr, path, stream.get(), mode);
            stream->close();
        } catch (...) {
        }
    }

private:
    FILE* file_ = nullptr;
};

// rename(2) over the old file, tried three times a little apart: false for different file systems.
bool renameWithRetries(const wchar_t* from, const wchar_t* to) {
    for (int attempt = 1;; ++attempt) {
        try {
            return g_pFileSystem->moveFile(from, to);
        } catch (const ZtException&) {
            if (attempt == kTries) throw ZtException(ZT_E_CANNOT_REMOVE, to);
        }
        ::usleep(kRetryPause);
    }
}

bool renameTempWithRetries(ArchiveTempFile& temp, const wchar_t* to) {
    for (int attempt = 1;; ++attempt) {
        try {
            if (temp.renameOver(to)) return true;
            // A temporary file beside the target shares its file system.
            throw ZtException(ZT_E_CANNOT_REMOVE, to);
        } catch (const ZtException&) {
            if (attempt == kTries) throw ZtException(ZT_E_CANNOT_REMOVE, to);
        }
        ::usleep(kRetryPause);
    }
}

// Across file systems: a copy of `tempPath` beside `archivePath`, renamed over it.
void copyOver(ArchiveContext* context, ZtArchiveRootFolder* root, const wchar_t* archivePath,
              const wchar_t* tempPath, ZtStat* stat) {
    ZtPtr<FileStream> source =
        FileStream::create(tempPath, ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    std::unique_ptr<ArchiveTempFile> beside;
    try {
        beside = std::make_unique<ArchiveTempFile>(archivePath);
    } catch (const ZtException&) {
        throw ZtFileException(ZT_E_REPLACE_ARCHIVE, archivePath, 0);
    }
    try {
        ZtPtr<FileStream> target = beside->takeStream();
        const i64 size = source->seek(0, ZT_SEEK_END, ~u32(1));
        source->seek(0, ZT_SEEK_BEGIN, 0);
        ZtPtr<ProgressStream> progress = ProgressStream::create(context, root);
        progress->reset(target.get(), nullptr, ZT_PROGRESS_COPY, static_cast<u64>(size), nullptr);
        source->copyTo(progress.get(), static_cast<u64>(size), nullptr, nullptr);
        source->close();
        progress->close();
        progress.reset();
        target->flush();
        target->close();
        if (stat) g_pFileSystem->setFileStat(beside->getName().c_str(), *stat, 0);
        g_pFileSystem->syncToDisk(beside->getName().c_str());
    } catch (const ZtException& e) {
        if (ztIsStoppingError(e.code)) throw;
        throw ZtFileException(ZT_E_REPLACE_ARCHIVE, archivePath, 0);
    }
    renameTempWithRetries(*beside, archivePath);
}

// The folder of `path` written to the disk, so that the rename into it is; quiet: the new archive
// is in place by then, and a folder that cannot be synced does not undo that.
void syncFolderOf(const wchar_t* path) noexcept {
    try {
        const std::string name = ZtString(path).toFileSystem();
        const size_t slash = name.rfind('/');
        const std::string folder =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
        g_pFileSystem->syncToDisk(
            ZtString(folder.data(), static_cast<u32>(folder.size()), 0).c_str());
    } catch (...) {
    }
}

}  // namespace

bool ztReplaceArchiveFile(ArchiveContext* context, ZtArchiveRootFolder* root,
                          const wchar_t* archivePath, const wchar_t* tempPath, ZtStat* stat,
                          ZT_FILE_WIPE wipe, u32) {
    if (!archivePath || !tempPath) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    OldArchive old(archivePath, wipe);
    // The new archive is on the disk before it takes the old one's name: a crash after the
    // rename must not leave an empty or partial file where the archive was.
    g_pFileSystem->syncToDisk(tempPath);
    if (!renameWithRetries(tempPath, archivePath)) {
        copyOver(context, root, archivePath, tempPath, stat);
        // The new archive is in place: the temporary copy goes.
        try {
            if (wipe != ZT_FILE_WIPE_DELETE) {
                ztFileWipe(context, root, nullptr, tempPath, wipe);
            } else {
                g_pFileSystem->deleteFile(tempPath);
            }
        } catch (...) {
        }
    }
    syncFolderOf(archivePath);
    old.wipe(context, root, archivePath, wipe);
    return true;
}
