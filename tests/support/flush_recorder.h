// FlushRecorder: the real file system with the flushes to the disk (syncToDisk) and the renames
// (moveFile) it is asked for recorded in order, as "sync NAME" and "move FROM TO"; with
// `failFiles` a flush of a regular file fails as a failing disk would (306, EIO), a folder's
// still goes through. Put it in place of g_pFileSystem with ScopedFileSystem (fake_volumes.h) to
// see what a save flushes, and when.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fs/file_system.h"

namespace cvtest {

class FlushRecorder : public FileSystem {
public:
    void syncToDisk(const wchar_t* path) override {
        const std::string name = ZtString(path).toFileSystem();
        calls.push_back("sync " + name);
        struct stat st;
        if (failFiles && ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            throw ZtFileException(ZT_E_FILE_WRITE, path, EIO);
        FileSystem::syncToDisk(path);
    }
    bool moveFile(const wchar_t* from, const wchar_t* to) override {
        calls.push_back("move " + ZtString(from).toFileSystem() + " " +
                        ZtString(to).toFileSystem());
        return FileSystem::moveFile(from, to);
    }

    std::vector<std::string> calls;
    bool failFiles = false;
};

}  // namespace cvtest
