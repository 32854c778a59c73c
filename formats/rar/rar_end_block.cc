#include "formats/rar/rar_end_block.h"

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

}  // namespace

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
        // The header's CRC-32 and its size, a number of at most 3 bytes.
        u8 lead[7];
        const ssize_t got = readAt(file.get(), lead, sizeof lead, at);
        if (got < 0) return RarEnd::UNKNOWN;
        const u8* p = lead + 4;
        u64 length = 0;
        if (got < 5 || !readNumber(p, lead + got, length)) return RarEnd::MISSING;
        if (length == 0 || length > kMaxHeader) return RarEnd::UNKNOWN;
        const u64 sizeBytes = static_cast<u64>(p - (lead + 4));
        header.resize(sizeBytes + length);
        const ssize_t body = readAt(file.get(), header.data(), header.size(), at + 4);
        if (body < 0) return RarEnd::UNKNOWN;
        if (static_cast<size_t>(body) < header.size()) return RarEnd::MISSING;
        u32 stored = 0;
        for (int i = 3; i >= 0; --i) stored = stored << 8 | lead[i];
        // A header whose checksum fails is the library's to judge, not a cut.
        if ((ztcrc32(header.data(), static_cast<u32>(header.size()), 0xFFFFFFFF) ^ 0xFFFFFFFF) !=
            stored)
            return RarEnd::UNKNOWN;
        p = header.data() + sizeBytes;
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
