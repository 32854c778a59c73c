// The reader interfaces.
//
// ZtExtractArchive (id 20): how the engine reads any archive. It is the archive's root folder (the
// loaded directory can be browsed and searched) with the archive getters, and adds the reading
// operations: one item's data as a stream or copied into a stream, a driver that walks every item
// in stored order and hands each to a callback (archives that can only be read in order), and a
// lock protocol that lets several contexts read one open archive at once. Every format's reader
// derives from ExtractArchive (engine/extract_archive.h).
//
// ZtExtractArchiveFile (id 21): an archive that extracts to disk: a reader plus three operations
// that extract one item, the items whose names match a pattern, or an item set into a folder.
// Opening an archive file through the factory functions gives one (ExtractArchiveFile,
// engine/extract_archive_file.h, wraps any reader); the update archive offers the same three
// operations. Every extraction stays inside its target folder: nothing is created, written, linked
// or changed outside it, whatever the archive's names and links say (engine/extract_target.h).
#pragma once

#include "api/zt_archive_item_set.h"
#include "api/zt_item_collection.h"
#include "api/zt_item_filter.h"
#include "api/zt_item_options.h"
#include "api/zt_stream.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

class ZtArchiveContext;

// Archive flag bits (getArchiveFlags) of readers; bit 0x01 is the tree's case rule, set by every
// reader: names compare by code point, so names that differ only in case are two entries.
inline constexpr u32 ZT_ARCHIVE_CASE_SENSITIVE = 0x01;
inline constexpr u32 ZT_ARCHIVE_SEGMENTED = 0x02;   // two or more segments (split or spanned set)
inline constexpr u32 ZT_ARCHIVE_SOLID = 0x04;       // items decode only in stored order
inline constexpr u32 ZT_ARCHIVE_SEQUENTIAL = 0x08;  // the archive stream cannot seek
inline constexpr u32 ZT_ARCHIVE_HAS_SFX = 0x10;     // a self-extractor prefix stands in front

// Extract flags of extractStream, extractToStream and extractArchive. The base reads these bits;
// every other bit belongs to the reader and is passed through unchanged.
inline constexpr u32 ZT_EXTRACT_RAW = 0x0001;       // the stored bytes; totals use the stored size
inline constexpr u32 ZT_EXTRACT_VERIFY = 0x000C;    // both bits: copy through extractVerify
inline constexpr u32 ZT_EXTRACT_EOL_MASK = 0x0F00;  // a ZT_EOL value for the target, 0 = none
inline constexpr u32 ZT_EXTRACT_EOL_SHIFT = 8;
inline constexpr u32 ZT_EXTRACT_PROGRESS = 0x1000;  // extractToStream reports under the full name
// The data is read for a copy into an archive (the writers' copies of existing items): besides the
// checks extraction makes, extractVerify fails data that extraction only reports on, such as a
// signature that finds the data changed (1120), which a copy would otherwise carry on as good.
inline constexpr u32 ZT_EXTRACT_COPY = 0x2000;

// Lock types of lock, unlock and queryLockCount.
enum ZT_EXTRACT_LT : u32 {
    ZT_EXTRACT_LT_READ = 0,     // a reader's lock (counted)
    ZT_EXTRACT_LT_EXTRACT = 1,  // an extractor's lock; a concurrent one gets its own stream
    ZT_EXTRACT_LT_UPDATE = 2,   // an updater's lock: a plain reader always refuses it
};

// Steps of the extractArchive callback and its special answers (besides 0 go on and 4 cancel).
enum ZT_EXTRACT_STEP : u32 {
    ZT_EXTRACT_STEP_BEGIN = 0,
    ZT_EXTRACT_STEP_DATA = 1,
    ZT_EXTRACT_STEP_END = 2,
    // After the last item, for an item handed over provisionally that the archive's directory,
    // met at the walk's end, does not list: what was made for it is taken away.
    ZT_EXTRACT_STEP_WITHDRAW = 3,
    // After the last item (and the withdrawals), for an item handed over provisionally whose name
    // in the tree changed since: what was made for it goes to its place by the new name, where
    // nothing is there yet.
    ZT_EXTRACT_STEP_RENAMED = 4,
};
inline constexpr u32 ZT_EXTRACT_ANSWER_STOP = 3;
// The begin step's `result` for an item handed over provisionally: the walk may withdraw it or
// change its name once it has met the archive's directory (a ZIP archive read in one pass).
inline constexpr u32 ZT_EXTRACT_PROVISIONAL = 1;

class ZtExtractArchive : public ZtArchiveRootFolder {
public:
    // Called three times per item by extractArchive: begin (`result` 0, or
    // ZT_EXTRACT_PROVISIONAL; answer 3 stops the walk, 4 cancels, any other non-zero answer
    // skips the item), data (the callback may put a target stream into `target`; 0 copies the
    // item's data into it) and end (`result` is the data step's answer or the code of the
    // failure; 3 stops, 4 cancels); for an item handed over provisionally, maybe once more after
    // the last item: withdraw or renamed (4 cancels, any other answer goes on).
    using ItemCallback = u32 (*)(ZtArchiveContext* context, ZtArchiveItem* item, u32 step,
                                 ZtPtr<ZtStream>& target, u32 result, void* user);

    // A stream positioned at the start of the item's data, or null when the item has none.
    virtual ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                          u32 extractFlags) = 0;
    // Copies the item's data into `target`; the bytes written (0 when the item has no data).
    virtual u64 extractToStream(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* target,
                                u32 extractFlags) = 0;
    // Copies `source` (an item stream from extractStream, may be null) into `target` (may be null)
    // and checks what the format can check; the bytes written. A failed check throws (CRC 1002).
    virtual u64 extractVerify(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                              ZtStream* target) = 0;
    // Walks every item in stored order through `callback`; the number of items delivered.
    virtual u32 extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                               u32 extractFlags) = 0;
    // The self-extractor prefix as a stream, or null without one.
    virtual ZtPtr<ZtStream> getSfxStream() = 0;
    virtual bool lock(ZtArchiveContext* context, ZT_EXTRACT_LT type) = 0;
    virtual bool unlock(ZtArchiveContext* context, ZT_EXTRACT_LT type) = 0;
    virtual u32 queryLockCount(ZT_EXTRACT_LT type) = 0;
};

// Flags of extractFile, extractFilePattern and extractFileSet. Bits 16 to 31 are handed to the
// reader's extractStream as its own extract flags.
inline constexpr u32 ZT_EXTRACT_USE_PATHS = 0x01;      // full names below the target, folders made
inline constexpr u32 ZT_EXTRACT_RECURSE = 0x02;        // descend into folders
inline constexpr u32 ZT_EXTRACT_NO_FOLDER_ASK = 0x04;  // never ask about an existing folder
inline constexpr u32 ZT_EXTRACT_TEST = 0x10;  // decode and check only; phases 12 and 13 + 0x10000
inline constexpr u32 ZT_EXTRACT_RESOURCE_FORK = 0x20;  // also the resource forks
inline constexpr u32 ZT_EXTRACT_ALT_STREAMS = 0x40;    // also every alternate stream

// Results of one item (phase 13), besides 0 extracted, 4 cancelled and the error codes.
inline constexpr u32 ZT_EXTRACT_SKIPPED = 1;  // a volume label, or a target that could not open
inline constexpr u32 ZT_EXTRACT_NOTHING_TO_FRESHEN = 12;
inline constexpr u32 ZT_EXTRACT_TARGET_EXISTS = 13;
inline constexpr u32 ZT_EXTRACT_TARGET_NEWER = 14;
inline constexpr u32 ZT_EXTRACT_TARGET_SAME_DATE = 15;
inline constexpr u32 ZT_EXTRACT_REFUSED = 16;          // by the item filter or the filter listener
inline constexpr u32 ZT_EXTRACT_FOLDER_BLOCKED = 317;  // a file of that name cannot be removed
// Answer of onReplaceItem: take the next free numbered name.
inline constexpr u32 ZT_REPLACE_INCREMENT = 17;
// Result of phase 39: a link whose target cannot be found in the archive.
inline constexpr u32 ZT_LINK_UNRESOLVED = 5;

// The extended face of an item-filter listener (interface id 60), asked instead of onFilterItem
// when one item is about to be extracted. It may change the path and the status; answers as
// onFilterItem (0 take it, 4 cancel, other skip). A changed path must stay inside the target.
inline constexpr u32 ZT_IID_ITEM_FILTER_LISTENER_EX = 60;
class ZtItemFilterListenerEx : public ZtObject {
public:
    virtual u32 onFilterItemEx(ZtArchiveRootFolder* archive, ZtString& path, ZtStat& status,
                               u32 action) = 0;
};

class ZtExtractArchiveFile : public ZtExtractArchive {
public:
    // Extracts `item` (a file, or a folder with what lies below it) under `target` (null or empty:
    // the current folder); names are taken relative to `base` (null: the archive's root). Returns
    // 1 for an extracted file, for a folder the number of items extracted with it, 0 for none.
    // Null item: 104. Context, item options and filter may be null.
    virtual u32 extractFile(ZtArchiveContext* context, ZtArchiveItem* item, const wchar_t* target,
                            ZtArchiveFolder* base, ZtItemOptions* itemOptions, ZtItemFilter* filter,
                            u32 flags) = 0;
    // The items whose full names match `pattern` (null: every item); the count extracted. The
    // caller's filter is never changed.
    virtual u32 extractFilePattern(ZtArchiveContext* context, const wchar_t* pattern,
                                   const wchar_t* target, ZtArchiveFolder* base,
                                   ZtItemOptions* itemOptions, ZtItemFilter* filter, u32 flags) = 0;
    // The items of `set` (null: the whole archive) of the kinds in `includeMask` without those in
    // `excludeMask`, down to `depth` (0: the top level only); the count extracted.
    virtual u32 extractFileSet(ZtArchiveContext* context, ZtArchiveItemSet* set,
                               const wchar_t* target, ZtArchiveFolder* base,
                               ZtItemOptions* itemOptions, ZtItemFilter* filter, u32 flags,
                               u32 includeMask, u32 excludeMask, u32 depth) = 0;
};
