// DelayArchive: writing the tree into a writer. Unchanged entries of the source are copied as
// stored; virtual folders and removed folders that still hold something kept become folders known
// only by their name; real folders are added by status; added and changed files are written from
// their data links, falling back on the source's original data when the link fails. What one
// entry's failure does: most failures are reported as that entry's phase-15 result and the entry
// is left out (a folder with everything in it); the stopping codes end the save.
#include "api/zt_alt_stream.h"
#include "api/zt_zip_extract_archive.h"
#include "archive/data_link_ex.h"
#include "archive/delay_archive.h"
#include "archive/delay_archive_item.h"
#include "archive/delay_item_map.h"
#include "engine/archive_context.h"
#include "engine/archive_folder_item.h"
#include "engine/create_archive.h"
#include "platform/cpu_count.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_extra_layouts.h"

namespace {

// Add flags the walks hand the writer for recording what it wrote: names as they stand, in the
// order given (tree order), or sorted by the writer's tree (threaded save).
constexpr u32 kTreeOrderInsert = ZT_ADD_AS_IS | ZT_ADD_APPEND;
// Only the low eleven option flags apply while an entry is written again from its original data.
constexpr u16 kFallbackOptionMask = 0x07FF;
constexpr u16 kCountSignatures = ZT_IOPT_COUNT_SIGNATURES;

ZtString fullNameOf(ZtArchiveItem* entry) {
    ZtString name;
    entry->getFullName(name, nullptr, true);
    return name;
}

// The folder of the writer that an entry it wrote for a folder stands for: the entry's folder
// face, else the folder of that name below `to` (or the root).
ZtArchiveFolder* folderOfWritten(CreateArchive* writer, ZtArchiveItem* written, ZtArchiveFolder* to,
                                 const wchar_t* name) {
    if (auto* face = ztGetInterface<ZtArchiveFolder>(written, ZT_IID_ARCHIVE_FOLDER)) return face;
    ZtItemCollection* in = to ? static_cast<ZtItemCollection*>(to) : writer;
    return ztGetInterface<ZtArchiveFolder>(in->findItem(name, ZT_QUERY_FOLDERS),
                                           ZT_IID_ARCHIVE_FOLDER);
}

// Whether an entry's failure ends the whole save: the stopping codes, and in an OpenPGP archive
// any failure of an entry of an OpenPGP source.
bool endsSave(u32 code, ZT_ARCHIVE_TYPE type, ZtArchiveItem* entry) {
    if (ztIsStoppingError(code)) return true;
    if (type != ZT_ARCHIVE_OPENPGP || !entry) return false;
    ZtArchiveRootFolder* owner = entry->getArchive();
    return owner && owner->getArchiveType() == ZT_ARCHIVE_OPENPGP;
}

// Restores an item's option flags when the fallback write ends, however it ends.
class OptionFlagsScope {
public:
    OptionFlagsScope(ZtItemOptions& options, u16 flags) : options_(options) {
        saved_ = options.getOptionFlags();
        options.setOptionFlags(flags);
    }
    ~OptionFlagsScope() { options_.setOptionFlags(saved_); }
    OptionFlagsScope(const OptionFlagsScope&) = delete;
    OptionFlagsScope& operator=(const OptionFlagsScope&) = delete;

private:
    ZtItemOptions& options_;
    u16 saved_ = 0;
};

}  // namespace

// ---- The whole tree
// -------------------------------------------------------------------------------

void DelayArchive::saveArchive(ArchiveContext* context, ZtCreateArchive* writer,
                               ZtArchiveOptions* options, ZT_ITEM_SORT sort, bool copy) {
    CreateArchive* base = ztGetInterface<CreateArchive>(writer, ZT_CID_CREATE_ARCHIVE);
    if (!base) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZipCreateArchive* zipWriter = ZipCreateArchive::from(writer);

    // A ZIP writer that encrypts its central directory while the source's was not encrypted:
    // the writer's default item options and every new or changed file take the options'
    // encryption for copied data.
    if (zipWriter) {
        auto* directory = ztGetInterface<ZtArchiveOptionsCD>(base->getArchiveOptions(),
                                                             ZT_IID_ARCHIVE_OPTIONS_CD);
        if (directory && directory->getEncryptMethod(nullptr, nullptr) != 0) {
            if (!sourceDirectoryEncrypted_) {
                if (ZtItemOptions* own = base->getItemOptions())
                    own->setOptionFlags(own->getOptionFlags() | ZT_IOPT_TAKE_ENCRYPTION);
            }
            ZtPtr<ZtIterator> files = root_.itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE,
                                                         ZT_ITEM_UNCHANGED | ZT_ITEM_REMOVED);
            if (!files) throw ZtException(ZT_E_NO_OBJECT);
            while (ZtArchiveItem* entry = files->next()) {
                if (auto* opts = ztGetInterface<ZtItemOptions>(entry, ZT_IID_ITEM_OPTIONS))
                    opts->setOptionFlags(opts->getOptionFlags() | ZT_IOPT_TAKE_ENCRYPTION);
            }
        }
    }

    // What a ZIP source carries into a ZIP writer: the recipients its encrypted directory was
    // made for (field 0x0019), unless the writer's options keep the directory's encryption back,
    // and its archive extra data record.
    if (zipWriter && source_ && source_->getInterface(ZT_CID_ZIP_EXTRACT_ARCHIVE)) {
        ZtArchiveOptions* written = base->getArchiveOptions();
        ZtZipExtractArchive* zipSource = ztZipExtractArchiveOf(source_.get());
        if (zipSource && !(written && (written->getFlags() & ZT_AOPT_NO_CD_CRYPT_COPY))) {
            if (ZtPtr<ZtCertificateStore> recipients = zipSource->getRecipientList())
                zipWriter->setCertificateStore(ZT_ZIP_EXTRA_RECIPIENTS, recipients.get());
        }
        auto* extra =
            ztGetInterface<ZtZipCentralExtraData>(source_.get(), ZT_IID_ZIP_CENTRAL_EXTRA_DATA);
        if (extra && extra->getExtraData() && extra->getExtraSize() != 0)
            zipWriter->setCentralExtraData(extra->getExtraData(), extra->getExtraSize());
    }

    // A ZIP source's comment that was left as it was is written as it was read.
    const wchar_t* sourceComment = source_ ? source_->getComment() : nullptr;
    if (zipWriter && sourceComment && comment_ == ZtString(sourceComment) &&
        source_->getInterface(ZT_CID_ZIP_EXTRACT_ARCHIVE)) {
        zipWriter->keepReadComment(comment_.c_str());
    } else {
        writer->setComment(comment_.c_str());
    }

    if (!zipWriter || !(archiveFlags_ & ZT_ARCHIVE_MULTI_THREADED)) {
        if (sort != ZT_SORT_NONE) {
            saveTreeSort(context, base, copy, sort);
        } else {
            saveTree(context, base, copy, nullptr, nullptr);
        }
        return;
    }

    u32 threads = ztGetCPUCount();
    if (auto* limits = ztGetInterface<ZtArchiveOptions3>(options, ZT_IID_ARCHIVE_OPTIONS3))
        threads = limits->getThreadLimit();
    DelayItemMap map;
    saveTreeMT(context, base, &map, copy, threads);
    for (const auto& [item, written] : map.pairs())
        updateDelayItem(context, base, item, written, copy);
}

// ---- Tree order
// -----------------------------------------------------------------------------------

ZtArchiveFolder* DelayArchive::saveFolderEntry(ArchiveContext* context, CreateArchive* writer,
                                               ZtArchiveItem* entry, ZtArchiveFolder* to) {
    const ZtString fullName = fullNameOf(entry);
    const u32 flags = entry->getFlags();
    ZtArchiveFolder* written = nullptr;
    try {
        if (context->notifyProgressBegin(self(), entry, ZT_PROGRESS_SAVE_ITEM, fullName.c_str(),
                                         0) == ZT_ANSWER_CANCEL)
            throw ZtException(ZT_E_CANCEL);
        ArchiveFolderItem* folderEntry = ztArchiveFolderItemOf(entry);
        ZtArchiveItemUpdate* real = folderEntry ? folderEntry->getRealItem() : nullptr;
        if (flags & (ZT_ITEM_VIRTUAL | ZT_ITEM_REMOVED)) {
            ZtStat named(entry->getName(), ZtStat::USE_NAME);
            named.setFolder(true);
            named.setUsageMask(ZtStat::USE_NAME);
            ZtArchiveItem* made = writer->addFolder(context, named, to, nullptr);
            written = folderOfWritten(writer, made, to, entry->getName());
        } else if ((flags & ZT_ITEM_UNCHANGED) && real && !ztDelayArchiveItemOf(real)) {
            ZtArchiveItem* made =
                writer->addExistingItem(context, source_.get(), real, to, nullptr, nullptr);
            written = folderOfWritten(writer, made, to, entry->getName());
        } else {
            ZtStat status;
            entry->getStat(status, 0, nullptr);
            ZtArchiveItem* made = writer->addFolder(context, status, to, nullptr);
            written = folderOfWritten(writer, made, to, entry->getName());
        }
        context->notifyProgressEnd(self(), entry, ZT_PROGRESS_SAVE_ITEM, fullName.c_str(), 0);
    } catch (const ZtException& e) {
        context->notifyProgressEnd(self(), entry, ZT_PROGRESS_SAVE_ITEM, fullName.c_str(), e.code);
        if (endsSave(e.code, type_, entry)) throw;
        written = nullptr;
    } catch (...) {
        context->notifyProgressEnd(self(), entry, ZT_PROGRESS_SAVE_ITEM, fullName.c_str(),
                                   ZT_E_OTHER);
        throw;
    }
    if (countSaved(context, entry) == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
    return written;
}

void DelayArchive::saveTree(ArchiveContext* context, CreateArchive* writer, bool copy,
                            ZtArchiveFolder* from, ZtArchiveFolder* to) {
    if (!writer || !context) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!from && !to) writer->setFolderInsertFlags(kTreeOrderInsert);
    ZtItemCollection* source = from ? static_cast<ZtItemCollection*>(from) : &root_;

    // Folders first, removed ones included: a removed or pass-through folder is written (by its
    // name) only while something kept lies below it, so a removed folder never comes back empty.
    ZtPtr<ZtIterator> folders = source->itemIterator(ZT_QUERY_FOLDERS, false, ZT_SORT_NONE, 0);
    if (!folders) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* entry = folders->next()) {
        if (!isFolderKept(entry)) continue;
        ZtArchiveFolder* written = saveFolderEntry(context, writer, entry, to);
        auto* contents = ztGetInterface<ZtArchiveFolder>(entry, ZT_IID_ARCHIVE_FOLDER);
        if (written && contents) saveTree(context, writer, copy, contents, written);
    }

    // Then the other entries with a state, not removed.
    ZtPtr<ZtIterator> files =
        source->itemIterator(ZT_QUERY_FILES | ZT_ITEM_UNCHANGED | ZT_ITEM_ADDED | ZT_ITEM_REPLACED,
                             false, ZT_SORT_NONE, ZT_ITEM_REMOVED);
    if (!files) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* entry = files->next()) {
        const ZtString fullName = fullNameOf(entry);
        u32 result = 0;
        DelayArchiveItem* item = nullptr;
        try {
            if (context->notifyProgressBegin(self(), entry, ZT_PROGRESS_SAVE_ITEM, fullName.c_str(),
                                             entry->getSize()) == ZT_ANSWER_CANCEL)
                throw ZtException(ZT_E_CANCEL);
            if (!(entry->getFlags() & ZT_ITEM_UNCHANGED)) {
                item = ztDelayArchiveItemOf(entry);
                if (!item) throw ZtException(ZT_E_NOT_AVAILABLE);
                ZtArchiveItem* written = nullptr;
                result = saveDelayItem(context, writer, item, to, nullptr, &written);
                if (result == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
                // An entry that was not written keeps its source file.
                if (result != 0 && !copy)
                    item->setFlags(0, ZT_ITEM_DELETE_SOURCE | ZT_ITEM_CLEAR_ARCHIVE_BIT);
                updateDelayItem(context, writer, item, written, copy);
            } else {
                writer->addExistingItem(context, source_.get(), entry, to, nullptr, nullptr);
            }
            context->notifyProgressEnd(self(), entry, ZT_PROGRESS_SAVE_ITEM, fullName.c_str(),
                                       result);
        } catch (const ZtException& e) {
            if (item && !copy) item->setFlags(0, ZT_ITEM_DELETE_SOURCE | ZT_ITEM_CLEAR_ARCHIVE_BIT);
            context->notifyProgressEnd(self(), entry, ZT_PROGRESS_SAVE_ITEM, fullName.c_str(),
                                       e.code);
            if (endsSave(e.code, type_, entry)) throw;
        } catch (...) {
            if (item && !copy) item->setFlags(0, ZT_ITEM_DELETE_SOURCE | ZT_ITEM_CLEAR_ARCHIVE_BIT);
            context->notifyProgressEnd(self(), entry, ZT_PROGRESS_SAVE_ITEM, fullName.c_str(),
                                       ZT_E_OTHER);
            throw;
        }
        if (countSaved(context, entry) == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
    }
}

// ---- Sort order
// -----------------------------------------------------------------------------------

void DelayArchive::saveTreeSort(ArchiveContext* context, CreateArchive* writer, bool copy,
                                ZT_ITEM_SORT sort) {
    if (!writer || !context) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtIterator> entries =
        root_.itemIterator(ZT_QUERY_ALL | ZT_ITEM_UNCHANGED | ZT_ITEM_ADDED | ZT_ITEM_REPLACED,
                           true, sort, ZT_ITEM_REMOVED);
    if (!entries) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* entry = entries->next()) {
        const u32 flags = entry->getFlags();
        if ((flags & ZT_ITEM_FOLDER) && !isFolderKept(entry)) continue;
        ZtStat status;
        entry->getStat(status, ZT_STAT_FULL_NAME, nullptr);
        const ZtString fullName = status.getName();
        DelayArchiveItem* item = nullptr;
        try {
            u32 result = context->notifyProgressBegin(self(), entry, ZT_PROGRESS_SAVE_ITEM,
                                                      fullName.c_str(), entry->getSize());
            if (result == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
            if (flags & ZT_ITEM_VIRTUAL) {
                ZtStat named(fullName.c_str(), ZtStat::USE_NAME);
                named.setFolder(true);
                named.setUsageMask(ZtStat::USE_NAME);
                writer->addFolder(context, named, nullptr, nullptr);
            } else if (flags & ZT_ITEM_UNCHANGED) {
                writer->addExistingItem(context, source_.get(), entry, nullptr, &status, nullptr);
            } else if (flags & ZT_ITEM_FOLDER) {
                writer->addFolder(context, status, nullptr, nullptr);
            } else {
                item = ztDelayArchiveItemOf(entry);
                if (!item) throw ZtException(ZT_E_NOT_AVAILABLE);
                ZtArchiveItem* written = nullptr;
                result = saveDelayItem(context, writer, item, nullptr, &status, &written);
                if (result == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
                if (result != 0 && !copy)
                    item->setFlags(0, ZT_ITEM_DELETE_SOURCE | ZT_ITEM_CLEAR_ARCHIVE_BIT);
                updateDelayItem(context, writer, item, written, copy);
            }
            context->notifyProgressEnd(self(), entry, ZT_PROGRESS_SAVE_ITEM, fullName.c_str(),
                                       result);
        } catch (const ZtException& e) {
            if (item && !copy) item->setFlags(0, ZT_ITEM_DELETE_SOURCE | ZT_ITEM_CLEAR_ARCHIVE_BIT);
            context->notifyProgressEnd(self(), entry, ZT_PROGRESS_SAVE_ITEM, fullName.c_str(),
                                       e.code);
            if (endsSave(e.code, type_, entry)) throw;
        } catch (...) {
            if (item && !copy) item->setFlags(0, ZT_ITEM_DELETE_SOURCE | ZT_ITEM_CLEAR_ARCHIVE_BIT);
            context->notifyProgressEnd(self(), entry, ZT_PROGRESS_SAVE_ITEM, fullName.c_str(),
                                       ZT_E_OTHER);
            throw;
        }
        if (countSaved(context, entry) == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
    }
}

// ---- One update entry
// ------------------------------------------------------------------------------

u32 DelayArchive::saveDelayItem(ArchiveContext* context, CreateArchive* writer,
                                DelayArchiveItem* item, ZtArchiveFolder* folder, ZtStat* status,
                                ZtArchiveItem** written) {
    if (!writer || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 flags = item->getFlags();
    ZtStat own;
    if (!status) {
        item->getStat(own, 0, nullptr);
        status = &own;
    }
    ZtItemOptions& options = item->options();
    ZtDataLink* link = item->getDataLink();
    if (!link) {
        if (flags & ZT_ITEM_FOLDER) {
            ZtArchiveItem* made = writer->addFolder(context, *status, folder, &options);
            if (written) *written = made;
        }
        return 0;
    }

    u32 result = 0;
    if (auto* ex = ztGetInterface<DataLinkEx>(link, ZT_CID_DATA_LINK_EX)) {
        result = ex->processLinkEx(context, writer, *status, folder, &options,
                                   flags & (ZT_ITEM_UNCHANGED | ZT_ITEM_ADDED | ZT_ITEM_REPLACED),
                                   written);
    } else {
        result = link->processLink(context, writer, *status, folder, &options, written);
    }
    if (result == 0) return 0;
    if (context) {
        ZtString name;
        link->getName(name);
        if (context->notifyProgressResult(self(), item, ZT_PROGRESS_ITEM_LEFT_OUT, name.c_str(),
                                          result) == ZT_ANSWER_CANCEL)
            return ZT_E_CANCEL;
    }

    // A changed entry of the source whose new data failed keeps its original data.
    ZtDataLink* original = item->getOriginalDataLink();
    if (original && (original != link || options.getOptionFlags() >= kCountSignatures)) {
        u32 again = 0;
        {
            OptionFlagsScope scope(options, options.getOptionFlags() & kFallbackOptionMask);
            again = original->processLink(context, writer, *status, folder, &options, written);
        }
        if (again == 0 || again == ZT_E_CANCEL) return again;
        if (context) {
            ZtString name;
            original->getName(name);
            context->notifyProgressResult(self(), item, ZT_PROGRESS_ITEM_LEFT_OUT, name.c_str(),
                                          again);
        }
        return again;
    }
    return result;
}

void DelayArchive::updateDelayItem(ArchiveContext* context, CreateArchive* writer,
                                   DelayArchiveItem* item, ZtArchiveItem* written, bool copy) {
    if (!written || !item) return;
    ZtDataLink* original = item->getOriginalDataLink();
    if (original && (item->getFlags() & ZT_ITEM_HAS_ALT_STREAMS) &&
        !(written->getFlags() & ZT_ITEM_HAS_ALT_STREAMS)) {
        auto* reader = ztGetInterface<ZtExtractArchive>(original, ZT_IID_EXTRACT_ARCHIVE);
        auto* entry = ztGetInterface<ZtArchiveItem>(original, ZT_IID_ARCHIVE_ITEM);
        if (reader && entry)
            ztAltStreamAddExisting(context, writer, written, reader, entry, &item->options());
    }
    if (copy) return;
    const u32 writtenFlags = written->getFlags();
    if (!(writtenFlags & ZT_ITEM_ENCRYPTED))
        item->options().setEncryptMethod(ZT_ENCRYPT_METHOD(0), 0, 0);
    if (!(writtenFlags & ZT_ITEM_SIGNED)) item->options().setAuthMethod(0);
    if (item->options().getSaveActions() & ZT_SAVE_ACTION_DELETE_IF_ENCRYPTED) {
        item->setFlags((writtenFlags & ZT_ITEM_ENCRYPTED) ? ZT_ITEM_DELETE_SOURCE : 0,
                       ZT_ITEM_DELETE_SOURCE);
    }
}
