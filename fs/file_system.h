// FileSystem: the engine's one door to the operating system's file system. It opens and creates
// files (and, from a ZtStat, symbolic and hard links, FIFOs, device nodes and Unix sockets), makes
// and removes folders, resolves paths, reads and sets status, finds temporary places and the home
// folder, and maps system error numbers to engine codes (lookupError) for every file operation of
// the engine.
//
// g_pFileSystem is the process-wide instance, made before main and released at exit; FileStream and
// most engine code use it. ztCreateFileSystem makes further instances that behave alike.
//
// Paths are wide strings inside the engine and go to the system as bytes in the file-system form.
// Extraction does not use these operations: it works under a ContainedRoot (contained_root.h),
// which never leaves the target folder.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <mutex>

#include "core/zt_buffer.h"
#include "core/zt_obj_base.h"
#include "core/zt_stat.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

// Access codes of openFile and FileStream.
enum ZT_FILE_ACCESS : u32 {
    ZT_ACCESS_READ = 1,
    ZT_ACCESS_WRITE = 2,
    ZT_ACCESS_READ_WRITE = 3,
};

// Creation dispositions of openFile and FileStream.
enum ZT_FILE_DISPOSITION : u32 {
    ZT_CREATE_NEW = 1,     // fail when the file exists
    ZT_CREATE_ALWAYS = 2,  // create, or truncate an existing file
    ZT_OPEN_EXISTING = 3,
    ZT_OPEN_ALWAYS = 4,  // create when missing
    ZT_TRUNCATE_EXISTING = 5,
    ZT_CREATE_FOLDERS = 0x8000,  // FileStream only: create missing parent folders and try again
};

// getDriveType answers.
enum ZT_DRIVE_TYPE : u32 {
    ZT_DRIVE_UNKNOWN = 0,
    ZT_DRIVE_REMOVABLE = 2,
};

class ZtFileSystem : public ZtObject {
public:
    virtual bool isUnicodeAPI() = 0;
    virtual bool isFolder(const wchar_t* path) = 0;
    // Makes the folder and any missing parents; an existing folder is success, an existing
    // non-folder throws 301. As root the owner of `stat` is applied.
    virtual bool createFolder(const wchar_t* path, const ZtStat* stat) = 0;
    virtual bool deleteFile(const wchar_t* path) = 0;
    // With `recursive` the contents go first (links are removed, never followed).
    virtual bool deleteFolder(const wchar_t* path, bool recursive) = 0;
    // Canonical absolute path, links followed; a missing last component is allowed.
    virtual void getFullPath(ZtString& out, const wchar_t* path) = 0;
    virtual void getShortPath(ZtString& out, const wchar_t* path) = 0;
    // Mode << 16, plus 0x02 for a name starting with '.', plus 0x10 for a folder; links not
    // followed.
    virtual bool getFileAttributes(u32& attributes, const wchar_t* path) = 0;
    // Flag 0x1: apply the permission bits as given, without the creation mask.
    virtual void setFileAttributes(const wchar_t* path, u32 mode, u32 flags) = 0;
    // The status of what `path` leads to (links followed); false, with errno of the failure, when
    // it cannot be read. With `linkRecord` a symbolic link's own status (its target as link name)
    // goes there, also when the link leads nowhere; for anything else its usage mask is cleared.
    virtual bool getFileStat(ZtStat& stat, const wchar_t* path, ZtStat* linkRecord) = 0;
    virtual void setFileStat(const wchar_t* path, const ZtStat& stat, u32 flags) = 0;
    // False when the byte count overflowed.
    virtual bool getFreeSpace(const wchar_t* path, u64& bytes) = 0;
    virtual bool getUserDirectory(ZtString& out, u32 kind) = 0;
    virtual void getTempPath(ZtString& out) = 0;
    // Creates a new empty file (exclusively, 0600) named "<folder>/ZtXXXXXX" and returns its name.
    // The file stays: the caller opens it (never creates it again by name) and removes it.
    virtual void getTempName(ZtString& out, const wchar_t* folder) = 0;
    // The same, opened "w+" into `*handle`; null `folder` uses TMPDIR or "/tmp". Returns 0, or 3
    // when no handle could be made.
    virtual u32 getTempFile(FILE** handle, ZtString& name, const wchar_t* folder, u32 flags) = 0;
    virtual void getCurrentFolder(ZtString& out) = 0;
    // False when the two are on different devices, so the caller can copy instead.
    virtual bool moveFile(const wchar_t* from, const wchar_t* to) = 0;
    virtual u32 getDriveType(const wchar_t* path) = 0;
    virtual void getVolumeLabel(ZtString& out, const wchar_t* path) = 0;
    virtual void setVolumeLabel(const wchar_t* path, const wchar_t* label) = 0;
};

class ZtFileSystem2 : public ZtFileSystem {
public:
    // A new unique folder "<folder>/ZtXXXXXX" (0700).
    virtual void createTempFolder(ZtString& out, const wchar_t* folder) = 0;
};

class FileSystem : public ZtObjectImpl<ZtFileSystem2> {
public:
    ZtObject* getInterface(u32 id) override;

    bool isUnicodeAPI() override { return unicode_; }
    bool isFolder(const wchar_t* path) override;
    bool createFolder(const wchar_t* path, const ZtStat* stat) override;
    bool deleteFile(const wchar_t* path) override;
    bool deleteFolder(const wchar_t* path, bool recursive) override;
    void getFullPath(ZtString& out, const wchar_t* path) override;
    void getShortPath(ZtString& out, const wchar_t* path) override;
    bool getFileAttributes(u32& attributes, const wchar_t* path) override;
    void setFileAttributes(const wchar_t* path, u32 mode, u32 flags) override;
    bool getFileStat(ZtStat& stat, const wchar_t* path, ZtStat* linkRecord) override;
    void setFileStat(const wchar_t* path, const ZtStat& stat, u32 flags) override;
    bool getFreeSpace(const wchar_t* path, u64& bytes) override;
    bool getUserDirectory(ZtString& out, u32 kind) override;
    void getTempPath(ZtString& out) override;
    void getTempName(ZtString& out, const wchar_t* folder) override;
    u32 getTempFile(FILE** handle, ZtString& name, const wchar_t* folder, u32 flags) override;
    void getCurrentFolder(ZtString& out) override;
    bool moveFile(const wchar_t* from, const wchar_t* to) override;
    u32 getDriveType(const wchar_t* path) override;
    void getVolumeLabel(ZtString& out, const wchar_t* path) override;
    void setVolumeLabel(const wchar_t* path, const wchar_t* label) override;
    void createTempFolder(ZtString& out, const wchar_t* folder) override;
    // The mount point of the volume that holds `path` (or, for a path that does not exist yet,
    // the nearest folder above it), from the process's mount table; false when it cannot be
    // found. Tests of volume handling put a file system with a mount point of their own in place.
    virtual bool getMountPoint(ZtString& out, const wchar_t* path);

    // Has the system write what it holds of the file or folder `path` to the disk (fsync),
    // without following a symbolic link in the last place: a file that replaces another is on
    // the disk before it takes the other's name, and the rename is once its folder is. A failure
    // throws ZtFileException with the name and the system's code.
    virtual void syncToDisk(const wchar_t* path);

    // Opens or creates `path` (access and disposition codes above). A `stat` whose mode type is a
    // link, FIFO, device or socket (or which names a hard-link target) makes that entry instead;
    // only a plain file and a connected socket give a handle. Returns 0 or an engine code.
    u32 openFile(FILE** handle, const wchar_t* path, u32 access, u32 share, u32 disposition,
                 u32 reserved, const ZtStat* stat);
    void closeFile(FILE* handle);
    // The engine code of a system error number.
    static u32 lookupError(u32 systemError) noexcept;
    void convertName(ZtString& out, const wchar_t* path, u32 length);
    // Absolute and normalised ("." and ".." removed) without asking the file system.
    void getFullPathNoResolveLinks(ZtString& out, const wchar_t* path);
    void getLongPath(ZtString& out, const wchar_t* path);
    bool getUserDirectoryA(ZtBuffer& out, u32 kind);
    // The 32 bytes of Finder information (an extended attribute here). `options` 1 does not follow
    // a symbolic link. Null `out` or `length` below 32 throws 104.
    bool getMacCmnFinderData(const wchar_t* path, void* out, u32 length, u32 options);
    // Returns whether the system stored the data.
    bool setMacCmnFinderData(const wchar_t* path, const void* data, u32 length, u32 options);

private:
    void fillUserDirectory();
    void makeTemp(ZtString& out, const wchar_t* folder, bool folderNotFile, int* fd);

    ZtString userFolder_;
    ZtBuffer userFolderBytes_;
    bool unicode_ = false;
    std::mutex userFolderMutex_;
    bool userFolderFilled_ = false;
};

// The process-wide instance.
extern FileSystem* g_pFileSystem;

// The process's file-creation mask, read without changing it (umask(2) can only swap it, which
// would race with other threads creating files).
mode_t ztCurrentUmask();

// A new, separate instance (101 when out of memory).
ZtPtr<ZtFileSystem2> ztCreateFileSystem();
