// File wiping: removes a file or a folder tree so that the old contents do not stay on the disk.
// Each file's data is overwritten in place, in one, three or seven passes, and forced to the disk
// after each pass, before the file is deleted. The update engine uses it when it deletes source
// files after moving them into an archive and when it replaces an archive file. Progress goes to
// the archive context under phase 7 (a file's data) and 24 (a folder); an answer of 4 cancels by
// throwing ZtException 4, which leaves the file being overwritten, partly overwritten, under its
// temporary name.
//
// Wiping never follows a symbolic link and never writes anything but the file it names: an entry is
// overwritten only when it is a regular file with a single link, opened without following links and
// checked to be the same file its status described. Symbolic links (the link, never its target),
// hard-linked files, FIFOs, sockets and devices are only unlinked. A folder tree is walked without
// following links in any component, so nothing outside it is touched even when links are planted
// or swapped in while it is being wiped.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_stream.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

// Wiping modes.
enum ZT_FILE_WIPE : u32 {
    ZT_FILE_WIPE_DELETE = 0,  // no overwriting; the file is only deleted
    ZT_FILE_WIPE_ONCE = 1,    // one pass of a random byte value (any mode not listed here)
    ZT_FILE_WIPE_SEVEN = 2,   // 00, 00, 00, FF, FF, FF, F6
    ZT_FILE_WIPE_THREE = 3,   // 00, FF, one random byte value
};

// Wipes a file or a folder tree. `context` may be null (no progress, no cancel); `root` and `item`
// are only passed on to the progress calls. A file is first renamed to a temporary name in its
// folder; false when its status cannot be read or it cannot be renamed (it is then untouched).
// The last component of `path` is never followed; links in the folders above it are.
bool ztFileWipe(ZtArchiveContext* context, ZtArchiveRootFolder* root, ZtArchiveItem* item,
                const wchar_t* path, ZT_FILE_WIPE mode);
// Overwrites the whole current contents of an open stream; `name` is the text of the progress
// calls. A write that takes nothing throws 202.
bool ztFileWipeStream(ZtArchiveContext* context, ZtArchiveRootFolder* root, ZtArchiveItem* item,
                      const wchar_t* name, ZtStream* stream, ZT_FILE_WIPE mode);
// Overwrites one file (see above for what is overwritten and what only unlinked), then deletes it;
// returns whether the deletion succeeded. Mode 0 only deletes.
bool wipeFile(ZtArchiveContext* context, ZtArchiveRootFolder* root, ZtArchiveItem* item,
              const wchar_t* path, ZT_FILE_WIPE mode);
// Wipes every file below a folder, bottom-up, then removes the tree; false when something is left.
// A `path` that is not a folder itself (a link to one, say) is handed to wipeFile.
bool wipeFolder(ZtArchiveContext* context, ZtArchiveRootFolder* root, ZtArchiveItem* item,
                const wchar_t* path, ZT_FILE_WIPE mode);
// Renames the file `path` to a fresh temporary name in its own folder, given in `out`. Throws 104
// for a path without a last component ("/").
bool renameToTemp(ZtString& out, const wchar_t* path);
