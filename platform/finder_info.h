// Finder information and resource forks of macOS files, kept on Linux in extended attributes so
// that archives made on a Mac keep them through an extract and add round trip:
// "user.com.apple.FinderInfo" (exactly 32 bytes) and "user.com.apple.ResourceFork" (any size the
// file system allows). Used by FileSystem (Finder information) and the alternate-stream items
// (resource forks).
#pragma once

#include <string>

#include "core/zt_buffer.h"
#include "core/zt_types.h"

inline constexpr u32 ZT_FINDER_INFO_SIZE = 32;
inline constexpr const char* ZT_XATTR_FINDER_INFO = "user.com.apple.FinderInfo";
inline constexpr const char* ZT_XATTR_RESOURCE_FORK = "user.com.apple.ResourceFork";

// Reads the 32 bytes into `out`; false (errno set) when the attribute is missing, has another
// size, or the system refuses. With `followLink` false a symbolic link's own attribute is read.
bool ztReadFinderInfo(const std::string& path, u8 out[ZT_FINDER_INFO_SIZE], bool followLink);
// Stores the 32 bytes; false (errno set) when the system refuses.
bool ztWriteFinderInfo(const std::string& path, const u8 data[ZT_FINDER_INFO_SIZE],
                       bool followLink);

// The resource fork of `path` (links not followed). False with errno ENODATA when there is none,
// or another errno when it cannot be read.
bool ztReadResourceFork(const std::string& path, ZtBuffer& out);
// Stores `size` bytes as the resource fork (links not followed). A fork larger than the file system
// takes fails with E2BIG or ENOSPC: the caller fails that one stream and goes on.
bool ztWriteResourceFork(const std::string& path, const void* data, u32 size);
