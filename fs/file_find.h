// FileFind: lists the entries of one folder whose names match a pattern (Unix wildcard rules), and
// describes the current entry as a status record. FileSearch walks folder trees with it.
#pragma once

#include <dirent.h>

#include <string>

#include "core/zt_stat.h"
#include "core/zt_string.h"
#include "fs/file_name.h"

class FileFind {
public:
    FileFind() = default;
    FileFind(const FileFind&) = delete;
    FileFind& operator=(const FileFind&) = delete;
    virtual ~FileFind();

    // Opens the folder part of `pattern` ("./" for a bare name) and moves to the first entry whose
    // name matches the last component. False when the folder cannot be opened or nothing matches.
    // A failing folder read throws (101 for lack of memory, else the file error).
    bool find(const wchar_t* pattern);
    // The next matching entry; false at the end.
    bool next();
    // The current entry is "." or "..".
    bool isDots() const;
    // Clears `stat`, then describes the current entry following links (with the name and, for a
    // name starting with '.', the hidden bit 0x02). With `linkRecord`: for a symbolic link it
    // takes the link's own status, name and hidden bit, and its target as link name when that can
    // be read; for anything else its usage mask is cleared.
    void getStat(ZtStat& stat, ZT_NAME_CONVERT mode, ZtStat* linkRecord);
    // The entry name (mode 0), its DOS short form (1) or OS/2 form (2).
    void getName(ZtString& name, ZT_NAME_CONVERT mode);
    void close();

    // Device and inode of what the current entry names, links followed, as read by the last
    // getStat; false when that failed.
    bool getIdentity(u64& device, u64& inode) const;

private:
    bool readMatching();

    std::string folder_;  // file-system bytes, ending with '/'
    ZtString pattern_;
    DIR* dir_ = nullptr;
    std::string entry_;  // the current entry's name; empty without one
    bool identityValid_ = false;
    u64 device_ = 0;
    u64 inode_ = 0;
};
