// The steps of adding files from disk that the writer base (CreateArchiveFile) and the update
// archive's editor (DelayArchiveEditor) share: the path a caller passes, the name a file takes in
// the archive, the attribute rules of the item options, a folder's identity for the link-loop
// check, an entry of a folder listing, the item-filter listener's say, and the report of what a
// walk left out. Each walks the disk its own way around these.
#pragma once

#include <utility>

#include "api/progress_reporter.h"
#include "api/zt_archive_context.h"
#include "api/zt_item_options.h"
#include "core/zt_stat.h"
#include "core/zt_string.h"

class FileFind;

// A backslash is removed and the character after it kept as it stands, so "\\" gives one
// backslash and "\*" a literal '*'.
ZtString ztAddPathUnescape(const wchar_t* path);

// Converts a name (or path) in `mode`; an empty one stays empty.
void ztAddConvertName(ZtString& name, ZT_NAME_CONVERT mode);

// The options' attribute mask and additions applied to `status`.
void ztAddApplyAttributeRules(ZtStat& status, ZtItemOptions* options);

// Device and inode of what `path` leads to, links followed; false when it cannot be read.
bool ztAddFolderIdentity(const wchar_t* path, std::pair<u64, u64>& identity);

// The entry of a folder listing that `find` stands at: its status into `status` (named in
// `convert`; a link's own status unless `follow`), and its path below `folder` by its real name,
// which is how the disk reaches it.
ZtString ztAddFoundEntry(FileFind& find, const wchar_t* folder, ZT_NAME_CONVERT convert,
                         bool follow, ZtStat& status);

// The name a file from disk takes: `name` when the caller gives one; its own name (converted)
// when the archive names files by their own name (`ownName`); with `storePaths`, the options'
// path storage over its full path `full`; otherwise its own name, with every folder component of
// the full path converted when the options convert names. The archive trims what comes back.
ZtString ztAddItemName(const ZtString& own, const ZtString& full, const wchar_t* name, bool ownName,
                       bool storePaths, ZtItemOptions* options, ZT_NAME_CONVERT convert);

// Asks the context's item-filter listener (if any) whether `archive` takes the file at `full`:
// false to leave it out; a cancel throws ZT_E_CANCEL.
bool ztAddFilterListenerTakes(ZtArchiveContext* context, ZtArchiveRootFolder* archive,
                              const wchar_t* full, ZtStat& status);

// Reports what a walk left out of `archive` because of `code`, as one phase-8 Begin and End with
// that result, so that it is counted rather than vanishing: the file at `path` that could not be
// read (`folder` null), or the folder at `path` whose entries could not be listed (`folder` its
// entry, which the archive keeps: everything below it is left out). Nothing without a reporter;
// a cancel answer throws ZT_E_CANCEL.
void ztAddReportLeftOut(ProgressReporter* reporter, ZtArchiveRootFolder* archive,
                        ZtArchiveItem* folder, const wchar_t* path, u32 code);
