// DelayArchive (class id 132): the update archive (see api/zt_delay_archive.h). It holds a tree of
// its own (an embedded ArchiveFolder whose owner and root are this archive) filled from the source
// reader on every load: the source's own entry objects are shared into it, not copied. Edits change
// only this tree: added and changed entries are update entries (DelayArchiveItem) with a data link;
// the source's entries stay as they are until an edit needs to convert one (the editing is
// DelayArchiveEditor's). Entries that came from the source are read by the source, update entries
// through their links.
//
// Names built from disk paths go through the tree's trimming like every other name (no "..", no
// leading '/' in any path-storage mode), and adding from disk never adds the archive's own file,
// whatever path or link leads to it (device and inode are compared).
//
// Saving (save, saveCopy, saveCopyStream) writes the tree through a writer with a
// DelayArchiveSaver; what the save needs from the model is offered here: the source and its ZIP end
// record, the names, the comment, the folder rule (isFolderKept: a removed folder is written only
// while something kept lies below it) and the item limit (checkItemLimit).
//
// One thread uses an update archive at a time; lock, unlock and queryLockCount may be called from
// several.
#pragma once

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "api/zt_delay_archive.h"
#include "api/zt_zip_central_end.h"
#include "core/zt_string.h"
#include "engine/archive_folder.h"
#include "engine/zt_event_queue.h"
#include "fs/file_wipe.h"

struct stat;
class ArchiveContext;
class ArchiveFolderItem;
class CreateArchive;
class DelayArchiveItem;
class DelayItemMap;

class DelayArchive final : public ZtDelayArchive, public ZtArchiveAddFile, public ZtObjBaseMT {
public:
    // A loaded update archive over `source` (null: a new, empty archive of `type`) with `options`
    // (null: fresh options of the archive's type). Out of memory: 101; a failing load releases the
    // half-made archive and passes its exception on.
    static ZtPtr<DelayArchive> create(ZtSession* session, ZT_ARCHIVE_TYPE type,
                                      ZtExtractArchive* source, ZtArchiveOptions* options);

    DelayArchive(ZtSession* session, ZT_ARCHIVE_TYPE type, ZtExtractArchive* source);
    ~DelayArchive() override;

    u32 addRef() override { return doAddRef(); }
    u32 release() override { return doRelease(); }
    // 1, 6, 18, 20, 21 and 132 the archive; 30 the session; 102 the root folder; any other id the
    // source's answer (null without a source).
    ZtObject* getInterface(u32 id) override;

    // ---- Tree (the root folder's)
    ZtPtr<ZtIterator> itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                   u32 excludeMask) override;
    u32 itemCount(u32 kindMask, bool recurse) override;
    ZtArchiveItem* getItem(u32 index, u32 kindMask) override;
    ZtArchiveItem* findItem(const wchar_t* path, u32 flags) override;

    // ---- Archive getters
    // With an unreadable source (setUnreadableSource) also ZT_ARCHIVE_SEQUENTIAL: the data was
    // met once and held no archive, so every extraction takes the one walk (extractArchive),
    // which refuses it, whoever drives the extraction.
    u32 getArchiveFlags() override;
    void setArchiveFlags(u32 flags) override { archiveFlags_ = flags; }
    ZtArchiveOptions* getArchiveOptions() override { return archiveOptions_.get(); }
    ZT_ARCHIVE_TYPE getArchiveType() override { return type_; }
    // The comment set here, else the source's.
    const wchar_t* getComment() override;
    u64 getCompressSize() override;
    ZtItemOptions* getItemOptions() override { return itemOptions_.get(); }
    u32 getSegmentCount() override;
    ZtSession* getSession() override { return session_.get(); }
    u64 getSize() override;
    // The source's status word; without a source the record's mask is cleared and 0 returned.
    u32 getStat(ZtStat* stat) override;

    // ---- Reading
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 extractFlags) override;
    u64 extractToStream(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* target,
                        u32 extractFlags) override;
    u64 extractVerify(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                      ZtStream* target) override;
    // The source's walk, then the added and changed files through their links.
    u32 extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                       u32 extractFlags) override;
    ZtPtr<ZtStream> getSfxStream() override;
    bool lock(ZtArchiveContext* context, ZT_EXTRACT_LT type) override;
    bool unlock(ZtArchiveContext* context, ZT_EXTRACT_LT type) override;
    u32 queryLockCount(ZT_EXTRACT_LT type) override;
    u32 extractFile(ZtArchiveContext* context, ZtArchiveItem* item, const wchar_t* target,
                    ZtArchiveFolder* base, ZtItemOptions* itemOptions, ZtItemFilter* filter,
                    u32 flags) override;
    u32 extractFilePattern(ZtArchiveContext* context, const wchar_t* pattern, const wchar_t* target,
                           ZtArchiveFolder* base, ZtItemOptions* itemOptions, ZtItemFilter* filter,
                           u32 flags) override;
    u32 extractFileSet(ZtArchiveContext* context, ZtArchiveItemSet* set, const wchar_t* target,
                       ZtArchiveFolder* base, ZtItemOptions* itemOptions, ZtItemFilter* filter,
                       u32 flags, u32 includeMask, u32 excludeMask, u32 depth) override;

    // ---- Editing
    u32 getDelayFlags(bool refresh) override;
    void setComment(const wchar_t* comment) override;
    ZtArchiveFolderItem* addFolder(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                                   ZtItemOptions* options) override;
    ZtArchiveItem* addFile(ZtArchiveContext* context, const wchar_t* path, ZtArchiveFolder* folder,
                           const wchar_t* name, ZtItemOptions* options, ZtItemFilter* filter,
                           u32 addFlags) override;
    u32 addFilePattern(ZtArchiveContext* context, const wchar_t* pattern, ZtArchiveFolder* folder,
                       ZtItemOptions* options, ZtItemFilter* filter, u32 addFlags) override;
    ZtArchiveItem* addLink(ZtArchiveContext* context, ZtStat& stat, ZtDataLink* link,
                           ZtArchiveFolder* folder, ZtItemOptions* options, u32 addFlags) override;
    ZtPtr<ZtDataLink> createLocalLink(ZtArchiveItem* item) override;
    ZtPtr<ZtDataLink> createRemoteLink(ZtArchiveItem* item) override;
    ZtArchiveItem* modifyItem(ZtArchiveContext* context, ZtArchiveItem* item, ZtStat* stat,
                              ZtArchiveFolder* folder, ZtDataLink* link,
                              ZtItemOptions* options) override;
    u32 modifyItemFlags(ZtArchiveContext* context, ZtArchiveItem* item, u32 flags, u32 mask,
                        bool recurse) override;
    ZtArchiveItem* renameItem(ZtArchiveContext* context, ZtArchiveItem* item,
                              ZtArchiveFolder* folder, const wchar_t* name) override;

    // ---- Saving
    // A save never changes the archive file in place: the new archive is written to a temporary
    // file created exclusively beside the target and renamed over it once it is complete (a new
    // target without a file of that name, a split set or a FIFO is written directly). A failed or
    // cancelled save leaves the old file as it was and no temporary file behind. Source files of
    // entries marked for deletion (0x20000) are removed only after the new archive is in place and
    // has been read back. A target whose last component is a symbolic link is replaced as a name,
    // never written through; a save over the archive's own file replaces the file it was loaded
    // from. A file the process may not write, and the own file once it changed since the load,
    // are not replaced (requireReplaceable); a save of any kind, wherever it writes, fails with
    // 1017 once the archive's own file changed since the load (requireSourceUnchanged). An
    // encrypted OpenPGP source is written encrypted again, its passphrase or recipients asked
    // for through the password listener.
    void save(ZtArchiveContext* context, const wchar_t* path, const ZtStat* stat,
              ZtArchiveOptions* options, ZtItemOptions* itemOptions, ZT_ITEM_SORT sort) override;
    ZtPtr<ZtDelayArchive> saveCopy(ZtArchiveContext* context, const wchar_t* path,
                                   const ZtStat* stat, ZT_ARCHIVE_TYPE type,
                                   ZtArchiveOptions* options, ZtItemOptions* itemOptions,
                                   ZT_ITEM_SORT sort) override;
    ZtPtr<ZtDelayArchive> saveCopyStream(ZtArchiveContext* context, ZtStream* stream,
                                         ZT_ARCHIVE_TYPE type, ZtArchiveOptions* options,
                                         ZtItemOptions* itemOptions, ZT_ITEM_SORT sort) override;

    // ---- The steps of a save
    // A copy of `options` (the archive's own options when null); with archive flag 0x100 the
    // thread limit is capped at the processor count.
    ZtPtr<ZtArchiveOptions> validateOptions(ZtArchiveOptions* options);
    // Starts phase 14 (4 cancels) and refuses more entries than the item limit (1011). Null
    // context: 104.
    void saveBegin(ArchiveContext* context, const wchar_t* name, ZtArchiveOptions* options);
    // Ends phase 14 with `result` (one more entry done when 0). Null context: 104.
    void saveEnd(ArchiveContext* context, ZtArchiveOptions* options, u32 result);
    // The status the saved archive file gets: `stat`, or mode 0666 less the creation mask (0777
    // with a self-extractor), with the dates the options' archive date asks for. Null options: 104.
    ZtStat getTargetArchiveStat(const ZtStat* stat, ZtArchiveOptions* options);
    // One more entry of phase 14 done; the answer of the progress call. Null context: 104.
    // (The walks of DelayArchiveSaver count every entry they write or leave out.)
    u32 countSaved(ArchiveContext* context, ZtArchiveItem* item);

    // ---- Model operations the save and the editing share
    // Rebuilds everything from `source` (may be null); returns the new delay flags.
    u32 load(ZtExtractArchive* source);
    // Keeps `options`, or fresh options of the archive's type when null.
    void setOptions(ZtArchiveOptions* options);
    // Copies the shape of a source tree: folders as folder entries (around the source's real
    // folder items), other entries shared. Null folder: 104.
    void copyTree(ZtArchiveFolder* from, ArchiveFolder* to);
    // Whether a save writes the folder entry `folder`: a removed folder, and a folder that exists
    // only because paths passed through it, are written only while something kept (not removed)
    // lies below them; every other folder is written.
    bool isFolderKept(ZtArchiveItem* folder);
    // The entries a save writes: files not removed and folders isFolderKept keeps.
    u64 countSavedEntries();
    // 1011 when a save would write more entries than `options` allow (at most the limit: a limit
    // of N lets N entries through and refuses N + 1). Null options: 104.
    void checkItemLimit(ZtArchiveOptions* options);
    // Whether `path` leads to the archive's own file: the same absolute name, or the same device
    // and inode (any link or second name of the file).
    bool isOwnArchiveFile(const wchar_t* path);
    // Whether a file of that device and inode is the archive's own file.
    bool isOwnArchiveIdentity(u64 device, u64 inode) const noexcept {
        return hasIdentity_ && device == device_ && inode == inode_;
    }
    // 1008 unless the archive takes edits.
    void requireEditable() const;
    // The archive was opened over data its reader could not read (`code`, not 0): it starts
    // empty, but every extraction throws `code` rather than extract nothing as a success, and
    // every save throws it (getSourceDamage), salvage or not, rather than write the added files
    // alone as the archive.
    void setUnreadableSource(u32 code) noexcept { unreadableSource_ = code; }
    // The damage the source's load found, 0 when it loaded whole: the code of data its reader
    // could not read at all (setUnreadableSource), else the code that cut its directory short
    // (its reader's getLoadResult), else the code of the first entry its tree kept as refused
    // (sourceRefusedCode), else 206 when the source is a stream that only goes forward (it
    // cannot be read again for its entries). The tree lacks what the load could not read, so a
    // save would lose it.
    u32 getSourceDamage();
    // The code of the first entry the source's tree kept as refused (1016 for a path deeper than
    // the tree takes, 1005 for a name whose every numbered form is taken, 1018 for a path its
    // reader could not give whole), 0 when it refused none.
    u32 sourceRefusedCode();

    ArchiveFolder& root() noexcept { return root_; }
    ZtExtractArchive* getSource() const noexcept { return source_.get(); }
    ZtZipCentralEndCompress* getSourceCentralEnd() const noexcept { return sourceEnd_; }
    bool isSourceDirectoryEncrypted() const noexcept { return sourceDirectoryEncrypted_; }
    const ZtString& getArchiveName() const noexcept { return archiveName_; }
    const ZtString& getArchivePath() const noexcept { return archivePath_; }
    // The comment set on this archive (empty when none was set).
    const ZtString& getOwnComment() const noexcept { return comment_; }

private:
    struct SaveTarget;

    ZtArchiveRootFolder* self() noexcept { return static_cast<ZtDelayArchive*>(this); }
    // Throws the source's damage (getSourceDamage) unless `options` ask to salvage (0x400), the
    // target is not the archive's own file (`own`) and the source can be read again (not 206)
    // and held an archive (not unreadable); throws 1120, salvage or not, for a tar inside a
    // signed OpenPGP message whose load found data that does not match the signature.
    void refuseDamagedSource(ZtArchiveOptions* options, bool own);
    // The update entries whose source files go after a successful save, folders after their
    // contents.
    void collectSourcesToDelete(ZtArchiveFolder* folder, std::vector<ZtPtr<DelayArchiveItem>>& out);
    // Phase 16, once the new archive is in place: removes (or wipes) the source files of
    // `items`; a failure of one is reported with phase 31, a cancel or a stopping failure ends the
    // step (the rest stay), and the save stands either way.
    void saveComplete(ArchiveContext* context, ZtArchiveOptions* options,
                      const std::vector<ZtPtr<DelayArchiveItem>>& items);
    u32 deleteSource(ArchiveContext* context, DelayArchiveItem* item, const ZtString& path,
                     ZT_FILE_WIPE wipe);

    // Throws the code of an unreadable source while the archive has no source.
    void requireReadable() const;
    // Takes the device, inode, size and times of the archive's own file (archivePath_).
    void takeIdentity();
    // Whether `path`, about to be replaced by a save, may be: a regular file there must be
    // writable for this process (renaming over it needs only its folder's permission: 307 with
    // the name and the system's code otherwise), and over the archive's own file (`own`) that
    // file must still be the one loaded, unchanged (same device and inode, size, modification and
    // status-change times; 1017 with the name otherwise), so that another writer's change since
    // the load is never lost.
    void requireReplaceable(const ZtString& path, bool own) const;
    // Whether the status `st` is that of the archive's own file as the load found it.
    bool isLoadedFile(const struct stat& st) const noexcept;
    // 1017 with the archive's name when its file is no longer the one loaded (the same test as
    // requireReplaceable's over the own file). Every save asks before it writes and again before
    // its result is taken, wherever it writes: entries copied from a file another process changed
    // meanwhile are not the archive's entries. A spanned set, whose volumes are changed as it is
    // read, is not asked.
    void requireSourceUnchanged() const;
    bool hasKeptContent(ZtItemCollection* folder);
    u64 countSavedEntries(ZtItemCollection* folder);

    ZtPtr<ZtArchiveOptions> archiveOptions_;
    ZtPtr<ZtItemOptions> itemOptions_;
    ArchiveFolder root_;
    ZtPtr<ZtExtractArchive> source_;
    ZtZipCentralEndCompress* sourceEnd_ = nullptr;  // the source's answer to id 55, not counted
    ZtString archiveName_;
    ZtString archivePath_;
    // Device and inode of the archive's own file, when it has one that exists, with its size and
    // its modification and status-change times (nanoseconds) as the load found them.
    bool hasIdentity_ = false;
    u64 device_ = 0;
    u64 inode_ = 0;
    i64 loadedSize_ = 0;
    i64 loadedModified_ = 0;
    i64 loadedChanged_ = 0;
    u32 archiveFlags_ = 0;
    ZT_ARCHIVE_TYPE type_;
    u32 delayFlags_ = 0;
    u32 reportedDelayFlags_ = 0;
    ZtString comment_;
    ZtPtr<ZtSession> session_;
    bool sourceDirectoryEncrypted_ = false;
    u32 unreadableSource_ = 0;  // see setUnreadableSource
    // Phase 14 counters (shared by the threaded save's workers).
    std::atomic<u64> saveDone_{0};
    u64 saveTotal_ = 0;
    u64 afterSaveDone_ = 0;
    u64 afterSaveTotal_ = 0;
    u32 readLocks_ = 0;
    u32 extractLocks_ = 0;
    u32 exclusiveLock_ = 0;
    std::mutex lockMutex_;
};

// An incremented name for `stat` in `folder`: the status name without one trailing '/', made
// unique with ztFileNameIncrementName until the folder has no entry of that name.
void ztDelayIncrementFileName(ArchiveFolder* folder, ZtStat& stat, ZT_NAME_CONVERT mode);
