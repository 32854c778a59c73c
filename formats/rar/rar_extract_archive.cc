#include "formats/rar/rar_extract_archive.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <new>
#include <string>

#include "api/progress_reporter.h"
#include "api/zt_listeners.h"
#include "api/zt_password_listener.h"
#include "core/text_convert.h"
#include "core/zt_date.h"
#include "crypto/crypto_provider.h"
#include "engine/extract_archive_item_stream.h"
#include "engine/passphrase_prompt.h"
#include "formats/rar/rar_block_walk.h"
#include "formats/rar/rar_context.h"
#include "formats/rar/rar_helper_backend.h"
#include "formats/rar/rar_volume_name.h"
#include "fs/file_stream.h"
#include "fs/file_system.h"

namespace {

// The archive comment's buffer while listing, and how much of it each header may use for its own.
constexpr u32 kCommentSize = 16384;
constexpr u32 kItemCommentSize = 16;
// Password requests: an item's, and the archive's own while its headers are read.
constexpr u32 kRequestItem = 0x01;
constexpr u32 kRequestArchive = 0x11;
// How often the split listener is asked for one volume before the volume counts as missing.
constexpr u32 kMaxVolumeAsks = 8;
// The passphrases an item is tried with: a listener that keeps giving a wrong one is not asked
// for ever.
constexpr u32 kPasswordTries = 3;

ZtString textOf(const char* bytes, size_t length) {
    return length ? ZtString(bytes, static_cast<u32>(length), ZT_CP_FILESYSTEM) : ZtString();
}

// The file-system bytes of `text`.
std::string bytesOf(const wchar_t* text) {
    ZtBuffer bytes;
    u32 length = 0;
    ZtString(text).convertToMultiByte(bytes, &length, ZT_CP_FILESYSTEM);
    return std::string(reinterpret_cast<const char*>(bytes.bytes()), length);
}

// Writes `name` into the back end's buffer of RAR_VOLUME_NAME_SIZE bytes; false when it does not
// fit with its 0 byte (nothing is written then).
bool copyName(const ZtString& name, char* buffer) {
    const std::string bytes = bytesOf(name.c_str());
    if (bytes.size() >= RAR_VOLUME_NAME_SIZE) return false;
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = 0;
    return true;
}

// The Unix file type of a mode, or a regular file for a type that does not exist.
u32 fileType(u32 mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
        case S_IFDIR:
        case S_IFLNK:
        case S_IFIFO:
        case S_IFCHR:
        case S_IFBLK:
        case S_IFSOCK: return mode & S_IFMT;
        default: return S_IFREG;
    }
}

}  // namespace

// ---- An open handle and an item's data ----------------------------------------------------------

// One back-end handle with its context in the map: the context is taken out once the handle is
// closed.
class RarExtractArchive::OpenArchive {
public:
    // Registers the context; the handle comes once the back end has opened the archive (and may
    // have called back meanwhile).
    explicit OpenArchive(RarContext* context) : registration_(context) {}
    ~OpenArchive() {
        if (handle_) handle_->close();
    }
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;

    void attach(std::unique_ptr<RarHandle> handle) {
        handle_ = std::move(handle);
        handle_->setCallback(&RarExtractArchive::callback,
                             static_cast<intptr_t>(registration_.id()));
    }
    RarHandle& handle() noexcept { return *handle_; }
    RarContext& context() const noexcept { return registration_.context(); }
    u32 id() const noexcept { return registration_.id(); }

private:
    std::unique_ptr<RarHandle> handle_;
    RarContextRegistration registration_;
};

// The data of the entry the handle stands at, read as it is asked for. It stops at the size the
// header gave: a back end that delivers more, or ends before, fails the item with 1002.
class RarExtractArchive::DataStream final : public ZtObjectImpl<ZtStream> {
public:
    // `noData`: the header said the library gives no data for the entry. A link made from its
    // target then has none to check (its size is that of what it stands for); any other such
    // entry still owes its size, and fails.
    DataStream(std::shared_ptr<OpenArchive> open, ZtArchiveItem* item, bool noData)
        : open_(std::move(open)), item_(item) {
        sizeKnown_ = (item->getUsageMask() & ZtStat::USE_SIZE) != 0;
        size_ = item->getSize();
        if (noData && (item->getFlags() & ZT_ITEM_LINK)) {
            sizeKnown_ = true;
            size_ = 0;
        }
    }

    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_STREAM ? static_cast<ZtStream*>(this) : nullptr;
    }
    u32 read(void* buffer, u32 length) override {
        if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
        if (!open_ || ended_ || length == 0) return 0;
        u32 got = 0;
        const int code = open_->handle().readData(buffer, length, got);
        RarContext& context = open_->context();
        if (code != RAR_SUCCESS || context.error) {
            ended_ = true;
            if (code == RAR_LIBRARY_FAILED) context.libraryFailed = true;
            throw ZtException(itemFailure(context, code, item_.get()));
        }
        if (got == 0) {
            ended_ = true;
            if (sizeKnown_ && done_ != size_) throw ZtException(dataFailure());
            return 0;
        }
        if (got > length || (sizeKnown_ && got > size_ - done_)) {
            ended_ = true;
            throw ZtException(dataFailure());
        }
        done_ += got;
        return got;
    }
    u32 write(const void*, u32) override { throw ZtException(ZT_E_NOT_WRITABLE); }
    void flush() override {}
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32) override {
        if (offset == 0 && direction == ZT_SEEK_CURRENT) return static_cast<i64>(done_);
        throw ZtException(ZT_E_SEEK);
    }
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return open_ != nullptr; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override { open_.reset(); }
    bool setSize(u64) override { throw ZtException(ZT_E_SIZE_NOT_SUPPORTED); }
    u32 getStat(ZtStat* stat) override {
        if (stat) {
            stat->setUsageMask(0);
            if (sizeKnown_) stat->setSize(size_);
        }
        return ZT_CAP_READ | (ended_ ? u32{ZT_CAP_AT_END} : 0u);
    }
    bool reserve(u32, u32) override { return false; }
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override {
        ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    }

private:
    // Data that fails its check: of an encrypted item, which opened only with a passphrase, the
    // passphrase is what was wrong (6), as where the back end finds the bad data.
    u32 dataFailure() const {
        return (item_->getFlags() & ZT_ITEM_ENCRYPTED) ? ZT_E_PASSWORD_WRONG : ZT_E_DATA_CHECK;
    }

    std::shared_ptr<OpenArchive> open_;
    ZtPtr<ZtArchiveItem> item_;
    u64 size_ = 0;
    bool sizeKnown_ = false;
    u64 done_ = 0;
    bool ended_ = false;
};

// ---- The reader ---------------------------------------------------------------------------------

ZtPtr<RarExtractArchive> RarExtractArchive::create(std::shared_ptr<RarBackend> backend) {
    if (!backend) backend = RarHelperBackend::instance();
    return ZtPtr<RarExtractArchive>(ztNew<RarExtractArchive>(std::move(backend)));
}

RarExtractArchive::RarExtractArchive(std::shared_ptr<RarBackend> backend)
    : backend_(std::move(backend)) {
    flags_ |= ZT_ARCHIVE_SOLID;
}

RarExtractArchive::~RarExtractArchive() { cleanup(); }

ZtObject* RarExtractArchive::getInterface(u32 id) {
    if (id == ZT_CID_RAR_EXTRACT_ARCHIVE) return static_cast<ZtExtractArchive*>(this);
    return ExtractArchive::getInterface(id);
}

bool RarExtractArchive::initializeStream(ZtStream* stream) {
    if (!ExtractArchive::initializeStream(stream)) return false;
    ZtString name;
    if (ZtObject* answer = stream->getInterface(ZT_CID_FILE_STREAM)) {
        name = static_cast<FileStream*>(static_cast<ZtStream*>(answer))->getPath();
    } else {
        ZtStat stat;
        stat.setUsageMask(0);
        stream->getStat(&stat);
        if (stat.getUsageMask() & ZtStat::USE_NAME) name = stat.getName();
    }
    if (name.isEmpty()) throw ZtException(ZT_E_RAR_NO_FILE_NAME);
    // A relative name would give the split listener no folder to look in.
    if (name.c_str()[0] != L'/' && g_pFileSystem) {
        ZtString full;
        g_pFileSystem->getFullPath(full, name.c_str());
        if (!full.isEmpty()) name = full;
    }
    archiveName_ = name;
    // The library reads a set from the volume it opens on: a later volume is read from the set's
    // first one when that is there.
    openName_ = name;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        volumesChecked_ = false;
    }
    const RarVolumeName naming = RarVolumeName::parse(name.toWString());
    if (naming.index() > 0) {
        const std::wstring first = naming.nameOf(0);
        const std::string path = bytesOf(first.c_str());
        struct stat st {};
        if (!first.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            openName_ = first.c_str();
    }
    return true;
}

std::shared_ptr<RarExtractArchive::OpenArchive> RarExtractArchive::openArchive(
    ZtArchiveContext* context, ZtArchiveItem* item, u32 mode, char* comment, u32 commentSize) {
    if (archiveName_.isEmpty()) throw ZtException(ZT_E_RAR_NO_FILE_NAME);
    if (!volumesReadable()) throw ZtException(ZT_E_RAR_ARCHIVE);
    ZtPtr<RarContext> rarContext = RarContext::create(context, this, item);
    std::shared_ptr<OpenArchive> open;
    try {
        open = std::make_shared<OpenArchive>(rarContext.get());
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    RarOpenData data;
    data.archiveName = openName_.c_str();
    data.callback = &RarExtractArchive::callback;
    data.userData = static_cast<intptr_t>(open->id());
    data.openMode = mode;
    data.commentBuffer = comment;
    data.commentBufferSize = commentSize;
    data.decoding = [id = open->id(), listing = mode == RAR_OM_LIST] {
        return stillWanted(id, listing);
    };
    // Entry data is spooled where the options say, like the other readers' temporary data.
    if (const wchar_t* folder = archiveOptions_ ? archiveOptions_->getTempPath() : nullptr)
        data.tempFolder = bytesOf(folder);
    std::unique_ptr<RarHandle> handle = backend_->open(data);
    if (!handle) {
        // What the callback met while the archive was opened (a password refused, a cancel).
        if (rarContext->error) throw ZtException(rarContext->error);
        fail(*rarContext, data.openResult ? data.openResult : RAR_EOPEN);
    }
    if (comment && commentSize) comment[commentSize - 1] = 0;
    open->attach(std::move(handle));
    return open;
}

void RarExtractArchive::loadDirectory(ZtArchiveContext* context) {
    ProgressReporter* reporter = ztProgressReporterOf(context);
    loadResult_ = 0;
    namesEncrypted_ = false;
    linkCount_ = 0;
    byIndex_.clear();
    {
        // The archive file is the volume its name says (0 unless it was opened at a later one).
        std::lock_guard<std::mutex> guard(stateLock_);
        const u32 own = RarVolumeName::parse(archiveName_.toWString()).index();
        if (volumeNames_.size() <= own) volumeNames_.resize(own + 1);
        if (volumeNames_[own].isEmpty()) volumeNames_[own] = archiveName_;
    }
    std::vector<char> comment(kCommentSize, 0);
    std::shared_ptr<OpenArchive> open =
        openArchive(context, nullptr, RAR_OM_LIST, comment.data(), kCommentSize);
    if (comment[0] != 0)
        root().setComment(textOf(comment.data(), std::strlen(comment.data())).c_str());
    std::memset(comment.data(), 0, kItemCommentSize);

    RarContext& rarContext = open->context();
    bool ended = false;
    try {
        if (reporter && reporter->notifyProgressBegin(this, nullptr, ZT_PROGRESS_LOAD_DIRECTORY,
                                                      nullptr, 0) == ZT_E_CANCEL)
            throw ZtException(ZT_E_CANCEL);
        u32 index = 0;
        int code = RAR_SUCCESS;
        for (;;) {
            RarHeaderData header;
            header.cmtBuf = comment.data();
            header.cmtBufSize = kItemCommentSize;
            code = open->handle().readHeader(header);
            if (code != RAR_SUCCESS || rarContext.error) break;
            ZtArchiveItem* item = createItem(context, header, index);
            ++index;
            if (reporter && reporter->notifyProgress(this, item, ZT_PROGRESS_LOAD_DIRECTORY,
                                                     nullptr, index, 0) == ZT_E_CANCEL)
                throw ZtException(ZT_E_CANCEL);
            const int skip = open->handle().processFile(RAR_SKIP);
            if (skip != RAR_SUCCESS) {
                if (rarContext.error) throw ZtException(rarContext.error);
                fail(rarContext, skip);
            }
        }
        if (rarContext.error) throw ZtException(rarContext.error);
        if (code == RAR_END_ARCHIVE && !endBlockRead(rarContext)) {
            if (index == 0) throw ZtException(ZT_E_TRUNCATED);
            // What was listed stays; the archive was cut after it.
            loadResult_ = ZT_E_TRUNCATED;
        }
        if (code != RAR_SUCCESS && code != RAR_END_ARCHIVE) {
            // The library's process ended: nothing it listed can be trusted to be all.
            if (index == 0 || code == RAR_LIBRARY_FAILED) {
                // Bad data before the first header of an archive whose headers asked for a
                // password: that password was wrong. Without one asked for, it is damage.
                if (code == RAR_BAD_DATA && rarContext.passwordRequested)
                    throw ZtException(ZT_E_PASSWORD_WRONG);
                fail(rarContext, code);
            }
            // The items before the damage stay; extraction reports the rest as lost.
            loadResult_ = engineCodeOf(code);
        }
        establishLink(linkCount_);
        // Listing alone never needs a password but for encrypted headers.
        namesEncrypted_ = rarContext.passwordRequested;
        ended = true;
        if (reporter && reporter->notifyProgressEnd(this, nullptr, ZT_PROGRESS_LOAD_DIRECTORY,
                                                    nullptr, 0) == ZT_E_CANCEL)
            throw ZtException(ZT_E_CANCEL);
    } catch (const ZtException& e) {
        open.reset();
        if (reporter && !ended)
            reporter->notifyProgressEnd(this, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr, e.code);
        throw;
    } catch (...) {
        open.reset();
        if (reporter && !ended)
            reporter->notifyProgressEnd(this, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                        ZT_E_OTHER);
        throw;
    }
}

ZtArchiveItem* RarExtractArchive::createItem(ZtArchiveContext* context, const RarHeaderData& header,
                                             u32 index) {
    ZtPtr<RarArchiveItem> item = RarArchiveItem::create();
    const u32 raw = header.fileAttr & 0xFFFF;
    const bool directoryFlag = (header.flags & RAR_HDF_DIRECTORY) != 0;
    switch (header.hostOS) {
        case RAR_HOST_UNIX:
        case RAR_HOST_MACOS: {
            // A Unix mode: its type and permission bits. What a type or the set-id bits ask for is
            // extraction's to decide (no devices, no set-id bits, links checked).
            u32 type = fileType(raw);
            if (type == S_IFREG && directoryFlag) type = S_IFDIR;
            item->setAttributes((type | (raw & 07777)) << 16);
            break;
        }
        case RAR_HOST_MSDOS:
        case RAR_HOST_OS2:
        case RAR_HOST_WIN32:
            // DOS attributes are no mode: extraction gives such entries its default permissions.
            item->setAttributes(raw | (directoryFlag ? 0x10u : 0u));
            break;
        default:
            if (directoryFlag) item->setAttributes(0x10);
            break;
    }
    item->setCheckSum(header.fileCRC, header.hashType == RAR_HASH_CRC32);
    if (header.cmtBuf && header.cmtBufSize) {
        const size_t length = strnlen(header.cmtBuf, header.cmtBufSize);
        if (length) item->setComment(textOf(header.cmtBuf, length).c_str());
    }
    ZtString name = !header.fileNameW.empty()
                        ? ZtString(header.fileNameW.c_str())
                        : textOf(header.fileName.data(), header.fileName.size());
    item->setMethod(header.method);
    item->setCompressSize(header.packSize);
    if (header.mtime != 0) {
        FILETIME fileTime;
        fileTime.dwLowDateTime = static_cast<u32>(header.mtime);
        fileTime.dwHighDateTime = static_cast<u32>(header.mtime >> 32);
        item->setDate(ZtDate(fileTime), ZT_DATE_MODIFY);
    } else if (header.fileTime != 0) {
        item->setDate(ZtDate(static_cast<u16>(header.fileTime >> 16),
                             static_cast<u16>(header.fileTime & 0xFFFF)),
                      ZT_DATE_MODIFY);
    }
    if (header.unpSize == RarHeaderData::kUnknownSize) {
        item->setSize(0);
        item->setSizeKnown(false);
    } else {
        item->setSize(header.unpSize);
    }
    item->setStreamPosition(index, 0, 0);
    item->setRarFlags(header.flags);
    if (header.flags & RAR_HDF_ENCRYPTED) item->setFlags(ZT_ITEM_ENCRYPTED, 0);
    item->setLink(header.redirType, header.redirName);
    item->setName(name.c_str());
    // A path an earlier header took (two files of one name, a file and a link of its name) is
    // kept under a name of its own, as the tree names any entry met twice ("x(1).txt").
    if (!addLoadedItem(context, item.get(), ZT_ADD_RENAME)) return nullptr;
    if (byIndex_.size() <= index) byIndex_.resize(index + 1);
    byIndex_[index] = item.get();
    if (item->getFlags() & ZT_ITEM_LINK) ++linkCount_;
    return item.get();
}

std::shared_ptr<RarExtractArchive::OpenArchive> RarExtractArchive::reopenAt(
    ZtArchiveContext* context, u32 headers) {
    std::shared_ptr<OpenArchive> fresh = openArchive(context, nullptr, RAR_OM_EXTRACT, nullptr, 0);
    for (u32 i = 0; i < headers; ++i) {
        RarHeaderData skipped;
        if (fresh->handle().readHeader(skipped) != RAR_SUCCESS ||
            fresh->handle().processFile(RAR_SKIP) != RAR_SUCCESS) {
            if (fresh->context().error == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
            return nullptr;
        }
    }
    return fresh;
}

bool RarExtractArchive::volumesReadable() {
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (volumesChecked_) return true;
    }
    if (!rarMainHeaderReadable(bytesOf(openName_.c_str()))) return false;
    // The library goes on to a set's later volumes by itself, without a word before it opens one,
    // and after a volume found elsewhere to the ones beside the first: every later volume beside
    // the first is checked, whether the ones before it are there or not, in either naming the
    // library may follow (vol1.rar may go on as vol1.r00 or as vol2.rar).
    const std::wstring own = openName_.toWString();
    const RarVolumeName namings[] = {RarVolumeName::parse(own), RarVolumeName::parseNumbered(own)};
    const size_t slash = own.rfind(L'/');
    if (slash != std::wstring::npos) {
        const std::wstring folder = own.substr(0, slash + 1);
        DIR* listing = ::opendir(bytesOf(folder.c_str()).c_str());
        while (dirent* entry = listing ? ::readdir(listing) : nullptr) {
            const std::wstring path =
                folder + textOf(entry->d_name, std::strlen(entry->d_name)).toWString();
            if (path == own) continue;
            bool member = false;
            for (const RarVolumeName& naming : namings) {
                if (naming.scheme() == RarVolumeName::Scheme::None) continue;
                const RarVolumeName other = naming.scheme() == RarVolumeName::Scheme::Number
                                                ? RarVolumeName::parseNumbered(path)
                                                : RarVolumeName::parse(path);
                member = member ||
                         (other.scheme() == naming.scheme() && other.index() > naming.index() &&
                          naming.nameOf(other.index()) == path);
            }
            if (!member) continue;
            const std::string file = bytesOf(path.c_str());
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (!rarMainHeaderReadable(file)) {
                ::closedir(listing);
                return false;
            }
        }
        if (listing) ::closedir(listing);
    }
    std::lock_guard<std::mutex> guard(stateLock_);
    volumesChecked_ = true;
    return true;
}

bool RarExtractArchive::endBlockRead(const RarContext& context) const {
    // A volume before the last one cut inside an entry that goes on in the next volume is left
    // by the library for the next one as if it were whole: every volume it read is looked at.
    if (rarEndBlockOf(bytesOf(openName_.c_str())) == RarEnd::MISSING) return false;
    for (const ZtString& volume : context.volumesRead) {
        if (rarEndBlockOf(bytesOf(volume.c_str())) == RarEnd::MISSING) return false;
    }
    return true;
}

ZtArchiveItem* RarExtractArchive::findItemByOffset(u64 index) {
    return index < byIndex_.size() ? byIndex_[index].get() : nullptr;
}

u32 RarExtractArchive::itemFailure(const RarContext& context, int code, ZtArchiveItem* item) {
    if (context.error) return context.error;
    if (code == RAR_BAD_DATA && item && (item->getFlags() & ZT_ITEM_ENCRYPTED))
        return ZT_E_PASSWORD_WRONG;
    return engineCodeOf(code);
}

u32 RarExtractArchive::extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                                      u32 extractFlags) {
    if (!callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The remembered password goes at the end of the pass, however it ends.
    struct Cleanup {
        RarExtractArchive* reader;
        ~Cleanup() { reader->cleanup(); }
    } atEnd{this};
    const bool sequential = (flags_ & ZT_ARCHIVE_SEQUENTIAL) != 0;
    std::shared_ptr<OpenArchive> open = openArchive(context, nullptr, RAR_OM_EXTRACT, nullptr, 0);
    u32 count = 0;
    u32 index = 0;
    bool skipContinued = false;
    bool lastFailed = false;
    u32 reopenedAt = ~0u;
    for (;;) {
        RarHeaderData header;
        int code = open->handle().readHeader(header);
        // The rest of an item that failed in an earlier volume.
        while (code == RAR_SUCCESS && skipContinued && (header.flags & RAR_HDF_SPLIT_BEFORE)) {
            const int skip = open->handle().processFile(RAR_SKIP);
            if (skip != RAR_SUCCESS) fail(open->context(), skip);
            code = open->handle().readHeader(header);
        }
        RarContext& rarContext = open->context();
        if (code != RAR_SUCCESS) {
            if (rarContext.error == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
            // The library's process ended: the job ends here, whatever came before.
            if (code == RAR_LIBRARY_FAILED) fail(rarContext, code);
            if (code == RAR_END_ARCHIVE) {
                // A walk without a listing learns only here that the archive was cut.
                if (sequential && !endBlockRead(rarContext)) loadResult_ = ZT_E_TRUNCATED;
                break;
            }
            // A back end may not go on after an item whose data failed: a new handle steps to
            // the header that follows it, once.
            if (lastFailed && reopenedAt != index) {
                reopenedAt = index;
                lastFailed = false;
                if (std::shared_ptr<OpenArchive> fresh = reopenAt(context, index)) {
                    open = std::move(fresh);
                    continue;
                }
            }
            if (rarContext.error) throw ZtException(rarContext.error);
            // The listing ended at the same place and said so (getLoadResult).
            if (!sequential && loadResult_ != 0 && index >= byIndex_.size()) break;
            fail(rarContext, code);
        }

        ZtPtr<ZtArchiveItem> item;
        if (sequential) {
            item = createItem(context, header, index);
        } else {
            item = findItemByOffset(index);
            // A link whose target the listing could not know (format 4 keeps it as data).
            auto* rarItem = dynamic_cast<RarArchiveItem*>(item.get());
            if (rarItem && !header.redirName.empty() && rarItem->isLink() == ZT_LINK_NONE)
                rarItem->setLink(header.redirType, header.redirName);
        }
        ++index;
        if (!item) {
            const int skip = open->handle().processFile(RAR_SKIP);
            if (skip != RAR_SUCCESS) fail(rarContext, skip);
            skipContinued = false;
            continue;
        }
        rarContext.item = item;
        rarContext.error = 0;
        ZtPtr<ZtStream> output;
        const u32 begin = callback(context, item.get(), ZT_EXTRACT_STEP_BEGIN, output, 0, user);
        if (begin == ZT_EXTRACT_ANSWER_STOP) break;
        if (begin == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        if (begin != 0) {
            rarContext.item = nullptr;
            const int skip = open->handle().processFile(RAR_SKIP);
            if (skip != RAR_SUCCESS) fail(rarContext, skip);
            skipContinued = false;
            continue;
        }
        u32 result = 0;
        lastFailed = false;
        rarContext.passwordAsks = 0;
        rarContext.passwordRejected = 0;
        if (!(item->getFlags() & ZT_ITEM_FOLDER)) {
            int processed = open->handle().processFile(RAR_EXTRACT);
            // A passphrase the listener gave for this item that proved wrong: the item is asked
            // for again, on a new handle stepped back to its header, until a passphrase opens it,
            // the listener gives none or the item had its tries.
            while (processed != RAR_SUCCESS && !open->context().error &&
                   open->context().passwordAsks != 0 &&
                   itemFailure(open->context(), processed, item.get()) == ZT_E_PASSWORD_WRONG) {
                const u32 rejected =
                    open->context().passwordRejected + open->context().passwordAsks;
                if (rejected >= kPasswordTries) break;
                std::shared_ptr<OpenArchive> fresh = reopenAt(context, index - 1);
                RarHeaderData again;
                if (!fresh || fresh->handle().readHeader(again) != RAR_SUCCESS) break;
                fresh->context().item = item;
                fresh->context().passwordRejected = rejected;
                open = std::move(fresh);
                processed = open->handle().processFile(RAR_EXTRACT);
            }
            RarContext& current = open->context();
            if (processed == RAR_LIBRARY_FAILED) fail(current, processed);
            if (processed != RAR_SUCCESS || current.error) {
                result = itemFailure(current, processed, item.get());
                if (result == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
                // An entry the back end cannot decrypt leaves it where it was; anything else may
                // not.
                lastFailed = processed != RAR_ENCRYPTION_UNSUPPORTED;
                skipContinued = (header.flags & RAR_HDF_SPLIT_AFTER) != 0;
            } else {
                result = callback(context, item.get(), ZT_EXTRACT_STEP_DATA, output, 0, user);
                if (result == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
                skipContinued = false;
                if (result == 0) {
                    ZtPtr<DataStream> data(ztNew<DataStream>(open, item.get(), header.noData));
                    ZtPtr<ExtractArchiveItemStream> stream = ExtractArchiveItemStream::create(
                        data.get(), item.get(), extractFlags, nullptr, nullptr, nullptr);
                    try {
                        extractVerify(context, item.get(), stream.get(), output.get());
                        ++count;
                    } catch (const ZtException& e) {
                        if (e.code == ZT_E_CANCEL || current.error == ZT_E_CANCEL)
                            throw ZtException(ZT_E_CANCEL);
                        if (current.libraryFailed) fail(current, RAR_LIBRARY_FAILED);
                        result = e.code;
                        lastFailed = true;
                        skipContinued = (header.flags & RAR_HDF_SPLIT_AFTER) != 0;
                    }
                }
            }
        } else {
            result = callback(context, item.get(), ZT_EXTRACT_STEP_DATA, output, 0, user);
            if (result == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
            open->handle().processFile(RAR_SKIP);  // a folder has no data to fail
            if (result == 0) ++count;
            skipContinued = false;
        }
        open->context().item = nullptr;
        const u32 end = callback(context, item.get(), ZT_EXTRACT_STEP_END, output, result, user);
        if (end == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        if (end == ZT_EXTRACT_ANSWER_STOP) break;
    }
    return count;
}

ZtPtr<ZtStream> RarExtractArchive::extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                                 u32 extractFlags) {
    if (!item) {
        if (extractFlags & ZT_EXTRACT_RAW) return stream_;
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    if (item->getFlags() & ZT_ITEM_FOLDER) return nullptr;
    const bool encrypted = (item->getFlags() & ZT_ITEM_ENCRYPTED) != 0;
    const u64 wanted = item->getStreamOffset(0);
    std::shared_ptr<OpenArchive> open;
    bool noData = false;
    // A passphrase the listener gave for the item that proved wrong: asked for again, on a new
    // handle, until one opens the item, the listener gives none or the item had its tries.
    for (u32 rejected = 0; !open;) {
        open = openArchive(context, item, RAR_OM_EXTRACT, nullptr, 0);
        RarContext& rarContext = open->context();
        rarContext.passwordRejected = rejected;
        for (u64 at = 0;; ++at) {
            RarHeaderData header;
            const int code = open->handle().readHeader(header);
            if (rarContext.error) throw ZtException(rarContext.error);
            if (code == RAR_END_ARCHIVE) throw ZtException(ZT_E_NO_OBJECT);
            if (code != RAR_SUCCESS) {
                fail(rarContext, code);
            }
            if (at < wanted) {
                const int skip = open->handle().processFile(RAR_SKIP);
                if (rarContext.error) throw ZtException(rarContext.error);
                if (skip == RAR_BAD_DATA && encrypted) throw ZtException(ZT_E_PASSWORD_WRONG);
                if (skip != RAR_SUCCESS) fail(rarContext, skip);
                continue;
            }
            const int processed = open->handle().processFile(RAR_EXTRACT);
            if (rarContext.error) throw ZtException(rarContext.error);
            if (processed != RAR_SUCCESS && rarContext.passwordAsks != 0 &&
                rejected + rarContext.passwordAsks < kPasswordTries &&
                itemFailure(rarContext, processed, item) == ZT_E_PASSWORD_WRONG) {
                rejected += rarContext.passwordAsks;
                open.reset();
                break;
            }
            if (processed == RAR_BAD_DATA && encrypted) throw ZtException(ZT_E_PASSWORD_WRONG);
            if (processed != RAR_SUCCESS) fail(rarContext, processed);
            noData = header.noData;
            break;
        }
    }
    ZtPtr<DataStream> data(ztNew<DataStream>(std::move(open), item, noData));
    return ZtPtr<ZtStream>(ExtractArchiveItemStream::create(data.get(), item, extractFlags, nullptr,
                                                            nullptr, nullptr));
}

void RarExtractArchive::cleanup() noexcept {
    std::lock_guard<std::mutex> guard(stateLock_);
    password_.zeroMemory();
    password_.release();
    skipAllPasswords_ = false;
}

ZtString RarExtractArchive::getVolumeName(u32 index) {
    std::lock_guard<std::mutex> guard(stateLock_);
    return index < volumeNames_.size() ? volumeNames_[index] : ZtString();
}

bool RarExtractArchive::hasRememberedPassword() {
    std::lock_guard<std::mutex> guard(stateLock_);
    return password_.getLength() != 0;
}

u32 RarExtractArchive::engineCodeOf(int code) noexcept {
    switch (code) {
        case RAR_NO_MEMORY: return ZT_E_OUT_OF_MEMORY;
        case RAR_BAD_DATA: return ZT_E_DATA_CHECK;
        case RAR_BAD_ARCHIVE:
        case RAR_UNKNOWN_FORMAT: return ZT_E_RAR_ARCHIVE;
        case RAR_EOPEN:
        case RAR_ECREATE: return ZT_E_FILE_NOT_FOUND;
        case RAR_ECLOSE: return ZT_E_FILE;
        case RAR_EREAD: return 305;
        case RAR_EWRITE: return ZT_E_FILE_WRITE;
        // No password, or one the archive's check value refuses.
        case RAR_MISSING_PASSWORD:
        case RAR_BAD_PASSWORD: return ZT_E_PASSWORD_WRONG;
        case RAR_ENCRYPTION_UNSUPPORTED: return ZT_E_ZIP_METHOD;
        // Never 0: a failure must not read as success.
        default: return ZT_E_RAR_ARCHIVE;
    }
}

void RarExtractArchive::reportError(int code, const wchar_t* name) {
    const u32 engine = engineCodeOf(code);
    if (code == RAR_LIBRARY_FAILED) {
        // Not damage the library found: its process ended or stopped answering.
        ZtString words(L"the RAR reader stopped while it read ");
        words.append(name ? name : L"");
        throw ZtException(engine, words.c_str());
    }
    if (code >= RAR_EOPEN && code <= RAR_EWRITE) throw ZtFileException(engine, name, 0);
    throw ZtException(engine);
}

void RarExtractArchive::fail(const RarContext& context, int code) const {
    // The back end's work was stopped because the job was cancelled: whatever it answered then
    // is the cancel.
    if (context.error == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    // A missing volume is named by the name asked for; the library's end, by the volume it was
    // reading.
    if (code == RAR_EOPEN && !context.missingVolume.isEmpty())
        reportError(code, context.missingVolume.c_str());
    if (code == RAR_LIBRARY_FAILED && !context.openedVolume.isEmpty())
        reportError(code, context.openedVolume.c_str());
    reportError(code, archiveName_.c_str());
}

bool RarExtractArchive::stillWanted(u32 id, bool listing) noexcept {
    ZtPtr<RarContext> context = g_RarContextMap.find(id);
    if (!context || !context->reader) return true;
    if (context->error == ZT_E_CANCEL) return false;
    ProgressReporter* reporter = ztProgressReporterOf(context->context.get());
    if (!reporter) return true;
    try {
        RarExtractArchive* reader = context->reader.get();
        ZtArchiveItem* item = context->item.get();
        const u32 answer =
            listing ? reporter->notifyProgress(reader, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                               reader->byIndex_.size(), 0)
                    : reporter->notifyProgress(reader, item, ZT_PROGRESS_EXTRACT_ITEM, nullptr, 0,
                                               item ? item->getSize() : 0);
        if (answer != ZT_ANSWER_CANCEL) return true;
        context->error = ZT_E_CANCEL;
    } catch (const ZtException& e) {
        context->error = e.code;
    } catch (...) {
        context->error = ZT_E_OTHER;
    }
    return false;
}

// ---- The callback -------------------------------------------------------------------------------

int RarExtractArchive::callback(u32 message, intptr_t userData, intptr_t p1, intptr_t p2) {
    char* buffer = reinterpret_cast<char*>(p1);
    if (message == RAR_NEED_PASSWORD) {
        // Nothing of an earlier content may stay in the buffer, whatever the answer.
        const u32 size = (p2 > 0 && p2 <= 0x7FFFFFFF) ? static_cast<u32>(p2) : 0;
        if (buffer && size) std::memset(buffer, 0, size);
    } else if (message != RAR_CHANGE_VOLUME) {
        return 0;
    }
    ZtPtr<RarContext> context = g_RarContextMap.find(userData);
    if (!context || !context->reader) return message == RAR_NEED_PASSWORD ? 0 : -1;
    // Nothing may leave through the back end's frames.
    try {
        if (message == RAR_NEED_PASSWORD) {
            const u32 size = (p2 > 0 && p2 <= 0x7FFFFFFF) ? static_cast<u32>(p2) : 0;
            return context->reader->onPassword(*context, buffer, size);
        }
        return context->reader->onVolume(*context, buffer, p2);
    } catch (const ZtException& e) {
        context->error = e.code;
    } catch (...) {
        context->error = ZT_E_OTHER;
    }
    if (message == RAR_NEED_PASSWORD && buffer && p2 > 0)
        std::memset(buffer, 0, static_cast<size_t>(p2));
    return -1;
}

int RarExtractArchive::onPassword(RarContext& context, char* buffer, u32 size) {
    context.passwordRequested = true;
    if (!context.context || !buffer) return 0;
    // RAR's encryption is not one FIPS mode allows.
    if (ztIsFIPS()) {
        context.error = ZT_E_FIPS_REFUSED;
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        const u32 length = password_.getLength();
        if (length != 0 && length < size) {
            std::memcpy(buffer, password_.getData(), length);
            return 0;
        }
    }
    // "Skip all" holds to the end of the pass.
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (skipAllPasswords_) {
            context.error = ZT_E_PASSWORD_DECLINED;
            return 0;
        }
    }
    // The library asks again, in the same call, after a password its check value refuses.
    // The attempt counts the passphrases already given for this item (or the headers) and
    // refused, on this handle and on the earlier ones that tried it.
    const u32 attempt = context.passwordRejected + context.passwordAsks;
    PassphrasePrompt prompt(context.context->getPasswordListener().get(), this,
                            context.item ? kRequestItem : kRequestArchive, 0, attempt);
    if (!prompt.canAsk()) {
        context.error = ZT_E_NO_PASSWORD_LISTENER;
        return 0;
    }
    ZtStat status;
    status.setUsageMask(0);
    if (context.item) {
        status.setUsageMask(0xFFFF);
        context.item->getStat(status, 0, nullptr);
    } else {
        getStat(&status);
    }
    ZtSimpleSecureBuffer password;
    ++context.passwordAsks;
    const ZtPasswordAnswer answer = prompt.ask(status, password);
    if (answer == ZtPasswordAnswer::CANCEL) {
        context.error = ZT_E_CANCEL;
        return -1;
    }
    if (answer != ZtPasswordAnswer::OK || password.getLength() >= size) {
        if (answer == ZtPasswordAnswer::SKIP_ALL) {
            std::lock_guard<std::mutex> guard(stateLock_);
            skipAllPasswords_ = true;
        }
        // Given up after a wrong passphrase: that passphrase was the failure.
        context.error = attempt == 0 ? ZT_E_PASSWORD_DECLINED : ZT_E_PASSWORD_WRONG;
        return 0;
    }
    if (!context.item) {
        std::lock_guard<std::mutex> guard(stateLock_);
        password_ = password;
    }
    if (password.getLength()) std::memcpy(buffer, password.getData(), password.getLength());
    return 0;
}

int RarExtractArchive::onVolume(RarContext& context, char* name, intptr_t mode) {
    if (mode == RAR_VOL_NOTIFY) {
        if (name) {
            context.openedVolume = textOf(name, strnlen(name, RAR_VOLUME_NAME_SIZE));
            context.volumesRead.push_back(context.openedVolume);
        }
        if (context.askedCount != 0 && name && context.volumeIndex < RarVolumeName::kMaxVolumes) {
            ZtString opened = textOf(name, strnlen(name, RAR_VOLUME_NAME_SIZE));
            std::lock_guard<std::mutex> guard(stateLock_);
            if (volumeNames_.size() <= context.volumeIndex)
                volumeNames_.resize(context.volumeIndex + 1);
            volumeNames_[context.volumeIndex] = opened;
        }
        context.volumeIndex = 0;
        context.askedCount = 0;
        return 0;
    }
    if (!name) return -1;
    const std::string missing(name, strnlen(name, RAR_VOLUME_NAME_SIZE));
    context.missingVolume = textOf(missing.data(), missing.size());
    if (!context.context) return -1;
    const size_t slash = missing.rfind('/');
    if (slash == std::string::npos) return -1;
    const ZtString folder = textOf(missing.data(), slash + 1);
    const ZtString file = textOf(missing.data() + slash + 1, missing.size() - slash - 1);
    const u32 volume = RarVolumeName::indexOf(file.toWString());
    if (volume != context.volumeIndex) {
        context.volumeIndex = volume;
        context.askedCount = 0;
        // A name learnt for this volume earlier is tried before anybody is asked.
        ZtString known = getVolumeName(volume);
        if (!known.isEmpty() && !(known == context.missingVolume))
            return offerVolume(context, known, name);
        // The library looks for the next volume beside the one it read last: after a volume
        // found elsewhere, the rest of the set is still beside the archive file.
        std::string sibling = bytesOf(archiveName_.c_str());
        const size_t homeSlash = sibling.rfind('/');
        if (homeSlash != std::string::npos) {
            sibling.resize(homeSlash + 1);
            sibling.append(missing, slash + 1, std::string::npos);
            struct stat st {};
            if (sibling != missing && ::stat(sibling.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                return offerVolume(context, textOf(sibling.data(), sibling.size()), name);
        }
    }
    ZtPtr<ZtSplitArchiveListener> listener = context.context->getSplitListener();
    if (!listener) return -1;
    // A listener that keeps leading to a file that is not there is not asked for ever.
    if (context.askedCount >= kMaxVolumeAsks) return -1;
    ++context.askedCount;
    ZtString where = folder;
    const u32 answer = listener->onNeedSegment(volume, 0, file.c_str(), where);
    if (answer == ZT_E_CANCEL) {
        context.error = ZT_E_CANCEL;
        return -1;
    }
    if (answer != 0) return -1;
    if (where.isEmpty() || !where.endsWith(L'/')) where.append(L'/');
    where.append(file.c_str(), file.getLength());
    return offerVolume(context, where, name);
}

int RarExtractArchive::offerVolume(RarContext& context, const ZtString& path, char* name) {
    // The library reads the volume it is given at once: one whose main header it cannot read
    // is refused before, whoever found it (a name learnt earlier, the folder of the first
    // volume, the split listener).
    if (!rarMainHeaderReadable(bytesOf(path.c_str()))) {
        context.error = ZT_E_RAR_ARCHIVE;
        return -1;
    }
    return copyName(path, name) ? 0 : -1;
}
