// RockRidgeDirectory: what the Unix extensions of an ISO 9660 image say of its entries, read from
// the image's own directories, for the entries the 7-Zip module lists without them: the Unix mode
// (the "PX" field), a symbolic link's target (the "SL" fields) and the whole name (the "NM"
// fields; an image that also has Joliet names is listed by the module with those, which are cut to
// 64 characters).
//
// The primary directory tree is walked with its Rock Ridge fields (continuation areas followed);
// when the image has a Joliet tree too, each Joliet entry is matched to a primary one in the same
// folder by the data it points to, or by its name being the start of the whole name. Entries are
// looked up by the path the module lists (its '/' separators, version suffixes ";1" dropped).
//
// Everything is bounded: at most kMaxEntries entries, kMaxFolders folders and kMaxDepth levels,
// each folder's extent read at most once; a damaged or cut image gives what was read before the
// damage. Nothing here changes what the module lists: an entry that cannot be matched is not
// found.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "api/zt_stream.h"
#include "core/zt_types.h"

class RockRidgeDirectory {
public:
    static constexpr u32 kMaxEntries = 100000;
    static constexpr u32 kMaxFolders = 10000;
    static constexpr u32 kMaxDepth = 64;
    // A continuation area, a name or a link target longer than this is not taken.
    static constexpr u32 kMaxField = 4096;

    struct Entry {
        bool hasMode = false;
        u32 mode = 0;  // st_mode: the kind and the permission bits
        bool isLink = false;
        std::string link;  // the target's bytes
        std::string path;  // the whole path from the image's root, by the Rock Ridge names
    };

    // Reads the image's directories from `image` (its position is left anywhere). An image without
    // Rock Ridge fields gives an empty directory. Throws only what the stream throws for something
    // other than its end (a read error).
    explicit RockRidgeDirectory(ZtStream* image);

    bool empty() const noexcept { return byPath_.empty(); }
    // The entry the module lists as `path`, or null.
    const Entry* find(const std::wstring& path) const;

private:
    struct Record {
        std::string name;     // the Rock Ridge name, else the ISO name less its version
        std::wstring joliet;  // a Joliet record's name
        u32 extent = 0;
        u32 size = 0;
        bool folder = false;
        Entry entry;
        bool rockRidge = false;  // the record has Rock Ridge fields
        std::string fullName;    // the "NM" fields' text so far
        bool named = false;
        bool partGoesOn = false;  // the last link component goes on in the next one
    };

    bool readSector(u32 sector, u8* out);
    bool readAt(u64 offset, u8* out, u32 length);
    // The records of the folder at `extent` (`size` bytes), "." and ".." left out.
    std::vector<Record> readFolder(u32 extent, u32 size, bool joliet);
    // The system-use area of one record: its Rock Ridge fields into `record`.
    void readSystemUse(const u8* area, u32 length, Record& record, u32 depth);
    void walkPrimary(u32 extent, u32 size, const std::string& path, u32 depth);
    void walkBoth(u32 primaryExtent, u32 primarySize, u32 jolietExtent, u32 jolietSize,
                  const std::string& path, const std::wstring& jolietPath, u32 depth);
    void add(const std::wstring& modulePath, const Record& record, const std::string& path);

    ZtStream* image_;
    u32 skip_ = 0;  // bytes before the fields in each system-use area ("SP")
    u32 folders_ = 0;
    u32 entries_ = 0;
    std::map<u32, bool> seenFolders_;  // folders' extents read
    std::map<std::wstring, Entry> byPath_;
};
