// FileSearch: the engine's file search (see zt_file_search.h).
//
// A pattern is split at its first component holding a wildcard: the part before is the fixed folder
// part (the search base), the rest the remainder. A remainder without '/' becomes a name pattern;
// one with folder components a pattern on the path relative to the base, and without flag 0x01 each
// of its folder components limits the folders entered at that depth. The caller's item filter
// contributes everything but its include patterns; its exclude patterns are matched against entry
// names (no '/'), full paths (leading '/') or relative paths (others).
//
// Symbolic links are described by their own status unless flag 0x10 is given, so a link to a folder
// is not entered. With 0x10 every folder is entered at most once (by device and inode), so links
// back up the tree never make the walk loop; a folder reached again is left out altogether.
#pragma once

#include <vector>

#include "api/progress_reporter.h"
#include "api/zt_file_search.h"
#include "api/zt_item_collection.h"

class FileSearch : public ZtObjectImpl<ZtFileSearch> {
public:
    // `context` and `root` may be null; `root` is only passed on to progress and listener calls.
    static ZtPtr<FileSearch> create(ZtArchiveContext* context, ZtArchiveRootFolder* root);

    FileSearch(ZtArchiveContext* context, ZtArchiveRootFolder* root);

    ZtObject* getInterface(u32 id) override;

    ZT_NAME_CONVERT getNameConvert() const override { return nameConvert_; }
    void setNameConvert(ZT_NAME_CONVERT mode) override { nameConvert_ = mode; }
    ZT_PATH_STORE getPathStorage() const override { return pathStorage_; }
    void setPathStorage(ZT_PATH_STORE storage) override { pathStorage_ = storage; }
    const wchar_t* getRelativePath() const override { return relativePath_.c_str(); }
    void setRelativePath(const wchar_t* path) override;
    u32 find(const wchar_t* pattern, u32 flags, ZtItemFilter* filter,
             ZtItemFilterListener* listener) override;
    const wchar_t* getSearchPath() const override { return searchRoot_.c_str(); }
    u32 getCount() const override { return static_cast<u32>(results_.size()); }
    void getItem(u32 index, ZtStat& stat) const override;
    void getFileName(u32 index, ZtString& path) const override;
    u32 getFileAttributes(u32 index) const override;

    // The walk itself, from `base` (a folder path ending with '/'); null filter 104.
    void performSearch(const wchar_t* base, u32 flags, ZtItemFilter* filter,
                       ZtItemFilterListener* listener);

private:
    struct Result {
        ZtStat stat;
        ZtString relativePath;
        u32 attributes = 0;
    };

    const Result& resultAt(u32 index) const;
    void storedName(ZtString& out, const ZtString& fullPath, const ZtString& entryName,
                    const ZtString& convertedBase) const;
    // Ends the search with code 4 after closing the folder's progress phase.
    [[noreturn]] void cancel(const ZtString& folderPath);

    ZtPtr<ZtArchiveRootFolder> root_;
    ZtPtr<ZtArchiveContext> contextRef_;
    ProgressReporter* context_ =
        nullptr;  // the context's reporting face, kept alive by contextRef_
    ZT_NAME_CONVERT nameConvert_ = ZT_NAME_KEEP;
    ZT_PATH_STORE pathStorage_ = 2;
    ZtString relativePath_;
    ZtPtr<ZtItemFilter> pathFilter_;
    ZtPtr<ZtItemFilter> absoluteFilter_;
    std::vector<ZtString> folderPatterns_;
    bool hiddenFoldersAllowed_ = true;
    ZtString searchRoot_;
    std::vector<Result> results_;
};
