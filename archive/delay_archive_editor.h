// DelayArchiveEditor: the editing operations of an update archive (DelayArchive), made for one
// operation. What a new file, folder or link becomes (newItem: the name's case, the attribute
// rules, then the process mode, the overwrite rule or the replace listener decide between a new
// entry, a replaced one and none), adding from disk (a file, a folder with what lies below it, the
// files a pattern finds; never the archive's own file, under any name or link that leads to it),
// and changing entries (converting an entry of the source into an update entry, modifying,
// renaming and flagging). None of them reads file data or writes anything: they change the
// archive's tree, and only while the archive is editable (1008 otherwise).
#pragma once

#include "api/zt_delay_archive.h"

class ArchiveContext;
class ArchiveFolder;
class ArchiveFolderItem;
class DelayArchive;
class DelayArchiveItem;

class DelayArchiveEditor {
public:
    // An editor of `archive`'s tree; `context` (may be null) is the engine context whose filter
    // listener is asked about names and replacements.
    DelayArchiveEditor(DelayArchive& archive, ArchiveContext* context) noexcept;

    // ---- What a new entry becomes
    // The entry `stat` (a file or a folder) in `folder` (null: the root) with `link` and `options`
    // (null: the archive's item options; it has none: 103): an existing folder of that name
    // (brought back when removed), a replaced entry that keeps its own name and place, a new entry
    // (the tree trims its name as a path), or null when it is skipped.
    ZtArchiveItem* newItem(ZtStat& stat, ZtDataLink* link, ZtArchiveFolder* folder,
                           ZtItemOptions* options, u32 addFlags);
    // A folder entry for `stat` (without a name: 1010); null in a single-item archive.
    ZtArchiveFolderItem* addFolder(ZtStat& stat, ZtArchiveFolder* folder, ZtItemOptions* options);
    // An entry with `link` (null: 104); a link into this very archive reads the entry through it.
    ZtArchiveItem* addLink(ZtStat& stat, ZtDataLink* link, ZtArchiveFolder* folder,
                           ZtItemOptions* options, u32 addFlags);

    // ---- Adding from disk
    // The file or folder at `path` (null: 1010), named `name` or by its path as the options say,
    // and with add flag 0x01 what lies below a folder; null when nothing was taken.
    ZtArchiveItem* addFile(const wchar_t* path, ZtArchiveFolder* folder, const wchar_t* name,
                           ZtItemOptions* options, ZtItemFilter* filter, u32 addFlags);
    // Every file the search for `pattern` (null: 104) finds; the count of entries made.
    u32 addFilePattern(const wchar_t* pattern, ZtArchiveFolder* folder, ZtItemOptions* options,
                       ZtItemFilter* filter, u32 addFlags);

    // ---- Changing entries
    // The link an entry's data is read through within this archive: an update entry's own link,
    // else a link to the source's entry. Null item: 104.
    ZtPtr<ZtDataLink> createLocalLink(ZtArchiveItem* item);
    // A link another archive can keep: an update entry's file or moniker link, else a moniker of
    // this archive's file and the entry's full name (null when the archive has no file).
    ZtPtr<ZtDataLink> createRemoteLink(ZtArchiveItem* item);
    // Turns an entry of the source into an update entry in place (null item: 104); `update`
    // receives it. Returns the entry as it now stands in the tree, or null when it is in no
    // folder of this tree.
    ZtArchiveItem* convertItem(ZtArchiveItem* item, ZtPtr<DelayArchiveItem>& update);
    // Changes `item`'s status (a file may become a folder and back; a new name renames it), data
    // link and options, converting it when the change needs an update entry; a removed entry is
    // there again. The entry as it now stands, or null.
    ZtArchiveItem* modifyItem(ZtArchiveItem* item, ZtStat* stat, ZtArchiveFolder* folder,
                              ZtDataLink* link, ZtItemOptions* options);
    // Sets `flags` and clears `mask` within the edit flags (a removed entry is no longer
    // unchanged), below a folder too with `recurse`; the entries changed.
    u32 modifyItemFlags(ZtArchiveItem* item, u32 flags, u32 mask, bool recurse);
    // Moves `item` to the path `name` below `folder` (null: the root), making missing folders; a
    // clash is 1005, a folder moved below itself 104.
    ZtArchiveItem* renameItem(ZtArchiveItem* item, ZtArchiveFolder* folder, const wchar_t* name);

private:
    struct AddJob;
    enum class Decision { Create, Replace, Skip };

    ZtItemOptions* optionsOr(ZtItemOptions* options) const;
    // What adding from disk left out: the path that could not be read, or the folder (`folder`,
    // its entry) whose entries could not be listed (ztAddReportLeftOut). Cancel throws.
    void reportLeftOut(ZtArchiveItem* folder, const wchar_t* path, u32 code);
    // Whether an entry that meets `existing` (null: none) of its name is made, replaces it or is
    // skipped; numbering or a listener's new name changes `stat` (and `existing` and `target`).
    Decision decide(ZtStat& stat, ZtArchiveItem*& existing, ArchiveFolder*& target,
                    ZtItemOptions* options);
    Decision askListener(ZtStat& stat, ZtArchiveItem*& existing, ArchiveFolder*& target,
                         ZtItemOptions* options);
    ZtArchiveItem* replaceItem(ZtArchiveItem* existing, ZtStat& stat, ZtArchiveFolder* folder,
                               ZtDataLink* link, ZtItemOptions* options);
    ZtArchiveItem* createItem(ZtStat& stat, ZtDataLink* link, ArchiveFolder* target,
                              ZtItemOptions* options);
    ArchiveFolderItem* newFolder(AddJob& job, const wchar_t* path, ZtStat& stat,
                                 ZtArchiveFolder* folder, ZtItemFilter* filter, u32 addFlags);
    // Gives the new entry the source's central-directory encryption when the source has one.
    void takeDirectoryEncryption(ZtArchiveItemUpdate* item);

    DelayArchive& archive_;
    ArchiveContext* context_;
};
