// ZtDelayArchive (id 18): the update archive, the editable form of an archive and the driver of
// every create and update. It is made over an opened reader of an existing archive (the source) or
// over nothing (a new, empty archive of a given type); its tree holds the source's own entries and
// the entries added or changed since, each of those with a data link (zt_data_link.h) that says
// where its data will come from. Editing changes only the tree; nothing is read from disk and
// nothing is written until the archive is saved, which writes a whole new archive through a writer
// and continues over it. As a ZtExtractArchiveFile it is also a reader: source entries are read by
// the source, added and changed entries through their links.
//
// The desktop job opens one with ztOpenDelayFile (no name: a new archive), adds files with
// addFile and saves it; extraction opens archives the same way. Implemented by DelayArchive
// (archive/delay_archive.h).
#pragma once

#include "api/zt_archive_type.h"
#include "api/zt_create_archive.h"
#include "api/zt_data_link.h"
#include "api/zt_extract_archive.h"

class ZtArchiveOptions;
class ZtSession;

// Delay flags (getDelayFlags).
inline constexpr u32 ZT_DELAY_EDITABLE = 0x01;       // the editing operations are allowed
inline constexpr u32 ZT_DELAY_SAVE_IN_PLACE = 0x02;  // can be saved over its own file
inline constexpr u32 ZT_DELAY_SAVE_ELSEWHERE = 0x04;
inline constexpr u32 ZT_DELAY_CHANGED = 0x10;  // reported only: the tree or comment changed

// Archive flags of the update archive besides the reader's (ZT_ARCHIVE_CASE_SENSITIVE ...).
inline constexpr u32 ZT_ARCHIVE_SINGLE_ITEM = 0x20;      // one data stream, no folders (GZip ...)
inline constexpr u32 ZT_ARCHIVE_MULTI_THREADED = 0x100;  // a ZIP save uses worker threads

// Add flags of addFile, addFilePattern and addLink (also handed to each file's data link).
inline constexpr u32 ZT_DELAY_ADD_RECURSE = 0x01;      // a folder's contents too
inline constexpr u32 ZT_DELAY_ADD_TAKE_FOLDER = 0x02;  // an existing folder entry is reused
inline constexpr u32 ZT_DELAY_ADD_STORE_PATHS = 0x04;  // name by the options' path storage

// The item-flag bits modifyItemFlags may change.
inline constexpr u32 ZT_DELAY_FLAG_MASK = 0xF0032808;

class ZtDelayArchive : public ZtExtractArchiveFile {
public:
    // The capability word (ZT_DELAY_...): with `refresh` recomputed from the tree, otherwise the
    // word last computed.
    virtual u32 getDelayFlags(bool refresh) = 0;
    virtual void setComment(const wchar_t* comment) = 0;
    // A folder known only by its status; the folder entry, or null (a single-item archive).
    virtual ZtArchiveFolderItem* addFolder(ZtArchiveContext* context, ZtStat& stat,
                                           ZtArchiveFolder* folder, ZtItemOptions* options) = 0;
    // An entry whose data comes from `link`; the entry, or null when skipped.
    virtual ZtArchiveItem* addLink(ZtArchiveContext* context, ZtStat& stat, ZtDataLink* link,
                                   ZtArchiveFolder* folder, ZtItemOptions* options,
                                   u32 addFlags) = 0;
    // A link to an entry of this archive (its data as it is now), or null.
    virtual ZtPtr<ZtDataLink> createLocalLink(ZtArchiveItem* item) = 0;
    // A link that names an entry of this archive by archive file and entry name, or null for an
    // archive without a file.
    virtual ZtPtr<ZtDataLink> createRemoteLink(ZtArchiveItem* item) = 0;
    // Changes an entry's status (a name in it renames), kind, data (`link`) or options; returns
    // the entry as it is afterwards.
    virtual ZtArchiveItem* modifyItem(ZtArchiveContext* context, ZtArchiveItem* item, ZtStat* stat,
                                      ZtArchiveFolder* folder, ZtDataLink* link,
                                      ZtItemOptions* options) = 0;
    // Sets `flags` and clears `mask`, both within ZT_DELAY_FLAG_MASK; the number of entries
    // changed.
    virtual u32 modifyItemFlags(ZtArchiveContext* context, ZtArchiveItem* item, u32 flags, u32 mask,
                                bool recurse) = 0;
    // Renames or moves an entry (`name` is a path below `folder`, null: the root).
    virtual ZtArchiveItem* renameItem(ZtArchiveContext* context, ZtArchiveItem* item,
                                      ZtArchiveFolder* folder, const wchar_t* name) = 0;
    // Writes the archive to `path` (null: its own file) and continues over the result. Of
    // `itemOptions` (may be null) a save takes the encryption alone, which every entry of a ZIP
    // archive is then written with. What the options ask for and what the archive holds decide
    // whether a save may write at all: data stored encrypted is never written again in the clear,
    // and encryption asked of a type that cannot write it is refused; either is 1008, before
    // anything is written.
    virtual void save(ZtArchiveContext* context, const wchar_t* path, const ZtStat* stat,
                      ZtArchiveOptions* options, ZtItemOptions* itemOptions, ZT_ITEM_SORT sort) = 0;
    // Writes a copy of type `type` and returns an update archive over it; this one is unchanged.
    // The options as for save.
    virtual ZtPtr<ZtDelayArchive> saveCopy(ZtArchiveContext* context, const wchar_t* path,
                                           const ZtStat* stat, ZT_ARCHIVE_TYPE type,
                                           ZtArchiveOptions* options, ZtItemOptions* itemOptions,
                                           ZT_ITEM_SORT sort) = 0;
    virtual ZtPtr<ZtDelayArchive> saveCopyStream(ZtArchiveContext* context, ZtStream* stream,
                                                 ZT_ARCHIVE_TYPE type, ZtArchiveOptions* options,
                                                 ZtItemOptions* itemOptions, ZT_ITEM_SORT sort) = 0;
    // The ZtArchiveAddFile operations (the update archive's implementation serves both faces).
    // addFile never adds the archive's own file, under any path or link that leads to it.
    virtual ZtArchiveItem* addFile(ZtArchiveContext* context, const wchar_t* path,
                                   ZtArchiveFolder* folder, const wchar_t* name,
                                   ZtItemOptions* options, ZtItemFilter* filter, u32 addFlags) = 0;
    virtual u32 addFilePattern(ZtArchiveContext* context, const wchar_t* pattern,
                               ZtArchiveFolder* folder, ZtItemOptions* options,
                               ZtItemFilter* filter, u32 addFlags) = 0;
};

// An update archive over the archive file `name` (type 255 detects it), or a new empty archive of
// `type` when `name` is null. Options may be null (defaults of the type). Null session: 104; a
// file that cannot be opened as an archive: ZtFileException 302 with the name.
ZtPtr<ZtDelayArchive> ztOpenDelayFile(ZtSession* session, ZtArchiveContext* context,
                                      const wchar_t* name, ZT_ARCHIVE_TYPE type,
                                      ZtArchiveOptions* options);
// The same over the archive in `stream` (type 255 detects it from the content), or a new empty
// archive of `type` when `stream` is null or holds a GZip member whose header is bad (an update
// of it writes a new archive; extracting it fails with 1001). Null session: 104; the reader's
// failures pass through.
ZtPtr<ZtDelayArchive> ztOpenDelayStream(ZtSession* session, ZtArchiveContext* context,
                                        ZtStream* stream, ZT_ARCHIVE_TYPE type,
                                        ZtArchiveOptions* options);
