#include "formats/rar/rar_unrar_backend.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/text_convert.h"
#include "core/zt_buffer.h"
#include "core/zt_memory.h"
#include "core/zt_string.h"
#include "formats/rar/rar_entry_data.h"
#include "fs/unique_fd.h"

// The library's header comes last: it defines macros (HANDLE, UINT, LONG, LPARAM, and the RAR_
// names of the back-end interface with the same values) that must not reach any other header.
#ifndef _UNIX
#define _UNIX
#endif
#include <unrar/dll.hpp>

#include "core/library_loader.h"

namespace {

// The UnRAR library, loaded at the first RAR job (core/library_loader.h): it comes from Debian's
// non-free component, so the program must start, and read every other format, without it.
// clang-format off
#define ZT_UNRAR_FUNCTIONS(F) \
    F(RAROpenArchiveEx)       \
    F(RARCloseArchive)        \
    F(RARReadHeaderEx)        \
    F(RARProcessFileW)        \
    F(RARSetCallback)
// clang-format on
ZT_LIBRARY_TABLE(UnrarLibrary, ZT_UNRAR_FUNCTIONS)

// The library's table; 103 with the message that names the library, its package and component
// when it cannot be used.
const UnrarLibrary& unrar() {
    static ZtLibraryTable<UnrarLibrary> table(ZtLibraryId::unrar);
    return table.get();
}

// The size, in characters, of the name buffer the library hands over with a volume request; its
// buffers are larger, and a name that does not fit here is not handed back.
constexpr size_t kLibraryNameSize = 1024;
// The largest dictionary an entry may ask the library for, in KiB (1 GiB).
constexpr unsigned kMaxDictionaryKiB = 1u << 20;
// The most bytes of a format 4 link target (the longest path Linux resolves).
constexpr size_t kLinkTargetLimit = 4096;

// Makes the calling thread use a UTF-8 character type for as long as it lives: the library turns
// wide names and passwords into bytes through the current locale, which in the "C" locale loses
// every character beyond ASCII.
class Utf8Locale {
public:
    Utf8Locale() {
        static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8) old_ = uselocale(utf8);
    }
    ~Utf8Locale() {
        if (old_) uselocale(old_);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t old_ = static_cast<locale_t>(nullptr);
};

// The file-system bytes of a wide name.
std::string bytesOf(const wchar_t* text) {
    ZtBuffer out;
    u32 length = 0;
    ZtString(text).convertToMultiByte(out, &length, ZT_CP_FILESYSTEM);
    return std::string(reinterpret_cast<const char*>(out.bytes()), length);
}

// Decodes the UTF-8 password in `bytes` into `out` (`size` characters with the 0), in place and
// without any copy; false for bytes that are not UTF-8 or do not fit (nothing is left in `out`).
bool passwordToWide(const char* bytes, wchar_t* out, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t n = 0;
    while (*p) {
        u32 c = *p;
        int more = c < 0x80             ? 0
                   : (c & 0xE0) == 0xC0 ? 1
                   : (c & 0xF0) == 0xE0 ? 2
                   : (c & 0xF8) == 0xF0 ? 3
                                        : -1;
        if (more < 0) break;
        if (more) c &= 0x3F >> more;
        ++p;
        bool good = true;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) {
                good = false;
                break;
            }
            c = c << 6 | (*p & 0x3F);
        }
        if (!good || n + 1 >= size) {
            ztCleanseMemory(out, size * sizeof(wchar_t));
            return false;
        }
        out[n++] = static_cast<wchar_t>(c);
    }
    if (*p) {
        ztCleanseMemory(out, size * sizeof(wchar_t));
        return false;
    }
    out[n] = 0;
    return true;
}

// The folder the archive options name (file-system bytes), else TMPDIR, else /tmp.
std::string tempFolder(const std::string& named) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = !named.empty() ? named : dir && *dir == '/' ? dir : "/tmp";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// An unnamed file 0600 in the temporary folder, or -1.
int unnamedFile(const std::string& named) {
    const std::string folder = tempFolder(named);
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without unnamed files: a named one, gone before anything is written to it.
    std::string name = folder + "/cindervox-rar-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

// What the library's callback reaches: the reader's callback and the entry data being kept.
struct Bridge {
    RarCallback callback = nullptr;
    intptr_t userData = 0;
    // While an entry is tested: its data is kept, in `held` up to RarUnrarBackend::kHeldLimit
    // bytes, and past that in an unnamed file in `tempFolder`.
    bool keeping = false;
    std::string held;
    UniqueFd file;
    u64 kept = 0;
    std::string tempFolder;
    bool writeFailed = false;        // the data could not be kept
    bool createFailed = false;       // nor could the file for it be made
    std::function<bool()> decoding;  // told of every piece of data; false stops the entry
    bool passwordAnswered = false;   // the wide request was answered: the narrow one that may
                                     // follow asks nobody
    bool volumeAnswered = false;     // the same for a volume request
    // A volume was asked for and not given: the library then ends the archive as if it were
    // whole, which is no end.
    bool volumeFailed = false;
    // A password request was answered with none. The library, stopped inside that entry, no
    // longer knows where the next header starts: what it reads next is the entry's own bytes,
    // which it may even take for a header. The handle reads nothing more.
    bool stopped = false;

    int onData(const char* data, long size) {
        if (decoding && !decoding()) return -1;
        if (!keeping || size <= 0) return 0;
        const size_t length = static_cast<size_t>(size);
        kept += length;
        if (file.get() < 0 && held.size() + length <= RarUnrarBackend::kHeldLimit) {
            held.append(data, length);
            return 0;
        }
        if (file.get() < 0) {
            file.reset(unnamedFile(tempFolder));
            if (file.get() < 0) {
                createFailed = true;
                return -1;
            }
            if (!writeAll(held.data(), held.size())) return -1;
            held.clear();
        }
        return writeAll(data, length) ? 0 : -1;
    }

    bool writeAll(const char* data, size_t size) {
        while (size > 0) {
            const ssize_t wrote = ::write(file.get(), data, size);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                writeFailed = true;
                return false;
            }
            data += wrote;
            size -= static_cast<size_t>(wrote);
        }
        return true;
    }

    int onPasswordWide(wchar_t* buffer, long size) {
        if (!buffer || size <= 0) return 0;
        const size_t wide = static_cast<size_t>(size);
        std::memset(buffer, 0, wide * sizeof(wchar_t));
        passwordAnswered = true;
        if (!callback) return 0;
        char narrow[RAR_PASSWORD_SIZE] = {};
        const size_t narrowSize = wide < sizeof narrow ? wide : sizeof narrow;
        const int answer = callback(RAR_NEED_PASSWORD, userData, reinterpret_cast<intptr_t>(narrow),
                                    static_cast<intptr_t>(narrowSize));
        narrow[narrowSize - 1] = 0;
        // No password (refused, skipped, none to ask) opens nothing: the library is stopped
        // rather than left to ask again.
        const bool given = answer == 0 && narrow[0] != 0 && passwordToWide(narrow, buffer, wide);
        ztCleanseMemory(narrow, sizeof narrow);
        stopped = stopped || !given;
        return given ? 0 : -1;
    }

    int onPasswordNarrow(char* buffer, long size) {
        if (!buffer || size <= 0) return 0;
        std::memset(buffer, 0, static_cast<size_t>(size));
        if (passwordAnswered) {
            passwordAnswered = false;
            return 0;
        }
        if (!callback) return 0;
        const int answer = callback(RAR_NEED_PASSWORD, userData, reinterpret_cast<intptr_t>(buffer),
                                    static_cast<intptr_t>(size));
        buffer[size - 1] = 0;
        const bool given = answer == 0 && buffer[0] != 0;
        stopped = stopped || !given;
        return given ? 0 : -1;
    }

    int onVolumeWide(wchar_t* name, long mode) {
        if (!name) return -1;
        volumeAnswered = true;
        const std::wstring asked(name, wcsnlen(name, kLibraryNameSize - 1));
        const std::string bytes = bytesOf(asked.c_str());
        if (!callback || bytes.size() >= RAR_VOLUME_NAME_SIZE) {
            if (mode != RAR_VOL_ASK) return 0;
            volumeFailed = true;
            return -1;
        }
        std::vector<char> buffer(RAR_VOLUME_NAME_SIZE, 0);
        std::memcpy(buffer.data(), bytes.data(), bytes.size());
        const int answer =
            callback(RAR_CHANGE_VOLUME, userData, reinterpret_cast<intptr_t>(buffer.data()), mode);
        if (mode != RAR_VOL_ASK) {
            volumeFailed = false;
            return answer != 0 ? -1 : 0;
        }
        if (answer != 0) {
            volumeFailed = true;
            return -1;
        }
        buffer.back() = 0;
        // Unchanged: the library would only try the same name again.
        if (bytes == buffer.data()) {
            volumeFailed = true;
            return -1;
        }
        const ZtString given(buffer.data(), ZT_ALL, ZT_CP_FILESYSTEM);
        if (given.getLength() >= kLibraryNameSize) {
            volumeFailed = true;
            return -1;
        }
        std::memcpy(name, given.c_str(), (given.getLength() + 1) * sizeof(wchar_t));
        return 0;
    }

    int onVolumeNarrow(char* name, long mode) {
        if (volumeAnswered) {
            volumeAnswered = false;
            return 0;  // asked and answered in the wide form already
        }
        if (!name || !callback) return mode == RAR_VOL_ASK ? -1 : 0;
        return callback(RAR_CHANGE_VOLUME, userData, reinterpret_cast<intptr_t>(name), mode) == 0
                   ? 0
                   : -1;
    }
};

// The library's callback; `user` is the handle's Bridge. Nothing may leave through the library's
// frames.
int CALLBACK libraryCallback(UINT message, LPARAM user, LPARAM p1, LPARAM p2) {
    auto* bridge = reinterpret_cast<Bridge*>(user);
    if (!bridge) return -1;
    try {
        switch (message) {
            case UCM_PROCESSDATA: return bridge->onData(reinterpret_cast<const char*>(p1), p2);
            case UCM_NEEDPASSWORDW:
                return bridge->onPasswordWide(reinterpret_cast<wchar_t*>(p1), p2);
            case UCM_NEEDPASSWORD: return bridge->onPasswordNarrow(reinterpret_cast<char*>(p1), p2);
            case UCM_CHANGEVOLUMEW: return bridge->onVolumeWide(reinterpret_cast<wchar_t*>(p1), p2);
            case UCM_CHANGEVOLUME: return bridge->onVolumeNarrow(reinterpret_cast<char*>(p1), p2);
            default: return 0;
        }
    } catch (...) {
        bridge->writeFailed = message == UCM_PROCESSDATA;
        return -1;
    }
}

class UnrarHandle final : public RarUnrarHandle {
public:
    UnrarHandle(HANDLE handle, std::unique_ptr<Bridge> bridge, bool extracting,
                std::string tempFolder)
        : handle_(handle),
          bridge_(std::move(bridge)),
          header_(new RARHeaderDataEx),
          extracting_(extracting),
          tempFolder_(std::move(tempFolder)) {}
    ~UnrarHandle() override { close(); }
    UnrarHandle(const UnrarHandle&) = delete;
    UnrarHandle& operator=(const UnrarHandle&) = delete;

    void setCallback(RarCallback callback, intptr_t userData) override {
        bridge_->callback = callback;
        bridge_->userData = userData;
        if (handle_)
            unrar().RARSetCallback(handle_, &libraryCallback,
                                   reinterpret_cast<LPARAM>(bridge_.get()));
    }

    int readHeader(RarHeaderData& header) override {
        dropData();
        linkRead_ = false;
        if (!handle_ || bridge_->stopped) return ERAR_UNKNOWN;
        RARHeaderDataEx& h = *header_;
        std::memset(&h, 0, sizeof h);
        // The library writes the target with its 0 (or nothing): only the first character needs
        // clearing, not the whole buffer for every header.
        redirName_.resize(kLinkTargetLimit + 1);
        redirName_.front() = 0;
        h.RedirName = redirName_.data();
        h.RedirNameSize = static_cast<unsigned>(redirName_.size());
        h.CmtBuf = header.cmtBuf;
        h.CmtBufSize = header.cmtBuf ? header.cmtBufSize : 0;
        int code;
        {
            Utf8Locale locale;
            code = unrar().RARReadHeaderEx(handle_, &h);
        }
        if (code == ERAR_END_ARCHIVE && bridge_->volumeFailed) return ERAR_EOPEN;
        if (bridge_->stopped) return ERAR_UNKNOWN;
        if (code != ERAR_SUCCESS) return code;
        // The library allocates the dictionary a header names before it reads any data: a header
        // that asks for more than the largest one the format had before it grew to gigabytes is
        // not read.
        if (h.DictSize > kMaxDictionaryKiB) return ERAR_UNKNOWN_FORMAT;
        char* const cmtBuf = header.cmtBuf;
        const u32 cmtBufSize = header.cmtBufSize;
        header = RarHeaderData();
        header.cmtBuf = cmtBuf;
        header.cmtBufSize = cmtBufSize;
        header.cmtSize = 0;
        header.fileName.assign(h.FileName, strnlen(h.FileName, sizeof h.FileName));
        header.fileNameW.assign(h.FileNameW, wcsnlen(h.FileNameW, std::size(h.FileNameW)));
        header.flags = h.Flags;
        header.packSize = u64{h.PackSizeHigh} << 32 | h.PackSize;
        header.unpSize = u64{h.UnpSizeHigh} << 32 | h.UnpSize;
        header.hostOS = h.HostOS;
        header.fileCRC = h.FileCRC;
        // A header whose data goes on in the next volume holds the checksum of its part alone
        // (the library checks the whole).
        header.hashType = h.HashType == RAR_HASH_CRC32 && !(h.Flags & RHDF_SPLITAFTER) ? 1u : 0u;
        header.fileTime = h.FileTime;
        header.mtime = u64{h.MtimeHigh} << 32 | h.MtimeLow;
        header.method = h.Method;
        header.fileAttr = h.FileAttr;
        header.redirType = h.RedirType;
        redirName_.back() = 0;
        header.redirName.assign(redirName_.data(), wcsnlen(redirName_.data(), redirName_.size()));
        folder_ = (h.Flags & RHDF_DIRECTORY) != 0;
        splitAfter_ = (h.Flags & RHDF_SPLITAFTER) != 0;
        const bool targetInData = h.RedirType == 1 && header.redirName.empty();  // a format 4 link
        redirected_ = h.RedirType != 0 && !targetInData;
        header.noData = redirected_;
        // A format 4 link's target is read at once where the library can extract, so that the
        // header names it like a format 5 one.
        if (targetInData && extracting_) {
            linkCode_ = readLinkTarget();
            linkRead_ = true;
            if (linkCode_ == ERAR_SUCCESS)
                header.redirName = ZtString(linkTarget_.c_str(),
                                            static_cast<u32>(linkTarget_.size()), ZT_CP_FILESYSTEM)
                                       .toWString();
        }
        return ERAR_SUCCESS;
    }

    int processFile(int operation) override {
        dropData();
        if (!handle_) return ERAR_UNKNOWN;
        if (linkRead_) {
            // The link's data was read with its header: its target, or why it could not be.
            linkRead_ = false;
            if (operation != RAR_EXTRACT) return ERAR_SUCCESS;
            if (linkCode_ != ERAR_SUCCESS) return linkCode_;
            std::string target = linkTarget_;
            data_.hold(target);
            return ERAR_SUCCESS;
        }
        if (bridge_->stopped) return ERAR_UNKNOWN;
        if (operation != RAR_EXTRACT || folder_ || redirected_) {
            // Skipping an entry that goes on in the next volume leaves the library in the wrong
            // place for the entry after it: such an entry is tested and its data dropped.
            if (extracting_ && splitAfter_ && !folder_ && !redirected_)
                return run(RAR_TEST, nullptr);
            return run(RAR_SKIP, nullptr);
        }
        Bridge& bridge = *bridge_;
        bridge.keeping = true;
        bridge.held.clear();
        bridge.file.reset();
        bridge.kept = 0;
        bridge.writeFailed = bridge.createFailed = false;
        int code = run(RAR_TEST, nullptr);
        bridge.keeping = false;
        if (bridge.createFailed) code = ERAR_ECREATE;
        if (bridge.writeFailed) code = ERAR_EWRITE;
        if (code == ERAR_SUCCESS && bridge.file.get() >= 0 &&
            ::lseek(bridge.file.get(), 0, SEEK_SET) != 0)
            code = ERAR_EREAD;
        if (code != ERAR_SUCCESS) {
            ztCleanseMemory(bridge.held.data(), bridge.held.size());
            bridge.held.clear();
            bridge.file.reset();
            return code;
        }
        if (bridge.file.get() >= 0) {
            data_.hold(std::move(bridge.file), bridge.kept);
        } else {
            data_.hold(bridge.held);
        }
        return ERAR_SUCCESS;
    }

    int readData(void* buffer, u32 size, u32& got) override {
        return data_.read(buffer, size, got) ? ERAR_SUCCESS : ERAR_EREAD;
    }

    void takeData(std::string& held, UniqueFd& file, u64& size) override {
        data_.take(held, file, size);
    }

    int close() override {
        dropData();
        if (!handle_) return ERAR_SUCCESS;
        const int code = unrar().RARCloseArchive(handle_);
        handle_ = nullptr;
        return code;
    }

private:
    // Runs the library on the entry the handle stands at.
    int run(int operation, wchar_t* destination) {
        Utf8Locale locale;
        const int code = unrar().RARProcessFileW(handle_, operation, nullptr, destination);
        return code == ERAR_SUCCESS && bridge_->volumeFailed ? ERAR_EOPEN : code;
    }

    // A format 4 link: the library makes it in a private folder, where it is read back into
    // linkTarget_.
    int readLinkTarget() {
        linkTarget_.clear();
        std::string folder = tempFolder(tempFolder_) + "/cindervox-rar-XXXXXX";
        if (!::mkdtemp(folder.data())) return ERAR_ECREATE;
        const std::string link = folder + "/link";
        ZtString wide(link.c_str(), ZT_ALL, ZT_CP_FILESYSTEM);
        std::vector<wchar_t> destination(wide.c_str(), wide.c_str() + wide.getLength() + 1);
        int code = run(RAR_EXTRACT, destination.data());
        if (code == ERAR_SUCCESS) {
            struct stat st {};
            std::vector<char> target(kLinkTargetLimit + 1);
            ssize_t n = -1;
            if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                n = ::readlink(link.c_str(), target.data(), target.size());
            } else if (S_ISREG(st.st_mode)) {
                UniqueFd file(::open(link.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                if (file.get() >= 0) n = ::read(file.get(), target.data(), target.size());
            }
            // The library makes no link whose target it finds unsafe: the entry fails.
            if (n <= 0 || static_cast<size_t>(n) > kLinkTargetLimit) {
                code = ERAR_BAD_DATA;
            } else {
                linkTarget_.assign(target.data(), static_cast<size_t>(n));
            }
        }
        ::unlink(link.c_str());
        ::rmdir(folder.c_str());
        return code;
    }

    void dropData() noexcept { data_.clear(); }

    HANDLE handle_;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<RARHeaderDataEx> header_;
    std::vector<wchar_t> redirName_;
    bool extracting_;
    std::string tempFolder_;  // where entry data is kept; empty: TMPDIR
    bool folder_ = false;
    bool splitAfter_ = false;  // the entry goes on in the next volume
    bool redirected_ = false;  // a link whose target the header holds: no data
    bool linkRead_ = false;    // a format 4 link whose data was read with its header
    int linkCode_ = ERAR_SUCCESS;
    std::string linkTarget_;
    RarEntryData data_;  // the tested entry's data, or a link's target
};

}  // namespace

std::shared_ptr<RarBackend> RarUnrarBackend::instance() {
    static std::shared_ptr<RarBackend> backend = std::make_shared<RarUnrarBackend>();
    return backend;
}

std::unique_ptr<RarHandle> RarUnrarBackend::open(RarOpenData& data) { return openHandle(data); }

std::unique_ptr<RarUnrarHandle> RarUnrarBackend::openHandle(RarOpenData& data) {
    // Without the library the job fails here, before any file is made.
    const UnrarLibrary& library = unrar();
    data.openResult = ERAR_SUCCESS;
    data.commentSize = 0;
    if (data.commentBuffer && data.commentBufferSize) data.commentBuffer[0] = 0;
    if (!data.archiveName || !*data.archiveName) {
        data.openResult = ERAR_EOPEN;
        return nullptr;
    }
    auto bridge = std::make_unique<Bridge>();
    bridge->callback = data.callback;
    bridge->userData = data.userData;
    bridge->tempFolder = data.tempFolder;
    bridge->decoding = data.decoding;
    RAROpenArchiveDataEx open;
    std::memset(&open, 0, sizeof open);
    open.ArcNameW = const_cast<wchar_t*>(data.archiveName);
    open.OpenMode = data.openMode;
    open.CmtBuf = data.commentBufferSize ? data.commentBuffer : nullptr;
    open.CmtBufSize = open.CmtBuf ? data.commentBufferSize : 0;
    open.Callback = &libraryCallback;
    open.UserData = reinterpret_cast<LPARAM>(bridge.get());
    HANDLE handle;
    {
        Utf8Locale locale;
        handle = library.RAROpenArchiveEx(&open);
    }
    if (!handle || open.OpenResult != ERAR_SUCCESS) {
        if (handle) library.RARCloseArchive(handle);
        data.openResult =
            open.OpenResult != ERAR_SUCCESS ? static_cast<int>(open.OpenResult) : ERAR_EOPEN;
        return nullptr;
    }
    if (open.CmtBuf) {
        if (open.CmtState == 1 || open.CmtState == ERAR_SMALL_BUF) {
            data.commentSize = open.CmtSize;
            open.CmtBuf[open.CmtBufSize - 1] = 0;
        } else {
            open.CmtBuf[0] = 0;
        }
    }
    return std::make_unique<UnrarHandle>(handle, std::move(bridge), data.openMode == RAR_OM_EXTRACT,
                                         data.tempFolder);
}
