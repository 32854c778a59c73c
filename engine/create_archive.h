// CreateArchive (class id 118): the common base of every archive writer (ZIP and its
// multi-threaded form, GZip, BZip2, Tar, UU/XX, OpenPGP, and the nested writer that puts a tar
// archive inside one of them). It holds what one archive being written needs whatever its format:
// session, output stream, archive options, default item options, the tree of the items written,
// the archive file's status record and the archive flags; it answers the ZtCreateArchive getters,
// and it offers the helpers every format uses: adding one file from disk with its special kinds
// and hard links (performAddFile), end-of-line translation of item data, reopening the finished
// output for reading (makeExtractStream) and removing a partial output (deleteArchive).
//
// A format writer derives from it and implements getArchiveType, addItemBeginEx, addItemEx,
// addFolder, copyExistingItem, addItemEnd, abort and save, following these conventions:
//   - each entry it writes goes into the tree (root()->addItem or the given folder) with the
//     folder-insertion flags as add flags;
//   - an item's data passes through getTranslateStream before it is compressed;
//   - a copy of an existing item that is written from its content (through addItemEx) takes the
//     status copyStatus makes of it;
//   - a failing entry is undone before the exception leaves addItemEx (the output cut back to
//     where the entry began, the item taken out of the tree);
//   - abort ends with deleteArchive; save ends with makeExtractStream and returns a reader of
//     its own format over that stream (null without a stream).
// The ZIP writer overrides makeExtractStream and deleteArchive for its multi-segment output and
// calls this base for every other output.
//
// One writer serves one operation at a time; it takes no lock.
#pragma once

#include "api/stream_factories.h"
#include "api/zt_archive_options.h"
#include "api/zt_create_archive.h"
#include "api/zt_item_options.h"
#include "api/zt_session.h"
#include "engine/archive_folder_item.h"  // completes the tree types the root folder holds
#include "engine/archive_root_folder.h"
#include "engine/link_map_map.h"

class ArchiveOptions;
class ItemOptions;

// The failures that end a whole add or save (cancel, short write, disk full, quota, file too
// large, descriptor time-out, a signed entry's hash mismatch); any other failure spoils only the
// entry it happened in.
bool ztIsStoppingError(u32 code) noexcept;

class CreateArchive : public ZtCreateArchive, public ZtObjBaseMT {
public:
    CreateArchive();
    ~CreateArchive() override;

    u32 addRef() override { return doAddRef(); }
    u32 release() override { return doRelease(); }
    // 1, 6, 10 and 118 the writer; 5 its archive options; 25 its item options; 30 its session;
    // 102 and 106 its root folder; any other id the output stream's answer.
    ZtObject* getInterface(u32 id) override;

    // The folder operations, comment and segment count are the root folder's (none: 102).
    ZtPtr<ZtIterator> itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                   u32 excludeMask) override;
    u32 itemCount(u32 kindMask, bool recurse) override;
    ZtArchiveItem* getItem(u32 index, u32 kindMask) override;
    ZtArchiveItem* findItem(const wchar_t* path, u32 flags) override;
    const wchar_t* getComment() override;
    void setComment(const wchar_t* comment) override;
    u32 getSegmentCount() override;

    u32 getArchiveFlags() override { return archiveFlags_; }
    // Bit 0x40 follows `flags` at once; bit 0x01 only while the tree is empty (and then sets the
    // tree's case rule too). Other bits stay. No root folder: 102 (after bit 0x40 was set).
    void setArchiveFlags(u32 flags) override;
    ZtArchiveOptions* getArchiveOptions() override;
    ZtItemOptions* getItemOptions() override;
    ZtSession* getSession() override { return session_.get(); }
    // The sum over every item; with archive flag 0x04 and a sum of 0, the output's size instead.
    u64 getCompressSize() override;
    u64 getSize() override;
    // The output stream's capability word (with `stat` filled); 0 and an empty usage mask without
    // one.
    u32 getStat(ZtStat* stat) override;

    // Writers without a data stream of their own open an item this way: addItemBeginEx and
    // addItemEx with add flags 2 (rename on a clash) and no source path.
    ZtArchiveItem* addItemBegin(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                                ZtPtr<ZtStream>& dataStream, ZtItemOptions* options) override;
    ZtArchiveItem* addItem(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                           ZtStream* data, ZtItemOptions* options) override;

    // Makes the writer usable: keeps `session` and `output` (neither null, else 104) and `flags`
    // as the archive flags, with 0x01 (names compare by code point) always set; takes `options`
    // when they are an ArchiveOptions (else 104), or makes defaults for the writer's type; makes
    // default item options and the root folder. Sets flag 0x08 when the options ask for stream mode
    // or the output cannot be sought.
    virtual void initialize(ZtSession* session, ZtArchiveContext* context, ZtStream* output,
                            ZtArchiveOptions* options, u32 flags);
    virtual ZtArchiveItem* addItemBeginEx(ZtArchiveContext* context, ZtStat& stat,
                                          ZtArchiveFolder* folder, ZtPtr<ZtStream>& dataStream,
                                          ZtItemOptions* options, u32 addFlags) = 0;
    // `sourcePath` names the file the data comes from (null when none).
    virtual ZtArchiveItem* addItemEx(ZtArchiveContext* context, ZtStat& stat,
                                     ZtArchiveFolder* folder, const wchar_t* sourcePath,
                                     ZtStream* data, ZtItemOptions* options, u32 addFlags) = 0;
    // Copies `item` of `source` through the format's copyExistingItem, which reads `source`
    // through a CheckedCopySource (engine/checked_copy_source.h): whatever a writer decodes of
    // the item is what extraction writes and passes the checks extraction makes (its length,
    // CRC-32, every GZip member, an OpenPGP message's integrity and signatures), or the copy fails
    // with the item's code (1002, 405, 9, 1120...), for every writer and every source type.
    ZtArchiveItem* addExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                   ZtArchiveItem* item, ZtArchiveFolder* folder, ZtStat* stat,
                                   ZtItemOptions* options) final;
    // The status a format's copy of `item` is written with through its addItemEx: `given` when
    // the caller gave one; else the item's own, named as every writer names what it places,
    // relative to `folder`: with a folder (made for the item's parent) the item's own name, without
    // one its full path from the top. (Its full path in a folder would put it one folder too deep.)
    static void copyStatus(ZtArchiveItem* item, ZtArchiveFolder* folder, const ZtStat* given,
                           ZtStat& out);
    // The kinds of link a writer keeps as links (copyData's `keptLinks`).
    static constexpr u32 kKeepsSymbolicLinks = 0x1;
    static constexpr u32 kKeepsHardLinks = 0x2;
    // What a format's copy of `item` written through its addItemEx is written from, with `status`
    // (copyStatus's) made to match: the item's decoded data; for a link of a kind the writer
    // keeps (engine/copy_link.h), no data and the link's own status, its target read first; for
    // a hard link it does not keep, the data of the entry it stands for, in full, or the symbolic
    // link it stands for. A symbolic link the writer cannot keep: 1008; a link whose target
    // cannot be read: its code.
    static ZtPtr<ZtStream> copyData(ZtArchiveContext* context, ZtExtractArchive* source,
                                    ZtArchiveItem* item, ZtStat& status, u32 keptLinks);
    // Whether `item` of `source` is a link of either kind (engine/copy_link.h), its target read
    // as copyData reads it (a failure throws the item's code). A road that copies an entry's
    // stored bytes as they stand takes no link: a link's stored bytes are its target or nothing,
    // never a file's data, and its copy is copyData's, as on every other road.
    static bool isCopiedLink(ZtArchiveContext* context, ZtExtractArchive* source,
                             ZtArchiveItem* item);

    // The status record the output file gets when the writer finishes (all fields and the usage
    // mask of `stat`).
    void setStat(const ZtStat& stat);
    const ZtStat& getArchiveStat() const noexcept { return archiveStat_; }

    // The nested writer that wraps this one (archive/nested_create_archive.h), held weakly: null
    // when there is none or it is gone. `nest` must be a weak source of CreateArchive; anything
    // else (or null) clears the reference.
    ZtPtr<CreateArchive> getNest() const { return nest_.resolve(); }
    void setNest(CreateArchive* nest) { nest_.set(nest); }
    // The outer writer of a nested pair; null for every other writer. The context's security
    // report asks a pair's tar writer for it through getNest.
    virtual CreateArchive* getOuterWriter() { return nullptr; }

    // Set by the factories on the outer writer of a nested pair: such a writer reports no item
    // progress of its own (GZip, BZip2, OpenPGP).
    bool isOuterWriter() const noexcept { return outerWriter_; }
    void setOuterWriter(bool outer) noexcept { outerWriter_ = outer; }
    // Whether several threads may add items at the same time (the multi-threaded ZIP writer says
    // so); the update archive's threaded save reaches any other writer one thread at a time.
    virtual bool isConcurrent() const { return false; }
    // Whether the writer gave its archive up (abort, or a failing entry it could not take back
    // out of an output that only goes forward): nothing more can be added and save fails, so a
    // caller writing several entries stops at the failure that did it.
    virtual bool isAbandoned() const noexcept { return false; }
    // The add flags format writers pass to the tree when they record an entry they wrote.
    u32 getFolderInsertFlags() const noexcept { return folderInsertFlags_; }
    void setFolderInsertFlags(u32 flags) noexcept { folderInsertFlags_ = flags; }

    // Adds the file at `path`, described by `stat`, as one item (through addItemEx): a symbolic
    // link as a link unless the options follow links (0x10); a FIFO, device or socket without data
    // unless the options ask for it (0x200), then read through a descriptor stream and stored as a
    // regular file 0666; with option 0x20 a later hard link of a file already added as a link to
    // it, without data; an empty file without a stream. With file flag 0x20 the file's alternate
    // streams follow. Returns 0, or the code of a failed open (then no item); the item goes to
    // `item`. What addItemEx throws passes through.
    u32 performAddFile(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                       const wchar_t* path, ZtItemOptions* options, u32 addFlags, u32 fileFlags,
                       ZtArchiveItem** item);
    // After the format finished writing: flushes and closes the output; a plain output file gets
    // `stat` (or the archive status) and is opened again for reading, unless archive flag 0x40 is
    // set or it is a special file. Null for any other output.
    virtual ZtPtr<ZtStream> makeExtractStream(ZtArchiveContext* context, const ZtStat* stat);
    // Closes and removes a partly written output file: 0 when removed or there was nothing to
    // remove, 5 when it could not be removed. Only a regular file is ever removed, never a FIFO,
    // device or socket the archive was written to.
    virtual u32 deleteArchive();
    // The end-of-line mode applied to item data: 0 for binary content.
    ZT_EOL getTranslateMode(ZtItemOptions* options);
    // `stream` wrapped in end-of-line translation when the options ask for it, else `stream`.
    ZtPtr<ZtStream> getTranslateStream(ZtArchiveContext* context, ZtStream* stream,
                                       ZtItemOptions* options);

protected:
    // The format's copy of an existing item (addExistingItem's contract), from the checked source.
    virtual ZtArchiveItem* copyExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                            ZtArchiveItem* item, ZtArchiveFolder* folder,
                                            ZtStat* stat, ZtItemOptions* options) = 0;
    ArchiveRootFolder* root() const;
    ZtStream* output() const noexcept { return output_.get(); }
    // Drops the writer's reference to its output: for the ZIP writer's own makeExtractStream and
    // deleteArchive, which release the multi-segment stream they close.
    void releaseOutput() noexcept { output_.reset(); }

private:
    // Step 5 of performAddFile: a later link of a file already in the archive is added as a link
    // to it (true, `*item` set); otherwise `remember` is set when the file is to be remembered.
    bool addKnownHardLink(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                          ZtStream* stream, ZtItemOptions* options, ZtArchiveItem** item,
                          bool& remember, u64& device, u64& serial);
    void rememberHardLink(ZtArchiveItem* item, u64 device, u64 serial);

    u32 archiveFlags_ = 0;
    ZtStat archiveStat_;
    ZtPtr<ArchiveRootFolder> root_;
    ZtPtr<ZtSession> session_;
    ZtPtr<ZtStream> output_;
    ZtPtr<ZtArchiveOptions> archiveOptions_;
    ZtPtr<ZtItemOptions> itemOptions_;
    ZtWeakPtr<CreateArchive> nest_;
    ZtPtr<LinkMapMap> linkMaps_;
    bool outerWriter_ = false;
    u32 folderInsertFlags_ = 0;
};
