// The seam through which the engine opens an archive file by name without knowing the formats:
// ArchiveContext::openArchiveFile calls the registered opener, and the archive layer (which picks
// the format and holds ztOpenArchiveFile) registers it. Until something is registered, opening by
// name fails with 103 (not available).
#pragma once

#include "api/zt_archive_type.h"
#include "api/zt_extract_archive.h"
#include "core/zt_obj_base.h"

class ZtArchiveContext;
class ZtArchiveOptions;
class ZtSession;

// The shape of ztOpenArchiveFile: a reader over the file `name`, wrapped for extraction to disk,
// or null when no stream or reader could be made; failures may also be thrown.
using ZtArchiveFileOpener = ZtPtr<ZtExtractArchiveFile> (*)(ZtSession* session,
                                                            ZtArchiveContext* context,
                                                            const wchar_t* name,
                                                            ZT_ARCHIVE_TYPE type,
                                                            ZtArchiveOptions* options);

// Registers the opener (null removes it) for the whole process and returns the previous one.
ZtArchiveFileOpener ztSetArchiveFileOpener(ZtArchiveFileOpener opener) noexcept;
// The registered opener, or null.
ZtArchiveFileOpener ztGetArchiveFileOpener() noexcept;
