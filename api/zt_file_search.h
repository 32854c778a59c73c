// ZtFileSearch: finds files (and, on request, folders) on disk by a path pattern such as
// "/docs/*.txt", walking folders breadth first, filtered by an item filter and an item-filter
// listener. Adding files to an archive by pattern and wiping folder trees use it. Progress goes to
// the archive context under phase 40, one Begin/End pair per folder listed.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_item_filter.h"
#include "api/zt_name_conventions.h"
#include "core/zt_obj_base.h"
#include "core/zt_stat.h"
#include "core/zt_string.h"

// Flags of find.
enum ZT_SEARCH_FLAGS : u32 {
    ZT_SEARCH_RECURSE = 0x01,  // descend into every subfolder, whatever the pattern's folders
    ZT_SEARCH_CASE_SENSITIVE = 0x02,  // sets the filter's case-sensitive flag
    ZT_SEARCH_FOLDERS = 0x04,  // report folders as results too (they are descended into anyway)
    ZT_SEARCH_PATTERN_IS_FOLDER = 0x08,  // an absolute pattern names the folder to search
    ZT_SEARCH_FOLLOW_LINKS = 0x10,       // describe (and enter) a link by its target; never loops
    ZT_SEARCH_RECURSE_FIXED = 0x80,      // keep 0x01 for an absolute pattern without wildcards
};

// Interface id 42.
class ZtFileSearch : public ZtObject {
public:
    virtual ZT_NAME_CONVERT getNameConvert() const = 0;
    virtual void setNameConvert(ZT_NAME_CONVERT mode) = 0;
    // How the stored names of the results are made: 0 the entry name, 1 relative to the relative
    // path, 2 relative to the search root, 3 the whole path.
    virtual ZT_PATH_STORE getPathStorage() const = 0;
    virtual void setPathStorage(ZT_PATH_STORE storage) = 0;
    virtual const wchar_t* getRelativePath() const = 0;
    // The base of relative patterns (instead of the current folder); null clears it.
    virtual void setRelativePath(const wchar_t* path) = 0;
    // Runs a search, replacing the previous results; returns the number of results. Null pattern
    // 104; a cancel answer (4) from the context or the listener throws 4.
    virtual u32 find(const wchar_t* pattern, u32 flags, ZtItemFilter* filter,
                     ZtItemFilterListener* listener) = 0;
    // The base folder of the last search, ending with '/'.
    virtual const wchar_t* getSearchPath() const = 0;
    virtual u32 getCount() const = 0;
    // Index out of range: 104. The record's name is the stored name.
    virtual void getItem(u32 index, ZtStat& stat) const = 0;
    // The search root followed by the entry's path relative to it.
    virtual void getFileName(u32 index, ZtString& path) const = 0;
    // Unix mode in the upper half, DOS bits in the lower (0x10 folder, 0x02 hidden).
    virtual u32 getFileAttributes(u32 index) const = 0;
};

// A search reporting to `context` (may be null); 101 when out of memory.
ZtPtr<ZtFileSearch> ztCreateFileSearch(ZtArchiveContext* context);
