// ArchiveTempFile: the file a save writes when it replaces an existing file. It is created
// exclusively (O_EXCL, mode 0600) in the folder of the file it will replace, never anywhere else,
// so that the finished archive can be renamed over the old file in one step: the old file stays
// whole and in place until the new one is complete. The save writes through the descriptor made
// here (never a second open by name); once renamed over its target the temporary name is gone.
// An ArchiveTempFile that was not renamed removes its file when it is destroyed, but only while
// the name still leads to the file it created (same device and inode).
//
// Used by the update archive's save (archive/delay_archive.cc) and ztReplaceArchiveFile.
#pragma once

#include <sys/types.h>

#include "core/zt_string.h"
#include "fs/file_stream.h"

class ArchiveTempFile {
public:
    // A new empty file "ZtXXXXXX" in the folder of `target` (a full path), open for reading and
    // writing. The folder cannot take a new file: ZtFileException with the folder's name and the
    // system's error code. Null or empty target: 104.
    explicit ArchiveTempFile(const wchar_t* target);
    ~ArchiveTempFile();
    ArchiveTempFile(const ArchiveTempFile&) = delete;
    ArchiveTempFile& operator=(const ArchiveTempFile&) = delete;

    const ZtString& getName() const noexcept { return name_; }
    // The stream over the descriptor made here, named by the temporary name (the writer reads the
    // finished archive back by that name). Null once taken.
    ZtPtr<FileStream> takeStream() { return std::move(stream_); }
    // Renames the file over `target`; true when done, false when the two names lie on different
    // file systems (nothing changed). Other failures throw ZtFileException with the system's
    // code. Afterwards nothing is removed on destruction.
    bool renameOver(const wchar_t* target);
    // Removes the file now when the name still leads to it; quiet.
    void discard() noexcept;
    // Whether the temporary name still leads to the file created here.
    bool isOwnFile() const noexcept;

private:
    ZtString name_;
    ZtPtr<FileStream> stream_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool live_ = false;
};
