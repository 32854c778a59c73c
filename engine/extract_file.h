// ExtractFile: extraction of archive items to disk, one item (a file, or a folder with what lies
// below it) per extractItem. It turns an item into a target path and a status record, decides from
// the item options whether and how an existing target may be replaced (overwrite, freshen, update,
// rename), asks the caller's item-filter listener, makes folders and files, copies the item's data
// out of the reader into the file with progress, applies attributes, dates and owners, and reports
// each item's outcome through the context (phase 13). It also rebuilds links (symbolic links kept
// to the end, hard links to entries of this run), writes into existing special files when asked,
// and extracts alternate streams. ExtractArchiveFile makes one per call; ExtractFileSet derives
// from it to extract many items and count them.
//
// Everything on disk goes through ExtractTarget, inside the target folder.
//
// Failures of one item become its result and extraction goes on, except the codes that end the
// operation (4 cancel, 202, 310, 315, 318, 323). A failed item leaves no file under its name and
// never costs the file it was to replace; only a decoder's data error (400 to 405) keeps what a
// new file got so far. A CRC (1002) or authentication (1107) failure removes the file.
#pragma once

#include <map>
#include <vector>

#include "api/zt_extract_archive.h"
#include "api/zt_listeners.h"
#include "engine/extract_target.h"

class ArchiveContext;

class ExtractFile {
public:
    // Null archive: 104. A null context reports nothing and asks no listener; null item options
    // become the defaults of the archive's type.
    ExtractFile(ZtArchiveContext* context, ZtExtractArchive* archive, ZtItemOptions* itemOptions);
    virtual ~ExtractFile();
    ExtractFile(const ExtractFile&) = delete;
    ExtractFile& operator=(const ExtractFile&) = delete;

    // Where a folder's name stands once what is there is settled: nothing was there (the folder
    // is made exclusively), something was (merged with the folder there, or what was there
    // removed), or the folder is left out with what it holds (a skip answer for a folder of
    // another spelling: two folders are never merged unasked).
    enum class FolderName { Free, Taken, LeftOut };

    // The number of items extracted: a file counts 1, a folder itself and its extracted contents.
    // With `placed` the item goes to that path, which the caller chose for it below `target` (a
    // walk that carries its folders' places to what they hold), instead of one made of its name.
    u32 extractItem(ZtArchiveItem* item, const wchar_t* target, ZtArchiveFolder* base,
                    ZtItemFilter* filter, u32 flags, const ZtString* placed = nullptr);
    u32 extractFolder(ZtArchiveItem* item, ZtString& path, ZtStat& status, ZtArchiveFolder* base,
                      ZtItemFilter* filter, u32 flags);
    bool extractFile(ZtArchiveItem* item, ZtString& path, ZtStat& status, ZtItemFilter* filter,
                     u32 flags);
    // `name`, when given, receives where the folder's name stood (see FolderName).
    u32 performFolderExtract(ZtArchiveItem* item, ZtString& path, ZtStat& status,
                             ZtItemFilter* filter, u32 flags, FolderName* name = nullptr);
    u32 performFileExtract(ZtArchiveItem* item, ZtString& path, ZtStat& status,
                           ZtItemFilter* filter, u32 flags);
    // `name`, when given, receives where the folder's name stood (see settleFolderName).
    u32 checkTargetFolder(ZtArchiveItem* item, ZtString& path, ZtStat& status, u32 flags,
                          FolderName* name = nullptr);
    // The folder's name once what is there is settled with the listener: a new name, the next
    // free numbered name (answer 17), a merge with the folder there or the entry there removed
    // (answer 0), or the listener's other answer as the code. Where the name reaches an entry of
    // another spelling (a file system that ignores case), that answer leaves the folder out with
    // its contents (FolderName::LeftOut) instead of filling the other folder.
    u32 settleFolderName(ZtString& path, const ZtStat& status, u32 flags, FolderName& name);
    // On a file system that ignores case, a folder's name may reach a folder of another spelling
    // (another of the archive's folders, or one that was there): the two are never merged unasked.
    // Where an existing folder is asked about, the listener decides (settleFolderName); elsewhere
    // `path` becomes the next free numbered name, which the folder's result names. 0, or 13 when
    // no numbered name is free.
    u32 avoidOtherSpelling(ZtString& path, u32 flags);
    // Whether the overwrite rule "never" meets a folder at `path`: it keeps it, and a folder
    // entry going there is no failure.
    bool keepsExistingFolder(const ZtString& path);
    // `path` becomes the next numbered name where nothing is: 0, or 13 when none is free.
    u32 takeNumberedName(ZtString& path);
    u32 checkTargetFile(ZtArchiveItem* item, ZtString& path, ZtStat& status);
    // The stream the item's data goes to, or null for an entry without data; may change `path`
    // (a name the listener gave, or the next numbered name).
    ZtPtr<ZtStream> openTargetFile(ZtString& path, ZtStat& status);
    // Makes the symbolic links kept back, then applies the kept folder statuses innermost first.
    // Returns the number of links that could not be made (each reported with phase 13).
    u32 applyFolderStats();

    // Counts and reports one finished item (ExtractFileSet); 4 cancels.
    virtual u32 reportItem(ZtArchiveItem* item, const wchar_t* path, u32 flags);

protected:
    // Which item's data and status an item is extracted with, and whether it becomes a hard link.
    struct LinkPlan {
        ZtArchiveItem* source = nullptr;
        bool hardLink = false;
        ZtString linkPath;                   // with hardLink: the path it is linked to
        ZtArchiveItem* recordKey = nullptr;  // record the extracted path under this item
    };

    u32 begin(ZtArchiveItem* item, u32 phase, const wchar_t* text, u64 total);
    u32 end(ZtArchiveItem* item, u32 phase, const wchar_t* text, u32 result);
    u32 result(ZtArchiveItem* item, u32 phase, const wchar_t* text, u32 result);
    u32 progress(ZtArchiveItem* item, u32 phase, const wchar_t* text, u64 done, u64 total);

    // Resolves followed and hard links; false when a link cannot be resolved (reported as phase
    // 39).
    bool planLinks(ZtArchiveItem* item, LinkPlan& plan);
    bool findLinkRecord(ZtArchiveItem* key, ZtString& path);
    void recordLink(ZtArchiveItem* key, const ZtString& path);
    // The status of `item` as it goes to disk: the full name, and for a symbolic link its type and
    // target text.
    void fillStatus(ZtArchiveItem* item, ZtStat& status, ZtArchiveFolder* base, bool followed);
    void convertCase(ZtString& name) const;
    void extractAltStreams(ZtArchiveItem* item, const ZtString& path, u32 flags);
    bool extractResourceFork(ZtArchiveItem* streamItem, const ZtString& path, u32 flags);
    ZtPtr<ZtStream> openSpecialTarget(const ZtString& path, ZtStat& status);
    // The Finder information the item carries (FinderInfoItem), stored with its file.
    void applyFinderInfo(ZtArchiveItem* item, const ZtString& path);
    ZtPtr<ZtStream> createIncremented(ZtString& path, const ZtStat& status);
    static ZtString incrementedName(const ZtString& name);
    // The listener's answer about `path`, which is taken; 0 with `newName` (empty: replace it).
    u32 askReplace(const ZtString& path, const ZtStat& existing, const ZtStat& status,
                   ZtString& newName);
    // Puts the file made last in place; when another writer took its name meanwhile, under the
    // name the listener (or the numbered overwrite) gives instead, which `path` receives.
    void commitTarget(ZtString& path, const ZtStat& status);
    void commitUnderFreeName(ZtString& path, const ZtStat& status);
    // Where an item goes when another writer took `path` after it was found free: true with
    // `path` changed, or with `replace` set; false leaves it out. The listener's cancel throws.
    bool nameForTaken(ZtString& path, const ZtStat& status, bool& replace);
    ZtPtr<ZtStream> createTarget(const ZtString& path, const ZtStat& status, bool replace);
    bool isEndingCode(u32 code) const noexcept;
    u32 itemPhase(u32 flags) const noexcept;
    ZtArchiveRootFolder* archiveRoot() const noexcept { return archive_.get(); }

    // A folder's own step in a walk (the folder walk's, or the solid walk's over the folders
    // above an item): the walk's path, and the text it held before the step gave the folder
    // another name (`renamed`).
    struct PathStep {
        ZtString* path;
        ZtString before;
        bool renamed = false;
        // Where the path lies, as the walk made it (see ExtractTarget::Known): the calls of the
        // step give it to the target while the path is not renamed, so that each reads the
        // folder's own name alone, not the path above it.
        ExtractTarget::Known known;
    };
    // Makes `step` the step under way for its scope.
    class StepScope {
    public:
        StepScope(PathStep*& current, PathStep* step) : current_(current), outer_(current) {
            current_ = step;
        }
        ~StepScope() { current_ = outer_; }
        StepScope(const StepScope&) = delete;
        StepScope& operator=(const StepScope&) = delete;

    private:
        PathStep*& current_;
        PathStep* outer_;
    };

    // `path` becomes `to`. The walk's path (in a folder's step) keeps its old text aside for the
    // walk to go back to, never copied.
    void renamePath(ZtString& path, ZtString&& to);
    // Where the step under way says `path` lies: while `path` is its walk's path as the walk made
    // it; else null, and the target reads the path.
    const ExtractTarget::Known* knownPlace(const ZtString& path) const noexcept {
        return step_ && step_->path == &path && !step_->renamed ? &step_->known : nullptr;
    }
    // The step's Known for the folder `above` and the own name that ends `path`'s first `length`
    // characters (`ownLength` of them).
    static ExtractTarget::Known knownIn(const ExtractTarget::FolderRef& above, const ZtString& path,
                                        u32 length, u32 ownLength) noexcept {
        ExtractTarget::Known known;
        known.above = above;
        known.text = path.c_str();
        known.start = length - ownLength;
        known.end = length;
        return known;
    }
    // Puts the `count` characters of `piece` after the `length` characters of `text`, in place,
    // and returns the new length. The room grows ahead of need, so a walk that extends a text
    // level by level and cuts it back copies it a few times in all, not at every level.
    static u32 extendText(ZtString& text, u32 length, const wchar_t* piece, u32 count);
    // Puts `name` after the `length` characters of `path`, with a '/' between as a path is
    // joined (none after an empty path or one that ends with '/'); the new length.
    static u32 extendPath(ZtString& path, u32 length, const wchar_t* name, u32 nameLength);

    ZtPtr<ZtArchiveContext> contextRef_;
    ArchiveContext* context_ = nullptr;
    ZtPtr<ZtItemFilterListener> filterListener_;
    ZtPtr<ZtObject> filterListenerExRef_;
    ZtItemFilterListenerEx* filterListenerEx_ = nullptr;
    ZtPtr<ZtExtractArchive> archive_;
    ZtPtr<ZtItemOptions> itemOptions_;
    u16 statusFlags_ = 0;
    // Bit 0x01 keeps the status of folders made (ExtractTarget) instead of applying it at once;
    // bit 0x02 applies what was kept at the end of every outermost extractItem.
    u32 folderAttributeMode_ = 3;
    ExtractTarget target_;
    const ZtString* hardLinkTo_ = nullptr;  // for the item being extracted: link to this path
    // The folder being extracted had its place settled when a walk in stored order first met it
    // (for an entry stored before it): a folder of another spelling there is one the listener let
    // it merge with, not one to avoid (avoidOtherSpelling).
    bool placeSettled_ = false;
    PathStep* step_ = nullptr;  // the folder's step under way in a walk

    // The folder's own step of extractFolder (made, reported); `extracted` says whether it was
    // made, `leftOut` receives the code its contents are reported with when the folder is left
    // out with them (0: they are extracted). False when what it holds is neither extracted nor
    // reported (a virtual folder whose place is blocked, reported as such).
    bool extractFolderEntry(ZtArchiveItem* item, ZtString& path, ZtStat& status,
                            ZtItemFilter* filter, u32 flags, bool& extracted, u32& leftOut);

private:
    // A folder walk's full name in the archive of the folder being walked, where a filter or the
    // listener reads the sub-folders' statuses (`held`): its first `length` characters, which
    // each level extends by its own name and '/' and cuts back when done, as the path.
    struct WalkName {
        ZtString text;
        u32 length = 0;
        bool held = false;
    };
    // Lends a sub-folder's status the walk's full name, extended by the sub-folder's own name, for
    // the sub-folder's step (no copy however long), and takes it back when it goes; a status the
    // listener gave another name leaves the walk's text to be made again from the tree. Does
    // nothing without a name.
    class LentName {
    public:
        LentName(WalkName* name, ZtArchiveItem* sub, ZtStat& status);
        ~LentName();
        LentName(const LentName&) = delete;
        LentName& operator=(const LentName&) = delete;

    private:
        WalkName* name_;
        ZtArchiveItem* sub_;
        ZtStat& status_;
        const wchar_t* lent_ = nullptr;
    };
    // Reports each entry below the folder `item` at `path` (this walk's one buffer, as in
    // extractContents, its first `length` characters the folder's path) as left out with `code`,
    // none extracted.
    void reportLeftOut(ZtArchiveItem* item, ZtString& path, u32 length, u32 code, u32 flags);
    // The sub-folders (each with what it holds) and files of `item` below `path`, which is this
    // walk's one buffer (its first `length` characters the folder's path): each level extends it
    // by its own name and cuts it back when done, so the walk holds one path however deep the
    // tree is, and one full name in `name` where it holds one. Both are as they came when this
    // returns.
    // `here` is the folder at `path` as the target knows it.
    u32 extractContents(ZtArchiveItem* item, ZtString& path, u32 length, WalkName& name,
                        const ExtractTarget::FolderRef& here, ZtArchiveFolder* base,
                        ZtItemFilter* filter, u32 flags);

    // Hard-link records of a call without a context (with one they live in the context).
    std::map<ZtArchiveItem*, ZtString> localLinks_;
    // Folders being extracted through followed links, against link cycles.
    std::vector<ZtArchiveItem*> openFolders_;
    u32 nesting_ = 0;  // extractItem calls under way
};
