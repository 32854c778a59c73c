// ExtractFileSet: extraction of many items of one archive in one operation: a chosen item set,
// the whole archive, or the items whose names match a pattern. It counts and announces the work
// (phases 12 and 42), reports each item's result and the running count, and decides which failures
// end the operation. Two strategies: the normal one extracts item after item through ExtractFile,
// reading each item's data at its own position; the solid one, for archives that can only be read
// in order (solid or sequential), lets the reader walk its items once (extractArchive) and picks
// the wanted ones. A split set is read front to back on the normal strategy, item after item in
// stored order, each placed as the solid walk places it (below where its folders went). Both keep
// folder statuses and symbolic links back to the end of the set, so a
// read-only folder never blocks its own contents and no later entry is written through a link.
// ExtractArchiveFile and the update archive make one per call.
#pragma once

#include <unordered_map>
#include <vector>

#include "engine/extract_file.h"
#include "engine/path_tree.h"

class ArchiveRootFolder;

class ExtractFileSet : public ExtractFile {
public:
    ExtractFileSet(ZtArchiveContext* context, ZtExtractArchive* archive,
                   ZtItemOptions* itemOptions);
    ~ExtractFileSet() override;

    // The items of `set` (null: the whole archive) of the kinds in `includeMask` (0x90 is always
    // added) without those with a flag of `excludeMask`, down to `depth` (0: the top level only);
    // the number extracted. An archive whose directory loaded only in part (its reader's load
    // result) throws that code after extracting what did load.
    u32 extractItemSet(ZtArchiveItemSet* set, const wchar_t* target, ZtArchiveFolder* base,
                       ZtItemFilter* filter, u32 flags, u32 includeMask, u32 excludeMask,
                       u32 depth);
    // The items whose full names match `pattern` (null: "*"); the caller's filter is not changed.
    u32 extractPattern(const wchar_t* pattern, const wchar_t* target, ZtArchiveFolder* base,
                       ZtItemFilter* filter, u32 flags);

    // Counts one finished item and reports the running count (phase 12); 4 cancels.
    u32 reportItem(ZtArchiveItem* item, const wchar_t* path, u32 flags) override;

    // The pending list of the solid strategy, sorted by address. Null: 104.
    void addItem(ZtArchiveItem* item);
    void clear();

    u32 getDoneCount() const noexcept { return done_; }
    u32 getTotal() const noexcept { return total_; }

private:
    // Reports each entry the tree refused for its depth as a failed item (1016).
    void reportTooDeep(ArchiveRootFolder& root);
    u32 extractNormal(ZtArchiveItemSet* set, u32 includeMask, u32 excludeMask, u32 depth);
    u32 extractSolid(ZtArchiveItemSet* set, u32 includeMask, u32 excludeMask, u32 depth);
    // One item of a walk in stored order (a split set, read front to back): placed below where
    // the walk put its folders, as the solid walk places it, so that each folder's decision (its
    // name, numbered or given, a merge, or left out with what it holds) reaches its contents
    // however far apart they are stored; the number extracted.
    u32 extractInOrder(ZtArchiveItem* item);
    // The name a walk places `item` by: its full name below the base folder (its own name
    // without paths), in the case the options ask for, without a trailing '/'.
    void walkName(ZtArchiveItem* item, ZtString& name);
    u32 setPhase() const noexcept;
    // Takes `item` (or the real item behind a folder entry) out of the pending list.
    bool takePending(ZtArchiveItem* item);

    static u32 resolveSolidList(ZtArchiveContext* context, ZtArchiveItem* item, void* user);
    static u32 extractSolidHelper(ZtArchiveContext* context, ZtArchiveItem* item, u32 step,
                                  ZtPtr<ZtStream>& target, u32 result, void* user);
    u32 processExtractBegin(ZtArchiveItem* item);
    // The solid walk's target path of the entry `item` whose name (relative to the base folder,
    // no trailing '/') is `name`: below the paths its folders were given; `parentPath` (when
    // given) receives the path of the folder above it, `leftOut` the code of a folder above it that
    // was left out with its contents (0: none). A folder above it that the walk meets for the first
    // time is given its path now, top first, and the filter listener is asked about it when it
    // exists on disk, as the folder walk asks (it may rename it, or leave it out). Answers 0, or 4
    // when the listener cancels.
    u32 solidTargetPath(ZtArchiveItem* item, const ZtString& name, ZtString& path,
                        ZtString* parentPath, u32& leftOut);
    // Asks about the folder entry `folder` going to `path` (which an answer may rename); 0 when
    // there is no such folder or nothing to ask, else the answer. `name` receives where the
    // folder's name stood.
    u32 askSolidFolder(ZtArchiveItem* folder, ZtString& path, FolderName& name);
    u32 processExtract(ZtArchiveItem* item, ZtPtr<ZtStream>& target);
    u32 processExtractEnd(ZtArchiveItem* item, ZtPtr<ZtStream>& target, u32 result);
    // The steps after a walk for an item it handed over provisionally: what was made for it is
    // taken away (withdraw), or goes to its place by the name it has in the tree now, where
    // nothing is there (renamed; else it stays). Answers 0.
    u32 withdrawItem(ZtArchiveItem* item);
    u32 moveRenamedItem(ZtArchiveItem* item);

    bool allItems_ = false;
    std::vector<ZtPtr<ZtArchiveItem>> pending_;
    ZtString targetFolder_;
    ZtArchiveFolder* base_ = nullptr;
    ZtArchiveItem* currentItem_ = nullptr;
    ZtString currentPath_;
    ZtPtr<ZtStream> currentOutput_;
    bool currentOpened_ = false;  // an entry was made for the current item
    ZtStat currentStatus_;
    ZtString currentLink_;  // the path a hard link of the current item goes to
    bool currentHardLink_ = false;
    ZtArchiveItem* currentRecordKey_ = nullptr;
    bool begun_ = false;
    // The current item was handed over provisionally (ZT_EXTRACT_PROVISIONAL).
    bool currentProvisional_ = false;
    // What the walk made for each item handed over provisionally (a file, FIFO or hard link),
    // for the steps after it; emptied when the walk is over.
    struct ProvisionalMade {
        ZtString path;
        ExtractTarget::Identity identity;
    };
    std::unordered_map<ZtArchiveItem*, ProvisionalMade> provisional_;
    u32 done_ = 0;
    u32 total_ = 0;
    ZtPtr<ZtItemFilter> filter_;
    u32 setFlags_ = 0;
    // Where a folder of the solid walk went on disk: its own name below the path of the folder
    // above it (the target folder for a top one; empty for the name the tree of names holds), or
    // its whole path when the listener chose a place that lies elsewhere.
    struct SolidPlace {
        ZtString place;
        bool below = true;
        // The code the folder was left out with (its contents with it), or 0.
        u32 leftOut = 0;
    };
    // The disk path of the solid walk's folder `node`.
    ZtString solidPath(u32 node) const;
    // The own name on disk of the solid walk's folder `node`, which went below its parent: its
    // length, and the text in `own`.
    u32 ownPlace(u32 node, const wchar_t*& own) const;
    // Notes that the solid walk's folder `node` went to `path`; `parentPath` is the disk path of
    // the folder above it.
    void placeSolidFolder(u32 node, const ZtString& parentPath, const ZtString& path);

    // The solid walk's folders by their names relative to the base folder, as a tree of their
    // components, and where each went on disk (by node), renamed when the listener chose another
    // name for an existing folder: a chain of folders one inside the other takes the room of
    // their own names, not of their whole paths.
    PathTree solidNames_;
    std::vector<SolidPlace> solidPlaces_;
};
