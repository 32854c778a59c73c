// Steps that readers of several formats take alike: the loading of a directory between the begin
// and the end of its progress, the copy of an item's decoded data into the target, the report of
// the data's check, and the one item of a format that keeps no status of its own.
#pragma once

#include <functional>

#include "engine/extract_archive.h"

// Runs `load` (false: no archive of the format was found) between the begin and the end of the
// ZT_PROGRESS_LOAD_DIRECTORY progress of `archive`. A listener's cancel at the begin throws 4. The
// end tells `archive`'s getLoadResult() after `load` returns, or the code of what it threw (109 for
// anything but an engine exception), which goes on up. What `load` returns.
bool ztLoadWithProgress(ExtractArchive* archive, ZtArchiveContext* context,
                        const std::function<bool()>& load);

// Copies up to `count` bytes of `source` (null: nothing) into `output` (null: only reads) and
// closes `output` whether or not the copy throws; the bytes written.
u64 ztCopyAndClose(ZtStream* source, ZtStream* output, u64 count);

// Reports `result` of the check of `item`'s data as ZT_PROGRESS_VERIFY_CRC and throws it when it
// is not 0: data that fails its check is never passed off as good.
void ztReportCheck(ExtractArchive* archive, ZtArchiveContext* context, ZtArchiveItem* item,
                   u32 result);

// Fills `item` from the status of `source`, the archive file of a format whose one item keeps no
// name, date or size of its own: the name `itemName` makes of the file's name (null when it has
// none), the file's size as the compressed size, its permission bits (never its kind: a file read
// from a pipe is no pipe), its modify date and comment. Null `source` or `item`: 102.
void ztSetItemFromArchiveFile(ZtStream* source, ZtArchiveItemUpdate* item,
                              ZtString (*itemName)(const wchar_t* archiveName));
