// The writer interfaces. Every archive writer (ZIP, GZip, BZip2, Tar, UU/XX, OpenPGP and the nested
// writer that puts a tar archive inside one of them) is a ZtCreateArchive: the archive being
// written as a root folder (the items written so far) plus the operations that add items, copy
// items of another archive, give up (abort) or finish (save). ZtCreateArchiveFile is the disk
// front end that the factory functions wrap around every writer: it adds files and folders by name
// or pattern (ZtArchiveAddFile) and saves into an archive opened for extraction.
//
// The base of every writer is CreateArchive (engine/create_archive.h), the front end
// CreateArchiveFile (engine/create_archive_file.h). Items returned are owned by the writer's tree
// and borrowed by the caller (see zt_archive_item.h); getters do not count their results.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_extract_archive.h"
#include "api/zt_item_collection.h"
#include "api/zt_stream.h"
#include "core/zt_stat.h"

class ZtItemFilter;

// Archive flag bits of writers (getArchiveFlags), besides 0x01 (case-sensitive names).
inline constexpr u32 ZT_WRITER_SIZE_FROM_STREAM = 0x04;  // getCompressSize falls back on the output
inline constexpr u32 ZT_WRITER_STREAM_MODE = 0x08;       // the output cannot be rewritten
inline constexpr u32 ZT_WRITER_OWN_NAMES = 0x20;  // files from disk are named by their own name
inline constexpr u32 ZT_WRITER_NO_REOPEN = 0x40;  // save does not reopen the finished archive

// Flags of addFile and addFilePattern (passed on to every file they add).
inline constexpr u32 ZT_ADD_FILE_RECURSE = 0x01;      // descend into folders
inline constexpr u32 ZT_ADD_FILE_STORE_PATHS = 0x04;  // name items by the options' path storage
inline constexpr u32 ZT_ADD_FILE_ALT_STREAMS = 0x20;  // add each file's alternate streams

// Interface id 10.
class ZtCreateArchive : public ZtArchiveRootFolder {
public:
    virtual void setComment(const wchar_t* comment) = 0;
    // Opens an item whose data the caller writes into `dataStream` (set on return) until
    // addItemEnd. `folder` null: the root.
    virtual ZtArchiveItem* addItemBegin(ZtArchiveContext* context, ZtStat& stat,
                                        ZtArchiveFolder* folder, ZtPtr<ZtStream>& dataStream,
                                        ZtItemOptions* options) = 0;
    // Ends the item opened by addItemBegin; without success it is undone.
    virtual void addItemEnd(ZtArchiveContext* context, bool success) = 0;
    // Adds an item described by `stat` with the data of `data` (null: no data).
    virtual ZtArchiveItem* addItem(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                                   ZtStream* data, ZtItemOptions* options) = 0;
    virtual ZtArchiveItem* addFolder(ZtArchiveContext* context, ZtStat& stat,
                                     ZtArchiveFolder* folder, ZtItemOptions* options) = 0;
    // Copies `item` of `source` as it is stored; `stat` (may be null) replaces its status. The
    // copy goes into `folder` by its own name, or by its full path when there is no folder; a
    // `stat` names it relative to `folder` in the same way.
    virtual ZtArchiveItem* addExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                           ZtArchiveItem* item, ZtArchiveFolder* folder,
                                           ZtStat* stat, ZtItemOptions* options) = 0;
    // Gives up: the partial output is removed.
    virtual void abort(ZtArchiveContext* context) = 0;
    // Finishes the archive; returns it opened for reading, or null when it is not read back.
    virtual ZtPtr<ZtExtractArchive> save(ZtArchiveContext* context) = 0;
};

// Adding from disk. Not a ZtObject of its own: the second base of ZtCreateArchiveFile.
class ZtArchiveAddFile {
public:
    // Adds the file or folder at `path` (a backslash makes the next character literal) into
    // `folder` (null: the root), named `name` when given. Returns the item, or null when it was
    // skipped; a skipped path that could not be read is reported under progress phase 8.
    virtual ZtArchiveItem* addFile(ZtArchiveContext* context, const wchar_t* path,
                                   ZtArchiveFolder* folder, const wchar_t* name,
                                   ZtItemOptions* options, ZtItemFilter* filter, u32 flags) = 0;
    // Adds every file `pattern` finds; returns how many items were made.
    virtual u32 addFilePattern(ZtArchiveContext* context, const wchar_t* pattern,
                               ZtArchiveFolder* folder, ZtItemOptions* options,
                               ZtItemFilter* filter, u32 flags) = 0;

protected:
    ~ZtArchiveAddFile() = default;
};

// Interface id 11.
class ZtCreateArchiveFile : public ZtCreateArchive, public ZtArchiveAddFile {
public:
    // Saves and wraps the finished archive for extraction (null when it is not read back).
    // Flags other than 0: 104.
    virtual ZtPtr<ZtExtractArchiveFile> saveFile(ZtArchiveContext* context, u32 flags) = 0;
};
