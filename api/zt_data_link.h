// ZtDataLink (id 19) and ZtDataLink2 (id 71): where the data of an update archive's entry comes
// from when the archive is written. An entry added or changed in an update archive (ZtDelayArchive)
// holds no data of its own, only a link: to an entry of an archive open in this process (type 0),
// to a file on disk (type 1), or to an entry of an archive known by its file name (type 2, opened
// through the archive context when needed). At save the update archive asks each link to write its
// entry into the new archive (processLink); a link also hands out its data as a stream (getStream).
// File and named-archive links store themselves as byte records (ztSaveDataLink, ztLoadDataLink).
//
// Implemented in archive/ (DataLinkArchive, DataLinkFile, DataLinkMoniker).
#pragma once

#include "api/zt_stream.h"
#include "core/zt_obj_base.h"
#include "core/zt_stat.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

class ZtArchiveContext;
class ZtArchiveFolder;
class ZtArchiveItem;
class ZtCreateArchive;
class ZtItemOptions;

// Link types (getType).
inline constexpr u32 ZT_DATA_LINK_ARCHIVE = 0;  // an entry of an open archive
inline constexpr u32 ZT_DATA_LINK_FILE = 1;     // a file on disk
inline constexpr u32 ZT_DATA_LINK_MONIKER = 2;  // an entry of an archive named by its file name

class ZtDataLink : public ZtObject {
public:
    // What the link points at, for reports: the entry's full name, the path, or
    // "archive@entry".
    virtual void getName(ZtString& out) = 0;
    virtual u32 getType() = 0;
    // The linked data (decoded), or null when there is none (a folder).
    virtual ZtPtr<ZtStream> getStream(ZtArchiveContext* context, u32 extractFlags) = 0;
    // Writes the linked entry into `writer` as `stat` describes it; `*written` receives the entry
    // the writer made (null when nothing was written). 0 when written, otherwise the failure's
    // code (the entry is left out and the save goes on); the failures that end a whole save
    // (ztIsStoppingError) are thrown.
    virtual u32 processLink(ZtArchiveContext* context, ZtCreateArchive* writer, ZtStat& stat,
                            ZtArchiveFolder* folder, ZtItemOptions* options,
                            ZtArchiveItem** written) = 0;
};

class ZtDataLink2 : public ZtDataLink {
public:
    // The file name of the archive the linked entry belongs to.
    virtual void getArchiveName(ZtString& out) = 0;
};

// A link to the file `path`. Null path: 104.
ZtPtr<ZtDataLink> ztCreateDataLinkFile(const wchar_t* path);
// A link to the entry `entryName` of the archive file `archiveName` (null or empty entry name:
// the archive's first entry). Null archive name: 104.
ZtPtr<ZtDataLink> ztCreateDataLinkMoniker(const wchar_t* archiveName, const wchar_t* entryName);
// Stores a file or named-archive link as its record: the bytes written, the size needed when `out`
// is null, 0 for a link without a record (an archive link). Null link: 102.
u32 ztSaveDataLink(ZtDataLink* link, void* out, u32 size);
// Makes the link a record describes: `link` is cleared first and holds the new link only when the
// whole record loaded; returns the bytes consumed. Null record or size 0: 102; an unknown link
// type: 100; a record that is cut short or whose lengths exceed it: 104.
u32 ztLoadDataLink(ZtPtr<ZtDataLink>& link, const void* record, u32 size);
