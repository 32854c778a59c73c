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

// The header at `at` (its size field and what follows, without the CRC-32) into `header`, and
// where its fields start; false when the file does not hold it whole.
bool readHeader(int fd, u64 at, std::vector<u8>& header, size_t& fields, bool& cut) {
    u8 lead[7];
    const ssize_t got = readAt(fd, lead, sizeof lead, at);
    cut = false;
    if (got < 0) return false;
    const u8* p = lead + 4;
    u64 length = 0;
    if (got < 5 || !readNumber(p, lead + got, length)) {
        cut = true;
        return false;
    }
    if (length == 0 || length > kMaxHeader) return false;
    fields = static_cast<size_t>(p - (lead + 4));
    header.resize(fields + length);
    const ssize_t body = readAt(fd, header.data(), header.size(), at + 4);
    if (body < 0) return false;
    if (static_cast<size_t>(body) < header.size()) {
        cut = true;
        return false;
    }
    return true;
}

}  // namespace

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

bool rarMainHeaderReadable(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    const u64 size = static_cast<u64>(st.st_size);
    u64 at = blocksStart(file.get());
    if (at == 0) return true;
    // The library reads a main header wherever a block says it is one, and whatever its
    // checksum: every block is looked at, as far as their sizes lead.
    std::vector<u8> header;
    for (;;) {
        size_t fields = 0;
        bool cut = false;
        if (!readHeader(file.get(), at, header, fields, cut)) return true;
        const u8* p = header.data() + fields;
        const u8* end = header.data() + header.size();
        u64 type = 0, flags = 0, extra = 0, data = 0;
        if (!readNumber(p, end, type) || !readNumber(p, end, flags)) return true;
        if ((flags & kHasExtra) && !readNumber(p, end, extra)) return true;
        if (type == kMainHeader && (flags & kHasExtra) && !metadataReadable(p, end, flags, extra))
            return false;
        if (type == kEncryptionHeader || type == kEndHeader) return true;
        if ((flags & kHasData) && !readNumber(p, end, data)) return true;
        const u64 next = at + 4 + header.size();
        if (data > size || next > size - data) return true;
        at = next + data;
    }
}

RarEnd rarEndBlockOf(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return RarEnd::UNKNOWN;
    const u64 size = static_cast<u64>(st.st_size);
    u64 at = blocksStart(file.get());
    if (at == 0) return RarEnd::UNKNOWN;
    std::vector<u8> header;
    for (bool first = true;; first = false) {
        size_t sizeBytes = 0;
        bool cut = false;
        if (!readHeader(file.get(), at, header, sizeBytes, cut))
            return cut ? RarEnd::MISSING : RarEnd::UNKNOWN;
        u8 lead[4];
        if (readAt(file.get(), lead, sizeof lead, at) != sizeof lead) return RarEnd::UNKNOWN;
        u32 stored = 0;
        for (int i = 3; i >= 0; --i) stored = stored << 8 | lead[i];
        // A header whose checksum fails is the library's to judge, not a cut.
        if ((ztcrc32(header.data(), static_cast<u32>(header.size()), 0xFFFFFFFF) ^ 0xFFFFFFFF) !=
            stored)
            return RarEnd::UNKNOWN;
        const u8* p = header.data() + sizeBytes;
        const u8* end = header.data() + header.size();
        u64 type = 0, flags = 0, extra = 0, data = 0;
        if (!readNumber(p, end, type) || !readNumber(p, end, flags)) return RarEnd::UNKNOWN;
        if ((flags & kHasExtra) && !readNumber(p, end, extra)) return RarEnd::UNKNOWN;
        if ((flags & kHasData) && !readNumber(p, end, data)) return RarEnd::UNKNOWN;
        if (first && type != kMainHeader && type != kEncryptionHeader) return RarEnd::UNKNOWN;
        // Every header after this one is encrypted: nothing more to walk without the key.
        if (type == kEncryptionHeader) return RarEnd::UNKNOWN;
        if (type == kEndHeader) return RarEnd::READ;
        const u64 next = at + 4 + header.size();
        if (data > size || next > size - data) return RarEnd::MISSING;
        at = next + data;
    }
}
