/*
 * Reads RAR archives through libarchive while a separate walk over the volumes' headers supplies
 * details such as checksum, packed size and host system. Opening an archive only checks the path;
 * the first readHeader scans the volumes, asks the callback for missing ones and hands the whole
 * set to libarchive. Each header read merges the two views and notes whether the entry is
 * encrypted and has data. processFile turns those notes into permission to read, and readData then
 * streams the bytes, so the calls must come in that order. A failure while opening the set or
 * reading a header is kept and returned by later header reads.
 */
#include "formats/rar/rar_libarchive_backend.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/text_convert.h"
#include "core/zt_date.h"
#include "core/zt_exception.h"
#include "core/zt_string.h"
#include "formats/rar/rar_volume_name.h"
#include "formats/rar/rar_volume_scan.h"
#include "fs/file_stream.h"

namespace {

// libarchive's read block size per volume file.
constexpr size_t kBlockSize = 64 * 1024;
// How often one missing volume is asked for before the set is given up.
constexpr u32 kMaxAsks = 16;
// Retries of a header read that libarchive asks to retry.
constexpr u32 kMaxRetries = 4;
// libarchive's error numbers for damaged data and for its other failures.
constexpr int kFormatError = EILSEQ;
constexpr int kMiscError = -1;

// Makes the calling thread use a UTF-8 character type for as long as it lives: libarchive converts
// names and link targets to the current locale's character set, which in the "C" locale loses every
// name beyond ASCII.
class Utf8Locale {
public:
    Utf8Locale() {
        // Created once and shared by all threads, since creating a locale for every header would
        // be wasteful. It is never freed, because a thread may still be using it.
        static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        // uselocale returns the thread's previous locale, which is what the destructor puts back.
        // If C.UTF-8 could not be created, old_ stays null and neither end changes anything.
        if (utf8) old_ = uselocale(utf8);
    }
    ~Utf8Locale() {
        if (old_) uselocale(old_);
    }
    // A copy would restore the old locale a second time, perhaps in the middle of another scope.
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t old_ = static_cast<locale_t>(nullptr);
};

// The conversion stops at the first zero character, because the text goes in as a C string.
std::string bytesOf(const std::wstring& text) {
    ZtBuffer out;
    u32 length = 0;
    ZtString(text.c_str()).convertToMultiByte(out, &length, ZT_CP_FILESYSTEM);
    return std::string(reinterpret_cast<const char*>(out.bytes()), length);
}

// A null pointer gives an empty string, so an entry for which libarchive has no name still gets a
// header.
std::wstring wideOf(const char* bytes) {
    return bytes ? ZtString(bytes, ZT_ALL, ZT_CP_FILESYSTEM).toWString() : std::wstring();
}

// The header walk of one file; false when it cannot be opened.
bool scanFile(const std::string& path, RarVolumeScan& scan) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted, while folders, pipes
    // and devices are refused before anything opens them.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    try {
        ZtPtr<FileStream> file =
            FileStream::create(ZtString(path.c_str(), ZT_ALL, ZT_CP_FILESYSTEM).c_str(),
                               ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        if (!file) return false;
        scan = rarScanVolume(file.get());
        file->close();
        return true;
    } catch (const ZtException&) {
        // An unreadable file counts as a missing one, which lets findVolume ask for another path
        // instead of ending the job with an exception.
        return false;
    }
}

// libarchive's failure as one of the library's codes; `header` tells a header read from a data
// read.
int codeOf(struct archive* a, bool header) {
    const int error = archive_errno(a);
    if (error == ENOMEM) return RAR_NO_MEMORY;
    // These three numbers mean the content is at fault. Whatever else remains, such as EIO from
    // the disk, is reported below as a read error.
    if (error == kFormatError || error == kMiscError || error == EINVAL)
        return header ? RAR_BAD_ARCHIVE : RAR_BAD_DATA;
    return RAR_EREAD;
}

class LibarchiveHandle final : public RarHandle {
public:
    LibarchiveHandle(std::wstring name, std::string path)
        : name_(std::move(name)), path_(std::move(path)) {}
    ~LibarchiveHandle() override { close(); }

    void setCallback(RarCallback callback, intptr_t userData) override {
        callback_ = callback;
        user_ = userData;
    }

    int readHeader(RarHeaderData& header) override {
        // Moving to another header ends the previous entry's data, even if the caller did not read
        // it to its end.
        dataOpen_ = false;
        if (!opened_) {
            // Set before the attempt, so the volumes are worked out once and the callback is not
            // asked again after a failure.
            opened_ = true;
            failed_ = openSet();
        }
        if (failed_) return failed_;
        Utf8Locale locale;
        struct archive_entry* entry = nullptr;
        int r = ARCHIVE_RETRY;
        for (u32 tries = 0; r == ARCHIVE_RETRY && tries < kMaxRetries; ++tries)
            r = archive_read_next_header(archive_, &entry);
        if (r == ARCHIVE_EOF) return RAR_END_ARCHIVE;
        // ARCHIVE_WARN still delivers a usable entry, so only results worse than that count as
        // failures.
        if (r < ARCHIVE_WARN || !entry) {
            // Encryption is blamed only when not even one header could be read. After that, a
            // failure is taken from libarchive's error number, as damage or a read error.
            failed_ = (archive_read_has_encrypted_entries(archive_) > 0 && headers_ == 0)
                          ? RAR_ENCRYPTION_UNSUPPORTED
                          : codeOf(archive_, true);
            return failed_;
        }
        fill(entry, header);
        // Counted after fill, which uses the old value as the index of this entry in entries_: the
        // first header looks at entries_[0].
        ++headers_;
        return RAR_SUCCESS;
    }

    int processFile(int operation) override {
        dataOpen_ = false;
        if (operation == RAR_SKIP) return RAR_SUCCESS;  // libarchive steps over the data itself
        if (operation != RAR_EXTRACT || failed_ || headers_ == 0) return RAR_UNKNOWN;
        if (currentEncrypted_) return RAR_ENCRYPTION_UNSUPPORTED;
        // A folder or link succeeds here too, but leaves the data closed, so readData reports zero
        // bytes at once.
        dataOpen_ = currentHasData_;
        return RAR_SUCCESS;
    }

    int readData(void* buffer, u32 size, u32& got) override {
        got = 0;
        // Success with got at 0 is how the end of the data is told, so a read after the end, or
        // without a successful RAR_EXTRACT, looks like an empty entry.
        if (!dataOpen_ || size == 0) return RAR_SUCCESS;
        la_ssize_t n = archive_read_data(archive_, buffer, size);
        if (n < 0) {
            dataOpen_ = false;
            return codeOf(archive_, false);
        }
        if (n == 0) dataOpen_ = false;
        // The count cannot exceed size, which is a u32, so the cast loses nothing.
        got = static_cast<u32>(n);
        return RAR_SUCCESS;
    }

    int close() override {
        // Clearing the pointer makes a second call harmless, as happens when the destructor runs
        // after an explicit close.
        if (archive_) {
            archive_read_free(archive_);
            archive_ = nullptr;
        }
        return RAR_SUCCESS;
    }

private:
    // Works out the volumes, asking for missing ones, and opens them all.
    int openSet() {
        RarVolumeScan first;
        if (!scanFile(path_, first)) return RAR_EOPEN;
        if (first.headersEncrypted) return RAR_ENCRYPTION_UNSUPPORTED;
        std::vector<std::string> volumes;
        const RarVolumeName naming = RarVolumeName::parse(name_);
        // Both the headers and the file name must say that this is a volume: without a naming
        // scheme the other volumes' names cannot be worked out, and the file is opened alone.
        if (first.format != 0 && first.isVolume && naming.scheme() != RarVolumeName::Scheme::None) {
            for (u32 v = 0;; ++v) {
                RarVolumeScan scan;
                std::string path;
                // The opened file was scanned above, so its result is moved in rather than read
                // again. If it has index 2, volumes 0 and 1 are looked up by name first and this
                // branch runs on the third pass.
                if (v == naming.index()) {
                    path = path_;
                    scan = std::move(first);
                } else {
                    std::wstring name = naming.nameOf(v);
                    if (name.empty()) return RAR_EOPEN;
                    path = bytesOf(name);
                    if (int r = findVolume(v, path, scan)) return r;
                }
                if (scan.headersEncrypted) return RAR_ENCRYPTION_UNSUPPORTED;
                volumes.push_back(path);
                // Volumes are joined in ascending order, so that the parts of a split entry meet
                // and the list keeps the order in which libarchive will deliver entries.
                rarJoinEntries(entries_, scan.entries);
                // One overflowing scan spoils the list for the whole set, since later positions
                // could no longer be matched. Reading goes on with libarchive's own fields.
                usable_ = usable_ && !scan.overflow;
                if (!scan.needsNextVolume()) break;
                if (v + 1 >= RarVolumeName::kMaxVolumes) return RAR_EOPEN;
            }
        } else {
            volumes.push_back(path_);
            rarJoinEntries(entries_, first.entries);
            usable_ = first.format != 0 && !first.overflow;
        }
        Utf8Locale locale;
        archive_ = archive_read_new();
        if (!archive_) return RAR_NO_MEMORY;
        archive_read_support_format_rar(archive_);
        archive_read_support_format_rar5(archive_);
        std::vector<const char*> names;
        for (const std::string& volume : volumes) names.push_back(volume.c_str());
        // libarchive finds the end of the list by this null. The pointers borrow from `volumes`,
        // which must not change until the open call is done.
        names.push_back(nullptr);
        // On failure archive_ stays allocated for close() to free, and the returned code, kept in
        // failed_, stops later calls from reading through it.
        if (archive_read_open_filenames(archive_, names.data(), kBlockSize) != ARCHIVE_OK) {
            const int error = archive_errno(archive_);
            if (error == ENOMEM) return RAR_NO_MEMORY;
            return error == kFormatError ? RAR_UNKNOWN_FORMAT : RAR_EOPEN;
        }
        return RAR_SUCCESS;
    }

    // Volume `v` at `path`, or where the callback says it is; it must be volume `v` of a set.
    int findVolume(u32 v, std::string& path, RarVolumeScan& scan) {
        // The path is scanned before each question, so with kMaxAsks at 16 a volume gets up to 17
        // scans and 16 questions.
        for (u32 asks = 0;; ++asks) {
            // A negative volume number is accepted, as there is nothing to compare it with.
            // Otherwise a wrong volume is treated like a missing one and asked for again.
            if (scanFile(path, scan) && scan.format != 0 &&
                (scan.volumeNumber < 0 || scan.volumeNumber == static_cast<i64>(v))) {
                if (asks > 0) notify(path);
                return RAR_SUCCESS;
            }
            // The size test leaves room for the terminating zero in the fixed-size buffer that the
            // callback may overwrite.
            if (!callback_ || asks >= kMaxAsks || path.size() >= RAR_VOLUME_NAME_SIZE)
                return RAR_EOPEN;
            std::vector<char> buffer(RAR_VOLUME_NAME_SIZE, 0);
            std::memcpy(buffer.data(), path.data(), path.size());
            if (callback_(RAR_CHANGE_VOLUME, user_, reinterpret_cast<intptr_t>(buffer.data()),
                          RAR_VOL_ASK) != 0)
                return RAR_EOPEN;
            // The callback may have filled the buffer completely, and the assignment below needs a
            // zero to stop at.
            buffer.back() = 0;
            path.assign(buffer.data());
        }
    }

    void notify(const std::string& path) {
        // The announcement is optional, so its answer is ignored and a path that does not fit is
        // passed over silently.
        if (!callback_ || path.size() >= RAR_VOLUME_NAME_SIZE) return;
        std::vector<char> buffer(RAR_VOLUME_NAME_SIZE, 0);
        std::memcpy(buffer.data(), path.data(), path.size());
        callback_(RAR_CHANGE_VOLUME, user_, reinterpret_cast<intptr_t>(buffer.data()),
                  RAR_VOL_NOTIFY);
    }

    // The header record from libarchive's entry and, while the two agree, the header walk's entry
    // of the same place.
    void fill(struct archive_entry* entry, RarHeaderData& header) {
        header = RarHeaderData();
        const char* name = archive_entry_pathname_utf8(entry);
        // The UTF-8 form is null when libarchive cannot convert the name; its bytes in the current
        // locale are then the next best. The link targets below follow the same pattern.
        if (!name) name = archive_entry_pathname(entry);
        header.fileNameW = wideOf(name);
        const mode_t mode = archive_entry_mode(entry);
        const bool folder = S_ISDIR(mode);
        const char* symlink = archive_entry_symlink_utf8(entry);
        if (!symlink) symlink = archive_entry_symlink(entry);
        const char* hardlink = archive_entry_hardlink_utf8(entry);
        if (!hardlink) hardlink = archive_entry_hardlink(entry);
        if (symlink) {
            header.redirType = RAR_REDIR_UNIX_SYMLINK;
            header.redirName = wideOf(symlink);
        } else if (hardlink) {
            header.redirType = RAR_REDIR_HARD_LINK;
            header.redirName = wideOf(hardlink);
        }
        const bool link = symlink || hardlink || S_ISLNK(mode);
        if (archive_entry_size_is_set(entry)) {
            const la_int64_t size = archive_entry_size(entry);
            header.unpSize = size < 0 ? RarHeaderData::kUnknownSize : static_cast<u64>(size);
        } else {
            // Links and folders have no content, so a missing size means 0 for them. For a file it
            // must stay unknown, or the reader would take it for empty.
            header.unpSize = (link || folder) ? 0 : RarHeaderData::kUnknownSize;
        }
        if (archive_entry_mtime_is_set(entry)) {
            const i64 seconds = archive_entry_mtime(entry);
            const i64 hundreds = archive_entry_mtime_nsec(entry) / 100;
            const i64 first = -static_cast<i64>(ZT_FILETIME_EPOCH / ZT_FILETIME_PER_SECOND);
            // Times outside this range leave mtime at its default. The lower bound keeps the sum
            // positive before the unsigned cast; the upper one, 2^35 seconds, is about 3.4e17
            // units of 100 ns and fits an i64 easily.
            if (seconds > first && seconds < (i64{1} << 35))
                header.mtime = static_cast<u64>(seconds * static_cast<i64>(ZT_FILETIME_PER_SECOND) +
                                                hundreds + static_cast<i64>(ZT_FILETIME_EPOCH));
        }
        header.hostOS = RAR_HOST_UNIX;
        header.fileAttr = static_cast<u32>(mode) & 0xFFFF;
        if (folder) header.flags |= RAR_HDF_DIRECTORY;
        currentEncrypted_ = archive_entry_is_data_encrypted(entry) != 0;

        // The walk's entry of the same place, while libarchive and the walk agree.
        const RarScannedEntry* scanned = nullptr;
        if (usable_ && headers_ < entries_.size()) {
            const RarScannedEntry& candidate = entries_[headers_];
            // Sizes are compared only for plain files where both sides know one, because links and
            // unknown sizes may differ without the lists being out of step.
            const bool sizesDisagree = S_ISREG(mode) && !link && archive_entry_size_is_set(entry) &&
                                       candidate.sizeKnown && candidate.size != header.unpSize;
            if (candidate.directory != folder || sizesDisagree) {
                // One mismatch, say 100 bytes in the walk against 120 here, shows that the
                // positions have slipped. The walk is dropped for all later entries too, so that
                // no entry gets another one's checksum or attributes.
                usable_ = false;
            } else {
                scanned = &candidate;
            }
        } else {
            usable_ = false;
        }
        if (scanned) {
            header.hostOS = scanned->hostOS;
            header.fileAttr = scanned->attributes;
            header.method = scanned->method;
            header.packSize = scanned->packSize;
            // Without a known checksum the hash type keeps its default, so the reader is not told
            // to compare against a value that was never read.
            if (scanned->crcKnown) {
                header.fileCRC = scanned->crc;
                header.hashType = RAR_HASH_CRC32;
            }
            // Either source is enough to refuse the entry; the walk can add encryption but not
            // clear what libarchive reported.
            currentEncrypted_ = currentEncrypted_ || scanned->encrypted;
            // libarchive's mode where the walk names a system the reader does not know.
            if (header.hostOS > RAR_HOST_MACOS) {
                header.hostOS = RAR_HOST_UNIX;
                header.fileAttr = static_cast<u32>(mode) & 0xFFFF;
            }
        }
        if (currentEncrypted_) header.flags |= RAR_HDF_ENCRYPTED;
        currentHasData_ = S_ISREG(mode) && !link;
    }

    std::wstring name_;
    std::string path_;
    RarCallback callback_ = nullptr;
    intptr_t user_ = 0;
    struct archive* archive_ = nullptr;
    bool opened_ = false;
    // Once set to an error it is not reset: readHeader repeats it and processFile refuses to
    // extract.
    int failed_ = RAR_SUCCESS;
    // The header walk's entries of the whole set, and whether they still line up with libarchive's.
    std::vector<RarScannedEntry> entries_;
    bool usable_ = true;
    size_t headers_ = 0;  // headers read so far
    bool currentEncrypted_ = false;
    bool currentHasData_ = false;
    bool dataOpen_ = false;
};

}  // namespace

std::shared_ptr<RarBackend> RarLibarchiveBackend::instance() {
    static std::shared_ptr<RarBackend> backend = std::make_shared<RarLibarchiveBackend>();
    return backend;
}

// Fails only for an empty name or a path that is not a regular file. Damage, a foreign format or
// missing volumes show up at the first readHeader, when a callback can already be set. The comment
// is always reported as empty.
std::unique_ptr<RarHandle> RarLibarchiveBackend::open(RarOpenData& data) {
    data.openResult = RAR_SUCCESS;
    data.commentSize = 0;
    if (data.commentBuffer && data.commentBufferSize) data.commentBuffer[0] = 0;
    if (!data.archiveName || !*data.archiveName) {
        data.openResult = RAR_EOPEN;
        return nullptr;
    }
    std::wstring name(data.archiveName);
    std::string path = bytesOf(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        data.openResult = RAR_EOPEN;
        return nullptr;
    }
    return std::make_unique<LibarchiveHandle>(std::move(name), std::move(path));
}
