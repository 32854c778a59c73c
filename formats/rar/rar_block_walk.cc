#include "formats/rar/rar_block_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/zt_types.h"
#include "crypto/talvex_cipher.h"
#include "fs/unique_fd.h"

namespace {

constexpr u8 kSignature5[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
constexpr u8 kSignature4[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
// How far into the file the signature is looked for (the executable part of a self-extractor).
constexpr u64 kSfxLimit = u64{4} << 20;
// The largest block header the format allows.
constexpr u64 kMaxHeader = u64{2} << 20;
constexpr u64 kMainHeader = 1;
constexpr u64 kEncryptionHeader = 4;
constexpr u64 kEndHeader = 5;
constexpr u64 kHasExtra = 0x01;
constexpr u64 kHasData = 0x02;
// The main header's field of a volume's number, and its extra record that keeps the archive's
// original name and time, with the flag of the name.
constexpr u64 kMainVolumeNumber = 0x02;
constexpr u64 kMetadataRecord = 2;
constexpr u64 kMetadataName = 0x01;

// Reads up to `size` bytes at `at`; the count read, short only at the end of the file; -1 on error.
ssize_t readAt(int fd, u8* buffer, size_t size, u64 at) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// A variable-length number of at most 10 bytes from `p` up to `end`; false when it runs past.
bool readNumber(const u8*& p, const u8* end, u64& value) {
    value = 0;
    for (u32 shift = 0; p < end && shift < 70; shift += 7) {
        const u8 b = *p++;
        value |= u64{b & 0x7Fu} << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// Where the format 5 blocks start (after the signature), or 0 when the file has none first.
u64 blocksStart(int fd) {
    std::vector<u8> chunk(64 * 1024 + sizeof kSignature5);
    for (u64 at = 0; at < kSfxLimit; at += chunk.size() - sizeof kSignature5) {
        const ssize_t n = readAt(fd, chunk.data(), chunk.size(), at);
        if (n < static_cast<ssize_t>(sizeof kSignature4)) return 0;
        const size_t got = static_cast<size_t>(n);
        for (size_t i = 0; i + sizeof kSignature4 <= got; ++i) {
            if (chunk[i] != 'R') continue;
            if (std::memcmp(&chunk[i], kSignature4, sizeof kSignature4) == 0) return 0;
            if (i + sizeof kSignature5 <= got &&
                std::memcmp(&chunk[i], kSignature5, sizeof kSignature5) == 0)
                return at + i + sizeof kSignature5;
        }
        if (got < chunk.size()) return 0;
    }
    return 0;
}

// Reads a file at given places through a window of kWindow bytes: a walk over many small blocks
// costs a read per window, not two per block.
class WindowReader {
public:
    static constexpr size_t kWindow = 64 * 1024;

    explicit WindowReader(int fd) : fd_(fd) {}

    // As readAt above.
    ssize_t read(u8* buffer, size_t size, u64 at) {
        if (size > kWindow) return readAt(fd_, buffer, size, at);
        if (at < start_ || at + size > start_ + filled_) {
            if (window_.empty()) window_.resize(kWindow);
            const ssize_t n = readAt(fd_, window_.data(), kWindow, at);
            if (n < 0) {
                filled_ = 0;
                return -1;
            }
            start_ = at;
            filled_ = static_cast<size_t>(n);
        }
        const size_t offset = static_cast<size_t>(at - start_);
        const size_t n = filled_ - offset < size ? filled_ - offset : size;
        std::memcpy(buffer, window_.data() + offset, n);
        return static_cast<ssize_t>(n);
    }

private:
    int fd_;
    std::vector<u8> window_;
    u64 start_ = 0;
    size_t filled_ = 0;
};

// A walk of a volume's plain format 5 block headers, each read whole, as far as their sizes lead.
class BlockWalk {
public:
    enum class Step { kBlock, kCut, kUnknown };

    explicit BlockWalk(const std::string& path)
        : file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), reader_(file_.get()) {
        struct stat st {};
        if (file_.get() < 0 || ::fstat(file_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        size_ = static_cast<u64>(st.st_size);
        at_ = blocksStart(file_.get());
    }

    // Whether the file is a format 5 volume, whose blocks start after its signature.
    bool started() const noexcept { return at_ != 0; }

    // Reads the header at the walk's position: kCut when the file ends inside it, kUnknown when
    // it is no header the walk can read. A block's fields after its extra area's size start at
    // `rest`; `data` is the size of the data that follows the header.
    Step read() {
        type = flags = extra = data = 0;
        u8 lead[7];
        const ssize_t got = reader_.read(lead, sizeof lead, at_);
        if (got < 0) return Step::kUnknown;
        const u8* p = lead + 4;
        u64 length = 0;
        if (got < 5 || !readNumber(p, lead + got, length)) return Step::kCut;
        if (length == 0 || length > kMaxHeader) return Step::kUnknown;
        stored_ = 0;
        for (int i = 3; i >= 0; --i) stored_ = stored_ << 8 | lead[i];
        const size_t sizeBytes = static_cast<size_t>(p - (lead + 4));
        header_.resize(sizeBytes + length);
        const ssize_t body = reader_.read(header_.data(), header_.size(), at_ + 4);
        if (body < 0) return Step::kUnknown;
        if (static_cast<size_t>(body) < header_.size()) return Step::kCut;
        p = header_.data() + sizeBytes;
        end = header_.data() + header_.size();
        if (!readNumber(p, end, type) || !readNumber(p, end, flags)) return Step::kUnknown;
        if ((flags & kHasExtra) && !readNumber(p, end, extra)) return Step::kUnknown;
        rest = p;
        if ((flags & kHasData) && !readNumber(p, end, data)) return Step::kUnknown;
        return Step::kBlock;
    }

    // Whether the header read last matches its CRC-32.
    bool crcHolds() const {
        return (ztcrc32(header_.data(), static_cast<u32>(header_.size()), 0xFFFFFFFF) ^
                0xFFFFFFFF) == stored_;
    }

    // Steps over the header read last and its data; false when the data runs past the file.
    bool advance() {
        const u64 next = at_ + 4 + header_.size();
        if (data > size_ || next > size_ - data) return false;
        at_ = next + data;
        return true;
    }

    u64 type = 0, flags = 0, extra = 0, data = 0;
    const u8* rest = nullptr;
    const u8* end = nullptr;

private:
    UniqueFd file_;
    WindowReader reader_;
    u64 size_ = 0;
    u64 at_ = 0;
    u32 stored_ = 0;
    std::vector<u8> header_;  // the size field and what follows, without the CRC-32
};

// The metadata records of the main header `header` (its fields from `p`): false when one names
// the archive with a name of no length or one its record does not hold.
bool metadataReadable(const u8* p, const u8* end, u64 flags, u64 extra) {
    u64 archiveFlags = 0, volume = 0;
    if (flags & kHasData) {
        u64 data = 0;
        if (!readNumber(p, end, data)) return true;
    }
    if (!readNumber(p, end, archiveFlags)) return true;
    if ((archiveFlags & kMainVolumeNumber) && !readNumber(p, end, volume)) return true;
    // The extra area ends the header; its records are walked as the library walks them.
    if (extra > static_cast<u64>(end - p)) return true;
    p = end - extra;
    while (p < end) {
        u64 size = 0;
        if (!readNumber(p, end, size) || size > static_cast<u64>(end - p)) return true;
        const u8* next = p + size;
        u64 record = 0, recordFlags = 0, nameSize = 0;
        if (readNumber(p, next, record) && record == kMetadataRecord &&
            readNumber(p, next, recordFlags) && (recordFlags & kMetadataName)) {
            // The library takes the first character of a name buffer of the size it reads,
            // whatever that size is.
            if (!readNumber(p, next, nameSize) || nameSize == 0 ||
                nameSize > static_cast<u64>(next - p))
                return false;
        }
        p = next;
    }
    return true;
}

}  // namespace

bool rarMainHeaderReadable(const std::string& path) {
    BlockWalk walk(path);
    if (!walk.started()) return true;
    // The library reads a main header wherever a block says it is one, and whatever its
    // checksum: every block is looked at, as far as their sizes lead.
    while (walk.read() == BlockWalk::Step::kBlock) {
        if (walk.type == kMainHeader && (walk.flags & kHasExtra) &&
            !metadataReadable(walk.rest, walk.end, walk.flags, walk.extra))
            return false;
        if (walk.type == kEncryptionHeader || walk.type == kEndHeader || !walk.advance())
            return true;
    }
    return true;
}

RarEnd rarEndBlockOf(const std::string& path) {
    BlockWalk walk(path);
    if (!walk.started()) return RarEnd::UNKNOWN;
    for (bool first = true;; first = false) {
        const BlockWalk::Step step = walk.read();
        if (step == BlockWalk::Step::kCut) return RarEnd::MISSING;
        // A header whose checksum fails is the library's to judge, not a cut.
        if (step != BlockWalk::Step::kBlock || !walk.crcHolds()) return RarEnd::UNKNOWN;
        if (first && walk.type != kMainHeader && walk.type != kEncryptionHeader)
            return RarEnd::UNKNOWN;
        // Every header after this one is encrypted: nothing more to walk without the key.
        if (walk.type == kEncryptionHeader) return RarEnd::UNKNOWN;
        if (walk.type == kEndHeader) return RarEnd::READ;
        if (!walk.advance()) return RarEnd::MISSING;
    }
}
