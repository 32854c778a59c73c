#include "app/process_archive.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <unordered_map>
#include <utility>

#include "api/zt_archive_options.h"
#include "api/zt_archive_type.h"
#include "api/zt_crypto_method.h"
#include "api/zt_data_link.h"
#include "api/zt_delay_archive.h"
#include "api/zt_extract_archive.h"
#include "api/zt_hash.h"
#include "api/zt_item_options.h"
#include "api/zt_option_data.h"
#include "app/app_log.h"
#include "app/entry_groups.h"
#include "app/gui_hop.h"
#include "app/item_filter_listener.h"
#include "app/key_password_listener.h"
#include "app/password_listener.h"
#include "app/progress_listener.h"
#include "app/progress_window_controller.h"
#include "app/result_text.h"
#include "app/split_listener.h"
#include "app/string_conversion.h"
#include "core/zt_exception.h"
#include "core/zt_ids.h"
#include "engine/archive_context.h"
#include "fs/file_system.h"

namespace {

// The text an exception carries, when it carries one of its own (a file exception's is a name).
std::string messageOf(const ZtException& e) {
    if (!e.messageSet) return std::string();
    try {
        return e.message.toUtf8();
    } catch (...) {
        return std::string();
    }
}

// AES-256 in the strong-encryption form of the ZIP application note.
constexpr ZT_ENCRYPT_METHOD kStrongAes256 = ZT_ENCRYPT_METHOD(0x6610);
// What every archive the desktop writes asks of the engine: a self-extractor prefix is kept, an
// archive with nothing added is refused (1012), and names are written in UTF-8.
constexpr u32 kCreateArchiveFlags = ZT_AOPT_KEEP_SFX | ZT_AOPT_REFUSE_EMPTY | ZT_AOPT_UTF8_NAMES;
constexpr u16 kDeflateLevel = 9;
constexpr ZT_PATH_STORE kRelativePaths = 1;
// Signing: the archive options sign the central directory, the item options every item.
constexpr u16 kAuthCentralDirectory = 4;
constexpr u16 kAuthEveryItem = 2;
// The add flags of each selected path: a folder with its contents, an existing folder entry
// reused.
constexpr u32 kAddFlags = ZT_DELAY_ADD_RECURSE | ZT_DELAY_ADD_TAKE_FOLDER;
// How many names a reservation tries before it gives up.
constexpr int kMaxNameTries = 100000;

template <class S>
bool endsWith(const S& text, const S& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

template <class S>
S literal(const char* ascii) {
    S out;
    for (const char* p = ascii; *p; ++p) out.push_back(static_cast<typename S::value_type>(*p));
    return out;
}

template <class C>
bool isSpaceOrDigit(C c) {
    return c == C(' ') || (c >= C('0') && c <= C('9'));
}

// The leading integer of a text after blanks, as the platform's string-to-int reads it; values
// beyond the range stay at its end.
template <class S>
long long leadingInt(const S& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == typename S::value_type(' ')) ++i;
    long long value = 0;
    for (; i < text.size() && text[i] >= typename S::value_type('0') &&
           text[i] <= typename S::value_type('9');
         ++i) {
        value = value * 10 + (text[i] - typename S::value_type('0'));
        if (value > INT_MAX) return INT_MAX;
    }
    return value;
}

// The rule on a name without extension.
template <class S>
S incrementBase(S base) {
    const S copy = literal<S>(" copy");
    const size_t length = base.size();
    // The run of blanks and digits at the end of the name; it takes the whole name when nothing
    // else stands before it after the first character.
    size_t start = 0;
    if (length > 1) {
        size_t i = length - 1;
        while (i >= 1 && isSpaceOrDigit(base[i])) --i;
        start = i >= 1 ? i + 1 : 0;
    }
    long long n = 2;
    if (start < length) {
        n = leadingInt(base.substr(start)) + 1;
        const S before = base.substr(0, start);
        if (endsWith(before, copy)) base = before;
    }
    if (endsWith(base, copy)) {
        const std::string number = " " + std::to_string(n);
        return base + literal<S>(number.c_str());
    }
    return base + copy;
}

template <class S>
S incrementFile(const S& name) {
    using C = typename S::value_type;
    const size_t slash = name.rfind(C('/'));
    const size_t component = slash == S::npos ? 0 : slash + 1;
    const size_t dot = name.rfind(C('.'));
    // An extension follows a '.' inside the last component that is not its first character.
    if (dot == S::npos || dot <= component || dot + 1 >= name.size()) return incrementBase(name);
    return incrementBase(name.substr(0, dot)) + name.substr(dot);
}

ZT_ERROR codeOfErrno(int error) { return static_cast<ZT_ERROR>(FileSystem::lookupError(error)); }

bool isCodeOf(i64 code, int systemError) {
    return code == static_cast<i64>(FileSystem::lookupError(static_cast<u32>(systemError)));
}

// The file a failure names: a file exception keeps the file's name as its text, with messageSet
// clear (a copy of it taken as a plain exception keeps it too).
std::string fileOf(const ZtException& e) {
    if (e.messageSet || e.message.isEmpty()) return std::string();
    return pathBytes(e.message.c_str());
}

// Why the job could not read `file` (the archive, or a file of it), when the file is missing or
// not the user's to read; None for any other failure. The file is looked at again, so the
// result never blames it for what it is not.
OutsideCause readCause(i64 code, const std::string& file) {
    if (isCodeOf(code, ENOENT) && ::access(file.c_str(), F_OK) != 0 && errno == ENOENT)
        return OutsideCause::ArchiveMissing;
    if (isCodeOf(code, EACCES) && ::access(file.c_str(), R_OK) != 0 && errno == EACCES)
        return OutsideCause::ArchiveUnreadable;
    return OutsideCause::None;
}

// Why the job could not write into `folder`, when the disk is full or the folder takes no new
// files; None for any other failure. A refusal (EACCES and EPERM share a code) counts only when
// the folder is looked at again and indeed refuses.
OutsideCause writeCause(i64 code, const std::string& folder) {
    if (isCodeOf(code, ENOSPC) || isCodeOf(code, EDQUOT)) return OutsideCause::DiskFull;
    if (isCodeOf(code, EROFS)) return OutsideCause::FolderReadOnly;
    if (isCodeOf(code, EACCES) && !folder.empty() && ::access(folder.c_str(), W_OK) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS))
        return OutsideCause::FolderReadOnly;
    return OutsideCause::None;
}

// The reserved file is still the one the request made: same file, still empty.
bool isReservation(const ZipTarget& target) {
    struct stat st;
    return target.status == 0 && ::lstat(target.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_dev == target.device && st.st_ino == target.inode && st.st_size == 0;
}

// A path added recursively may hold the reserved name (a folder above the new archive was
// selected); its empty file is left out of the archive.
void leaveOutReservation(ZtDelayArchive* archive, ZtArchiveContext* context,
                         const ZipTarget& target) {
    ZtPtr<ZtIterator> items =
        archive->itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE, ZT_ITEM_REMOVED);
    if (!items) return;
    const std::string name = lastPathComponent(target.path);
    std::vector<ZtArchiveItem*> found;
    while (ZtArchiveItem* item = items->next()) {
        auto* link = ztGetInterface<ZtDataLink>(item, ZT_IID_DATA_LINK);
        if (!link || link->getType() != ZT_DATA_LINK_FILE) continue;
        ZtString linked;
        link->getName(linked);
        const std::string path = pathBytes(linked.c_str());
        if (lastPathComponent(path) != name) continue;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && st.st_dev == target.device &&
            st.st_ino == target.inode)
            found.push_back(item);
    }
    for (ZtArchiveItem* item : found)
        archive->modifyItemFlags(context, item, ZT_ITEM_REMOVED, 0, false);
}

// Makes a new folder at `base`, or at the next free " copy" name; the folder made.
std::string reserveFolder(const std::string& base) {
    std::string candidate = base;
    for (int tries = 0; tries < kMaxNameTries; ++tries) {
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        if (errno != EEXIST) {
            const int error = errno;
            throw ZtFileException(codeOfErrno(error), widePath(candidate).c_str(),
                                  static_cast<u32>(error));
        }
        candidate = ProcessArchive::incrementFolderName(candidate);
    }
    throw ZtFileException(ZT_E_FILE_EXISTS, widePath(base).c_str(), EEXIST);
}

}  // namespace

// ---- Naming rules -------------------------------------------------------------------------------

std::string ProcessArchive::incrementFileName(const std::string& name) {
    return incrementFile(name);
}
std::wstring ProcessArchive::incrementFileName(const std::wstring& name) {
    return incrementFile(name);
}
std::string ProcessArchive::incrementFolderName(const std::string& name) {
    return incrementBase(name);
}
std::wstring ProcessArchive::incrementFolderName(const std::wstring& name) {
    return incrementBase(name);
}

std::string ProcessArchive::defaultExtractTarget(const std::string& archivePath,
                                                 u32 topLevelEntries) {
    if (topLevelEntries == 1) return parentPath(archivePath);
    return deletePathExtension(archivePath);
}

ZipTarget reserveZipTarget(const std::string& firstPath) {
    // Only a file's name has an extension to replace: a folder "release-1.2" keeps its dot.
    struct stat first;
    const bool folder = ::stat(firstPath.c_str(), &first) == 0 && S_ISDIR(first.st_mode);
    const std::string base = folder ? firstPath : deletePathExtension(firstPath);
    ZipTarget target;
    for (int n = 0; n < kMaxNameTries; ++n) {
        target.path = n == 0   ? base + ".zip"
                      : n == 1 ? base + " copy.zip"
                               : base + " copy " + std::to_string(n) + ".zip";
        // O_EXCL with O_CREAT fails on any existing name, a dangling link included.
        const int fd =
            ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            struct stat st;
            if (::fstat(fd, &st) != 0) {
                target.status = codeOfErrno(errno);
                ::close(fd);
                ::unlink(target.path.c_str());
                return target;
            }
            target.device = st.st_dev;
            target.inode = st.st_ino;
            ::close(fd);
            return target;
        }
        if (errno != EEXIST) {
            target.status = codeOfErrno(errno);
            return target;
        }
    }
    target.status = ZT_E_FILE_EXISTS;
    return target;
}

EncryptSetting encryptSettingForTag(int tag) {
    constexpr u32 base = ZT_METHOD_3DES_MASTER | ZT_METHOD_NO_KEY_TRANSPORT;
    switch (tag) {
        case 0: return {kStrongAes256, 256, base | ZT_METHOD_PASSPHRASE | ZT_METHOD_CERTIFICATES};
        case 1: return {ZT_ENCRYPT_TRADITIONAL, 0, base};
        case 2: return {kStrongAes256, 256, base | ZT_METHOD_PASSPHRASE};
        case 3: return {kStrongAes256, 256, base | ZT_METHOD_CERTIFICATES};
        case 4: return {ZT_ENCRYPT_AE2, 256, base | ZT_METHOD_PASSPHRASE};
        default: return {kStrongAes256, 256, base};
    }
}

// ---- The job object -----------------------------------------------------------------------------

struct ProcessArchive::ExtractSetup {
    ZtString widePath;
    ZtPtr<ZtArchiveContext> context;
    ZtPtr<ItemFilterListener> filter;
    ZtPtr<SplitListener> split;
    ZtPtr<ProgressListener> progress;
};

ProcessArchive::ProcessArchive(ZtSession* session, ZtGUIOptionData* optionData,
                               ZtPolicyData3* policy, u32 policyStatus, ResultHandler onResult)
    : session_(session),
      optionData_(optionData),
      policy_(policy),
      policyStatus_(policyStatus),
      onResult_(std::move(onResult)),
      progressController_(std::make_unique<ProgressWindowController>()) {}

ProcessArchive::~ProcessArchive() { join(); }

void ProcessArchive::join() {
    if (worker_.joinable()) worker_.join();
}

void ProcessArchive::cancel() { progressController_->abortProgress(); }

void ProcessArchive::post(const JobResult& result) {
    runOnGuiThread([&] {
        try {
            if (onResult_) onResult_(result);
        } catch (...) {
            appLog(QStringLiteral("The result of %1 could not be shown")
                       .arg(displayPath(result.archive)));
        }
        progressController_->closeWindow();
    });
    finished_.store(true, std::memory_order_release);
}

// ---- Create job ---------------------------------------------------------------------------------

void ProcessArchive::create(CreateRequest request) {
    progressController_->setArchivePath(displayPath(request.target.path));
    worker_ = std::thread([this, request = std::move(request)] { runCreate(request); });
}

void ProcessArchive::runCreate(const CreateRequest& request) {
    JobResult result;
    result.kind = JobResult::Archive;
    result.archive = request.target.path;
    i64 status = policyStatus_;
    ZtPtr<ProgressListener> listener;
    struct stat written {};
    bool saved = false;
    bool notSigned = false;
    try {
        listener = ZtPtr<ProgressListener>(
            ztNew<ProgressListener>(progressController_.get(), request.target.path));
        if (policy_ && (policy_->getLockStatus(ZT_OPT_SIGN) & ZT_OPTION_LOCKED) && request.sign) {
            listener->signRequired = true;
            if (status == 0 && !request.signCert) status = kStatusSignerMissing;
        }
        if (status == 0 && request.target.status != 0) status = request.target.status;
        if (status == 0) {
            try {
                appLog(QStringLiteral("Saving archive %1").arg(displayPath(request.target.path)));
                const ZtString target = widePath(request.target.path);
                ZtPtr<ZtArchiveContext> context = ztCreateArchiveContext(session_.get());
                ZtPtr<ZtPasswordListener> password = passwordOverride_;
                if (!password) {
                    password = ZtPtr<ZtPasswordListener>(ztNew<PasswordListener>(
                        session_.get(), progressController_.get(), optionData_.get(), policy_.get(),
                        request.encryptCert.get()));
                }
                context->setPasswordListener(password.get());
                context->addProgressListener(listener.get());
                // Key passphrases (a signer's identity) are asked like the job's own.
                const JobPasswordScope keyPasswords(password.get());

                ZtPtr<ZtArchiveOptions3> archiveOptions = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
                archiveOptions->setFlags(kCreateArchiveFlags);
                ZtPtr<ZtItemOptions> itemOptions = ztCreateItemOptions(ZT_ARCHIVE_ZIP);
                itemOptions->setCompressMethod(ZT_COMPRESS_DEFLATE, kDeflateLevel, 0);
                itemOptions->setPathStorage(kRelativePaths);
                if (request.encrypt) {
                    const EncryptSetting setting = encryptSettingForTag(request.encryptType);
                    itemOptions->setEncryptMethod(setting.method, setting.keyBits, setting.flags);
                }
                if (request.sign && request.signCert) {
                    archiveOptions->addSignature(request.signCert.get(), ZT_HASH_SHA1, nullptr, 0);
                    archiveOptions->setAuthMethod(kAuthCentralDirectory);
                    itemOptions->addSignature(request.signCert.get(), ZT_HASH_SHA1, nullptr, 0);
                    itemOptions->setAuthMethod(kAuthEveryItem);
                }

                ZtPtr<ZtDelayArchive> archive = ztOpenDelayFile(
                    session_.get(), context.get(), nullptr, ZT_ARCHIVE_ZIP, archiveOptions.get());
                bool first = true;
                for (const std::string& file : request.files) {
                    if (first) {
                        // Every item is stored relative to the first file's folder.
                        const std::string folder = parentPath(file);
                        itemOptions->setRelativePath(
                            widePath(folder.empty() ? "/" : folder).c_str());
                        first = false;
                    }
                    archive->addFile(context.get(), widePath(file).c_str(), nullptr, nullptr,
                                     itemOptions.get(), nullptr, kAddFlags);
                }
                leaveOutReservation(archive.get(), context.get(), request.target);
                const u64 size = archive->getSize();
                listener->bytesTotal = size ? size : 1;

                archive->save(context.get(), target.c_str(), nullptr, nullptr, nullptr,
                              ZT_SORT_NONE);
                saved = ::lstat(request.target.path.c_str(), &written) == 0;
                status = 0;
                // Signing was asked for without a certificate (the stored one is gone): the
                // archive is not signed, and the result says so with a warning.
                if (request.sign && !request.signCert) {
                    appLog(QStringLiteral("No signing certificate chosen, %1 is not signed")
                               .arg(displayPath(request.target.path)));
                    notSigned = true;
                }
            } catch (const ZtException& e) {
                status = e.code;
                result.message = messageOf(e);
                appLog(QStringLiteral("Zip %1 failed, status %2")
                           .arg(displayPath(request.target.path))
                           .arg(e.code));
            }
        }
        if (listener->signRequired && listener->signFailed) status = kStatusSignFailed;
    } catch (...) {
        status = ZT_RESULT_FOREIGN_EXCEPTION;
        appLog(QStringLiteral("Zip %1 failed, status %2")
                   .arg(displayPath(request.target.path))
                   .arg(ZT_RESULT_FOREIGN_EXCEPTION));
    }

    if (status != 0) {
        // Nothing of a job that did not succeed stays: neither the reserved name nor, when a
        // required signature failed after the archive was written, the unsigned archive.
        if (isReservation(request.target)) {
            ::unlink(request.target.path.c_str());
        } else if (saved) {
            struct stat st;
            if (::lstat(request.target.path.c_str(), &st) == 0 && st.st_dev == written.st_dev &&
                st.st_ino == written.st_ino)
                ::unlink(request.target.path.c_str());
        }
    }
    if (listener) {
        // What was counted before the job ended; a job that wrote nothing counted nothing.
        result.cntError = listener->errorCount;
        result.cntTotal = listener->totalCount;
        result.cntFolderError = listener->folderErrorCount;
        result.cntFolders = listener->folderCount;
        result.cntWarning = listener->warningCount;
        if (status == 0 && notSigned) ++result.cntWarning;
        // Each file, or folder's files, left out of an archive that was written is a warning the
        // result names, with why: what is gone or not the user's to read is looked at again to
        // say so.
        if (status == 0) {
            for (LeftOutFile left : listener->leftOut) {
                const bool onDisk = !left.path.empty() && left.path[0] == '/';
                left.cause = onDisk ? readCause(left.code, left.path) : OutsideCause::None;
                appLog(QStringLiteral("Left out of %1, code %2: %3")
                           .arg(displayPath(request.target.path))
                           .arg(left.code)
                           .arg(leftOutWords(left)));
                result.leftOut.push_back(std::move(left));
            }
            result.cntWarning += static_cast<i64>(result.leftOut.size());
        }
    }
    result.status = status;
    // The archive is written beside the first file: a full disk or a folder that takes no new
    // files is said with that folder's name.
    const std::string folder = parentPath(request.target.path);
    result.cause = status != 0 ? writeCause(status, folder) : OutsideCause::None;
    if (result.cause != OutsideCause::None) result.causePath = folder;
    listener.reset();
    post(result);
}

// ---- Extract job --------------------------------------------------------------------------------

void ProcessArchive::extract(const std::string& archivePath,
                             const std::optional<std::string>& targetFolder) {
    progressController_->setArchivePath(displayPath(archivePath));
    try {
        auto setup = std::make_unique<ExtractSetup>();
        // A split set opens through its last segment, whichever segment the user opened.
        const std::string openedPath = splitSetArchive(archivePath);
        setup->widePath = widePath(openedPath);
        setup->context = ztCreateArchiveContext(session_.get());
        setup->filter = ZtPtr<ItemFilterListener>(ztNew<ItemFilterListener>());
        setup->context->setFilterListener(setup->filter.get());
        // With a split listener the engine reads a ZIP archive as a set, its segments beside it;
        // a file that cannot be opened at all is left to fail as itself, with its own code.
        setup->split = ZtPtr<SplitListener>(ztNew<SplitListener>());
        const int opened = ::open(openedPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (opened >= 0) {
            ::close(opened);
            setup->context->setSplitListener(setup->split.get());
        }
        ZtPtr<ZtPasswordListener> password = passwordOverride_;
        if (!password) {
            ZtPtr<PasswordListener> own(ztNew<PasswordListener>(
                session_.get(), progressController_.get(), nullptr, nullptr, nullptr));
            own->setArchivePath(archivePath);
            password = own;
        }
        setup->context->setPasswordListener(password.get());
        setup->progress = ZtPtr<ProgressListener>(
            ztNew<ProgressListener>(progressController_.get(), archivePath));
        setup->context->addProgressListener(setup->progress.get());
        extractSetup_ = std::move(setup);
    } catch (const ZtException& e) {
        appLog(QStringLiteral("Unzip of %1 could not start, status %2")
                   .arg(displayPath(archivePath))
                   .arg(e.code));
        postExtractStatus(archivePath, e.code, messageOf(e));
        return;
    }
    worker_ =
        std::thread([this, archivePath, targetFolder] { runExtract(archivePath, targetFolder); });
}

void ProcessArchive::endCancelled(const std::string& archivePath) {
    appLog(QStringLiteral("Unzip of %1 cancelled in the folder chooser")
               .arg(displayPath(archivePath)));
    postExtractStatus(archivePath, ZT_E_CANCEL);
}

void ProcessArchive::postExtractStatus(const std::string& archivePath, i64 status,
                                       std::string message) {
    JobResult result;
    result.kind = JobResult::Extract;
    result.archive = archivePath;
    result.status = status;
    result.message = std::move(message);
    // The request that started this job is still counting its jobs: the result goes out once it
    // has returned, like every other job's.
    worker_ = std::thread([this, result] { post(result); });
}

namespace {

// A folder the archive holds at its top level: where it goes in the target, and whether something
// was there before the job.
struct TopFolder {
    std::string path;
    bool existed = false;
};

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool isFolderPath(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where the entries meant for each taken path went.
using NamesGot = std::unordered_map<std::string, std::string>;
NamesGot namesGot(const std::vector<RenamedEntry>& renamed) {
    NamesGot out;
    for (const RenamedEntry& entry : renamed) out.emplace(entry.from, entry.to);
    return out;
}

// Where the entry meant for `path` went: the name it got when that was taken, else `path`.
std::string pathWritten(const NamesGot& names, const std::string& path) {
    const auto found = names.find(path);
    return found == names.end() ? path : found->second;
}

// `path` from the folder `folder` when it lies below it, else from `other`, else as it is.
std::string pathBelow(const std::string& path, const std::string& folder,
                      const std::string& other) {
    for (const std::string* base : {&folder, &other}) {
        if (base->empty()) continue;
        const std::string prefix = base->back() == '/' ? *base : *base + "/";
        if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0)
            return path.substr(prefix.size());
    }
    return path;
}

// Removes the folders below `root`, and `root`, that hold nothing, the deepest first; a folder
// that holds anything stays, and so does every folder above it. Links are never followed.
void removeEmptyFolders(const std::string& root) {
    if (!isFolderPath(root)) return;
    ::nftw(
        root.c_str(),
        [](const char* path, const struct stat*, int type, FTW*) {
            if (type == FTW_DP) ::rmdir(path);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

void ProcessArchive::runExtract(const std::string& archivePath,
                                const std::optional<std::string>& targetFolder) {
    JobResult result;
    result.kind = JobResult::Extract;
    result.archive = archivePath;
    std::string reserved;
    std::vector<TopFolder> topFolders;
    // Once the archive is open, what fails is the writing of its files.
    bool opened = false;
    ZtArchiveContext* context = extractSetup_->context.get();
    ProgressListener* listener = extractSetup_->progress.get();
    try {
        // Key passphrases (a recipient's identity) are asked like the job's own.
        const ZtPtr<ZtPasswordListener> password = context->getPasswordListener();
        const JobPasswordScope keyPasswords(password.get());
        try {
            appLog(QStringLiteral("Loading archive %1").arg(displayPath(archivePath)));
            ZtPtr<ZtDelayArchive> archive =
                ztOpenDelayFile(session_.get(), context, extractSetup_->widePath.c_str(),
                                ZT_ARCHIVE_DETECT, nullptr);
            if (!archive) throw ZtException(ZT_E_NO_OBJECT);
            opened = true;
            std::string target;
            const u32 top = archive->itemCount(ZT_QUERY_ALL, false);
            if (targetFolder) {
                target = *targetFolder;
            } else {
                target = defaultExtractTarget(archivePath, top);
                if (top != 1) {
                    target = reserveFolder(target);
                    reserved = target;
                }
            }
            result.target = target;
            // The folders of the top level: which of them this job makes for itself.
            if (reserved.empty()) {
                if (ZtPtr<ZtIterator> folders = archive->itemIterator(
                        ZT_QUERY_FOLDERS, false, ZT_SORT_NONE, ZT_ITEM_REMOVED)) {
                    while (ZtArchiveItem* folder = folders->next()) {
                        if (!folder->getName()) continue;
                        const std::string path = joinPath(target, pathBytes(folder->getName()));
                        struct stat st;
                        topFolders.push_back({path, ::lstat(path.c_str(), &st) == 0});
                    }
                }
            }
            // Warnings of opening the archive are not reported, except the entries it refused.
            listener->forgetOpeningWarnings();
            const u32 count =
                archive->extractFileSet(context, nullptr, widePath(target).c_str(), nullptr,
                                        nullptr, nullptr, ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE,
                                        ZT_QUERY_ALL, ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
            appLog(QStringLiteral("Unzipped %1 item(s) to %2").arg(count).arg(displayPath(target)));
            result.cntWarning = listener->warningCount;
            // What failed items say of a cause outside the archive: a target folder that takes
            // no files.
            for (const auto& failed : listener->errorCodes) {
                if (result.cause != OutsideCause::None) break;
                result.cause = writeCause(failed.first, target);
                if (result.cause != OutsideCause::None) result.causePath = target;
            }
            // The files that failed for that cause are said with it, not apart.
            if (result.cause != OutsideCause::None) {
                std::vector<EntryGroup>& groups = listener->entries;
                groups.erase(std::remove_if(groups.begin(), groups.end(),
                                            [&](const EntryGroup& g) {
                                                return g.cause == EntryCause::Failed &&
                                                       writeCause(g.code, target) == result.cause;
                                            }),
                             groups.end());
            }
        } catch (const ZtException& e) {
            result.status = e.code;
            result.message = messageOf(e);
            // Before the archive is open the failure is in reading it (or a file of it, which
            // the exception names); after, in writing into the target, or into the folder that
            // was to hold the target's new folder.
            const std::string file = fileOf(e);
            if (!opened) {
                result.causePath = file.empty() ? archivePath : file;
                result.cause = readCause(e.code, result.causePath);
                // A name that is not there is that, whatever the engine made of it (a split
                // segment's name is read as a set before it is looked for).
                if (result.cause == OutsideCause::None && e.code != ZT_E_CANCEL &&
                    ::access(archivePath.c_str(), F_OK) != 0 && errno == ENOENT) {
                    result.status = ZT_E_FILE_NOT_FOUND;
                    result.causePath = archivePath;
                    result.cause = OutsideCause::ArchiveMissing;
                }
            } else {
                result.causePath = !result.target.empty() ? result.target
                                   : !file.empty()        ? parentPath(file)
                                                          : parentPath(archivePath);
                result.cause = writeCause(e.code, result.causePath);
            }
            if (result.cause == OutsideCause::None) result.causePath.clear();
            if (result.status == ZT_E_CANCEL) {
                appLog(QStringLiteral("Unzip of %1 was cancelled").arg(displayPath(archivePath)));
            } else {
                appLog(QStringLiteral("Unzip of %1 failed, status %2")
                           .arg(displayPath(archivePath))
                           .arg(result.status));
            }
        }
    } catch (...) {
        appLog(QStringLiteral("Unzip of %1 failed, status %2")
                   .arg(displayPath(archivePath))
                   .arg(ZT_RESULT_FOREIGN_EXCEPTION));
        result.status = ZT_RESULT_FOREIGN_EXCEPTION;
    }
    result.cntError = listener->errorCount;
    result.cntTotal = listener->totalCount;
    result.cntFolderError = listener->folderErrorCount;
    result.cntFolders = listener->folderCount;
    result.entries = listener->entries;
    const i64 filesDone =
        (result.cntTotal - result.cntFolders) - (result.cntError - result.cntFolderError);

    // A file that failed once it was begun is kept as far as it was written (damaged data, a
    // set cut short); one that got no byte goes. Only what this job made is there: the engine
    // makes each file anew, never over one that was there.
    LeftOnDisk& left = result.left;
    for (const ProgressListener::BegunFailure& failed : listener->begunFailures) {
        struct stat st;
        if (::lstat(failed.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_size == 0 && st.st_nlink == 1) {
            if (::unlink(failed.path.c_str()) == 0)
                appLog(QStringLiteral("Took away %1: no byte of it was written")
                           .arg(displayPath(failed.path)));
            continue;
        }
        appLog(QStringLiteral("Kept %1 cut short: %2 of %3 bytes")
                   .arg(displayPath(failed.path))
                   .arg(static_cast<qint64>(st.st_size))
                   .arg(static_cast<qint64>(failed.size)));
        if (left.cutFirst.size() < kEntriesNamed) left.cutFirst.push_back(failed.path);
        ++left.cutShort;
    }
    const i64 filesWritten = filesDone + left.cutShort;

    // A segment of a split set that is not there: the job fails with 203, and the result names
    // the first segment missing. The engine may have read the entries it had before the gap,
    // each entry it could not read failing on its own; a segment opened whose set has no last
    // segment is not read at all.
    std::string missing = extractSetup_->split->missing();
    if (missing.empty() && !opened && result.status != 0) missing = missingLastSegment(archivePath);
    if (!missing.empty()) missing = firstMissingSegment(missing);
    if (!missing.empty() && ::access(missing.c_str(), F_OK) != 0 && errno == ENOENT) {
        appLog(QStringLiteral("A part of %1 is missing: %2")
                   .arg(displayPath(archivePath), displayPath(missing)));
        if (result.status == 0 && result.cntError != 0) {
            // The code most of the failed entries failed with.
            i64 most = 0;
            for (const auto& [code, items] : listener->errorCodes) {
                if (items > most) {
                    most = items;
                    result.status = code;
                }
            }
        }
        if (result.status != 0 && result.status != ZT_E_CANCEL) {
            if (!opened) result.status = ZT_E_SEGMENT_OPEN;
            result.cause = OutsideCause::ArchiveMissing;
            result.causePath = missing;
        }
    }

    // A job that wrote no file and did not do all it was to do takes away the folders it made for
    // itself, as far as they hold nothing: its new folder, or the folders of the archive's top
    // level that were not there before it (each under the name it got).
    const std::vector<RenamedEntry>& renamed = extractSetup_->filter->renamed();
    if (filesWritten <= 0 && (result.status != 0 || result.cntError != 0 || result.cntTotal == 0)) {
        if (!reserved.empty()) {
            removeEmptyFolders(reserved);
        } else {
            const NamesGot names = namesGot(renamed);
            for (const TopFolder& folder : topFolders) {
                const std::string written = pathWritten(names, folder.path);
                if (written != folder.path || !folder.existed) removeEmptyFolders(written);
            }
        }
    }

    // The one folder the archive holds, unpacked beside it: the result names that folder, under
    // the name it got, and the entries in it by their paths from there.
    const std::string engineTarget = result.target;
    if (!targetFolder && reserved.empty() && topFolders.size() == 1 && result.cntTotal != 0) {
        const std::string written = pathWritten(namesGot(renamed), topFolders[0].path);
        if (isFolderPath(written)) result.target = written;
    }
    for (EntryGroup& group : result.entries) {
        if (kindOf(group.cause) == EntryKind::Rename || group.cause == EntryCause::NameOutside ||
            group.cause == EntryCause::Refused)
            continue;  // named as the archive names them
        for (RenamedEntry& entry : group.first)
            entry.from = pathBelow(entry.from, result.target, engineTarget);
    }
    for (std::string& cut : left.cutFirst) cut = pathBelow(cut, result.target, engineTarget);

    if (result.status == 0) {
        // The entries written under another name, as far as they are there.
        for (const RenamedEntry& entry : renamed) {
            struct stat st;
            if (::lstat(entry.to.c_str(), &st) == 0) result.renamed.push_back(entry);
        }
        for (const RenamedEntry& entry : result.renamed)
            appLog(QStringLiteral("Unzipped %1 as %2")
                       .arg(displayPath(entry.from), displayPath(entry.to)));
    } else {
        // What a failed job left on disk, once it had begun to write: the files written whole
        // or cut short, and the folders it made that are still there.
        if (result.status != ZT_E_CANCEL && (result.cntTotal != 0 || left.cutShort != 0)) {
            left.known = true;
            left.files = filesWritten;
            for (const std::string& folder : listener->foldersDone)
                if (isFolderPath(folder)) ++left.folders;
            appLog(QStringLiteral("Left on disk by the unzip of %1: %2 file(s), %3 of them cut "
                                  "short, and %4 folder(s)")
                       .arg(displayPath(archivePath))
                       .arg(left.files)
                       .arg(left.cutShort)
                       .arg(left.folders));
        }
        result.cntError = result.cntTotal = result.cntFolderError = result.cntFolders =
            result.cntWarning = 0;
    }
    extractSetup_.reset();
    post(result);
}
