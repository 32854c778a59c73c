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
// Format 5: block types, the flags every header has, and those of its file and service headers.
constexpr u64 kMainHeader = 1;
constexpr u64 kFileHeader = 2;
constexpr u64 kServiceHeader = 3;
constexpr u64 kEncryptionHeader = 4;
constexpr u64 kEndHeader = 5;
constexpr u64 kHasExtra = 0x01;
constexpr u64 kHasData = 0x02;
constexpr u64 kSplitAfter = 0x10;  // the data goes on in the next volume
// Format 4: block types, the main header's flag of encrypted headers, the flags of any block and
// of its file and service headers, and where the latter keep their packed size.
constexpr u64 kMainHeader4 = 0x73;
constexpr u64 kFileHeader4 = 0x74;
constexpr u64 kServiceHeader4 = 0x7A;
constexpr u64 kEndHeader4 = 0x7B;
constexpr u64 kMainEncrypted4 = 0x0080;
constexpr u64 kLongBlock4 = 0x8000;
constexpr u64 kSplitAfter4 = 0x0002;
constexpr u64 kLargeFile4 = 0x0100;
constexpr size_t kPackSize4 = 7;
constexpr size_t kHighPackSize4 = 32;
constexpr size_t kFileHeaderSize4 = 32;  // without the high halves of the sizes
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

// Where a volume's blocks start (after its signature) and in which format, or 0 when the file
// has no signature first.
struct BlocksStart {
    u64 at = 0;
    bool format5 = false;
};

BlocksStart blocksStart(int fd) {
    std::vector<u8> chunk(64 * 1024 + sizeof kSignature5);
    for (u64 at = 0; at < kSfxLimit; at += chunk.size() - sizeof kSignature5) {
        const ssize_t n = readAt(fd, chunk.data(), chunk.size(), at);
        if (n < static_cast<ssize_t>(sizeof kSignature4)) return {};
        const size_t got = static_cast<size_t>(n);
        for (size_t i = 0; i + sizeof kSignature4 <= got; ++i) {
            if (chunk[i] != 'R') continue;
            if (std::memcmp(&chunk[i], kSignature4, sizeof kSignature4) == 0)
                return {at + i + sizeof kSignature4, false};
            if (i + sizeof kSignature5 <= got &&
                std::memcmp(&chunk[i], kSignature5, sizeof kSignature5) == 0)
                return {at + i + sizeof kSignature5, true};
        }
        if (got < chunk.size()) return {};
    }
    return {};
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

// A walk of a volume's plain block headers, in format 4 or 5, each read whole, as far as their
// sizes lead.
class BlockWalk {
public:
    // kEnd: the file ends where the next block would start; kCut: it ends inside a header.
    enum class Step { kBlock, kEnd, kCut, kUnknown };

    explicit BlockWalk(const std::string& path)
        : file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), reader_(file_.get()) {
        struct stat st {};
        if (file_.get() < 0 || ::fstat(file_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        size_ = static_cast<u64>(st.st_size);
        const BlocksStart start = blocksStart(file_.get());
        at_ = start.at;
        format5_ = start.format5;
    }

    // Whether the file is a volume of either format, whose blocks start after its signature.
    bool started() const noexcept { return at_ != 0; }
    bool format5() const noexcept { return format5_; }

    // Reads the header at the walk's position: kUnknown when it is no header the walk can read.
    // Of a format 5 block, the fields after its extra area's size start at `rest`; `data` is the
    // size of the data that follows the header in this volume.
    Step read() {
        type = flags = extra = data = 0;
        return format5_ ? read5() : read4();
    }

    // Whether the header read last matches its check: the CRC-32 of format 5, the low half of
    // the CRC-32 in format 4.
    bool crcHolds() const {
        const u32 crc =
            ztcrc32(header_.data(), static_cast<u32>(header_.size()), 0xFFFFFFFF) ^ 0xFFFFFFFF;
        return (format5_ ? crc : crc & 0xFFFF) == stored_;
    }

    bool isMain() const noexcept { return type == (format5_ ? kMainHeader : kMainHeader4); }
    bool isEnd() const noexcept { return type == (format5_ ? kEndHeader : kEndHeader4); }
    // Whether every header after the one read last is encrypted.
    bool hidesTheRest() const noexcept {
        return format5_ ? type == kEncryptionHeader : isMain() && (flags & kMainEncrypted4);
    }
    // Whether the block read last is the part of an entry whose data goes on in the next volume.
    bool continues() const noexcept {
        if (format5_)
            return (type == kFileHeader || type == kServiceHeader) && (flags & kSplitAfter);
        return (type == kFileHeader4 || type == kServiceHeader4) && (flags & kSplitAfter4);
    }

    // Steps over the header read last and its data; false when the data runs past the file.
    bool advance() {
        const u64 next = at_ + (format5_ ? 4 : 2) + header_.size();
        if (data > size_ || next > size_ - data) return false;
        at_ = next + data;
        return true;
    }

    u64 type = 0, flags = 0, extra = 0, data = 0;
    const u8* rest = nullptr;
    const u8* end = nullptr;

private:
    static u32 le32(const u8* p) {
        return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
    }

    Step read5() {
        u8 lead[7];
        const ssize_t got = reader_.read(lead, sizeof lead, at_);
        if (got < 0) return Step::kUnknown;
        if (got == 0) return Step::kEnd;
        const u8* p = lead + 4;
        u64 length = 0;
        if (got < 5 || !readNumber(p, lead + got, length)) return Step::kCut;
        if (length == 0 || length > kMaxHeader) return Step::kUnknown;
        stored_ = le32(lead);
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

    // A format 4 header: its CRC (2 bytes), type (1), flags (2) and size (2, the whole header's),
    // then the type's fields. A file or service header's packed size is the data that follows it
    // (with a high half where its flags say so); any other block with the long-block flag has its
    // data's size as its first field.
    Step read4() {
        u8 lead[7];
        const ssize_t got = reader_.read(lead, sizeof lead, at_);
        if (got < 0) return Step::kUnknown;
        if (got == 0) return Step::kEnd;
        if (got < static_cast<ssize_t>(sizeof lead)) return Step::kCut;
        stored_ = u32{lead[0]} | u32{lead[1]} << 8;
        type = lead[2];
        flags = u64{lead[3]} | u64{lead[4]} << 8;
        const size_t length = size_t{lead[5]} | size_t{lead[6]} << 8;
        if (length < sizeof lead) return Step::kUnknown;
        // What the CRC covers: the header after its CRC.
        header_.resize(length - 2);
        const ssize_t body = reader_.read(header_.data(), header_.size(), at_ + 2);
        if (body < 0) return Step::kUnknown;
        if (static_cast<size_t>(body) < header_.size()) return Step::kCut;
        // Offsets below are in the header; header_ starts at its type.
        if (type == kFileHeader4 || type == kServiceHeader4) {
            if (length < kFileHeaderSize4) return Step::kUnknown;
            data = le32(&header_[kPackSize4 - 2]);
            if (flags & kLargeFile4) {
                if (length < kFileHeaderSize4 + 8) return Step::kUnknown;
                data |= u64{le32(&header_[kHighPackSize4 - 2])} << 32;
            }
        } else if (flags & kLongBlock4) {
            if (length < kPackSize4 + 4) return Step::kUnknown;
            data = le32(&header_[kPackSize4 - 2]);
        }
        return Step::kBlock;
    }

    UniqueFd file_;
    WindowReader reader_;
    u64 size_ = 0;
    u64 at_ = 0;
    bool format5_ = false;
    u32 stored_ = 0;
    // What the header's check covers: of format 5 the size field and what follows, of format 4
    // what follows the CRC.
    std::vector<u8> header_;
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
    if (!walk.started() || !walk.format5()) return true;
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
    bool continues = false;  // the block before is an entry that goes on in the next volume
    for (bool first = true;; first = false) {
        const BlockWalk::Step step = walk.read();
        // A volume may stop right after the part of an entry that goes on in the next one (the
        // rest must come from there); format 4 needs no end-of-archive block at all (its early
        // versions wrote none).
        if (step == BlockWalk::Step::kEnd)
            return continues || !walk.format5() ? RarEnd::UNKNOWN : RarEnd::MISSING;
        if (step == BlockWalk::Step::kCut) return RarEnd::MISSING;
        // A header whose checksum fails is the library's to judge, not a cut.
        if (step != BlockWalk::Step::kBlock || !walk.crcHolds()) return RarEnd::UNKNOWN;
        if (first && !walk.isMain() && !(walk.format5() && walk.type == kEncryptionHeader))
            return RarEnd::UNKNOWN;
        // Nothing more to walk without the key.
        if (walk.hidesTheRest()) return RarEnd::UNKNOWN;
        if (walk.isEnd()) return RarEnd::READ;
        // Data that runs past the end of its volume, whatever its flags say: an entry that goes
        // on in the next volume still ends its part in this one.
        if (!walk.advance()) return RarEnd::MISSING;
        continues = walk.continues();
    }
}
