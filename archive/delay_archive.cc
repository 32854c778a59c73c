#include "archive/delay_archive.h"

#include <sys/stat.h>

#include "api/zt_session.h"
#include "archive/delay_archive_item.h"
#include "engine/archive_context.h"
#include "engine/archive_folder_item.h"
#include "engine/archive_options.h"
#include "engine/extract_file.h"
#include "engine/extract_file_set.h"
#include "engine/extract_progress.h"
#include "fs/file_name.h"
#include "fs/file_system.h"
#include "streams/hash_stream.h"

namespace {

// The delay flags every load starts from: editable, saved in place, saved elsewhere.
constexpr u32 kLoadedDelayFlags =
    ZT_DELAY_EDITABLE | ZT_DELAY_SAVE_IN_PLACE | ZT_DELAY_SAVE_ELSEWHERE;
// New archives of these types (bit n for type n, types up to 20) hold a single data stream.
constexpr u32 kSingleItemTypes = 0x1C580A;

// Writers exist for these types (judged by the low byte, so compounds keep the flag).
bool hasWriter(u32 type) noexcept {
    switch (type & 0xFF) {
        case 0:
        case 1:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 11:
        case 12:
        case 25: return true;
        default: return false;
    }
}

bool fileIdentity(const wchar_t* path, u64& device, u64& inode) {
    struct stat st;
    if (::stat(ZtString(path).toFileSystem().c_str(), &st) != 0) return false;
    device = static_cast<u64>(st.st_dev);
    inode = static_cast<u64>(st.st_ino);
    return true;
}

ArchiveContext* engineContext(ZtArchiveContext* context) {
    return ztGetInterface<ArchiveContext>(context, ZT_CID_ARCHIVE_CONTEXT);
}

}  // namespace

// ---- Creation and loading -----------------------------------------------------------------------

ZtPtr<DelayArchive> DelayArchive::create(ZtSession* session, ZT_ARCHIVE_TYPE type,
                                         ZtExtractArchive* source, ZtArchiveOptions* options) {
    ZtPtr<DelayArchive> archive(ztNew<DelayArchive>(session, type, source));
    archive->load(source);
    archive->setOptions(options);
    return archive;
}

DelayArchive::DelayArchive(ZtSession* session, ZT_ARCHIVE_TYPE type, ZtExtractArchive* source)
    : root_(static_cast<ZtDelayArchive*>(this), static_cast<ZtDelayArchive*>(this)),
      source_(source),
      type_(type),
      session_(session) {
    // A new archive compares names case-sensitively, as the file system its files come from does:
    // two files whose names differ only in case are two entries.
    archiveFlags_ = source ? source->getArchiveFlags() : ZT_ARCHIVE_CASE_SENSITIVE;
    root_.setFolderFlags(static_cast<u8>((root_.getFolderFlags() & ~ZT_FOLDER_CASE_SENSITIVE) |
                                         (archiveFlags_ & ZT_ARCHIVE_CASE_SENSITIVE)));
}

DelayArchive::~DelayArchive() {
    root_.removeAll();
    source_.reset();
}

u32 DelayArchive::load(ZtExtractArchive* source) {
    ZtPtr<ZtExtractArchive> keep(source);  // the old source may be the new one
    root_.removeAll();
    source_.reset();
    comment_ = ZtString();

    archiveFlags_ = source ? 0 : ZT_ARCHIVE_CASE_SENSITIVE;
    delayFlags_ = kLoadedDelayFlags;
    sourceDirectoryEncrypted_ = false;
    sourceEnd_ = nullptr;
    if (source) {
        sourceEnd_ =
            ztGetInterface<ZtZipCentralEndCompress>(source, ZT_IID_ZIP_CENTRAL_END_COMPRESS);
        if (sourceEnd_ && sourceEnd_->getEncryptMethod(nullptr, nullptr) != 0)
            sourceDirectoryEncrypted_ = true;
        source_ = source;
    }
    archiveName_ = ZtString();
    archivePath_ = ZtString();
    hasIdentity_ = false;

    if (source) {
        archiveFlags_ = source->getArchiveFlags();
        type_ = source->getArchiveType();
        if (const wchar_t* comment = source->getComment()) comment_ = comment;
        setOptions(source->getArchiveOptions());
        itemOptions_ = source->getItemOptions();
        root_.setFolderFlags(static_cast<u8>((root_.getFolderFlags() & ~ZT_FOLDER_CASE_SENSITIVE) |
                                             (archiveFlags_ & ZT_ARCHIVE_CASE_SENSITIVE)));
        copyTree(source, &root_);
        ZtStat status(nullptr, 0xFFFF);
        source->getStat(&status);
        if (status.getUsageMask() & ZtStat::USE_NAME) archiveName_ = status.getName();
        if (!archiveName_.isEmpty()) {
            if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
            g_pFileSystem->getFullPathNoResolveLinks(archivePath_, archiveName_.c_str());
            hasIdentity_ = fileIdentity(archivePath_.c_str(), device_, inode_);
        }
        if (source->getSegmentCount() >= 2) delayFlags_ &= ~ZT_DELAY_SAVE_IN_PLACE;
    } else {
        delayFlags_ &= ~ZT_DELAY_SAVE_IN_PLACE;
        itemOptions_ = ztCreateItemOptions(type_);
        if (type_ <= 20 && (kSingleItemTypes & (1u << type_)))
            archiveFlags_ |= ZT_ARCHIVE_SINGLE_ITEM;
    }
    if (!hasWriter(type_)) delayFlags_ &= ~ZT_DELAY_SAVE_IN_PLACE;
    reportedDelayFlags_ = delayFlags_;
    return delayFlags_;
}

void DelayArchive::setOptions(ZtArchiveOptions* options) {
    if (options) {
        archiveOptions_ = options;
    } else {
        archiveOptions_ = ArchiveOptions::create(type_);
    }
}

void DelayArchive::copyTree(ZtArchiveFolder* from, ArchiveFolder* to) {
    if (!from || !to) throw ZtException(ZT_E_BAD_ARGUMENT);
    to->reserveSize(from->itemCount(ZT_QUERY_FOLDERS, false), ZT_QUERY_FOLDERS);
    if (ArchiveFolder* source = ztArchiveFolderOf(from))
        to->setFolderFlags(source->getFolderFlags());

    ZtPtr<ZtIterator> folders = from->itemIterator(ZT_QUERY_FOLDERS, false, ZT_SORT_NONE, 0);
    if (!folders) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* entry = folders->next()) {
        ZtPtr<ArchiveFolderItem> copy;
        ArchiveFolderItem* folderEntry = ztArchiveFolderItemOf(entry);
        if (entry->getFlags() & ZT_ITEM_VIRTUAL) {
            copy = ArchiveFolderItem::create(entry->getName(), ZT_ALL);
        } else if (folderEntry && folderEntry->getRealItem()) {
            ZtArchiveItemUpdate* real = folderEntry->getRealItem();
            real->setFlags(0, ZT_ITEM_NAME_CHANGED);
            copy = ArchiveFolderItem::create(real);
        } else {
            copy = ArchiveFolderItem::create(entry->getName(), ZT_ALL);
        }
        ArchiveFolderItem* inserted = to->insertFolder(copy.get(), ZT_ADD_APPEND);
        auto* contents = ztGetInterface<ZtArchiveFolder>(entry, ZT_IID_ARCHIVE_FOLDER);
        if (inserted && contents) copyTree(contents, &inserted->contents());
    }

    to->reserveSize(from->itemCount(ZT_QUERY_FILES, false), ZT_QUERY_FILES);
    ZtPtr<ZtIterator> files = from->itemIterator(ZT_QUERY_FILES, false, ZT_SORT_NONE, 0);
    if (!files) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* entry = files->next()) {
        auto* update = ztGetInterface<ZtArchiveItemUpdate>(entry, ZT_IID_ARCHIVE_ITEM_UPDATE);
        if (!update) continue;
        update->setFlags(0, ZT_ITEM_NAME_CHANGED);
        to->insertItem(update, ZT_ADD_APPEND);
    }
}

ZtObject* DelayArchive::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ARCHIVE_FOLDER:
        case ZT_IID_ARCHIVE_ROOT_FOLDER:
        case ZT_IID_DELAY_ARCHIVE:
        case ZT_IID_EXTRACT_ARCHIVE:
        case ZT_IID_EXTRACT_ARCHIVE_FILE:
        case ZT_CID_DELAY_ARCHIVE: return static_cast<ZtDelayArchive*>(this);
        case ZT_IID_SESSION: return session_.get();
        case ZT_CID_ARCHIVE_FOLDER: return &root_;
        // The archive is no entry: item questions are not passed to the source.
        case ZT_IID_ARCHIVE_FOLDER_ITEM:
        case ZT_IID_ARCHIVE_ITEM:
        case ZT_IID_ARCHIVE_ITEM_UPDATE:
        case ZT_CID_ARCHIVE_FOLDER_ITEM: return nullptr;
        default: return source_ ? source_->getInterface(id) : nullptr;
    }
}

// ---- Tree and getters ---------------------------------------------------------------------------

ZtPtr<ZtIterator> DelayArchive::itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                             u32 excludeMask) {
    return root_.itemIterator(kindMask, recurse, sort, excludeMask);
}
u32 DelayArchive::itemCount(u32 kindMask, bool recurse) {
    return root_.itemCount(kindMask, recurse);
}
ZtArchiveItem* DelayArchive::getItem(u32 index, u32 kindMask) {
    return root_.getItem(index, kindMask);
}
ZtArchiveItem* DelayArchive::findItem(const wchar_t* path, u32 flags) {
    return root_.findItem(path, flags);
}

const wchar_t* DelayArchive::getComment() {
    if (!comment_.isEmpty()) return comment_.c_str();
    if (source_) return source_->getComment();
    return comment_.c_str();
}

u64 DelayArchive::getCompressSize() {
    u64 sum = 0;
    ZtPtr<ZtIterator> it = root_.itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    if (it) {
        while (ZtArchiveItem* item = it->next()) sum += item->getCompressSize();
    }
    if (sum == 0 && (archiveFlags_ & ZT_ARCHIVE_SOLID))
        return source_ ? source_->getCompressSize() : 0;
    return sum;
}

u64 DelayArchive::getSize() {
    u64 sum = 0;
    ZtPtr<ZtIterator> it = root_.itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    if (it) {
        while (ZtArchiveItem* item = it->next()) sum += item->getSize();
    }
    return sum;
}

u32 DelayArchive::getStat(ZtStat* stat) {
    if (source_) return source_->getStat(stat);
    if (stat) stat->setUsageMask(0);
    return 0;
}

u32 DelayArchive::getSegmentCount() { return source_ ? source_->getSegmentCount() : 1; }

ZtPtr<ZtStream> DelayArchive::getSfxStream() { return source_ ? source_->getSfxStream() : nullptr; }

u32 DelayArchive::getDelayFlags(bool refresh) {
    if (!refresh) return reportedDelayFlags_;
    u32 result = delayFlags_;
    if (root_.isDirty()) result |= ZT_DELAY_CHANGED;
    ZtPtr<ZtIterator> it =
        root_.itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, ZT_ITEM_VIRTUAL | ZT_ITEM_REMOVED);
    if (!it) throw ZtException(ZT_E_NO_OBJECT);
    u32 n = 0;
    while (n < 2 && it->next()) ++n;
    const u32 t = type_ & 0xFF;
    bool keep = true;
    if (t > 25) {
        keep = false;
    } else if ((t >= 4 && t <= 7) || t == 25) {
        keep = n != 0;
    } else if (t == 1 || t == 3 || t == 11 || t == 12) {
        keep = n == 1;
    } else if (t != 0) {
        keep = false;
    }
    if (!keep) result &= ~ZT_DELAY_SAVE_IN_PLACE;
    reportedDelayFlags_ = result;
    return result;
}

// ---- Reading ------------------------------------------------------------------------------------

ZtPtr<ZtStream> DelayArchive::extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                            u32 extractFlags) {
    if (!item) {
        if (extractFlags == 1 && source_) return source_->extractStream(context, nullptr, 1);
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    if (DelayArchiveItem* update = ztDelayArchiveItemOf(item)) {
        if (!context) throw ZtException(ZT_E_BAD_ARGUMENT);
        // A folder has no data, whatever its link names.
        if (update->getFlags() & ZT_ITEM_FOLDER) return nullptr;
        ZtDataLink* link = update->getDataLink();
        if (!link) return nullptr;
        return link->getStream(context, extractFlags);
    }
    if (!source_) throw ZtException(ZT_E_NO_OBJECT);
    return source_->extractStream(context, item, extractFlags);
}

u64 DelayArchive::extractToStream(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* target,
                                  u32 extractFlags) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!ztDelayArchiveItemOf(item)) {
        if (!source_) throw ZtException(ZT_E_NO_OBJECT);
        return source_->extractToStream(context, item, target, extractFlags);
    }
    ZtPtr<ZtStream> data = extractStream(context, item, extractFlags);
    ExtractProgress progress;
    progress.startIfAsked(context, item, data.get(), target, extractFlags);
    ZtPtr<ZtStream> destination(progress.output(target));
    if (!data) throw ZtException(ZT_E_NO_OBJECT);
    u64 written = 0;
    data->copyTo(destination.get(), ~u64(0), nullptr, &written);
    progress.close();
    return written;
}

u64 DelayArchive::extractVerify(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* data,
                                ZtStream* check) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtArchiveContext> own(context);
    if (!own) own = ArchiveContext::create(session_.get());
    if (!ztDelayArchiveItemOf(item)) {
        if (!source_) throw ZtException(ZT_E_NO_OBJECT);
        return source_->extractVerify(own.get(), item, data, check);
    }
    if (!data) return 0;
    ZtPtr<ZtStream> destination(check);
    if (!destination) {
        ZtPtr<ZtSession> session = context ? context->getSession() : ZtPtr<ZtSession>(session_);
        // A CRC-32 hash stream over nothing: the data is checked and dropped.
        destination = HashStream::create(session.get(), nullptr, 1);
    }
    u64 written = 0;
    data->copyTo(destination.get(), ~u64(0), nullptr, &written);
    return written;
}

u32 DelayArchive::extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                                 u32 extractFlags) {
    if (!callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 count = 0;
    if (source_) {
        count = source_->extractArchive(context, callback, user, extractFlags);
        // A sequential source knows its directory only once it has been read through.
        if ((archiveFlags_ & ZT_ARCHIVE_SEQUENTIAL) && root_.itemCount(ZT_QUERY_ALL, false) == 0)
            copyTree(source_.get(), &root_);
    }
    ZtPtr<ZtIterator> it =
        root_.itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE, ZT_ITEM_UNCHANGED | ZT_ITEM_REMOVED);
    if (!it) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* item = it->next()) {
        ZtPtr<ZtStream> stream;
        u32 a = callback(context, item, ZT_EXTRACT_STEP_BEGIN, stream, 0, user);
        if (a == ZT_EXTRACT_ANSWER_STOP) break;
        if (a == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
        if (a != 0) continue;
        u32 c = 0;
        u32 b = callback(context, item, ZT_EXTRACT_STEP_DATA, stream, 0, user);
        if (b != 0) {
            if (b == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
            c = callback(context, item, ZT_EXTRACT_STEP_END, stream, b, user);
        } else {
            try {
                if (stream) extractToStream(context, item, stream.get(), extractFlags);
                ++count;
                c = callback(context, item, ZT_EXTRACT_STEP_END, stream, 0, user);
            } catch (const ZtException& e) {
                c = callback(context, item, ZT_EXTRACT_STEP_END, stream, e.code, user);
                if (e.code == ZT_E_CANCEL) throw;
            }
        }
        if (c == ZT_EXTRACT_ANSWER_STOP) break;
        if (c == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
    }
    return count;
}

bool DelayArchive::lock(ZtArchiveContext* context, ZT_EXTRACT_LT type) {
    if (!engineContext(context)) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::lock_guard<std::mutex> guard(lockMutex_);
    if (exclusiveLock_) return false;
    switch (type) {
        case ZT_EXTRACT_LT_READ:
        case ZT_EXTRACT_LT_EXTRACT:
            if (source_) return source_->lock(context, type);
            ++(type == ZT_EXTRACT_LT_READ ? readLocks_ : extractLocks_);
            return true;
        case ZT_EXTRACT_LT_UPDATE: exclusiveLock_ = 1; return true;
        default: return true;
    }
}

bool DelayArchive::unlock(ZtArchiveContext* context, ZT_EXTRACT_LT type) {
    if (!engineContext(context)) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::lock_guard<std::mutex> guard(lockMutex_);
    switch (type) {
        case ZT_EXTRACT_LT_READ:
        case ZT_EXTRACT_LT_EXTRACT: {
            if (source_) return source_->unlock(context, type);
            u32& count = type == ZT_EXTRACT_LT_READ ? readLocks_ : extractLocks_;
            if (count == 0) return false;
            --count;
            return true;
        }
        case ZT_EXTRACT_LT_UPDATE:
            if (exclusiveLock_ == 0) return false;
            --exclusiveLock_;
            return true;
        default: return true;
    }
}

u32 DelayArchive::queryLockCount(ZT_EXTRACT_LT type) {
    std::lock_guard<std::mutex> guard(lockMutex_);
    switch (type) {
        case ZT_EXTRACT_LT_READ:
        case ZT_EXTRACT_LT_EXTRACT:
            if (source_) return source_->queryLockCount(type);
            return type == ZT_EXTRACT_LT_READ ? readLocks_ : extractLocks_;
        case ZT_EXTRACT_LT_UPDATE: return exclusiveLock_;
        default: return 0;
    }
}

u32 DelayArchive::extractFile(ZtArchiveContext* context, ZtArchiveItem* item, const wchar_t* target,
                              ZtArchiveFolder* base, ZtItemOptions* itemOptions,
                              ZtItemFilter* filter, u32 flags) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    ExtractFile extraction(context, this, itemOptions);
    return extraction.extractItem(item, target, base, filter, flags);
}

u32 DelayArchive::extractFilePattern(ZtArchiveContext* context, const wchar_t* pattern,
                                     const wchar_t* target, ZtArchiveFolder* base,
                                     ZtItemOptions* itemOptions, ZtItemFilter* filter, u32 flags) {
    ExtractFileSet extraction(context, this, itemOptions);
    return extraction.extractPattern(pattern, target, base, filter, flags);
}

u32 DelayArchive::extractFileSet(ZtArchiveContext* context, ZtArchiveItemSet* set,
                                 const wchar_t* target, ZtArchiveFolder* base,
                                 ZtItemOptions* itemOptions, ZtItemFilter* filter, u32 flags,
                                 u32 includeMask, u32 excludeMask, u32 depth) {
    ExtractFileSet extraction(context, this, itemOptions);
    return extraction.extractItemSet(set, target, base, filter, flags, includeMask, excludeMask,
                                     depth);
}

// ---- What a save writes -------------------------------------------------------------------------

bool DelayArchive::hasKeptContent(ZtItemCollection* folder) {
    ZtPtr<ZtIterator> files =
        folder->itemIterator(ZT_QUERY_FILES, false, ZT_SORT_NONE, ZT_ITEM_REMOVED);
    if (files && files->hasNext()) return true;
    ZtPtr<ZtIterator> folders = folder->itemIterator(ZT_QUERY_FOLDERS, false, ZT_SORT_NONE, 0);
    if (!folders) return false;
    while (ZtArchiveItem* entry = folders->next()) {
        if (isFolderKept(entry)) return true;
    }
    return false;
}

bool DelayArchive::isFolderKept(ZtArchiveItem* folder) {
    if (!folder) throw ZtException(ZT_E_BAD_ARGUMENT);
    ArchiveFolderItem* entry = ztArchiveFolderItemOf(folder);
    const bool removed = (folder->getFlags() & ZT_ITEM_REMOVED) != 0;
    const bool passage = entry && entry->isVirtual();
    if (!removed && !passage) return true;
    auto* contents = ztGetInterface<ZtArchiveFolder>(folder, ZT_IID_ARCHIVE_FOLDER);
    return contents && hasKeptContent(contents);
}

u64 DelayArchive::countSavedEntries(ZtItemCollection* folder) {
    u64 count = 0;
    ZtPtr<ZtIterator> files =
        folder->itemIterator(ZT_QUERY_FILES, false, ZT_SORT_NONE, ZT_ITEM_REMOVED);
    if (!files) throw ZtException(ZT_E_NO_OBJECT);
    while (files->next()) ++count;
    ZtPtr<ZtIterator> folders = folder->itemIterator(ZT_QUERY_FOLDERS, false, ZT_SORT_NONE, 0);
    if (!folders) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* entry = folders->next()) {
        if (!isFolderKept(entry)) continue;
        ++count;
        if (auto* contents = ztGetInterface<ZtArchiveFolder>(entry, ZT_IID_ARCHIVE_FOLDER))
            count += countSavedEntries(contents);
    }
    return count;
}

u64 DelayArchive::countSavedEntries() { return countSavedEntries(&root_); }

void DelayArchive::checkItemLimit(ZtArchiveOptions* options) {
    if (!options) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (countSavedEntries() > options->getItemLimit()) throw ZtException(ZT_E_ITEM_LIMIT);
}

bool DelayArchive::isOwnArchiveFile(const wchar_t* path) {
    if (!path || archivePath_.isEmpty()) return false;
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    ZtString full;
    g_pFileSystem->getFullPathNoResolveLinks(full, path);
    if (full == archivePath_) return true;
    u64 device = 0, inode = 0;
    return hasIdentity_ && fileIdentity(path, device, inode) && device == device_ &&
           inode == inode_;
}
