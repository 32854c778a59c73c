// ExtractArchive (class id 137): the common base of every format's reader (ZIP, Tar, GZip, BZip2,
// compress, RAR, 7z, LHA, ARJ, UU/XX, BinHex, OpenPGP). A reader supplies its archive type, the
// stream of one item's data and the loading of its directory, and inherits the rest: the tree
// (forwarded to its ArchiveRootFolder), the archive getters, copying an item into a stream with
// progress and end-of-line translation, the generic in-order walk over every item, and the lock
// protocol that lets several contexts extract from one open reader at once.
//
// A factory makes the reader and calls initialize (or initializeStream) and loadDirectory; from
// then on the reader is read-only apart from its flags and lock counters.
//
// What a reader's extractStream relies on: the stream to read from is the context's registered
// stream for this archive (ArchiveContext::getArchiveStream) when there is one, else the reader's
// own (archiveStreamFor does that); a sequential archive (flag 0x08) is never sought; an
// ExtractArchiveItemStream that carries a progress stream reports the item itself and passes the
// extract flags on to extractVerify.
#pragma once

#include <atomic>
#include <mutex>

#include "api/zt_archive_options.h"
#include "api/zt_extract_archive.h"
#include "api/zt_item_options.h"
#include "api/zt_session.h"
#include "engine/archive_folder_item.h"
#include "engine/archive_root_folder.h"

class ExtractArchive : public ZtExtractArchive, public ZtObjBaseMT {
public:
    ExtractArchive() noexcept = default;
    ~ExtractArchive() override;

    u32 addRef() override { return doAddRef(); }
    u32 release() override { return doRelease(); }
    // 1, 6, 20 and 137 the reader; 5 the archive options; 25 the item options; 30 the session;
    // 102 and 106 the root folder; any other id the archive stream's answer (null without one).
    ZtObject* getInterface(u32 id) override;

    // Forwarded to the root folder; no root folder: 102.
    ZtPtr<ZtIterator> itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                   u32 excludeMask) override;
    u32 itemCount(u32 kindMask, bool recurse) override;
    ZtArchiveItem* getItem(u32 index, u32 kindMask) override;
    ZtArchiveItem* findItem(const wchar_t* path, u32 flags) override;

    // The stored flags (ZT_ARCHIVE_CASE_SENSITIVE unless a caller cleared it) with
    // ZT_ARCHIVE_HAS_SFX exactly when the root has a self-extractor prefix.
    u32 getArchiveFlags() override;
    void setArchiveFlags(u32 flags) override { flags_ = flags; }
    ZtArchiveOptions* getArchiveOptions() override { return archiveOptions_.get(); }
    const wchar_t* getComment() override;
    // Sum of the items' compressed sizes; for a solid archive whose items do not know theirs, the
    // archive stream's size.
    u64 getCompressSize() override;
    ZtItemOptions* getItemOptions() override { return itemOptions_.get(); }
    u32 getSegmentCount() override;
    ZtSession* getSession() override { return session_.get(); }
    u64 getSize() override;
    // The archive stream's status word; without a stream the record's mask is cleared and 0 is
    // returned.
    u32 getStat(ZtStat* stat) override;

    u64 extractToStream(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* target,
                        u32 extractFlags) override;
    // The generic copy: readers with checksums replace it. Stores the byte count as the size of
    // an item that did not know its size.
    u64 extractVerify(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                      ZtStream* target) override;
    // The generic walk over the loaded tree, item by item. It reads the tree, not the archive:
    // over a stream that only goes forward an empty tree is one that was never loaded (the
    // factory loads none there), and is refused with 206 rather than passed for an empty archive.
    // A reader that can read its archive in one pass replaces this walk.
    u32 extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                       u32 extractFlags) override;
    ZtPtr<ZtStream> getSfxStream() override;
    // The context must be the engine's ArchiveContext (class id 101), else 104.
    bool lock(ZtArchiveContext* context, ZT_EXTRACT_LT type) override;
    bool unlock(ZtArchiveContext* context, ZT_EXTRACT_LT type) override;
    u32 queryLockCount(ZT_EXTRACT_LT type) override;

    // Closes and releases the archive stream; the tree stays usable for browsing.
    virtual void closeStream();
    // Binds session (null: 104), options (made for the reader's type when null), stream and root
    // (with a stream the root must be given, else 104; without one a new empty root is made).
    virtual void initialize(ZtSession* session, ZtArchiveOptions* archiveOptions,
                            ZtItemOptions* itemOptions, ZtStream* stream, ArchiveRootFolder* root);
    // Replaces the archive stream (null: 104); a stream that cannot seek makes the archive
    // sequential. Returns true.
    virtual bool initializeStream(ZtStream* stream);
    virtual void loadDirectory(ZtArchiveContext* context) = 0;
    // 0 when the last loadDirectory read the whole directory, else the code that cut it short
    // while the items read so far were kept. Extraction of the archive reports it as a warning,
    // so that a partly loaded archive never extracts as a plain success. A one-pass walk
    // (extractArchive) may set it too, for damage it meets after the last item; extraction
    // reports that once the walk is over.
    virtual u32 getLoadResult() const noexcept { return 0; }
    // Whether an item whose data failed to decode (codes 400 to 405) keeps what was written of
    // it; a reader whose data is only trusted once checked to its end says no.
    virtual bool keepsDamagedData() const noexcept { return true; }
    // Whether the last loadDirectory read names that were stored encrypted (a passphrase opened
    // the directory itself): what the archive holds was secret whatever its items' own flags say.
    virtual bool areNamesEncrypted() const noexcept { return false; }

    // Marks the targets of the archive's `count` link items (flag 0x8000); readers with links
    // call it after loading their directory.
    void establishLink(u32 count);
    // The output of a copy: an end-of-line translation over `target` when the flags ask for one,
    // else `target` itself.
    static ZtPtr<ZtStream> prepareExtractTarget(ZtStream* target, u32 extractFlags);

    // Whether the reader has put its directory off (putOffDirectory): the first use of the tree
    // loads it then, unless a one-pass walk of the whole archive (extractArchive) lists the
    // entries as it meets them.
    bool isDirectoryPutOff() const noexcept { return directoryPutOff_.load(); }
    // Loads a directory that was put off now, reporting its progress to `context` (may be null);
    // nothing when there is none.
    void loadPutOff(ZtArchiveContext* context);

    ArchiveRootFolder* getRootFolder() const noexcept { return root_.get(); }
    ZtStream* getArchiveStream() const noexcept { return stream_.get(); }

protected:
    // The stream an extractor in `context` reads from: the context's registered clone for this
    // reader when there is one, else the reader's own stream (may be null).
    ZtPtr<ZtStream> archiveStreamFor(ZtArchiveContext* context);
    // The tree; a directory that was put off is loaded first (loadPutOffDirectory).
    ArchiveRootFolder& root();
    // Adds an entry a load (or a one-pass walk) met to the tree with `addFlags`. When the tree
    // has to change its name to keep it apart from another entry ("x(1).txt" with ZT_ADD_RENAME,
    // "no_name" for a name left empty), the entry is reported to `context` under its stored name
    // (phase 28, 1010), so that nobody meets the new name unwarned; a cancel answer throws 4.
    // An entry refused because every numbered name was taken, which the tree keeps for the
    // extraction to name as failed (1005), is reported under its stored name with 1005.
    // Returns the tree's item, or null when the tree refused the entry. With `folder` (a folder
    // of this tree) the item's name is its own name in that folder (ArchiveFolder::addChildItem),
    // and a rename is reported under the folder's path and that name.
    // A folder the tree made under a numbered name on the entry's path (a file held the name) is
    // reported first, under its stored path ("p/"), as a rename of its own; the folder entry of
    // that name that becomes it later is not reported again.
    ZtArchiveItem* addLoadedItem(ZtArchiveContext* context, ZtArchiveItemUpdate* item, u32 addFlags,
                                 ArchiveFolder* folder = nullptr);
    // Reports to `context` each folder the tree made under a numbered name since the last call
    // (ArchiveRootFolder::takeRenamedFolders), as addLoadedItem does; a cancel answer throws 4.
    void reportRenamedFolders(ZtArchiveContext* context);
    // Whether the rename of `placed` (what the tree returned for a renamed entry) was reported
    // already, with the folder it became (see addLoadedItem).
    static bool renameToldBefore(ZtArchiveItem* placed);
    // Marks the directory as put off (see isDirectoryPutOff).
    void putOffDirectory() noexcept { directoryPutOff_ = true; }
    // Loads the directory that was put off, reporting to `context` (may be null); called once,
    // under a lock, by loadPutOff or the first use of the tree (the tree it fills is reached
    // through root() as always).
    virtual void loadPutOffDirectory(ZtArchiveContext* context) { (void)context; }
    // Takes a put-off directory over for a walk that lists the entries itself: true when it was
    // still put off, false when it is loaded already.
    bool takePutOffDirectory();
    // Puts the directory off again after a walk that took it over could not list it whole: the
    // next use of the tree loads it anew (the caller has emptied the tree).
    void restorePutOffDirectory() noexcept { directoryPutOff_ = true; }

    // Names compare by code point (ZT_ARCHIVE_CASE_SENSITIVE) in every reader: the file systems
    // here tell case apart, so names that differ only in case are two entries of the tree, as
    // stored. A caller may clear the bit for its own look-ups; the tree keeps the rule it was
    // assigned with (initialize).
    u32 flags_ = ZT_ARCHIVE_CASE_SENSITIVE;
    ZtPtr<ArchiveRootFolder> root_;
    ZtPtr<ZtSession> session_;
    ZtPtr<ZtArchiveOptions> archiveOptions_;
    ZtPtr<ZtItemOptions> itemOptions_;
    ZtPtr<ZtStream> stream_;

private:
    std::mutex lock_;  // guards the two counters and the registrations in lock and unlock
    std::atomic<bool> directoryPutOff_{false};
    std::recursive_mutex putOffLock_;  // one thread loads a put-off directory, the others wait
    bool loadingPutOff_ = false;       // guarded by putOffLock_
    u32 readLocks_ = 0;
    u32 extractLocks_ = 0;
};
