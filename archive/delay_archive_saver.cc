#include "archive/delay_archive_saver.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "api/session_services.h"
#include "api/zt_alt_stream.h"
#include "api/zt_zip_extract_archive.h"
#include "archive/data_link_archive.h"
#include "archive/data_link_ex.h"
#include "archive/delay_archive.h"
#include "archive/delay_archive_item.h"
#include "archive/delay_item_map.h"
#include "engine/archive_context.h"
#include "engine/archive_folder_item.h"
#include "engine/create_archive.h"
#include "platform/cpu_count.h"
#include "platform/thread_signals.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_extra_layouts.h"

namespace {

// Add flags the walks hand the writer for recording what it wrote: names as they stand, in the
// order given (tree order), or sorted by the writer's tree (threaded save, which adds folders and
// files by their full names at the writer's root).
constexpr u32 kTreeOrderInsert = ZT_ADD_AS_IS | ZT_ADD_APPEND;
constexpr u32 kThreadedInsert = ZT_ADD_AS_IS;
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

// What every worker of one threaded walk shares; it lives on the saving thread's stack.
struct DelayArchiveSaver::Workers {
    DelayArchiveSaver* saver = nullptr;
    CreateArchive* writer = nullptr;
    DelayItemMap* map = nullptr;
    // Held around every call into a writer that takes one thread at a time; null otherwise.
    std::mutex* writerLock = nullptr;
    // The first stopping failure of a worker (0: none).
    std::atomic<u32> stopCode{0};

    std::unique_lock<std::mutex> lockWriter() const {
        return writerLock ? std::unique_lock<std::mutex>(*writerLock)
                          : std::unique_lock<std::mutex>();
    }
};

DelayArchiveSaver::DelayArchiveSaver(DelayArchive& archive, ArchiveContext* context,
                                     bool copy) noexcept
    : archive_(archive), context_(context), copy_(copy) {}

DelayArchiveSaver::~DelayArchiveSaver() {
    if (!copy_) return;
    for (KeptOptions& kept : keptOptions_) {
        try {
            kept.options->setOptionFlags(kept.optionFlags);
            kept.options->setEncryptMethod(kept.method, kept.bits, kept.flags);
            kept.options->setRecipientList(kept.recipients.get());
        } catch (...) {
        }
    }
}

ZtArchiveRootFolder* DelayArchiveSaver::self() const noexcept {
    return static_cast<ZtDelayArchive*>(&archive_);
}

void DelayArchiveSaver::keepSource(DelayArchiveItem* item) const {
    if (item && !copy_) item->setFlags(0, ZT_ITEM_DELETE_SOURCE | ZT_ITEM_CLEAR_ARCHIVE_BIT);
}

// ---- The whole tree
// -------------------------------------------------------------------------------

void DelayArchiveSaver::write(ZtCreateArchive* writer, ZtArchiveOptions* options,
                              ZtItemOptions* itemOptions, ZT_ITEM_SORT sort) {
    CreateArchive* base = ztGetInterface<CreateArchive>(writer, ZT_CID_CREATE_ARCHIVE);
    if (!base) throw ZtException(ZT_E_BAD_ARGUMENT);
    carryZipSettings(base, itemOptions);

    if (!ZipCreateArchive::from(writer) ||
        !(archive_.getArchiveFlags() & ZT_ARCHIVE_MULTI_THREADED)) {
        if (sort != ZT_SORT_NONE) {
            writeSorted(base, sort);
        } else {
            writeTree(base, nullptr, nullptr);
        }
        return;
    }

    u32 threads = ztGetCPUCount();
    if (auto* limits = ztGetInterface<ZtArchiveOptions3>(options, ZT_IID_ARCHIVE_OPTIONS3))
        threads = limits->getThreadLimit();
    DelayItemMap map;
    writeThreaded(base, &map, threads);
    for (const auto& [item, written] : map.pairs()) settle(base, item, written);
}

void DelayArchiveSaver::carryZipSettings(CreateArchive* writer, ZtItemOptions* itemOptions) {
    ZipCreateArchive* zipWriter = ZipCreateArchive::from(writer);
    ZtExtractArchive* source = archive_.getSource();
    const ZtString& comment = archive_.getOwnComment();

    // What a ZIP writer may not write in the clear for a skip of the password listener.
    if (zipWriter) zipWriter->setStoredEncryption(&ztHoldsStoredEncryption);

    // A ZIP writer whose options ask for an encryption: the writer's default item options (unless
    // the source's encrypted directory goes on as it is) and every new or changed file take it for
    // copied data too, so that a copied entry is encrypted again, never decrypted into the clear.
    if (zipWriter) {
        auto* directory = ztGetInterface<ZtArchiveOptionsCD>(writer->getArchiveOptions(),
                                                             ZT_IID_ARCHIVE_OPTIONS_CD);
        const EntryEncryption asked = ztEntryEncryptionAsked(directory, itemOptions);
        if ((directory && directory->getEncryptMethod(nullptr, nullptr) != 0) ||
            asked.method != ZT_ENCRYPT_NONE) {
            if (!archive_.isSourceDirectoryEncrypted()) {
                if (ZtItemOptions* own = writer->getItemOptions())
                    own->setOptionFlags(own->getOptionFlags() | ZT_IOPT_TAKE_ENCRYPTION);
            }
            ZtPtr<ZtIterator> files = archive_.root().itemIterator(
                ZT_QUERY_FILES, true, ZT_SORT_NONE, ZT_ITEM_UNCHANGED | ZT_ITEM_REMOVED);
            if (!files) throw ZtException(ZT_E_NO_OBJECT);
            while (ZtArchiveItem* entry = files->next()) {
                if (auto* opts = ztGetInterface<ZtItemOptions>(entry, ZT_IID_ITEM_OPTIONS)) {
                    keepOptions(opts);
                    opts->setOptionFlags(opts->getOptionFlags() | ZT_IOPT_TAKE_ENCRYPTION);
                }
            }
            takeEntryEncryption(writer, asked);
        }
    }

    // What a ZIP source carries into a ZIP writer: the recipients its encrypted directory was
    // made for (field 0x0019), unless the writer's options keep the directory's encryption back,
    // and its archive extra data record.
    if (zipWriter && source && source->getInterface(ZT_CID_ZIP_EXTRACT_ARCHIVE)) {
        ZtArchiveOptions* written = writer->getArchiveOptions();
        ZtZipExtractArchive* zipSource = ztZipExtractArchiveOf(source);
        if (zipSource && !(written && (written->getFlags() & ZT_AOPT_NO_CD_CRYPT_COPY))) {
            if (ZtPtr<ZtCertificateStore> recipients = zipSource->getRecipientList())
                zipWriter->setCertificateStore(ZT_ZIP_EXTRA_RECIPIENTS, recipients.get());
        }
        auto* extra = ztGetInterface<ZtZipCentralExtraData>(source, ZT_IID_ZIP_CENTRAL_EXTRA_DATA);
        if (extra && extra->getExtraData() && extra->getExtraSize() != 0)
            zipWriter->setCentralExtraData(extra->getExtraData(), extra->getExtraSize());
    }

    // A ZIP source's comment that was left as it was is written as it was read.
    const wchar_t* sourceComment = source ? source->getComment() : nullptr;
    if (zipWriter && sourceComment && comment == ZtString(sourceComment) &&
        source->getInterface(ZT_CID_ZIP_EXTRACT_ARCHIVE)) {
        zipWriter->keepReadComment(comment.c_str());
    } else {
        writer->setComment(comment.c_str());
    }
}

void DelayArchiveSaver::takeEntryEncryption(CreateArchive* writer, const EntryEncryption& asked) {
    if (asked.method == ZT_ENCRYPT_NONE) return;
    auto take = [&](ZtItemOptions* opts) {
        if (!opts || opts->getEncryptMethod(nullptr, nullptr) != ZT_ENCRYPT_NONE) return;
        opts->setEncryptMethod(asked.method, asked.bits, asked.flags);
        if (asked.recipients && !opts->getRecipientList())
            opts->setRecipientList(asked.recipients.get());
    };
    // Entries left as they were are written with the writer's own item options, changed ones
    // with their own.
    take(writer->getItemOptions());
    ZtPtr<ZtIterator> files = archive_.root().itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE,
                                                           ZT_ITEM_UNCHANGED | ZT_ITEM_REMOVED);
    if (!files) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* entry = files->next())
        take(ztGetInterface<ZtItemOptions>(entry, ZT_IID_ITEM_OPTIONS));
}

void DelayArchiveSaver::keepOptions(ZtItemOptions* options) {
    if (!copy_ || !options) return;
    KeptOptions kept;
    kept.options = options;
    kept.optionFlags = options->getOptionFlags();
    kept.method = options->getEncryptMethod(&kept.bits, &kept.flags);
    kept.recipients = options->getRecipientList();
    keptOptions_.push_back(std::move(kept));
}

// ---- One entry of the single-threaded walks
// -----------------------------------------------------------

bool DelayArchiveSaver::writeEntry(ZtArchiveItem* entry, const ZtString& fullName, u64 size,
                                   const std::function<u32(DelayArchiveItem*&)>& body) {
    DelayArchiveItem* item = nullptr;
    bool kept = true;
    try {
        if (context_->notifyProgressBegin(self(), entry, ZT_PROGRESS_SAVE_ITEM, fullName.c_str(),
                                          size) == ZT_ANSWER_CANCEL)
            throw ZtException(ZT_E_CANCEL);
        const u32 result = body(item);
        context_->notifyProgressEnd(self(), entry, ZT_PROGRESS_SAVE_ITEM, fullName.c_str(), result);
    } catch (const ZtException& e) {
        keepSource(item);
        context_->notifyProgressEnd(self(), entry, ZT_PROGRESS_SAVE_ITEM, fullName.c_str(), e.code);
        // Leaving an entry out is for what the user brings in: what the archive already held
        // would be lost with it, and a writer that gave its archive up finishes nothing.
        if (endsSave(e.code, archive_.getArchiveType(), entry) || writerAbandoned_ ||
            holdsSourceData(entry))
            throw;
        kept = false;
    } catch (...) {
        keepSource(item);
        context_->notifyProgressEnd(self(), entry, ZT_PROGRESS_SAVE_ITEM, fullName.c_str(),
                                    ZT_E_OTHER);
        throw;
    }
    if (archive_.countSaved(context_, entry) == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
    return kept;
}

// ---- Tree order
// -----------------------------------------------------------------------------------

ZtArchiveFolder* DelayArchiveSaver::writeFolderEntry(CreateArchive* writer, ZtArchiveItem* entry,
                                                     ZtArchiveFolder* to) {
    const u32 flags = entry->getFlags();
    ZtArchiveFolder* written = nullptr;
    const bool kept = writeEntry(entry, fullNameOf(entry), 0, [&](DelayArchiveItem*&) -> u32 {
        ArchiveFolderItem* folderEntry = ztArchiveFolderItemOf(entry);
        ZtArchiveItemUpdate* real = folderEntry ? folderEntry->getRealItem() : nullptr;
        if (flags & (ZT_ITEM_VIRTUAL | ZT_ITEM_REMOVED)) {
            ZtStat named(entry->getName(), ZtStat::USE_NAME);
            named.setFolder(true);
            named.setUsageMask(ZtStat::USE_NAME);
            ZtArchiveItem* made = writer->addFolder(context_, named, to, nullptr);
            written = folderOfWritten(writer, made, to, entry->getName());
        } else if ((flags & ZT_ITEM_UNCHANGED) && real && !ztDelayArchiveItemOf(real)) {
            ZtArchiveItem* made =
                writer->addExistingItem(context_, archive_.getSource(), real, to, nullptr, nullptr);
            written = folderOfWritten(writer, made, to, entry->getName());
        } else {
            ZtStat status;
            entry->getStat(status, 0, nullptr);
            ZtArchiveItem* made = writer->addFolder(context_, status, to, nullptr);
            written = folderOfWritten(writer, made, to, entry->getName());
        }
        return 0;
    });
    return kept ? written : nullptr;
}

void DelayArchiveSaver::writeTree(CreateArchive* writer, ZtArchiveFolder* from,
                                  ZtArchiveFolder* to) {
    if (!writer || !context_) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!from && !to) writer->setFolderInsertFlags(kTreeOrderInsert);
    ZtItemCollection* source = from ? static_cast<ZtItemCollection*>(from) : &archive_.root();

    // Folders first, removed ones included: a removed or pass-through folder is written (by its
    // name) only while something kept lies below it, so a removed folder never comes back empty.
    ZtPtr<ZtIterator> folders = source->itemIterator(ZT_QUERY_FOLDERS, false, ZT_SORT_NONE, 0);
    if (!folders) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* entry = folders->next()) {
        if (!archive_.isFolderKept(entry)) continue;
        ZtArchiveFolder* written = writeFolderEntry(writer, entry, to);
        auto* contents = ztGetInterface<ZtArchiveFolder>(entry, ZT_IID_ARCHIVE_FOLDER);
        if (written && contents) writeTree(writer, contents, written);
    }

    // Then the other entries with a state, not removed.
    ZtPtr<ZtIterator> files =
        source->itemIterator(ZT_QUERY_FILES | ZT_ITEM_UNCHANGED | ZT_ITEM_ADDED | ZT_ITEM_REPLACED,
                             false, ZT_SORT_NONE, ZT_ITEM_REMOVED);
    if (!files) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* entry = files->next()) {
        writeEntry(entry, fullNameOf(entry), entry->getSize(), [&](DelayArchiveItem*& item) {
            if (entry->getFlags() & ZT_ITEM_UNCHANGED) {
                writer->addExistingItem(context_, archive_.getSource(), entry, to, nullptr,
                                        nullptr);
                return 0u;
            }
            item = ztDelayArchiveItemOf(entry);
            if (!item) throw ZtException(ZT_E_NOT_AVAILABLE);
            ZtArchiveItem* written = nullptr;
            const u32 result = writeUpdate(writer, item, to, nullptr, &written);
            if (result == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
            settle(writer, item, written);
            return result;
        });
    }
}

// ---- Sort order
// -----------------------------------------------------------------------------------

void DelayArchiveSaver::writeSorted(CreateArchive* writer, ZT_ITEM_SORT sort) {
    if (!writer || !context_) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtIterator> entries = archive_.root().itemIterator(
        ZT_QUERY_ALL | ZT_ITEM_UNCHANGED | ZT_ITEM_ADDED | ZT_ITEM_REPLACED, true, sort,
        ZT_ITEM_REMOVED);
    if (!entries) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* entry = entries->next()) {
        const u32 flags = entry->getFlags();
        if ((flags & ZT_ITEM_FOLDER) && !archive_.isFolderKept(entry)) continue;
        ZtStat status;
        entry->getStat(status, ZT_STAT_FULL_NAME, nullptr);
        const ZtString fullName = status.getName();
        writeEntry(entry, fullName, entry->getSize(), [&](DelayArchiveItem*& item) {
            if (flags & ZT_ITEM_VIRTUAL) {
                ZtStat named(fullName.c_str(), ZtStat::USE_NAME);
                named.setFolder(true);
                named.setUsageMask(ZtStat::USE_NAME);
                writer->addFolder(context_, named, nullptr, nullptr);
            } else if (flags & ZT_ITEM_UNCHANGED) {
                writer->addExistingItem(context_, archive_.getSource(), entry, nullptr, &status,
                                        nullptr);
            } else if (flags & ZT_ITEM_FOLDER) {
                writer->addFolder(context_, status, nullptr, nullptr);
            } else {
                item = ztDelayArchiveItemOf(entry);
                if (!item) throw ZtException(ZT_E_NOT_AVAILABLE);
                ZtArchiveItem* written = nullptr;
                const u32 result = writeUpdate(writer, item, nullptr, &status, &written);
                if (result == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
                settle(writer, item, written);
                return result;
            }
            return 0u;
        });
    }
}

// ---- One update entry
// ------------------------------------------------------------------------------

u32 DelayArchiveSaver::writeUpdate(CreateArchive* writer, DelayArchiveItem* item,
                                   ZtArchiveFolder* folder, ZtStat* status,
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
            ZtArchiveItem* made = writer->addFolder(context_, *status, folder, &options);
            if (written) *written = made;
        }
        return 0;
    }

    u32 result = 0;
    if (auto* ex = ztGetInterface<DataLinkEx>(link, ZT_CID_DATA_LINK_EX)) {
        result = ex->processLinkEx(context_, writer, *status, folder, &options,
                                   flags & (ZT_ITEM_UNCHANGED | ZT_ITEM_ADDED | ZT_ITEM_REPLACED),
                                   written);
    } else {
        result = link->processLink(context_, writer, *status, folder, &options, written);
    }
    if (result == 0) return 0;
    if (context_) {
        ZtString name;
        link->getName(name);
        if (context_->notifyProgressResult(self(), item, ZT_PROGRESS_ITEM_LEFT_OUT, name.c_str(),
                                           result) == ZT_ANSWER_CANCEL)
            return ZT_E_CANCEL;
    }
    // Part of the entry went out where it cannot be taken back: the archive cannot be finished.
    if (writer->isAbandoned()) {
        keepSource(item);
        writerAbandoned_ = true;
        throw ZtException(result);
    }

    // A changed entry of the source whose new data failed keeps its original data, exactly as it
    // was stored; the file that could not be read is no part of the archive and stays.
    ZtDataLink* original = item->getOriginalDataLink();
    // The entry's own data asked for in another form (decompressed, decrypted, encrypted again)
    // has no other data that answers the request: kept as it was stored, it would tell the caller
    // who asked for the clear (or the new form) that they have it. The save fails with the
    // entry's code, on every road, as it does where the writer could not take the entry back.
    const bool askedAnew =
        original == link &&
        (options.getOptionFlags() & (ZT_IOPT_TAKE_ENCRYPTION | ZT_IOPT_TAKE_COMPRESSION));
    if (original && !askedAnew &&
        (original != link || options.getOptionFlags() >= kCountSignatures)) {
        u32 again = 0;
        {
            OptionFlagsScope scope(options, options.getOptionFlags() & kFallbackOptionMask);
            again = writeOriginal(writer, original, folder, *status, &options, written);
        }
        if (again == ZT_E_CANCEL) return again;
        keepSource(item);
        if (again == 0) return 0;
        if (context_) {
            ZtString name;
            original->getName(name);
            context_->notifyProgressResult(self(), item, ZT_PROGRESS_ITEM_LEFT_OUT, name.c_str(),
                                           again);
        }
        // Without it the archive would lose the entry it held.
        throw ZtException(again);
    }
    if (result == ZT_E_CANCEL) return result;
    keepSource(item);
    // The entry's data is the archive's own (a renamed or changed source entry): it goes with
    // the entry or the save fails.
    if (original) throw ZtException(result);
    return result;
}

u32 DelayArchiveSaver::writeOriginal(CreateArchive* writer, ZtDataLink* original,
                                     ZtArchiveFolder* folder, ZtStat& status,
                                     ZtItemOptions* options, ZtArchiveItem** written) {
    auto* link = ztGetInterface<DataLinkArchive>(original, ZT_CID_DATA_LINK_ARCHIVE);
    ZtArchiveItem* entry = link ? link->getEntry() : nullptr;
    if (!entry) return original->processLink(context_, writer, status, folder, options, written);
    if (written) *written = nullptr;
    // The status the tree gives the entry now is the replacement's (its size, mode and date): the
    // copy takes the stored entry's own, and only a new name from the tree. Under its own name it
    // is copied as the walks copy an unchanged entry: by its place alone.
    ZtString name;
    if (folder) {
        name = entry->getName();
    } else {
        entry->getFullName(name, nullptr, true);
    }
    ZtStat own;
    ZtStat* given = nullptr;
    if (!(name == status.getName())) {
        entry->getStat(own, folder ? 0 : ZT_STAT_FULL_NAME, nullptr);
        own.setName(status.getName().c_str());
        given = &own;
    }
    try {
        ZtArchiveItem* made =
            writer->addExistingItem(context_, link->getArchive(), entry, folder, given, options);
        if (written) *written = made;
        return 0;
    } catch (const ZtException& e) {
        if (ztIsStoppingError(e.code)) throw;
        return e.code;
    }
}

bool DelayArchiveSaver::holdsSourceData(ZtArchiveItem* entry) {
    if (!entry) return false;
    ZtExtractArchive* source = archive_.getSource();
    auto fromSource = [source](ZtDataLink* link) {
        auto* stored = ztGetInterface<DataLinkArchive>(link, ZT_CID_DATA_LINK_ARCHIVE);
        return stored && source && stored->getArchive() == source;
    };
    if (ArchiveFolderItem* folder = ztArchiveFolderItemOf(entry)) {
        ZtArchiveItemUpdate* real = folder->getRealItem();
        if (real) {
            DelayArchiveItem* update = ztDelayArchiveItemOf(real);
            if (!update || fromSource(update->getDataLink())) return true;
        }
        ZtPtr<ZtIterator> inside =
            folder->contents().itemIterator(ZT_QUERY_ALL, false, ZT_SORT_NONE, ZT_ITEM_REMOVED);
        if (!inside) throw ZtException(ZT_E_NO_OBJECT);
        while (ZtArchiveItem* below = inside->next()) {
            if (holdsSourceData(below)) return true;
        }
        return false;
    }
    DelayArchiveItem* update = ztDelayArchiveItemOf(entry);
    if (!update) return true;
    return update->getOriginalDataLink() || fromSource(update->getDataLink());
}

void DelayArchiveSaver::settle(CreateArchive* writer, DelayArchiveItem* item,
                               ZtArchiveItem* written) {
    if (!written || !item) return;
    ZtDataLink* original = item->getOriginalDataLink();
    if (original && (item->getFlags() & ZT_ITEM_HAS_ALT_STREAMS) &&
        !(written->getFlags() & ZT_ITEM_HAS_ALT_STREAMS)) {
        auto* reader = ztGetInterface<ZtExtractArchive>(original, ZT_IID_EXTRACT_ARCHIVE);
        auto* entry = ztGetInterface<ZtArchiveItem>(original, ZT_IID_ARCHIVE_ITEM);
        if (reader && entry)
            ztAltStreamAddExisting(context_, writer, written, reader, entry, &item->options());
    }
    if (copy_) return;
    const u32 writtenFlags = written->getFlags();
    if (!(writtenFlags & ZT_ITEM_ENCRYPTED))
        item->options().setEncryptMethod(ZT_ENCRYPT_METHOD(0), 0, 0);
    if (!(writtenFlags & ZT_ITEM_SIGNED)) item->options().setAuthMethod(0);
    if (item->options().getSaveActions() & ZT_SAVE_ACTION_DELETE_IF_ENCRYPTED) {
        item->setFlags((writtenFlags & ZT_ITEM_ENCRYPTED) ? ZT_ITEM_DELETE_SOURCE : 0,
                       ZT_ITEM_DELETE_SOURCE);
    }
}

// ---- The threaded walk
// -----------------------------------------------------------------------------

void* DelayArchiveSaver::workerMain(void* argument) {
    auto* workers = static_cast<Workers*>(argument);
    sigset_t mask;
    ztWorkerSignalMask(mask);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    workers->saver->workerLoop(*workers);
    return nullptr;
}

void DelayArchiveSaver::stopAll(Workers& workers, u32 code) {
    u32 none = 0;
    workers.stopCode.compare_exchange_strong(none, code);
    queue_.abort();
    auto lock = workers.lockWriter();
    try {
        workers.writer->abort(context_);
    } catch (...) {
    }
}

void DelayArchiveSaver::workerLoop(Workers& workers) {
    for (;;) {
        ZtArchiveItem* entry = nullptr;
        if (!queue_.pop(entry) || !entry) return;
        DelayArchiveItem* item = ztDelayArchiveItemOf(entry);
        if (!item) return;
        try {
            ZtStat status;
            item->getStat(status, ZT_STAT_FULL_NAME, nullptr);
            ZtArchiveItem* written = nullptr;
            u32 result = 0;
            {
                auto lock = workers.lockWriter();
                result = writeUpdate(workers.writer, item, nullptr, &status, &written);
            }
            if (result == 0) {
                workers.map->add(item, written);
            } else if (result == ZT_E_CANCEL) {
                stopAll(workers, ZT_E_CANCEL);
                return;
            }
        } catch (const ZtException& e) {
            keepSource(item);
            // As in the single-threaded walks: only what the user brings in may be left out.
            if (ztIsStoppingError(e.code) || workers.writer->isAbandoned() ||
                holdsSourceData(entry)) {
                stopAll(workers, e.code);
                return;
            }
        } catch (...) {
            keepSource(item);
            stopAll(workers, ZT_E_OTHER);
            return;
        }
        try {
            if (archive_.countSaved(context_, entry) == ZT_ANSWER_CANCEL) {
                stopAll(workers, ZT_E_CANCEL);
                return;
            }
        } catch (const ZtException& e) {
            stopAll(workers, e.code);
            return;
        } catch (...) {
            stopAll(workers, ZT_E_OTHER);
            return;
        }
    }
}

void DelayArchiveSaver::writeThreaded(CreateArchive* writer, DelayItemMap* map, u32 threads) {
    if (!context_ || !writer || !map) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (threads == 0) threads = 1;
    std::unique_ptr<pthread_t[]> handles(new (std::nothrow) pthread_t[threads]);
    if (!handles) throw ZtException(ZT_E_OUT_OF_MEMORY);
    queue_.reset();

    std::mutex writerLock;
    Workers workers;
    workers.saver = this;
    workers.writer = writer;
    workers.map = map;
    workers.writerLock = writer->isConcurrent() ? nullptr : &writerLock;

    // Workers start with every asynchronous signal blocked, from their first instruction.
    sigset_t workerMask, callerMask;
    ztWorkerSignalMask(workerMask);
    pthread_sigmask(SIG_SETMASK, &workerMask, &callerMask);
    u32 started = 0;
    u32 remembered = 0;
    // The session's services start the workers (tests make a start fail); without them,
    // pthread_create does.
    ZtPtr<ZtSession> session = context_ ? context_->getSession() : nullptr;
    SessionServices* services = ztSessionServicesOf(session.get());
    for (u32 i = 0; i < threads; ++i) {
        const int failed = services
                               ? services->startSaveThread(&handles[started],
                                                           &DelayArchiveSaver::workerMain, &workers)
                               : pthread_create(&handles[started], nullptr,
                                                &DelayArchiveSaver::workerMain, &workers);
        if (failed == 0) {
            ++started;
        } else if (remembered == 0) {
            // The workers that did start stop at once.
            remembered = ZT_E_NOT_AVAILABLE_HERE;
            queue_.abort();
        }
    }
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);

    if (remembered == 0) {
        try {
            writer->setFolderInsertFlags(kThreadedInsert);
            ArchiveFolder& root = archive_.root();
            ZtPtr<ZtIterator> folders =
                root.itemIterator(ZT_QUERY_FOLDERS, true, ZT_SORT_NONE, ZT_ITEM_REMOVED);
            if (!folders) throw ZtException(ZT_E_NO_OBJECT);
            while (ZtArchiveItem* entry = folders->next()) {
                if (!archive_.isFolderKept(entry)) continue;
                ZtStat status;
                entry->getStat(status, ZT_STAT_FULL_NAME, nullptr);
                const u32 flags = entry->getFlags();
                ArchiveFolderItem* folderEntry = ztArchiveFolderItemOf(entry);
                ZtArchiveItemUpdate* real = folderEntry ? folderEntry->getRealItem() : nullptr;
                if (flags & ZT_ITEM_VIRTUAL) {
                    ZtStat named;
                    named.setUsageMask(0);
                    named.setName(status.getName().c_str());
                    auto lock = workers.lockWriter();
                    writer->addFolder(context_, named, nullptr, nullptr);
                } else if ((flags & ZT_ITEM_UNCHANGED) && real && !ztDelayArchiveItemOf(real)) {
                    // As the single-threaded walks do: the archive's own folder entry is copied
                    // as stored, and a copy that fails fails the save.
                    auto lock = workers.lockWriter();
                    writer->addExistingItem(context_, archive_.getSource(), real, nullptr, &status,
                                            nullptr);
                } else {
                    auto lock = workers.lockWriter();
                    writer->addFolder(context_, status, nullptr, nullptr);
                }
            }
            ZtPtr<ZtIterator> files =
                root.itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE, ZT_ITEM_REMOVED);
            if (!files) throw ZtException(ZT_E_NO_OBJECT);
            while (ZtArchiveItem* entry = files->next()) {
                if (queue_.isAborted()) break;
                const u32 flags = entry->getFlags();
                if (flags & ZT_ITEM_UNCHANGED) {
                    ZtStat status;
                    entry->getStat(status, ZT_STAT_FULL_NAME, nullptr);
                    auto lock = workers.lockWriter();
                    writer->addExistingItem(context_, archive_.getSource(), entry, nullptr, &status,
                                            nullptr);
                } else if (flags & (ZT_ITEM_ADDED | ZT_ITEM_REPLACED)) {
                    queue_.push(entry);
                }
            }
        } catch (const ZtException& e) {
            remembered = e.code;
            queue_.abort();
        } catch (...) {
            remembered = ZT_E_OTHER;
            queue_.abort();
        }
    }

    queue_.close();
    for (u32 i = 0; i < started; ++i) pthread_join(handles[i], nullptr);
    // A worker's stopping failure is what aborted the save: the saving thread's own failure
    // afterwards (a writer that is gone) only follows from it.
    if (const u32 stopped = workers.stopCode.load()) throw ZtException(stopped);
    if (remembered) throw ZtException(remembered);
}
