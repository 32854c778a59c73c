// Alternate streams: data a file carries besides its content (a macOS resource fork, named data
// streams and access-control lists of other file systems). In an archive each is an item of its
// own, attached to its file's item (item flag 0x40000 on the stream, 0x80000 on the file), named
// by the file's name, a marker for the kind of stream and the stream's name:
//   "a.txt@@NTFS@STREAM@x@@y"   named stream "x@y" ('@' doubled in the stream name only)
//   "a.txt@@NTFS@ACL@"          access-control list
//   "f@@MAC@RESOURCE-FORK@rsrc" resource fork
// The folder tree finds stream items by such names, the ZIP items name them so, and adding from
// disk (ztAltStreamAddFile) and the update archive (ztAltStreamAddExisting) add them to writers
// that store them: those that answer ZtCreateArchiveAltStream (the ZIP writer).
#pragma once

#include "api/zt_create_archive.h"
#include "core/zt_string.h"

enum ZT_ALT_STREAM_KIND : u32 {
    ZT_ALT_STREAM_NAMED = 1,
    ZT_ALT_STREAM_ACL = 2,
    ZT_ALT_STREAM_RESOURCE_FORK = 3,
};

// Interface id 63.
class ZtCreateArchiveAltStream : public ZtObject {
public:
    // Adds a stream item of `item` with the data of `data`; non-zero when one was added.
    virtual u32 addItemAltStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                 const wchar_t* streamName, u32 kind, ZtStream* data,
                                 ZtItemOptions* options, u32 flags) = 0;
    // Copies the stream item `sourceStreamItem` of `source` to `item`; non-zero when one was added.
    virtual u32 addExistingItemAltStream(ZtArchiveContext* context, ZtExtractArchive* source,
                                         ZtArchiveItem* sourceStreamItem, ZtArchiveItem* item,
                                         const wchar_t* streamName, u32 kind,
                                         ZtItemOptions* options, u32 flags) = 0;
};

// Builds the in-archive name into `out` and returns its text. Null or empty base, an unknown kind,
// or kind 1 without a stream name: 104.
const wchar_t* ztAltStreamMakeName(ZtString& out, const wchar_t* baseName, u32 kind,
                                   const wchar_t* streamName);
// Splits an in-archive name at its first marker (letter case ignored); false, outputs unchanged,
// when it holds none. Null name: 104.
bool ztAltStreamParseName(const wchar_t* name, ZtString& baseName, u32& kind, ZtString& streamName);
// Adds the resource fork of the file at `path` as a stream item of `item`. Never throws: false when
// the writer stores no streams, the file has no (or an empty) fork, or anything fails. The last two
// arguments are not used.
bool ztAltStreamAddFile(ZtArchiveContext* context, ZtCreateArchive* writer, ZtArchiveItem* item,
                        const wchar_t* path, ZtItemOptions* options, ZtArchiveRootFolder* unused,
                        ZtArchiveItem* unusedItem);
// Copies every stream item of `sourceItem` (a ZIP item) to `item`; returns how many were added.
// Null writer, item, source or source item: 104. The writer's exceptions pass through.
u32 ztAltStreamAddExisting(ZtArchiveContext* context, ZtCreateArchive* writer, ZtArchiveItem* item,
                           ZtExtractArchive* source, ZtArchiveItem* sourceItem,
                           ZtItemOptions* options);
