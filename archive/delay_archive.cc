// DelayArchive: creation and loading, the tree and the archive getters, reading, the comment and
// the editing operations' faces (the editing itself is DelayArchiveEditor's), saving (save,
// saveCopy, saveCopyStream) and the steps around the tree walk (the options a save writes with,
// the phase-14 bracket, the status of the saved file, the target file and its replacement,
// reading the result back, and removing moved source files afterwards), and the openers
// ztOpenDelayFile and ztOpenDelayStream. The walk itself is DelayArchiveSaver's.
//
// How a target file is written: the writer writes a temporary file that was created exclusively
// beside the target (ArchiveTempFile) and the finished archive is renamed over the target
// (ztReplaceArchiveFile). Only a target that must be written where it is (a FIFO, a device or a
// socket, or a split set whose segments are named after it) is written directly. Whatever fails
// or is cancelled before the rename leaves the target as it was and removes the temporary file.
#include "archive/delay_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_session.h"
#include "archive/archive_factory.h"
#include "archive/archive_temp_file.h"
#include "archive/data_link_file.h"
#include "archive/delay_archive_editor.h"
#include "archive/delay_archive_item.h"
#include "archive/delay_archive_saver.h"
#include "archive/held_stream.h"
#include "archive/replace_archive_file.h"
#include "archive/save_encryption.h"
#include "compression/compress_stream.h"
#include "engine/archive_context.h"
#include "engine/archive_folder_item.h"
#include "engine/archive_options.h"
#include "engine/copy_link.h"
#include "engine/create_archive.h"
#include "engine/current_sfx_engine.h"
#include "engine/extract_archive.h"
#include "engine/extract_file.h"
#include "engine/extract_file_set.h"
#include "engine/extract_progress.h"
#include "formats/gzip/gzip_archive_item.h"
#include "formats/gzip/gzip_member_stream.h"
#include "fs/file_stream.h"
#include "fs/file_system.h"
#include "fs/file_wipe.h"
#include "openpgp/pgp_create_archive.h"
#include "openpgp/pgp_extract_archive.h"
#include "platform/cpu_count.h"
#include "platform/thread_signals.h"
#include "streams/hash_stream.h"
#include "zip/zip_extract_archive.h"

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

bool fileIdentity(const wchar_t* path, struct stat& st) {
    return ::stat(ZtString(path).toFileSystem().c_str(), &st) == 0;
}

bool fileIdentity(const wchar_t* path, u64& device, u64& inode) {
    struct stat st;
    if (!fileIdentity(path, st)) return false;
    device = static_cast<u64>(st.st_dev);
    inode = static_cast<u64>(st.st_ino);
    return true;
}

i64 nanoseconds(const timespec& time) noexcept {
    return static_cast<i64>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

ZtString fromFileSystem(const std::string& name) {
    return ZtString(name.data(), static_cast<u32>(name.size()), 0);
}

// The absolute name a save writes to: links in the folders on the way are followed, a symbolic
// link in the last place is not: it is replaced as a name, and what it leads to stays as it was.
ZtString targetName(const ZtString& given) {
    ZtString out;
    const std::string name = given.toFileSystem();
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        g_pFileSystem->getFullPath(out, given.c_str());
        return out;
    }
    const size_t slash = name.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
    g_pFileSystem->getFullPath(out, fromFileSystem(folder).c_str());
    if (out.getLength() == 0 || out.c_str()[out.getLength() - 1] != L'/') out.append(L'/');
    out.append(fromFileSystem(slash == std::string::npos ? name : name.substr(slash + 1)).c_str());
    return out;
}

ArchiveContext* delayEngineContext(ZtArchiveContext* context) {
    return ztGetInterface<ArchiveContext>(context, ZT_CID_ARCHIVE_CONTEXT);
}

// ---- Saving
constexpr u32 kDefaultAttributes = 0666u << 16;
constexpr u32 kExecuteAll = 0111;
// The context object through which a ZIP writer takes over the source's central-directory
// encryption.
constexpr const wchar_t* kCentralMethod = L"zt_CentralMethod";
// Decompression streams over a GZip or BZip2 outer layer when a saved archive is read again.
constexpr u16 kDelayUnwrapOptions = 2;
constexpr u32 kDelayUnwrapBuffer = 0x8000;

// Hands the method that opened the source's encrypted central directory to the ZIP writer of a
// save ("zt_CentralMethod"), which then encrypts the new directory and the entries it writes with
// it without asking again; options with flag 0x08 keep it back, and whatever an earlier save left
// there is cleared first.
void handOnDirectoryMethod(ArchiveContext* context, ZtArchiveOptions* options,
                           ZtExtractArchive* source, bool sourceEncrypted) {
    context->setObject(kCentralMethod, nullptr);
    if (!sourceEncrypted || !source || (options->getFlags() & ZT_AOPT_NO_CD_CRYPT_COPY)) return;
    ZtObject* face = source->getInterface(ZT_CID_ZIP_EXTRACT_ARCHIVE);
    if (!face) return;
    auto* reader = static_cast<ZipExtractArchive*>(static_cast<ZtExtractArchive*>(face));
    if (ZtCryptoMethod* method = reader->getCentralDecryptMethod())
        context->setObject(kCentralMethod, method);
}

// Takes the source message handed on to the writer back off the context when the save ends, so
// that the context does not keep the source's reader (and its file) alive after it.
class SourceMessageHandOff {
public:
    explicit SourceMessageHandOff(ArchiveContext* context) : context_(context) {}
    ~SourceMessageHandOff() {
        try {
            context_->setObject(PGPCreateArchive::kSourceMessage, nullptr);
        } catch (...) {
        }
    }
    SourceMessageHandOff(const SourceMessageHandOff&) = delete;
    SourceMessageHandOff& operator=(const SourceMessageHandOff&) = delete;

private:
    ArchiveContext* context_;
};

// The context a save reports through: the caller's engine context (a reference), or a new one.
ZtPtr<ArchiveContext> saveContext(ZtArchiveContext* context, ZtSession* session) {
    if (auto* own = ztGetInterface<ArchiveContext>(context, ZT_CID_ARCHIVE_CONTEXT)) {
        return ZtPtr<ArchiveContext>(own);
    }
    return ArchiveContext::create(session);
}

// Whether newStream would write a ZIP split set for these options: the segments are named after
// the target, so such a target is written where it is.
bool writesSegments(ArchiveContext* context, ZT_ARCHIVE_TYPE type, ZtArchiveOptions* options) {
    if (type != ZT_ARCHIVE_ZIP && type != ZT_ARCHIVE_ZIP_LOCAL) return false;
    if (!context || !context->getSplitListener()) return false;
    return options && options->getSegmentSize() != 0;
}

// Whether `path` is written through a temporary file beside it: a regular file, a symbolic link
// (replaced as a name, never followed) or nothing yet; not a FIFO, device, socket or folder.
bool writesBeside(const ZtString& path) {
    struct stat st;
    if (::lstat(path.toFileSystem().c_str(), &st) != 0) return true;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

// The archive file at `path` opened again for its reader; a GZip or BZip2 outer layer is
// unwrapped.
ZtPtr<ZtStream> reopenArchive(ZtSession* session, const ZtString& path, ZT_ARCHIVE_TYPE type,
                              ZtArchiveOptions* options) {
    const u32 share = (options && (options->getFlags() & ZT_AOPT_NO_SHARING)) ? 0 : 1;
    ZtPtr<ZtStream> stream = FileStream::create(path.c_str(), ZT_ACCESS_READ, share,
                                                ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    const u32 outer = type >> 8;
    if (outer == ZT_ARCHIVE_GZIP) {
        ZtPtr<GZipArchiveItem> header = GZipArchiveItem::create();
        header->readHeader(stream.get(), 0, true);
        return ZtPtr<ZtStream>(GZipMemberStream::create(stream.get()));
    }
    if (outer == ZT_ARCHIVE_BZIP2) {
        return ztCreateCompressStreamEx(session, stream.get(), false, ZT_COMPRESS_BZIP2, 0,
                                        kDelayUnwrapOptions, kDelayUnwrapBuffer);
    }
    return stream;
}

void abortQuietly(ZtCreateArchive* writer, ArchiveContext* context) noexcept {
    if (!writer) return;
    try {
        writer->abort(context);
    } catch (...) {
    }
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
            takeIdentity();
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
        // A hard link stands for its entry as the source's names find it now: the edits rename
        // the entries this tree shares with the source in place, and its names then find
        // another entry, or none.
        CopyLink::tie(source_.get(), entry);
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

u32 DelayArchive::getArchiveFlags() {
    return (unreadableSource_ && !source_) ? archiveFlags_ | ZT_ARCHIVE_SEQUENTIAL : archiveFlags_;
}

void DelayArchive::requireReadable() const {
    if (unreadableSource_ && !source_) throw ZtException(unreadableSource_);
}

u32 DelayArchive::extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                                 u32 extractFlags) {
    if (!callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    requireReadable();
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
    if (!delayEngineContext(context)) throw ZtException(ZT_E_BAD_ARGUMENT);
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
    if (!delayEngineContext(context)) throw ZtException(ZT_E_BAD_ARGUMENT);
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
    requireReadable();
    ExtractFile extraction(context, this, itemOptions);
    return extraction.extractItem(item, target, base, filter, flags);
}

u32 DelayArchive::extractFilePattern(ZtArchiveContext* context, const wchar_t* pattern,
                                     const wchar_t* target, ZtArchiveFolder* base,
                                     ZtItemOptions* itemOptions, ZtItemFilter* filter, u32 flags) {
    requireReadable();
    ExtractFileSet extraction(context, this, itemOptions);
    return extraction.extractPattern(pattern, target, base, filter, flags);
}

u32 DelayArchive::extractFileSet(ZtArchiveContext* context, ZtArchiveItemSet* set,
                                 const wchar_t* target, ZtArchiveFolder* base,
                                 ZtItemOptions* itemOptions, ZtItemFilter* filter, u32 flags,
                                 u32 includeMask, u32 excludeMask, u32 depth) {
    requireReadable();
    ExtractFileSet extraction(context, this, itemOptions);
    const u32 count = extraction.extractItemSet(set, target, base, filter, flags, includeMask,
                                                excludeMask, depth);
    // The whole archive without the entries its tree refused (each reported as the extraction
    // went) is not the archive: it fails as its saves do, with the refused entries' own code.
    if (const u32 refused = set ? 0 : sourceRefusedCode()) throw ZtException(refused);
    return count;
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

void DelayArchive::takeIdentity() {
    struct stat st;
    hasIdentity_ = !archivePath_.isEmpty() && fileIdentity(archivePath_.c_str(), st);
    if (!hasIdentity_) return;
    device_ = static_cast<u64>(st.st_dev);
    inode_ = static_cast<u64>(st.st_ino);
    loadedSize_ = static_cast<i64>(st.st_size);
    loadedModified_ = nanoseconds(st.st_mtim);
    loadedChanged_ = nanoseconds(st.st_ctim);
}

bool DelayArchive::isLoadedFile(const struct stat& st) const noexcept {
    // Status-change time too: a writer that puts the old modification time back (or keeps the
    // size) still moves it.
    return static_cast<u64>(st.st_dev) == device_ && static_cast<u64>(st.st_ino) == inode_ &&
           static_cast<i64>(st.st_size) == loadedSize_ &&
           nanoseconds(st.st_mtim) == loadedModified_ && nanoseconds(st.st_ctim) == loadedChanged_;
}

void DelayArchive::requireSourceUnchanged() const {
    // A spanned set's name reaches the file on whichever of its volumes is in the drive: reading
    // the set changes volumes, and the file found by the name is then another volume's, or the
    // same one put back in. The volumes' labels tell them apart, and the load checked that they
    // join; the identity of one of them says nothing of the set.
    if (!hasIdentity_ || (archiveFlags_ & ZipExtractArchive::kArchiveSpanned)) return;
    // By the name the load took the identity by (links followed, as takeIdentity follows them).
    struct stat st;
    if (!fileIdentity(archivePath_.c_str(), st) || !isLoadedFile(st))
        throw ZtFileException(ZT_E_ARCHIVE_CHANGED, archivePath_.c_str(), 0);
}

void DelayArchive::requireReplaceable(const ZtString& path, bool own) const {
    const std::string name = path.toFileSystem();
    struct stat st;
    const bool exists = ::lstat(name.c_str(), &st) == 0;
    if (own && hasIdentity_ && (!exists || !isLoadedFile(st)))
        throw ZtFileException(ZT_E_ARCHIVE_CHANGED, path.c_str(), 0);
    if (!exists || !S_ISREG(st.st_mode)) return;
    // As the process's effective (file-system) user: root may, an ordinary user may not.
    if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0) return;
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EROFS)
        throw ZtFileException(ZT_E_ACCESS_DENIED, path.c_str(), static_cast<u32>(error));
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

u32 DelayArchive::sourceRefusedCode() {
    auto* reader = ztGetInterface<ExtractArchive>(source_.get(), ZT_CID_EXTRACT_ARCHIVE);
    ArchiveRootFolder* tree = reader ? reader->getRootFolder() : nullptr;
    return tree && !tree->tooDeepItems().empty() ? tree->refusedCode(0) : 0;
}

u32 DelayArchive::getSourceDamage() {
    // Data opened under a named type whose reader could not read it: the tree holds none of it.
    if (unreadableSource_ && !source_) return unreadableSource_;
    if (auto* reader = ztGetInterface<ExtractArchive>(source_.get(), ZT_CID_EXTRACT_ARCHIVE)) {
        if (const u32 code = reader->getLoadResult()) return code;
    }
    if (const u32 refused = sourceRefusedCode()) return refused;
    // A stream that only goes forward has been read (or is still to be read) once: its entries
    // cannot be read again to be copied.
    if (source_ && (source_->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL)) return ZT_E_SEEK;
    return 0;
}

void DelayArchive::refuseDamagedSource(ZtArchiveOptions* options, bool own) {
    // A tar inside a signed message whose load found data that does not match the signature: its
    // members are copied without the rest of the message, which would let the change through
    // without the signature that shows it.
    if (ZtObject* face = source_ ? source_->getInterface(ZT_CID_PGP_EXTRACT_ARCHIVE) : nullptr) {
        auto* message = static_cast<PGPExtractArchive*>(static_cast<ZtExtractArchive*>(face));
        if (message->loadFoundSignatureMismatch()) throw ZtException(ZT_E_ZIP_HASH_MISMATCH);
    }
    const u32 damage = getSourceDamage();
    if (damage == 0) return;
    // Over its own file a salvage would leave nothing to salvage from again; a source that
    // cannot be read again, or data that held no archive, leaves nothing to salvage from at all:
    // the added files alone would pass for the archive.
    if (own || damage == ZT_E_SEEK || (unreadableSource_ && !source_) || !options ||
        !(options->getFlags() & ZT_AOPT_SALVAGE))
        throw ZtException(damage);
}

// ---- Editing (DelayArchiveEditor's) -------------------------------------------------------------

void DelayArchive::requireEditable() const {
    if (!(delayFlags_ & ZT_DELAY_EDITABLE)) throw ZtException(ZT_E_CANNOT_SAVE);
}

void DelayArchive::setComment(const wchar_t* comment) {
    requireEditable();
    comment_ = comment ? comment : L"";
    // Kept in the word itself: every refresh reports the change until the next load.
    delayFlags_ |= ZT_DELAY_CHANGED;
}

ZtArchiveFolderItem* DelayArchive::addFolder(ZtArchiveContext* context, ZtStat& stat,
                                             ZtArchiveFolder* folder, ZtItemOptions* options) {
    return DelayArchiveEditor(*this, delayEngineContext(context)).addFolder(stat, folder, options);
}

ZtArchiveItem* DelayArchive::addFile(ZtArchiveContext* context, const wchar_t* path,
                                     ZtArchiveFolder* folder, const wchar_t* name,
                                     ZtItemOptions* options, ZtItemFilter* filter, u32 addFlags) {
    DelayArchiveEditor editor(*this, delayEngineContext(context));
    return editor.addFile(path, folder, name, options, filter, addFlags);
}

u32 DelayArchive::addFilePattern(ZtArchiveContext* context, const wchar_t* pattern,
                                 ZtArchiveFolder* folder, ZtItemOptions* options,
                                 ZtItemFilter* filter, u32 addFlags) {
    DelayArchiveEditor editor(*this, delayEngineContext(context));
    return editor.addFilePattern(pattern, folder, options, filter, addFlags);
}

ZtArchiveItem* DelayArchive::addLink(ZtArchiveContext* context, ZtStat& stat, ZtDataLink* link,
                                     ZtArchiveFolder* folder, ZtItemOptions* options,
                                     u32 addFlags) {
    DelayArchiveEditor editor(*this, delayEngineContext(context));
    return editor.addLink(stat, link, folder, options, addFlags);
}

ZtPtr<ZtDataLink> DelayArchive::createLocalLink(ZtArchiveItem* item) {
    return DelayArchiveEditor(*this, nullptr).createLocalLink(item);
}

ZtPtr<ZtDataLink> DelayArchive::createRemoteLink(ZtArchiveItem* item) {
    return DelayArchiveEditor(*this, nullptr).createRemoteLink(item);
}

ZtArchiveItem* DelayArchive::modifyItem(ZtArchiveContext* context, ZtArchiveItem* item,
                                        ZtStat* stat, ZtArchiveFolder* folder, ZtDataLink* link,
                                        ZtItemOptions* options) {
    DelayArchiveEditor editor(*this, delayEngineContext(context));
    return editor.modifyItem(item, stat, folder, link, options);
}

u32 DelayArchive::modifyItemFlags(ZtArchiveContext* context, ZtArchiveItem* item, u32 flags,
                                  u32 mask, bool recurse) {
    return DelayArchiveEditor(*this, delayEngineContext(context))
        .modifyItemFlags(item, flags, mask, recurse);
}

ZtArchiveItem* DelayArchive::renameItem(ZtArchiveContext* context, ZtArchiveItem* item,
                                        ZtArchiveFolder* folder, const wchar_t* name) {
    return DelayArchiveEditor(*this, delayEngineContext(context)).renameItem(item, folder, name);
}

// ---- Saving -------------------------------------------------------------------------------------

// What one save writes into: the final path, the temporary file beside it (when there is one), the
// writer and the archive read back.
struct DelayArchive::SaveTarget {
    ZtString path;
    ZT_ARCHIVE_TYPE type = ZT_ARCHIVE_ZIP;
    std::unique_ptr<ArchiveTempFile> temp;
    ZtPtr<ZtCreateArchiveFile> writer;
    ZtPtr<ZtExtractArchive> reader;

    // The writer over the temporary file beside `path`, or over `path` itself.
    void open(ZtSession* session, ArchiveContext* context, const ZtStat& status,
              ZtArchiveOptions* options, u32 flags) {
        if (!writesSegments(context, type, options) && writesBeside(path)) {
            temp = std::make_unique<ArchiveTempFile>(path.c_str());
            ZtPtr<FileStream> file = temp->takeStream();
            writer =
                newCreateArchiveFile(session, context, file.get(), type, &status, options, flags);
        } else {
            writer = ztCreateArchiveFileEx(session, context, path.c_str(), type, &status, options,
                                           flags);
        }
        if (!writer) throw ZtException(ZT_E_NO_OBJECT);
    }

    // The finished archive takes the place of `path`; the reader reads it under that name.
    void commit(ZtSession* session, ArchiveContext* context, ZtArchiveRootFolder* root,
                ZtStat* status, ZtArchiveOptions* options, ZT_FILE_WIPE wipe) {
        if (!temp) return;
        ztReplaceArchiveFile(context, root, path.c_str(), temp->getName().c_str(), status, wipe, 0);
        temp.reset();
        if (!reader) return;
        auto* base = ztGetInterface<ExtractArchive>(reader.get(), ZT_CID_EXTRACT_ARCHIVE);
        if (!base) throw ZtException(ZT_E_NO_OBJECT);
        base->closeStream();
        base->initializeStream(reopenArchive(session, path, type, options).get());
    }

    // After a failure: the writer gives up, the reader goes, the temporary file is removed.
    void discard(ArchiveContext* context) noexcept {
        reader.reset();
        abortQuietly(writer.get(), context);
        writer.reset();
        temp.reset();
    }
};

// ---- Options, progress and status ---------------------------------------------------------------

ZtPtr<ZtArchiveOptions> DelayArchive::validateOptions(ZtArchiveOptions* options) {
    ZtPtr<ZtArchiveOptions> result;
    if (options) {
        result = ArchiveOptions::create(options);
    } else {
        result = archiveOptions_;
    }
    if (result && (archiveFlags_ & ZT_ARCHIVE_MULTI_THREADED)) {
        if (auto* threads =
                ztGetInterface<ZtArchiveOptions3>(result.get(), ZT_IID_ARCHIVE_OPTIONS3)) {
            threads->setThreadLimit(std::min(threads->getThreadLimit(), ztGetCPUCount()));
        }
    }
    return result;
}

void DelayArchive::saveBegin(ArchiveContext* context, const wchar_t* name,
                             ZtArchiveOptions* options) {
    if (!context) throw ZtException(ZT_E_BAD_ARGUMENT);
    saveDone_ = 0;
    saveTotal_ = static_cast<u64>(root_.itemCount(ZT_QUERY_ALL, true)) + 1;
    if (context->notifyProgressBegin(self(), nullptr, ZT_PROGRESS_SAVE, name, saveTotal_) ==
        ZT_ANSWER_CANCEL) {
        throw ZtException(ZT_E_CANCEL);
    }
    // At most the limit: the entries the save writes are counted, removed ones not.
    checkItemLimit(options ? options : archiveOptions_.get());
}

void DelayArchive::saveEnd(ArchiveContext* context, ZtArchiveOptions*, u32 result) {
    if (!context) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (result == 0) {
        const u64 done = ++saveDone_;
        context->notifyProgress(self(), nullptr, ZT_PROGRESS_SAVE, nullptr, done, saveTotal_);
    }
    context->notifyProgressEnd(self(), nullptr, ZT_PROGRESS_SAVE, nullptr, result);
}

u32 DelayArchive::countSaved(ArchiveContext* context, ZtArchiveItem* item) {
    if (!context) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u64 done = ++saveDone_;
    return context->notifyProgress(self(), item, ZT_PROGRESS_SAVE, nullptr, done, saveTotal_);
}

ZtStat DelayArchive::getTargetArchiveStat(const ZtStat* stat, ZtArchiveOptions* options) {
    if (!options) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtStat result;
    result.setUsageMask(0);
    if (stat) result.copy(*stat);
    // A status without a mode gets the default one, as no status does: never a file of mode 0.
    const bool defaulted = !stat || !(stat->getUsageMask() & ZtStat::USE_ATTRIBUTES);
    const u32 attributes = defaulted ? kDefaultAttributes : result.getAttributes();
    u32 mode = attributes >> 16;
    if (options->getSfxEngine()) mode |= kExecuteAll;
    if (defaulted) mode &= ~static_cast<u32>(ztCurrentUmask());
    result.setAttributes((mode << 16) | (attributes & 0xFFFF));
    result.setUsageMask(0, ZtStat::USE_DATES);

    const ZT_ARCHIVE_DATE date = options->getArchiveDate();
    if (date == ZT_ARCHIVE_DATE_NEWEST || date == ZT_ARCHIVE_DATE_OLDEST) {
        ZtPtr<ZtIterator> files =
            root_.itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE, ZT_ITEM_REMOVED);
        if (!files) throw ZtException(ZT_E_NO_OBJECT);
        u64 chosen = 0;
        while (ZtArchiveItem* item = files->next()) {
            const u64 value = static_cast<u64>(item->getDate(ZT_DATE_MODIFY).getStdTime64());
            if (value == 0) continue;
            if (chosen == 0 || (date == ZT_ARCHIVE_DATE_NEWEST ? value > chosen : value < chosen))
                chosen = value;
        }
        if (chosen != 0) {
            const ZtDate found(chosen);
            result.setAccessDate(found);
            result.setCreateDate(found);
            result.setModifyDate(found);
        }
    } else if (date == ZT_ARCHIVE_DATE_SOURCE && source_) {
        ZtStat own(nullptr, 0xFFFF);
        source_->getStat(&own);
        const u16 usage = own.getUsageMask();
        ZtDate value;
        for (ZT_DATE_TYPE kind : {ZT_DATE_ACCESS, ZT_DATE_CREATE, ZT_DATE_MODIFY}) {
            const u16 bit = kind == ZT_DATE_ACCESS   ? ZtStat::USE_ACCESS_DATE
                            : kind == ZT_DATE_CREATE ? ZtStat::USE_CREATE_DATE
                                                     : ZtStat::USE_MODIFY_DATE;
            if (!(usage & bit)) continue;
            own.getDate(value, kind);
            result.setDate(value, kind);
        }
    }
    return result;
}

// ---- save, saveCopy, saveCopyStream -------------------------------------------------------------

namespace {

// A tar inside OpenPGP for an OpenPGP archive with a folder or several files at its top; the
// archive's comment then goes to the outer writer.
ZT_ARCHIVE_TYPE typeForSave(ZT_ARCHIVE_TYPE type, ZtArchiveFolder& root, const ZtString& comment,
                            ZtArchiveOptions* options) {
    if (type != ZT_ARCHIVE_OPENPGP) return type;
    if (root.itemCount(ZT_QUERY_FOLDERS, false) == 0 && root.itemCount(ZT_QUERY_FILES, false) < 2)
        return type;
    if (!comment.isEmpty()) {
        if (auto* own = ztGetInterface<ArchiveOptions>(options, ZT_CID_ARCHIVE_OPTIONS))
            own->setOuterComment(comment.c_str());
    }
    return ZT_ARCHIVE_TAR_IN_OPENPGP;
}

}  // namespace

void DelayArchive::save(ZtArchiveContext* context, const wchar_t* path, const ZtStat* stat,
                        ZtArchiveOptions* options, ZtItemOptions* itemOptions, ZT_ITEM_SORT sort) {
    // 1. The target. A new archive has no file of its own: a null path names nothing.
    ZtString given = path ? ZtString(path) : archiveName_;
    if (given.isEmpty()) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    ZtString fullPath = targetName(given);
    // Over its own file (by whatever name or link) the archive replaces the file it was read
    // from.
    ZtString resolvedPath;
    g_pFileSystem->getFullPath(resolvedPath, fullPath.c_str());

    // 2.-3. Context and options.
    ZtPtr<ArchiveContext> ctx = saveContext(context, session_.get());
    ZtPtr<ZtArchiveOptions> opts = validateOptions(options);
    if (!opts) throw ZtException(ZT_E_NO_OBJECT);

    // 4. A self-extractor prefix of the source is carried over when the options ask for it.
    if ((opts->getFlags() & ZT_AOPT_KEEP_SFX) && (archiveFlags_ & ZT_ARCHIVE_HAS_SFX) &&
        !opts->getSfxEngine()) {
        if (ZtPtr<ZtStream> prefix = getSfxStream()) {
            ZtPtr<CurrentSfxEngine> engine = CurrentSfxEngine::create(prefix.get());
            opts->setSfxEngine(engine.get(), nullptr);
        }
    }

    // 5. The source's central-directory method goes on to the writer; the encryption rule
    //    (save_encryption.h) decides what the save encrypts, and refuses one that would drop an
    //    encryption.
    handOnDirectoryMethod(ctx.get(), opts.get(), source_.get(), sourceDirectoryEncrypted_);
    opts = ztApplySaveEncryption(ctx.get(), opts.get(), itemOptions, *this, type_);
    const SourceMessageHandOff handOff(ctx.get());

    // 6. An unchanged ZIP archive is written without the options' directory encryption.
    if (auto* directory =
            ztGetInterface<ZtArchiveOptionsCD>(opts.get(), ZT_IID_ARCHIVE_OPTIONS_CD)) {
        if (type_ == ZT_ARCHIVE_ZIP && source_ && directory->getEncryptMethod(nullptr, nullptr) &&
            !root_.isDirty()) {
            directory->setEncryptMethod(ZT_ENCRYPT_METHOD(0), 0, 0);
            directory->setCompressMethodID(ZT_COMPRESS_STORE, 0, 0);
        }
    }

    // 7. How the replaced archive file goes.
    const ZT_FILE_WIPE wipe = opts->getFileWipe();

    SigPipeBlock noSigPipe;
    SaveTarget target;
    try {
        // 8.
        saveBegin(ctx.get(), fullPath.c_str(), opts.get());

        // 9. Over the archive's own file, or another one.
        ZtStat ownStat;
        const ZtStat* status = stat;
        bool own = false;
        if (!archiveName_.isEmpty()) {
            ZtString ownPath;
            g_pFileSystem->getFullPath(ownPath, archiveName_.c_str());
            own = ownPath == resolvedPath;
        }
        // A source whose load found damage holds more than the tree: writing the tree loses the
        // rest, never over the file that still holds it and elsewhere only when asked.
        refuseDamagedSource(opts.get(), own || isOwnArchiveFile(fullPath.c_str()));
        if (own) {
            fullPath = resolvedPath;
            if (!(getDelayFlags(true) & ZT_DELAY_SAVE_IN_PLACE))
                throw ZtException(ZT_E_CANNOT_SAVE);
            opts->setSegmentSize(0);
            if (!status) {
                ownStat.init(nullptr, 0xFFFF);
                getStat(&ownStat);
                status = &ownStat;
            }
        } else if (!(getDelayFlags(true) & ZT_DELAY_SAVE_ELSEWHERE)) {
            throw ZtException(ZT_E_CANNOT_SAVE);
        }
        requireReplaceable(fullPath, own);
        requireSourceUnchanged();

        // 10.-12. The status the file gets, the type written and the writer.
        ZtStat targetStat = getTargetArchiveStat(status, opts.get());
        targetStat.setName(fullPath.c_str());
        target.path = fullPath;
        target.type = typeForSave(type_, root_, comment_, opts.get());
        target.open(session_.get(), ctx.get(), targetStat, opts.get(), archiveFlags_);

        // 13.-14. The tree into the writer, which finishes the archive and reads it back.
        DelayArchiveSaver(*this, ctx.get(), false)
            .write(target.writer.get(), opts.get(), itemOptions, sort);
        target.reader = target.writer->saveFile(ctx.get(), 0);

        // 15. The new archive takes the old one's place (or the other file's), asked again
        //     right before: the save took its time. What it copied from the source is the
        //     source's as loaded only while the source is the file loaded.
        if (target.temp) requireReplaceable(fullPath, own);
        requireSourceUnchanged();
        target.commit(session_.get(), ctx.get(), self(), &targetStat, opts.get(),
                      own ? wipe : ZT_FILE_WIPE_DELETE);

        // 16. The archive continues over the new file; moved sources go only now that it is in
        //     place and read back.
        target.writer.reset();
        std::vector<ZtPtr<DelayArchiveItem>> moved;
        if (target.reader) collectSourcesToDelete(&root_, moved);
        setOptions(opts.get());
        if (target.reader) {
            ZtPtr<ZtExtractArchive> reader = std::move(target.reader);
            load(reader.get());
        } else {
            archiveName_ = fullPath;
            archivePath_ = fullPath;
            takeIdentity();
        }
        saveComplete(ctx.get(), opts.get(), moved);
        saveEnd(ctx.get(), opts.get(), 0);
    } catch (const ZtException& e) {
        // 17.
        try {
            saveEnd(ctx.get(), opts.get(), e.code);
        } catch (...) {
        }
        target.discard(ctx.get());
        throw;
    } catch (...) {
        ctx->notifyProgressEnd(self(), nullptr, ZT_PROGRESS_SAVE, nullptr, ZT_E_OTHER);
        target.discard(ctx.get());
        throw;
    }
}

ZtPtr<ZtDelayArchive> DelayArchive::saveCopy(ZtArchiveContext* context, const wchar_t* path,
                                             const ZtStat* stat, ZT_ARCHIVE_TYPE type,
                                             ZtArchiveOptions* options, ZtItemOptions* itemOptions,
                                             ZT_ITEM_SORT sort) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!(getDelayFlags(true) & ZT_DELAY_SAVE_ELSEWHERE)) throw ZtException(ZT_E_CANNOT_SAVE);
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ArchiveContext> ctx = saveContext(context, session_.get());
    ZtPtr<ZtArchiveOptions> opts = validateOptions(options);
    if (!opts) throw ZtException(ZT_E_NO_OBJECT);
    handOnDirectoryMethod(ctx.get(), opts.get(), source_.get(),
                          type == ZT_ARCHIVE_ZIP && sourceDirectoryEncrypted_);
    opts = ztApplySaveEncryption(ctx.get(), opts.get(), itemOptions, *this, type);
    const SourceMessageHandOff handOff(ctx.get());

    SigPipeBlock noSigPipe;
    SaveTarget target;
    try {
        saveBegin(ctx.get(), path, opts.get());
        refuseDamagedSource(opts.get(), isOwnArchiveFile(path));
        ZtStat targetStat = getTargetArchiveStat(stat, opts.get());
        targetStat.setName(path);
        // The replacement (when `path` exists) needs the name the file is reached by.
        target.path = targetName(ZtString(path));
        requireReplaceable(target.path, false);
        requireSourceUnchanged();
        target.type = typeForSave(type, root_, comment_, opts.get());
        target.open(session_.get(), ctx.get(), targetStat, opts.get(), archiveFlags_);
        DelayArchiveSaver(*this, ctx.get(), true)
            .write(target.writer.get(), opts.get(), itemOptions, sort);
        target.reader = target.writer->saveFile(ctx.get(), 0);
        if (target.temp) requireReplaceable(target.path, false);
        requireSourceUnchanged();
        target.commit(session_.get(), ctx.get(), self(), &targetStat, opts.get(),
                      ZT_FILE_WIPE_DELETE);
        target.writer.reset();
        ZtPtr<ZtDelayArchive> result;
        if (target.reader) {
            ZtPtr<ZtExtractArchive> reader = std::move(target.reader);
            result = DelayArchive::create(session_.get(), target.type, reader.get(), opts.get());
        }
        saveEnd(ctx.get(), opts.get(), 0);
        return result;
    } catch (const ZtException& e) {
        try {
            saveEnd(ctx.get(), opts.get(), e.code);
        } catch (...) {
        }
        target.discard(ctx.get());
        throw;
    } catch (...) {
        ctx->notifyProgressEnd(self(), nullptr, ZT_PROGRESS_SAVE, nullptr, ZT_E_OTHER);
        target.discard(ctx.get());
        throw;
    }
}

ZtPtr<ZtDelayArchive> DelayArchive::saveCopyStream(ZtArchiveContext* context, ZtStream* stream,
                                                   ZT_ARCHIVE_TYPE type, ZtArchiveOptions* options,
                                                   ZtItemOptions* itemOptions, ZT_ITEM_SORT sort) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!(getDelayFlags(true) & ZT_DELAY_SAVE_ELSEWHERE)) throw ZtException(ZT_E_CANNOT_SAVE);
    ZtPtr<ArchiveContext> ctx = saveContext(context, session_.get());
    ZtPtr<ZtArchiveOptions> opts = validateOptions(options);
    if (!opts) throw ZtException(ZT_E_NO_OBJECT);
    handOnDirectoryMethod(ctx.get(), opts.get(), source_.get(),
                          type == ZT_ARCHIVE_ZIP && sourceDirectoryEncrypted_);
    opts = ztApplySaveEncryption(ctx.get(), opts.get(), itemOptions, *this, type);
    const SourceMessageHandOff handOff(ctx.get());

    SigPipeBlock noSigPipe;
    ZtPtr<ZtCreateArchive> writer;
    try {
        saveBegin(ctx.get(), nullptr, opts.get());
        refuseDamagedSource(opts.get(), false);
        requireSourceUnchanged();
        const ZT_ARCHIVE_TYPE written = typeForSave(type, root_, comment_, opts.get());
        // A source that kept its names secret puts nothing into the stream before every entry
        // has been written: a later entry's refused or cancelled encryption leaves it empty.
        ZtPtr<HeldStream> held =
            ztSourceHidesNames(*this) ? HeldStream::create(stream, opts->getTempPath()) : nullptr;
        writer = ztCreateArchiveStreamEx(session_.get(), ctx.get(),
                                         held ? static_cast<ZtStream*>(held.get()) : stream,
                                         written, opts.get(), archiveFlags_);
        if (!writer) throw ZtException(ZT_E_NO_OBJECT);
        DelayArchiveSaver(*this, ctx.get(), true)
            .write(writer.get(), opts.get(), itemOptions, sort);
        ZtPtr<ZtExtractArchive> reader = writer->save(ctx.get());
        requireSourceUnchanged();
        if (held) held->passOn();
        writer.reset();
        ZtPtr<ZtDelayArchive> result;
        if (reader)
            result = DelayArchive::create(session_.get(), written, reader.get(), opts.get());
        saveEnd(ctx.get(), opts.get(), 0);
        return result;
    } catch (const ZtException& e) {
        try {
            saveEnd(ctx.get(), opts.get(), e.code);
        } catch (...) {
        }
        abortQuietly(writer.get(), ctx.get());
        throw;
    } catch (...) {
        ctx->notifyProgressEnd(self(), nullptr, ZT_PROGRESS_SAVE, nullptr, ZT_E_OTHER);
        abortQuietly(writer.get(), ctx.get());
        throw;
    }
}

// ---- After the save: moved source files ---------------------------------------------------------

void DelayArchive::collectSourcesToDelete(ZtArchiveFolder* folder,
                                          std::vector<ZtPtr<DelayArchiveItem>>& out) {
    if (!folder) throw ZtException(ZT_E_BAD_ARGUMENT);
    auto consider = [&](ZtArchiveItem* entry) {
        DelayArchiveItem* item = ztDelayArchiveItemOf(entry);
        if (!item || (item->getFlags() & ZT_ITEM_REMOVED) ||
            !(item->getFlags() & ZT_ITEM_DELETE_SOURCE))
            return;
        auto* file = ztGetInterface<DataLinkFile>(item->getDataLink(), ZT_CID_DATA_LINK_FILE);
        if (file && !file->getPath().isEmpty()) out.emplace_back(item);
    };
    // Depth first: a folder is emptied before it is removed.
    ZtPtr<ZtIterator> folders = folder->itemIterator(ZT_QUERY_FOLDERS, false, ZT_SORT_NONE, 0);
    if (!folders) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* entry = folders->next()) {
        if (auto* contents = ztGetInterface<ZtArchiveFolder>(entry, ZT_IID_ARCHIVE_FOLDER))
            collectSourcesToDelete(contents, out);
    }
    ZtPtr<ZtIterator> files =
        folder->itemIterator(ZT_QUERY_FILES, false, ZT_SORT_NONE, ZT_ITEM_REMOVED);
    if (!files) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* entry = files->next()) consider(entry);
    if (auto* own = ztGetInterface<ZtArchiveItem>(folder, ZT_IID_ARCHIVE_ITEM)) consider(own);
}

u32 DelayArchive::deleteSource(ArchiveContext* context, DelayArchiveItem* item,
                               const ZtString& path, ZT_FILE_WIPE wipe) {
    bool removed = false;
    if (item->getFlags() & ZT_ITEM_FOLDER) {
        removed = g_pFileSystem->deleteFolder(path.c_str(), false);
    } else if (wipe != ZT_FILE_WIPE_DELETE) {
        removed = ztFileWipe(context, self(), item, path.c_str(), wipe);
    } else {
        removed = g_pFileSystem->deleteFile(path.c_str());
    }
    return removed ? 0u : static_cast<u32>(ZT_E_NOT_AVAILABLE_HERE);
}

void DelayArchive::saveComplete(ArchiveContext* context, ZtArchiveOptions* options,
                                const std::vector<ZtPtr<DelayArchiveItem>>& items) {
    if (!context || !options) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (items.empty()) return;
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    const ZT_FILE_WIPE wipe = options->getFileWipe();
    try {
        if (context->notifyProgressBegin(self(), nullptr, ZT_PROGRESS_DELETE_SOURCES, nullptr,
                                         items.size()) == ZT_ANSWER_CANCEL)
            throw ZtException(ZT_E_CANCEL);
        afterSaveDone_ = 0;
        afterSaveTotal_ = items.size();
        for (const ZtPtr<DelayArchiveItem>& item : items) {
            auto* link = ztGetInterface<DataLinkFile>(item->getDataLink(), ZT_CID_DATA_LINK_FILE);
            const ZtString path = link->getPath();
            ++afterSaveDone_;
            context->notifyProgress(self(), item.get(), ZT_PROGRESS_DELETE_SOURCES, path.c_str(),
                                    afterSaveDone_, afterSaveTotal_);
            u32 result = 0;
            try {
                result = deleteSource(context, item.get(), path, wipe);
            } catch (const ZtException& e) {
                if (ztIsStoppingError(e.code)) throw;
                result = e.code;
            }
            if (result != 0 &&
                context->notifyProgressResult(self(), item.get(), ZT_PROGRESS_SOURCE_NOT_DELETED,
                                              path.c_str(), result) == ZT_ANSWER_CANCEL)
                throw ZtException(ZT_E_CANCEL);
        }
        context->notifyProgressEnd(self(), nullptr, ZT_PROGRESS_DELETE_SOURCES, nullptr, 0);
    } catch (const ZtException& e) {
        // The archive is saved and in place by now: a cancel or a failure ends only this step,
        // and the source files not yet removed stay.
        context->notifyProgressEnd(self(), nullptr, ZT_PROGRESS_DELETE_SOURCES, nullptr, e.code);
        afterSaveDone_ = afterSaveTotal_ = 0;
        return;
    } catch (...) {
        context->notifyProgressEnd(self(), nullptr, ZT_PROGRESS_DELETE_SOURCES, nullptr,
                                   ZT_E_OTHER);
        afterSaveDone_ = afterSaveTotal_ = 0;
        throw;
    }
    afterSaveDone_ = afterSaveTotal_ = 0;
}

// ---- Opening ------------------------------------------------------------------------------------

ZtPtr<ZtDelayArchive> ztOpenDelayFile(ZtSession* session, ZtArchiveContext* context,
                                      const wchar_t* name, ZT_ARCHIVE_TYPE type,
                                      ZtArchiveOptions* options) {
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtExtractArchiveFile> source;
    if (name) {
        source = ztOpenArchiveFile(session, context, name, type, options);
        if (!source) throw ZtFileException(ZT_E_FILE_NOT_FOUND, name, 0);
        // The update archive copies the source's tree at once: a directory the reader put off
        // is loaded here, where its progress has the caller's context to go to.
        if (auto* reader = ztGetInterface<ExtractArchive>(source.get(), ZT_CID_EXTRACT_ARCHIVE))
            reader->loadPutOff(context);
    }
    return ZtPtr<ZtDelayArchive>(DelayArchive::create(session, type, source.get(), options));
}

ZtPtr<ZtDelayArchive> ztOpenDelayStream(ZtSession* session, ZtArchiveContext* context,
                                        ZtStream* stream, ZT_ARCHIVE_TYPE type,
                                        ZtArchiveOptions* options) {
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtExtractArchive> source;
    if (stream) source = ztOpenArchiveStream(session, context, stream, type, options);
    ZtPtr<DelayArchive> archive = DelayArchive::create(session, type, source.get(), options);
    // A stream whose GZip header is bad gives no source: the update archive starts empty, but
    // reading it is reading data of no known type, and a save would pass the added files alone
    // off as the archive: both fail (setUnreadableSource).
    if (stream && !source) archive->setUnreadableSource(ZT_E_UNKNOWN_ARCHIVE);
    return ZtPtr<ZtDelayArchive>(archive);
}
