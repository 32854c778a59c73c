/*
 * Implements the reader side of an archive: a tree of items, the stream they are read from, and
 * the walk that extracts them. Queries reach the tree through root(), which first loads a
 * directory whose reading was put off, so a plain count or lookup may start reading the archive.
 * Extraction opens a source stream per item and copies it to a target, directly or through the
 * verifying path with its line-end translation. The first concurrent extractor uses the reader's
 * own stream, while later ones get clones registered in their context; lock and unlock keep that
 * arrangement.
 */
#include "engine/extract_archive.h"

#include <limits>

#include "api/progress_reporter.h"
#include "api/zt_sh_link.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/base_archive_item.h"
#include "engine/extract_archive_item_stream.h"
#include "engine/extract_progress.h"
#include "engine/item_options.h"
#include "streams/eol_translation_stream.h"
#include "streams/sub_stream.h"

namespace {

constexpr u64 kAll = std::numeric_limits<u64>::max();

// Null both for a null context and for one that does not answer the engine's id; callers decide
// whether that is an error.
ArchiveContext* engineContext(ZtArchiveContext* context) {
    if (!context) return nullptr;
    return static_cast<ArchiveContext*>(
        static_cast<ZtArchiveContext2*>(context->getInterface(ZT_CID_ARCHIVE_CONTEXT)));
}

// Every item of the tree, in the walk order of the tree (folders first at each level).
ZtPtr<ZtIterator> walkAll(ZtItemCollection& collection) {
    ZtPtr<ZtIterator> it = collection.itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    if (!it) throw ZtException(ZT_E_NO_OBJECT);
    return it;
}

// Copies all of `source` into `output` (null: only read) and returns the bytes handed over, or for
// a plain copy the bytes written. Every layer of the output refuses a short write itself (202 or a
// file error); a translating layer writes more or fewer bytes than it takes, so the two counts are
// not compared here.
u64 copyAll(ZtStream* source, ZtStream* output, bool translating) {
    u64 read = 0;
    u64 written = 0;
    source->copyTo(output, kAll, &read, &written);
    return translating ? read : written;
}

}  // namespace

ExtractArchive::~ExtractArchive() = default;

// Ids of the archive itself are answered without touching the tree. The two folder class ids go
// through root() and so may load a put-off directory, and ids not listed here are passed to the
// archive stream.
ZtObject* ExtractArchive::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ARCHIVE_FOLDER:
        case ZT_IID_ARCHIVE_ROOT_FOLDER:
        case ZT_IID_EXTRACT_ARCHIVE:
        case ZT_CID_EXTRACT_ARCHIVE: return static_cast<ZtExtractArchive*>(this);
        case ZT_IID_ARCHIVE_OPTIONS: return archiveOptions_.get();
        case ZT_IID_ITEM_OPTIONS: return itemOptions_.get();
        case ZT_IID_SESSION: return session_.get();
        case ZT_CID_ARCHIVE_FOLDER:
        case ZT_CID_ARCHIVE_ROOT_FOLDER: return root_ ? root().getInterface(id) : nullptr;
        default: return stream_ ? stream_->getInterface(id) : nullptr;
    }
}

// The gate to the tree for code that needs its contents. Code that must not start a load uses
// root_ directly.
ArchiveRootFolder& ExtractArchive::root() {
    if (!root_) throw ZtException(ZT_E_NO_OBJECT);
    if (directoryPutOff_.load()) loadPutOff(nullptr);
    return *root_;
}

// Puts an item read from the directory into the tree and tells the listener when its name had to
// change or no name was left. Returns the placed entry, or null when the tree refused it. A cancel
// answer from the listener is thrown after the tree has already been changed.
ZtArchiveItem* ExtractArchive::addLoadedItem(ZtArchiveContext* context, ZtArchiveItemUpdate* item,
                                             u32 addFlags, ArchiveFolder* folder) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    ArchiveRootFolder& top = root();
    // The flag, the name and the length of the refused list are noted before the add, because the
    // add may alter all three. Comparing them afterwards shows what this one call did.
    const bool changedBefore = (item->getFlags() & ZT_ITEM_NAME_CHANGED) != 0;
    const ZtString stored(item->getName() ? item->getName() : L"");
    const size_t kept = top.tooDeepItems().size();
    ZtArchiveItem* placed =
        folder ? folder->addChildItem(item, addFlags) : top.addItem(item, addFlags);
    reportRenamedFolders(context);
    u32 code = ZT_E_CANNOT_EDIT;
    if (!placed) {
        // Refused: reported here only when every numbered name was taken (the tree keeps the
        // entry, under its path, for the extraction to name); a path too deep is reported by the
        // extraction alone, and an empty entry dropped on purpose by nobody.
        if (top.tooDeepItems().size() == kept ||
            top.refusedCode(top.tooDeepItems().size() - 1) != ZT_E_SINGLE_ITEM)
            return nullptr;
        code = ZT_E_SINGLE_ITEM;
    } else if (changedBefore || !(item->getFlags() & ZT_ITEM_NAME_CHANGED) ||
               renameToldBefore(placed)) {
        return placed;
    }
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (!reporter) return placed;
    // An own name is told with the path of its folder, as a path given whole is told.
    const ZtString path = folder ? folder->pathOf(stored.c_str()) : stored;
    if (reporter->notifyProgressResult(static_cast<ZtExtractArchive*>(this), item,
                                       ZT_PROGRESS_ENTRY_REFUSED, path.c_str(),
                                       code) == ZT_E_CANCEL)
        throw ZtException(ZT_E_CANCEL);
    return placed;
}

// Uses root_ rather than root(), so reporting never starts a directory load. The list is taken
// from the tree even when nobody listens, and a cancel answer ends the reporting at that folder.
void ExtractArchive::reportRenamedFolders(ZtArchiveContext* context) {
    if (!root_) return;
    const std::vector<ArchiveRootFolder::RenamedFolder> renamed = root_->takeRenamedFolders();
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (!reporter) return;
    for (const ArchiveRootFolder::RenamedFolder& folder : renamed) {
        if (reporter->notifyProgressResult(static_cast<ZtExtractArchive*>(this),
                                           folder.entry->asItem(), ZT_PROGRESS_ENTRY_REFUSED,
                                           folder.stored.c_str(), ZT_E_CANNOT_EDIT) == ZT_E_CANCEL)
            throw ZtException(ZT_E_CANCEL);
    }
}

bool ExtractArchive::renameToldBefore(ZtArchiveItem* placed) {
    const ArchiveFolderItem* entry = ztArchiveFolderItemOf(placed);
    return entry && entry->renameTold();
}

// Loads the put-off directory once, whichever thread asks first; others wait on the lock and then
// find the flag cleared. The mutex has to be recursive because the loader reaches root() again
// while holding it.
void ExtractArchive::loadPutOff(ZtArchiveContext* context) {
    std::lock_guard<std::recursive_mutex> guard(putOffLock_);
    // The loader's own uses of the tree come back here on the same thread and go on.
    if (!directoryPutOff_.load() || loadingPutOff_) return;
    loadingPutOff_ = true;
    try {
        loadPutOffDirectory(context);
    } catch (...) {
        // directoryPutOff_ stays set after a failure, so the next use of the tree tries the load
        // again.
        loadingPutOff_ = false;
        throw;
    }
    loadingPutOff_ = false;
    // Cleared only after the load has succeeded. Clearing it earlier would let another thread pass
    // root() and see a half-filled tree.
    directoryPutOff_ = false;
}

// Hands the duty of loading to the caller: the flag is cleared without reading anything, and true
// is returned to one caller only. During a running load it returns false.
bool ExtractArchive::takePutOffDirectory() {
    std::lock_guard<std::recursive_mutex> guard(putOffLock_);
    if (!directoryPutOff_.load() || loadingPutOff_) return false;
    directoryPutOff_ = false;
    return true;
}

ZtPtr<ZtIterator> ExtractArchive::itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                               u32 excludeMask) {
    return root().itemIterator(kindMask, recurse, sort, excludeMask);
}

u32 ExtractArchive::itemCount(u32 kindMask, bool recurse) {
    return root().itemCount(kindMask, recurse);
}

ZtArchiveItem* ExtractArchive::getItem(u32 index, u32 kindMask) {
    return root().getItem(index, kindMask);
}

ZtArchiveItem* ExtractArchive::findItem(const wchar_t* path, u32 flags) {
    return root().findItem(path, flags);
}

u32 ExtractArchive::getArchiveFlags() {
    // The prefix bit is masked out of the stored flags and worked out afresh from the tree's
    // prefix size.
    u32 flags = flags_ & ~ZT_ARCHIVE_HAS_SFX;
    // Asking for the flags does not load a directory that was put off (it has no prefix).
    if (!isDirectoryPutOff() && root().getSfxSize() != 0) flags |= ZT_ARCHIVE_HAS_SFX;
    return flags;
}

const wchar_t* ExtractArchive::getComment() { return root().getComment(); }

u32 ExtractArchive::getSegmentCount() { return root().getSegmentCount(); }

u64 ExtractArchive::getCompressSize() {
    ZtPtr<ZtIterator> it = walkAll(root());
    u64 sum = 0;
    while (ZtArchiveItem* item = it->next()) sum += item->getCompressSize();
    // Items of a solid archive may carry no packed sizes of their own. When they add up to 0, the
    // size of the whole archive stream stands in for the sum.
    if (sum == 0 && (getArchiveFlags() & ZT_ARCHIVE_SOLID) && stream_) {
        ZtStat stat;
        stat.setUsageMask(ZtStat::USE_SIZE);
        stream_->getStat(&stat);
        sum = stat.getSize();
    }
    return sum;
}

u64 ExtractArchive::getSize() {
    ZtPtr<ZtIterator> it = walkAll(root());
    u64 sum = 0;
    while (ZtArchiveItem* item = it->next()) sum += item->getSize();
    return sum;
}

u32 ExtractArchive::getStat(ZtStat* stat) {
    if (!stream_) {
        if (stat) stat->setUsageMask(0);
        return 0;
    }
    return stream_->getStat(stat);
}

void ExtractArchive::closeStream() {
    if (!stream_) return;
    // Moved out first, so the reader holds no stream even when close throws, and a second call
    // does nothing.
    ZtPtr<ZtStream> stream = std::move(stream_);
    stream->close();
}

// Missing options are replaced by defaults for the archive type. A stream must come with its tree;
// without a stream the given root is ignored and an empty tree is created.
void ExtractArchive::initialize(ZtSession* session, ZtArchiveOptions* archiveOptions,
                                ZtItemOptions* itemOptions, ZtStream* stream,
                                ArchiveRootFolder* root) {
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZT_ARCHIVE_TYPE type = getArchiveType();
    session_ = session;
    archiveOptions_ = archiveOptions ? ZtPtr<ZtArchiveOptions>(archiveOptions)
                                     : ZtPtr<ZtArchiveOptions>(ArchiveOptions::create(type));
    itemOptions_ = itemOptions ? ZtPtr<ZtItemOptions>(itemOptions)
                               : ZtPtr<ZtItemOptions>(ItemOptions::create(type));
    if (stream) {
        if (!root) throw ZtException(ZT_E_BAD_ARGUMENT);
        stream_ = stream;
        root_ = root;
    } else {
        root_ = ArchiveRootFolder::create();
    }
    if (!root_) throw ZtException(ZT_E_NO_OBJECT);
    root_->assign(this);
    if (!archiveOptions_) throw ZtException(ZT_E_NO_OBJECT);
    if (archiveOptions_->getFlags() & ZT_AOPT_STREAM) flags_ |= ZT_ARCHIVE_SEQUENTIAL;
}

bool ExtractArchive::initializeStream(ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    stream_ = stream;
    u32 caps = stream->getStat(nullptr);
    // Either capability is enough to go back to an earlier item; with neither, the archive can
    // only be read front to back.
    if (!(caps & (ZT_CAP_REWIND | ZT_CAP_RANDOM))) flags_ |= ZT_ARCHIVE_SEQUENTIAL;
    return true;
}

// Counterpart of lock(): an extractor that was given a clone finds it registered in its context,
// and others read the reader's own stream.
ZtPtr<ZtStream> ExtractArchive::archiveStreamFor(ZtArchiveContext* context) {
    if (ArchiveContext* engine = engineContext(context)) {
        if (ZtPtr<ZtStream> registered = engine->getArchiveStream(this)) return registered;
    }
    return stream_;
}

// Returns the target itself when no line-end mode is set in the flags. extractVerify relies on
// that identity to tell whether a translation takes place.
ZtPtr<ZtStream> ExtractArchive::prepareExtractTarget(ZtStream* target, u32 extractFlags) {
    u32 mode = (extractFlags & ZT_EXTRACT_EOL_MASK) >> ZT_EXTRACT_EOL_SHIFT;
    if (target && mode != 0)
        return EOLTranslationStream::create(target, static_cast<ZT_EOL>(mode), 8192);
    return ZtPtr<ZtStream>(target);
}

u64 ExtractArchive::extractToStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                    ZtStream* target, u32 extractFlags) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> source = extractStream(context, item, extractFlags);
    if (!source) return 0;
    ExtractProgress progress;
    progress.startIfAsked(context, item, source.get(), target, extractFlags);
    ZtPtr<ZtStream> output(progress.output(target));
    u64 written = 0;
    // The whole mask is compared because a test for non-zero would also accept part of it if it
    // holds several bits.
    if ((extractFlags & ZT_EXTRACT_VERIFY) == ZT_EXTRACT_VERIFY) {
        written = extractVerify(context, item, source.get(), output.get());
    } else {
        written = copyAll(source.get(), output.get(), false);
    }
    // Reached only when the copy succeeded; an exception from it leaves before this call.
    progress.close();
    return written;
}

// Copies through the line-end translation that the source stream's own flags ask for, closes the
// output and fills in a size the item did not know. A null source, as for a folder, counts as 0
// bytes.
u64 ExtractArchive::extractVerify(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                                  ZtStream* target) {
    (void)context;
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 flags = 0;
    if (auto* itemStream =
            ztGetInterface<ExtractArchiveItemStream>(source, ZT_CID_EXTRACT_ARCHIVE_ITEM_STREAM))
        flags = itemStream->getExtractFlags();
    ZtPtr<ZtStream> output = prepareExtractTarget(target, flags);
    u64 written = 0;
    // With a translation the count is of bytes read. If 100 bytes become 104 on the way out, 100
    // is returned and stored as the item's size.
    if (source) written = copyAll(source, output.get(), output.get() != target);
    // Without a translation the output is the caller's target, so this closes the target as well.
    if (output) output->close();
    if (!(item->getUsageMask() & ZtStat::USE_SIZE)) {
        if (auto* update = ztGetInterface<ZtArchiveItemUpdate>(item, ZT_IID_ARCHIVE_ITEM_UPDATE))
            update->setSize(written);
    }
    return written;
}

// Walks all items and drives the callback through begin, data and end steps. Returns how many
// items got through the data step; an item that fails is told through its end step, and the walk
// goes on unless the callback stops or cancels.
u32 ExtractArchive::extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                                   u32 extractFlags) {
    if (!callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtIterator> it = itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    if (!it) throw ZtException(ZT_E_NO_OBJECT);
    // An empty walk over a sequential archive is an error, while a seekable archive without items
    // simply returns 0.
    if ((flags_ & ZT_ARCHIVE_SEQUENTIAL) && !it->hasNext()) throw ZtException(ZT_E_SEEK);
    u32 count = 0;
    while (ZtArchiveItem* item = it->next()) {
        ZtPtr<ZtObject> keep(item);  // a callback must not take the item away under the walk
        ZtPtr<ZtStream> target;
        // The callback may set the target here. Stop ends the walk with the count so far, cancel
        // throws, and another non-zero answer skips the item without an end step.
        u32 answer = callback(context, item, ZT_EXTRACT_STEP_BEGIN, target, 0, user);
        if (answer == ZT_EXTRACT_ANSWER_STOP) return count;
        if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        if (answer != 0) continue;
        u32 end = 0;
        bool ended = false;
        try {
            // Opened before the data step, so an item that cannot be opened goes straight to its
            // end step with the error code.
            ZtPtr<ZtStream> source;
            if (!(item->getFlags() & ZT_ITEM_FOLDER))
                source = extractStream(context, item, extractFlags);
            u32 data = callback(context, item, ZT_EXTRACT_STEP_DATA, target, 0, user);
            if (data == 0) {
                // Without a target nothing is copied, yet the item still counts. This is also the
                // usual way for folders, which have no source.
                if (target) {
                    if ((extractFlags & ZT_EXTRACT_VERIFY) == ZT_EXTRACT_VERIFY) {
                        extractVerify(context, item, source.get(), target.get());
                    } else {
                        if (!source) throw ZtException(ZT_E_NO_OBJECT);
                        copyAll(source.get(), target.get(), false);
                    }
                }
                ++count;
            } else if (data == ZT_E_CANCEL) {
                throw ZtException(ZT_E_CANCEL);
            }
            // The source is released before the end step, so the callback runs with the item's
            // reading finished.
            source.reset();
            ended = true;
            end = callback(context, item, ZT_EXTRACT_STEP_END, target, data, user);
        } catch (const ZtException& e) {
            // An end step that threw has been told already; its code is its answer.
            end =
                ended ? e.code : callback(context, item, ZT_EXTRACT_STEP_END, target, e.code, user);
            // A cancel raised inside the item is thrown on after the end step has been told. Other
            // codes leave it to the end step's answer whether the walk continues.
            if (e.code == ZT_E_CANCEL) throw ZtException(e);
        }
        if (end == ZT_EXTRACT_ANSWER_STOP) return count;
        if (end == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    }
    return count;
}

// Null when the archive has no prefix. Otherwise it gives the first size bytes of the archive
// stream, after moving that shared stream to its start.
ZtPtr<ZtStream> ExtractArchive::getSfxStream() {
    u32 size = root().getSfxSize();
    if (size == 0) return nullptr;
    if (!stream_) throw ZtException(ZT_E_NO_OBJECT);
    stream_->seek(0, ZT_SEEK_BEGIN, 0);
    return SubStream::create(stream_.get(), size);
}

// Read locks are merely counted. An extract lock also settles which stream the context will read,
// which is why an engine context is required. Update locks are refused.
bool ExtractArchive::lock(ZtArchiveContext* context, ZT_EXTRACT_LT type) {
    ArchiveContext* engine = engineContext(context);
    if (!engine) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::lock_guard<std::mutex> guard(lock_);
    switch (type) {
        case ZT_EXTRACT_LT_READ: ++readLocks_; return true;
        case ZT_EXTRACT_LT_EXTRACT: {
            if (extractLocks_ == 0) {
                extractLocks_ = 1;  // the first extractor reads the reader's own stream
                return true;
            }
            if (!stream_) return false;
            // With one extractor at work, a second gets a clone and the count goes from 1 to 2. If
            // no clone can be had, the count stays at 1 and the lock is refused.
            ZtPtr<ZtStream> clone = stream_->clone();
            if (!clone) return false;
            engine->setArchiveStream(this, clone.get());
            ++extractLocks_;
            return true;
        }
        case ZT_EXTRACT_LT_UPDATE: return false;
        default: return true;
    }
}

bool ExtractArchive::unlock(ZtArchiveContext* context, ZT_EXTRACT_LT type) {
    ArchiveContext* engine = engineContext(context);
    if (!engine) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::lock_guard<std::mutex> guard(lock_);
    switch (type) {
        case ZT_EXTRACT_LT_READ:
            if (readLocks_ == 0) return false;
            --readLocks_;
            return true;
        case ZT_EXTRACT_LT_EXTRACT:
            // The registered stream is dropped before the count is looked at, so the context falls
            // back to the reader's own stream even when no lock was counted.
            engine->setArchiveStream(this, nullptr);
            if (extractLocks_ == 0) return false;
            --extractLocks_;
            return true;
        case ZT_EXTRACT_LT_UPDATE: return false;
        default: return true;
    }
}

u32 ExtractArchive::queryLockCount(ZT_EXTRACT_LT type) {
    std::lock_guard<std::mutex> guard(lock_);
    if (type == ZT_EXTRACT_LT_READ) return readLocks_;
    if (type == ZT_EXTRACT_LT_EXTRACT) return extractLocks_;
    return 0;
}

// Passes the link-target flag to the items that links point to. The count is the number of links
// to handle: with 2, the walk ends after the second link, or earlier when the items run out.
void ExtractArchive::establishLink(u32 count) {
    if (count == 0) return;
    ZtPtr<ZtIterator> it = walkAll(root());
    while (count > 0) {
        ZtArchiveItem* item = it->next();
        if (!item) break;
        if (!(item->getFlags() & ZT_ITEM_LINK)) continue;
        // Counted before the target is looked up, so a link whose target is not found still uses
        // up one.
        --count;
        auto* link = ztGetInterface<ZtSHLink>(item, ZT_IID_SH_LINK);
        ZtArchiveItem* target = link ? link->getLinkedItem(1) : nullptr;
        auto* base = ztGetInterface<BaseArchiveItem>(target, ZT_CID_BASE_ARCHIVE_ITEM);
        if (base) base->setFlags(ZT_ITEM_LINK_TARGET, 0);
    }
}
