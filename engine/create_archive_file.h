// CreateArchiveFile (class id 119): the disk front end of an archive writer. The factory functions
// wrap every writer they make in one; the update archive saves through it. It forwards the whole
// ZtCreateArchive interface to the wrapped writer (CreateArchive) and adds files and folders from
// disk by name (addFile, recursing into folders on request) or by pattern (addFilePattern), with
// item filters, the naming rules of the item options and progress reports under phase 8.
//
// Failure rule of adding: a file that fails (not found, no permission, unreadable) is reported as
// its phase-8 result and skipped, and adding goes on; a stopping failure (cancel, disk full and
// the others of ztIsStoppingError) or an exception of another kind aborts the writer, which
// removes the partial output, and ends the operation.
#pragma once

#include "api/zt_item_filter.h"
#include "engine/create_archive.h"

class ProgressReporter;

class CreateArchiveFile final : public ZtCreateArchiveFile, public ZtObjBaseMT {
public:
    // Null writer: 104; out of memory: 101.
    static ZtPtr<CreateArchiveFile> create(CreateArchive* writer);

    explicit CreateArchiveFile(CreateArchive* writer);

    u32 addRef() override { return doAddRef(); }
    u32 release() override { return doRelease(); }
    // 11 and 119 the front end; any other id the wrapped writer's answer.
    ZtObject* getInterface(u32 id) override;

    // Forwarded to the writer.
    ZtPtr<ZtIterator> itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                   u32 excludeMask) override;
    u32 itemCount(u32 kindMask, bool recurse) override;
    ZtArchiveItem* getItem(u32 index, u32 kindMask) override;
    ZtArchiveItem* findItem(const wchar_t* path, u32 flags) override;
    u32 getArchiveFlags() override;
    void setArchiveFlags(u32 flags) override;
    ZtArchiveOptions* getArchiveOptions() override;
    ZT_ARCHIVE_TYPE getArchiveType() override;
    const wchar_t* getComment() override;
    u64 getCompressSize() override;
    ZtItemOptions* getItemOptions() override;
    u32 getSegmentCount() override;
    ZtSession* getSession() override;
    u64 getSize() override;
    u32 getStat(ZtStat* stat) override;
    void setComment(const wchar_t* comment) override;
    ZtArchiveItem* addItemBegin(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                                ZtPtr<ZtStream>& dataStream, ZtItemOptions* options) override;
    void addItemEnd(ZtArchiveContext* context, bool success) override;
    ZtArchiveItem* addItem(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                           ZtStream* data, ZtItemOptions* options) override;
    ZtArchiveItem* addFolder(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             ZtItemOptions* options) override;
    ZtArchiveItem* addExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                   ZtArchiveItem* item, ZtArchiveFolder* folder, ZtStat* stat,
                                   ZtItemOptions* options) override;
    void abort(ZtArchiveContext* context) override;
    ZtPtr<ZtExtractArchive> save(ZtArchiveContext* context) override;
    ZtPtr<ZtExtractArchiveFile> saveFile(ZtArchiveContext* context, u32 flags) override;

    ZtArchiveItem* addFile(ZtArchiveContext* context, const wchar_t* path, ZtArchiveFolder* folder,
                           const wchar_t* name, ZtItemOptions* options, ZtItemFilter* filter,
                           u32 flags) override;
    u32 addFilePattern(ZtArchiveContext* context, const wchar_t* pattern, ZtArchiveFolder* folder,
                       ZtItemOptions* options, ZtItemFilter* filter, u32 flags) override;

    CreateArchive* getWriter() const noexcept { return writer_.get(); }

private:
    // One pass of addFile or addFilePattern: the context, its reporting face, the options, and
    // the folders entered while links are followed (by device and inode, to stop at loops).
    struct Job;

    CreateArchive* writer() const;
    ZtItemOptions* optionsOr(ZtItemOptions* options) const;
    ZtArchiveItem* addFileStep(Job& job, const wchar_t* path, ZtArchiveFolder* folder,
                               const wchar_t* name, ZtItemFilter* filter, u32 flags);
    ZtArchiveItem* newFile(Job& job, const wchar_t* path, ZtStat& status, ZtArchiveFolder* folder,
                           u32 flags);
    ZtArchiveItem* newFolder(Job& job, const wchar_t* path, ZtStat& status, ZtArchiveFolder* folder,
                             ZtItemFilter* filter, u32 flags);
    // The entries of the folder at `path`, whose own entry is `entry`, added into `into`.
    void addFolderEntries(Job& job, const wchar_t* path, ZtArchiveItem* entry,
                          ZtArchiveFolder* into, ZtItemFilter* filter, u32 flags);
    // A path that adds nothing because of `code`, or a folder (`folder`, its entry) whose entries
    // could not be listed: ztAddReportLeftOut, so that it is counted as a failure instead of
    // vanishing. Cancel (4) throws.
    void reportFailure(Job& job, const wchar_t* path, u32 code, ZtArchiveItem* folder = nullptr);
    // The guarded part of newFile and newFolder: phase-8 Begin, `add`, End. A failure is reported
    // as the End's result; a stopping one (or a foreign exception) aborts the writer and is thrown
    // on, any other skips the entry (null).
    template <class Add>
    ZtArchiveItem* guarded(Job& job, const wchar_t* path, u64 size, Add&& add);
    // Runs `body`; a stopping failure that nothing aborted for yet aborts the writer, so that no
    // partial output is left behind however the operation ends.
    template <class Body>
    auto abortOnStop(Job& job, Body&& body) -> decltype(body());

    ZtPtr<CreateArchive> writer_;
};
