// Small private files of the user's own data (the key store, settings): written whole through a
// temporary file beside the target and renamed over it, so that a reader sees the old or the new
// file and never a part; read whole with a size limit. Folders are made private (0700) on the way.
// Used by the key store.
#pragma once

#include <string>

#include "core/zt_buffer.h"
#include "core/zt_types.h"

// Makes `path` and its missing parents; the folders this call creates get `mode`, and `path`
// itself is set to `mode` also when it existed. Failure throws ZtFileException (the path, errno).
void ztMakePrivateFolder(const std::string& path, u32 mode = 0700);

// Writes `size` bytes as `path`: a temporary file in the same folder is created exclusively with
// `mode`, written, flushed to disk and renamed over `path`. On any failure the temporary file is
// removed, `path` is as it was, and ZtFileException is thrown (the path, errno).
void ztReplaceFile(const std::string& path, const void* data, u32 size, u32 mode = 0600);

// Reads the whole regular file `path` (links are not followed) into `out`. False when it does not
// exist; ZtFileException for any other failure, for something that is not a regular file, and for
// a file larger than `limit` bytes (ZT_E_BAD_ARGUMENT).
bool ztReadPrivateFile(const std::string& path, ZtBuffer& out, u32 limit);

// Removes the file `path`. False when it did not exist; other failures throw ZtFileException.
bool ztRemovePrivateFile(const std::string& path);

// The engine code for a system error number of a file operation (access, space, quota, existence),
// or `fallback`.
u32 ztPrivateFileError(int systemError, u32 fallback) noexcept;
