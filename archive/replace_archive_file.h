// ztReplaceArchiveFile: puts a finished archive in the place of the archive file it replaces. The
// old file is never removed before the new one is in place: the new file is renamed over the old
// one in one step; when the two names lie on different file systems, the new archive is first
// copied into a temporary file beside the old one, which is then renamed over it. When a wiping
// mode is given, the old file's data is overwritten once it has been replaced (through a
// descriptor kept open across the rename), unless other names still link to it. The new file is
// written to the disk (FileSystem::syncToDisk) before the rename, and its folder after it.
//
// The update archive's save calls it when it saves over the archive's own file (its temporary
// file already lies beside the target, so the rename is the only step there).
#pragma once

#include "api/zt_archive_item.h"
#include "core/zt_stat.h"
#include "fs/file_wipe.h"

class ArchiveContext;

// Replaces the file `archivePath` by the file `tempPath`; answers true or throws. `stat` (may be
// null) is given to a copy made across file systems (a renamed file keeps its own status).
// Failures: 104 null paths; 102 no file system; the new file that cannot be written to the disk:
// ZtFileException with its name (nothing replaced); 317 (message: `archivePath`) when the rename
// fails three times; across file systems ZtFileException 1013 with the name that could not be
// opened, or with `archivePath` when the copy failed (the old file is untouched either way, and
// `tempPath` stays); a cancel (4) or disk full (310, 315) during that copy passes as it is.
// `reserved` is not read.
bool ztReplaceArchiveFile(ArchiveContext* context, ZtArchiveRootFolder* root,
                          const wchar_t* archivePath, const wchar_t* tempPath, ZtStat* stat,
                          ZT_FILE_WIPE wipe, u32 reserved);
