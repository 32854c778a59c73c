/*
 * Forwards the archive interface to a wrapped writer and walks the disk to feed that writer files
 * and folders. Adding by path and adding by pattern both build a Job for the call and run inside
 * abortOnStop; an entry then goes through newFile or newFolder, whose guarded step puts the
 * writer's work between a progress Begin and End. By path the recursion happens here, newFolder
 * and addFolderEntries calling each other; by pattern a FileSearch finds the matches first and
 * they are added one after another. Errors travel as exceptions: guarded turns an ordinary one
 * into a null item, abortOnStop aborts the writer for a stopping one.
 */
#include "engine/create_archive_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "api/progress_reporter.h"
#include "api/zt_alt_stream.h"
#include "engine/add_from_disk.h"
#include "engine/extract_archive_file.h"
#include "fs/file_find.h"
#include "fs/file_name.h"
#include "fs/file_search.h"
#include "fs/file_system.h"

namespace {

constexpr u32 kLinkLoop = 316;  // the file-system code of ELOOP

}  // namespace

// Lives on the stack of one addFile or addFilePattern call, so nothing in it outlasts the
// operation. The pointers are borrowed, and `options` is already resolved by optionsOr, so the
// steps below use it without a null check.
struct CreateArchiveFile::Job {
    ZtArchiveContext* context = nullptr;
    ProgressReporter* reporter = nullptr;
    ZtItemOptions* options = nullptr;
    ZT_NAME_CONVERT nameConvert = ZT_NAME_KEEP;
    bool follow = false;
    bool aborted = false;
    // The folders being listed, outermost first, while links are followed: a link back to one of
    // them would make the walk endless.
    std::vector<std::pair<u64, u64>> openFolders;
};

ZtPtr<CreateArchiveFile> CreateArchiveFile::create(CreateArchive* writer) {
    if (!writer) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<CreateArchiveFile>(ztNew<CreateArchiveFile>(writer));
}

CreateArchiveFile::CreateArchiveFile(CreateArchive* writer) : writer_(writer) {}

// Throws when there is no writer, so the forwarders need no check of their own. Code that must not
// throw at that point reads `writer_` directly, as getInterface, guarded and abortOnStop do.
CreateArchive* CreateArchiveFile::writer() const {
    if (!writer_) throw ZtException(ZT_E_NO_OBJECT);
    return writer_.get();
}

ZtObject* CreateArchiveFile::getInterface(u32 id) {
    if (id == ZT_IID_CREATE_ARCHIVE_FILE || id == ZT_CID_CREATE_ARCHIVE_FILE)
        return static_cast<ZtCreateArchiveFile*>(this);
    return writer_ ? writer_->getInterface(id) : nullptr;
}

// ---- Forwarded ----------------------------------------------------------------------------------

ZtPtr<ZtIterator> CreateArchiveFile::itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                                  u32 excludeMask) {
    return writer()->itemIterator(kindMask, recurse, sort, excludeMask);
}
u32 CreateArchiveFile::itemCount(u32 kindMask, bool recurse) {
    return writer()->itemCount(kindMask, recurse);
}
ZtArchiveItem* CreateArchiveFile::getItem(u32 index, u32 kindMask) {
    return writer()->getItem(index, kindMask);
}
ZtArchiveItem* CreateArchiveFile::findItem(const wchar_t* path, u32 flags) {
    return writer()->findItem(path, flags);
}
u32 CreateArchiveFile::getArchiveFlags() { return writer()->getArchiveFlags(); }
void CreateArchiveFile::setArchiveFlags(u32 flags) { writer()->setArchiveFlags(flags); }
ZtArchiveOptions* CreateArchiveFile::getArchiveOptions() { return writer()->getArchiveOptions(); }
ZT_ARCHIVE_TYPE CreateArchiveFile::getArchiveType() { return writer()->getArchiveType(); }
const wchar_t* CreateArchiveFile::getComment() { return writer()->getComment(); }
u64 CreateArchiveFile::getCompressSize() { return writer()->getCompressSize(); }
ZtItemOptions* CreateArchiveFile::getItemOptions() { return writer()->getItemOptions(); }
u32 CreateArchiveFile::getSegmentCount() { return writer()->getSegmentCount(); }
ZtSession* CreateArchiveFile::getSession() { return writer()->getSession(); }
u64 CreateArchiveFile::getSize() { return writer()->getSize(); }
u32 CreateArchiveFile::getStat(ZtStat* stat) { return writer()->getStat(stat); }
void CreateArchiveFile::setComment(const wchar_t* comment) { writer()->setComment(comment); }

ZtArchiveItem* CreateArchiveFile::addItemBegin(ZtArchiveContext* context, ZtStat& stat,
                                               ZtArchiveFolder* folder, ZtPtr<ZtStream>& dataStream,
                                               ZtItemOptions* options) {
    return writer()->addItemBegin(context, stat, folder, dataStream, options);
}
void CreateArchiveFile::addItemEnd(ZtArchiveContext* context, bool success) {
    writer()->addItemEnd(context, success);
}
ZtArchiveItem* CreateArchiveFile::addItem(ZtArchiveContext* context, ZtStat& stat,
                                          ZtArchiveFolder* folder, ZtStream* data,
                                          ZtItemOptions* options) {
    return writer()->addItem(context, stat, folder, data, options);
}
ZtArchiveItem* CreateArchiveFile::addFolder(ZtArchiveContext* context, ZtStat& stat,
                                            ZtArchiveFolder* folder, ZtItemOptions* options) {
    return writer()->addFolder(context, stat, folder, options);
}
ZtArchiveItem* CreateArchiveFile::addExistingItem(ZtArchiveContext* context,
                                                  ZtExtractArchive* source, ZtArchiveItem* item,
                                                  ZtArchiveFolder* folder, ZtStat* stat,
                                                  ZtItemOptions* options) {
    return writer()->addExistingItem(context, source, item, folder, stat, options);
}
void CreateArchiveFile::abort(ZtArchiveContext* context) { writer()->abort(context); }
ZtPtr<ZtExtractArchive> CreateArchiveFile::save(ZtArchiveContext* context) {
    return writer()->save(context);
}

ZtPtr<ZtExtractArchiveFile> CreateArchiveFile::saveFile(ZtArchiveContext* context, u32 flags) {
    // Checked before the save, so a call with unknown flags leaves the writer as it was and can be
    // repeated with 0.
    if (flags != 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtExtractArchive> reader = writer()->save(context);
    // A writer may finish without a readable result, for instance when its output is not a plain
    // file; the archive is saved all the same and the caller gets null.
    if (!reader) return nullptr;
    return ExtractArchiveFile::create(reader.get());
}

// ---- Adding from disk ---------------------------------------------------------------------------

ZtItemOptions* CreateArchiveFile::optionsOr(ZtItemOptions* options) const {
    // The caller's options win over the writer's own. The pointer is borrowed either way.
    if (options) return options;
    ZtItemOptions* own = writer()->getItemOptions();
    if (!own) throw ZtException(ZT_E_NOT_AVAILABLE);
    return own;
}

// The outermost frame of an add. A ZtException that is not a stopping one passes through with the
// writer still usable; a stopping one, or an exception of another type, aborts the writer first.
// The exception is rethrown in each case.
template <class Body>
auto CreateArchiveFile::abortOnStop(Job& job, Body&& body) -> decltype(body()) {
    auto abortOnce = [&] {
        if (job.aborted || !writer_) return;
        // Set before the call, so an abort that itself throws is not tried a second time.
        job.aborted = true;
        // The failure that stopped the operation is the one the caller hears about.
        try {
            writer_->abort(job.context);
        } catch (...) {
        }
    };
    try {
        return body();
    } catch (const ZtException& e) {
        if (ztIsStoppingError(e.code)) abortOnce();
        throw;
    } catch (...) {
        abortOnce();
        throw;
    }
}

// Begin is sent inside the try, so a cancel answered to it takes the same road as a failure in
// `add`: End is sent with the cancel code, then the exception goes on to abortOnStop. A file that
// cannot be opened gets its End with that code and returns null, and the walk continues.
template <class Add>
ZtArchiveItem* CreateArchiveFile::guarded(Job& job, const wchar_t* path, u64 size, Add&& add) {
    // Taken without writer() so that a missing writer is noticed inside the try and is reported
    // like other failures.
    CreateArchive* w = writer_.get();
    ZtArchiveItem* item = nullptr;
    try {
        if (!w) throw ZtException(ZT_E_NO_OBJECT);
        if (job.reporter && job.reporter->notifyProgressBegin(w, nullptr, ZT_PROGRESS_ADD_FILE,
                                                              path, size) == ZT_ANSWER_CANCEL)
            throw ZtException(ZT_E_CANCEL);
        item = add();
    } catch (const ZtException& e) {
        if (job.reporter)
            job.reporter->notifyProgressEnd(w, nullptr, ZT_PROGRESS_ADD_FILE, path, e.code);
        if (!ztIsStoppingError(e.code)) return nullptr;
        throw;  // abortOnStop aborts the writer
    } catch (...) {
        if (job.reporter)
            job.reporter->notifyProgressEnd(w, nullptr, ZT_PROGRESS_ADD_FILE, path,
                                            ZT_RESULT_FOREIGN_EXCEPTION);
        throw;
    }
    // Outside the try: if the listener throws from this End, the catch blocks above do not send a
    // second End for the same entry.
    if (job.reporter) job.reporter->notifyProgressEnd(w, nullptr, ZT_PROGRESS_ADD_FILE, path, 0);
    return item;
}

void CreateArchiveFile::reportFailure(Job& job, const wchar_t* path, u32 code,
                                      ZtArchiveItem* folder) {
    if (job.reporter) ztAddReportLeftOut(job.reporter, writer(), folder, path, code);
}

ZtArchiveItem* CreateArchiveFile::addFile(ZtArchiveContext* context, const wchar_t* path,
                                          ZtArchiveFolder* folder, const wchar_t* name,
                                          ZtItemOptions* options, ZtItemFilter* filter, u32 flags) {
    if (!path) throw ZtException(ZT_E_CANNOT_EDIT);
    Job job;
    // Resolved before abortOnStop is entered, so missing options throw without aborting the
    // writer.
    job.options = optionsOr(options);
    job.context = context;
    job.reporter = ztProgressReporterOf(context);
    job.nameConvert = job.options->getNameConvert();
    job.follow = (job.options->getOptionFlags() & ZT_IOPT_FOLLOW_LINKS) != 0;
    return abortOnStop(job, [&] { return addFileStep(job, path, folder, name, filter, flags); });
}

ZtArchiveItem* CreateArchiveFile::addFileStep(Job& job, const wchar_t* path,
                                              ZtArchiveFolder* folder, const wchar_t* name,
                                              ZtItemFilter* filter, u32 flags) {
    CreateArchive* w = writer();
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    ZtString working = ztAddPathUnescape(path);

    ZtStat status;
    ZtStat linkRecord;
    // `status` is asked for what the path leads to, `linkRecord` for the link itself. Following
    // links, no link record is wanted and a link is treated as its target.
    bool found =
        g_pFileSystem->getFileStat(status, working.c_str(), job.follow ? nullptr : &linkRecord);
    // Saved at once, because later calls may overwrite errno before the failure is reported.
    int error = errno;
    // A filled link record means the path is a symbolic link, and its own record replaces the
    // target's. This also sets `found` for a link whose target does not exist, so a dangling link
    // is still added as a link.
    if (!job.follow && linkRecord.getUsageMask() != 0) {
        status = linkRecord;
        found = true;
    }
    if (!found) {
        // Vanished, not permitted, or a name the unescaping changed: never left out quietly.
        reportFailure(job, working.c_str(),
                      FileSystem::lookupError(static_cast<u32>(error ? error : ENOENT)));
        return nullptr;
    }
    // An entry the filter refuses is a choice, not a failure: null is returned with no report. The
    // filter runs before setName below, so it sees the status as read from disk.
    if (filter && !filter->isMatch(status)) return nullptr;

    ZtString full;
    // Links in the path stay unresolved, so the entry is matched and named by where it was asked
    // for, not by where a link leads.
    g_pFileSystem->getFullPathNoResolveLinks(full, working.c_str());
    if (filter && !filter->isNameMatch(full.c_str())) return nullptr;

    const ZtString itemName =
        ztAddItemName(status.getName(), full, name, w->getArchiveFlags() & ZT_WRITER_OWN_NAMES,
                      flags & ZT_ADD_FILE_STORE_PATHS, job.options, job.nameConvert);
    status.setName(itemName.c_str());
    // Asked after the renaming, so the listener sees the full disk path together with the name the
    // entry will have in the archive.
    if (!ztAddFilterListenerTakes(job.context, this, full.c_str(), status)) return nullptr;
    if (status.isFolder()) return newFolder(job, working.c_str(), status, folder, filter, flags);
    return newFile(job, working.c_str(), status, folder, flags);
}

ZtArchiveItem* CreateArchiveFile::newFile(Job& job, const wchar_t* path, ZtStat& status,
                                          ZtArchiveFolder* folder, u32 flags) {
    ztAddApplyAttributeRules(status, job.options);
    ZtArchiveItem* item = guarded(job, path, status.getSize(), [&]() -> ZtArchiveItem* {
        CreateArchive* w = writer();
        // Folders arrive here from addFilePattern only. They are added as a bare entry and not
        // listed, since a recursive search returns their contents as results of their own.
        if (status.isFolder()) return w->addFolder(job.context, status, folder, job.options);
        // Through the base's one-file step, so that links are stored as links, special files
        // without their data unless asked, empty files without a stream and hard links once.
        ZtArchiveItem* made = nullptr;
        // File flags are passed as 0, so performAddFile leaves the alternate streams alone; they
        // are added below, once the file's own End has been sent.
        u32 code = w->performAddFile(job.context, status, folder, path, job.options, ZT_ADD_RENAME,
                                     0, &made);
        // performAddFile returns the code of a failed open instead of throwing. Thrown here, it
        // becomes the End's result in guarded.
        if (code != 0) throw ZtFileException(code, path, 0);
        return made;
    });
    if ((flags & ZT_ADD_FILE_ALT_STREAMS) && item) {
        ztAltStreamAddFile(job.context, writer(), item, path, job.options, nullptr, nullptr);
    }
    return item;
}

ZtArchiveItem* CreateArchiveFile::newFolder(Job& job, const wchar_t* path, ZtStat& status,
                                            ZtArchiveFolder* folder, ZtItemFilter* filter,
                                            u32 flags) {
    if (!status.isFolder()) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Following links, a folder that is already being listed further up would be entered
    // forever: it is left out and reported.
    std::pair<u64, u64> identity;
    // The identity is needed only when links are followed and the folder will be listed; otherwise
    // a link back to a parent is not entered.
    bool known = job.follow && (flags & ZT_ADD_FILE_RECURSE) && ztAddFolderIdentity(path, identity);
    if (known) {
        // Only folders still being listed are compared. If /a holds a link b to /a, the identity
        // of /a is on the list when b is reached, and b is reported with 316. Two sibling links to
        // one folder are both added, because the first is off the list by then.
        for (const auto& open : job.openFolders) {
            if (open == identity) {
                reportFailure(job, path, kLinkLoop);
                return nullptr;
            }
        }
    }
    ztAddApplyAttributeRules(status, job.options);
    ZtArchiveItem* item = guarded(job, path, 0, [&] {
        return writer()->addFolder(job.context, status, folder, job.options);
    });
    // A folder whose entry failed is not listed, so nothing below it is added either.
    if (item && (flags & ZT_ADD_FILE_RECURSE)) {
        // With path storage 0 the children go into the same parent as the folder itself, which
        // flattens the tree.
        ZtArchiveFolder* into = folder;
        if (job.options->getPathStorage() != 0) {
            ZtArchiveFolder* face = ztGetInterface<ZtArchiveFolder>(item, ZT_IID_ARCHIVE_FOLDER);
            if (face) into = face;
        }
        if (known) job.openFolders.push_back(identity);
        struct Leave {
            Job& job;
            bool known;
            // Runs on return and on an exception alike, so the list keeps holding exactly the
            // folders still open above the current one.
            ~Leave() {
                if (known) job.openFolders.pop_back();
            }
        } leave{job, known};
        addFolderEntries(job, path, item, into, filter, flags & ~ZT_ADD_FILE_STORE_PATHS);
    }
    return item;
}

void CreateArchiveFile::addFolderEntries(Job& job, const wchar_t* path, ZtArchiveItem* entry,
                                         ZtArchiveFolder* into, ZtItemFilter* filter, u32 flags) {
    ZtString pattern;
    ztFileNameMakePath(pattern, path, L"*");
    FileFind find;
    bool more = false;
    try {
        more = find.find(pattern.c_str());
        if (!more) {
            // "*" matches "." in every folder that can be read, so this one cannot.
            int error = errno;
            reportFailure(job, path,
                          FileSystem::lookupError(static_cast<u32>(error ? error : ENOENT)), entry);
            return;
        }
    } catch (const ZtException& e) {
        reportFailure(job, path, e.code, entry);
        // The folder's entry stays in the archive after an ordinary listing failure; only its
        // contents are left out.
        if (ztIsStoppingError(e.code)) throw;
        return;
    }
    while (more) {
        // Entering "." or ".." would list this folder or its parent again.
        if (!find.isDots()) {
            ZtStat status;
            const ZtString childPath =
                ztAddFoundEntry(find, path, job.nameConvert, job.follow, status);
            // The filter applies to folders too: a refused folder is not entered, so its whole
            // subtree is left out.
            if (!filter || filter->isMatch(status)) {
                if (status.isFolder()) {
                    newFolder(job, childPath.c_str(), status, into, filter, flags);
                } else {
                    newFile(job, childPath.c_str(), status, into, flags);
                }
            }
        }
        // Only the step to the next entry is guarded here. Failures of the children are handled in
        // newFile and newFolder and do not end this listing.
        try {
            more = find.next();
        } catch (const ZtException& e) {
            // A listing that fails part way: what was read is added, the failure reported.
            reportFailure(job, path, e.code, entry);
            if (ztIsStoppingError(e.code)) throw;
            return;
        }
    }
}

u32 CreateArchiveFile::addFilePattern(ZtArchiveContext* context, const wchar_t* pattern,
                                      ZtArchiveFolder* folder, ZtItemOptions* options,
                                      ZtItemFilter* filter, u32 flags) {
    Job job;
    job.options = optionsOr(options);
    job.context = context;
    job.reporter = ztProgressReporterOf(context);
    job.nameConvert = job.options->getNameConvert();
    job.follow = (job.options->getOptionFlags() & ZT_IOPT_FOLLOW_LINKS) != 0;
    return abortOnStop(job, [&]() -> u32 {
        CreateArchive* w = writer();
        ZtPtr<ZtItemFilterListener> listener = context ? context->getFilterListener() : nullptr;
        ZtPtr<FileSearch> search = FileSearch::create(nullptr, w);
        search->setNameConvert(job.nameConvert);
        u32 searchFlags = 0;
        // Matches names by the same case rule the archive uses for its own.
        if (w->getArchiveFlags() & 0x01) searchFlags |= ZT_SEARCH_CASE_SENSITIVE;
        if (flags & ZT_ADD_FILE_RECURSE) searchFlags |= ZT_SEARCH_RECURSE | ZT_SEARCH_FOLDERS;
        // Links are described by what they lead to exactly when the options follow them.
        if (job.follow) searchFlags |= ZT_SEARCH_FOLLOW_LINKS;
        if (flags & ZT_ADD_FILE_STORE_PATHS) {
            ZT_PATH_STORE storage = job.options->getPathStorage();
            search->setPathStorage(storage);
            const wchar_t* relative = job.options->getRelativePath();
            search->setRelativePath(relative && *relative ? relative : nullptr);
            // Without stored paths a folder entry would have no use, so the search returns only
            // the files, still recursing if asked.
            if (storage == 0) searchFlags &= ~u32(ZT_SEARCH_FOLDERS);
        }
        // Filter and listener are applied during the search, so the loop below adds its results
        // without asking them again.
        u32 count = search->find(pattern, searchFlags, filter, listener.get());
        u32 made = 0;
        for (u32 i = 0; i < count; ++i) {
            ZtStat status;
            search->getItem(i, status);
            ZtString path;
            search->getFileName(i, path);
            // Counts entries really made: with 5 matches of which one cannot be opened, the result
            // is 4. A stopping failure leaves by exception, and no count is returned.
            if (newFile(job, path.c_str(), status, folder, flags)) ++made;
        }
        return made;
    });
}
