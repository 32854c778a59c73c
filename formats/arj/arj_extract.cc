#include "formats/arj/arj_extract.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "compression/callback_error.h"
#include "compression/codec/lzh_decoder.h"
#include "core/zt_persist.h"
#include "crypto/talvex_cipher.h"
#include "formats/arj/arj_archive_item.h"

namespace {

constexpr u8 kId0 = 0x60;
constexpr u8 kId1 = 0xEA;
// The fixed fields of a basic header, up to the chapter bytes.
constexpr u32 kFixedFields = 30;

u32 crc32Of(const u8* data, u32 length) { return ztcrc32(data, length, 0xFFFFFFFF) ^ 0xFFFFFFFF; }

// Reads exactly `length` bytes; the end of the stream before that throws 1251.
void readExactly(ZtStream* stream, void* buffer, u32 length) {
    u8* out = static_cast<u8*>(buffer);
    u32 have = 0;
    while (have < length) {
        u32 got = stream->read(out + have, length - have);
        if (got == 0) throw ZtException(ZT_E_ARJ_ARCHIVE);
        have += got;
    }
}

// Up to `length` bytes, fewer only at the end of the stream.
u32 readUpTo(ZtStream* stream, u8* out, u32 length) {
    u32 have = 0;
    while (have < length) {
        u32 got = stream->read(out + have, length - have);
        if (got == 0) break;
        have += got;
    }
    return have;
}

void skipBytes(ZtStream* stream, u32 count) {
    u8 scratch[4096];
    while (count > 0) {
        u32 n = std::min<u32>(count, sizeof(scratch));
        readExactly(stream, scratch, n);
        count -= n;
    }
}

// The bytes of a NUL-terminated text inside [at, end), keeping at most `keep` of them; where the
// text ends (after its NUL, or at `end`).
const u8* takeText(const u8* at, const u8* end, u32 keep, std::string& out) {
    const u8* stop = static_cast<const u8*>(std::memchr(at, 0, static_cast<size_t>(end - at)));
    const u8* textEnd = stop ? stop : end;
    out.assign(reinterpret_cast<const char*>(at),
               std::min<size_t>(static_cast<size_t>(textEnd - at), keep));
    return stop ? stop + 1 : end;
}

// The decoders' callbacks over the archive stream and the target, with the CRC-32 of what goes
// out. A failure of either stream is kept whole and stops the decoder.
struct PartIo {
    PartIo(ZtStream* a, ZtStream* t, u32 c) : archive(a), target(t), crc(c) {}
    ZtStream* archive;
    ZtStream* target;
    u32 crc;
    u64 packed = 0;
    u64 written = 0;
    CallbackError error;

    static u32 read(void* buffer, u32 size, void* user) {
        auto* io = static_cast<PartIo*>(user);
        if (io->error) return 0;
        try {
            u32 got = io->archive->read(buffer, size);
            io->packed += got;
            return got;
        } catch (...) {
            io->error.recordCurrent();
        }
        return 0;
    }
    static bool sink(const void* data, u32 size, void* user) {
        auto* io = static_cast<PartIo*>(user);
        if (io->error) return false;
        io->crc = ztcrc32(static_cast<const u8*>(data), size, io->crc);
        io->written += size;
        if (!io->target) return true;
        try {
            if (io->target->write(data, size) != size) throw ZtException(ZT_E_SHORT_WRITE);
            return true;
        } catch (...) {
            io->error.recordCurrent();
        }
        return false;
    }
};

// The 'U' extended header of a Unix special entry: 'U', a byte, then a field whose top three bits
// give its kind (1, a hard link) and whose low five bits its length (31: a 16-bit length
// follows), then the field itself, for a hard link the target's stored path.
void readUnixSpecial(const u8* data, u32 size, ArjHeader& h) {
    if (size < 3 || data[0] != 'U') return;
    const u32 kind = data[2] >> 5;
    u32 length = data[2] & 0x1F;
    u32 at = 3;
    if (length == 0x1F) {
        if (size < 5) return;
        length = ztGetLE16(data + 3);
        at = 5;
    }
    if (kind != 1 || length == 0 || length > ArjExtract::kMaxNameLength || at + length > size)
        return;
    h.hardLinkTo.assign(reinterpret_cast<const char*>(data + at), length);
}

}  // namespace

i64 ArjExtract::findHeader(ZtStream* stream, u32 scanLimit) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    const i64 start = stream->tell();
    const i64 length = stream->seek(0, ZT_SEEK_END, ZT_SEGMENT_CURRENT) - start;
    stream->seek(start, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    if (length < 2) throw ZtException(ZT_E_ARJ_ARCHIVE);
    const u64 limit =
        std::min<u64>(static_cast<u64>(length) - 2, std::min<u32>(scanLimit, kScanLimit));
    // Every candidate that starts below the limit lies within this window.
    std::vector<u8> window(static_cast<size_t>(
        std::min<u64>(static_cast<u64>(length), limit + 4 + kMaxHeaderSize + 4)));
    const u32 have = readUpTo(stream, window.data(), static_cast<u32>(window.size()));
    const u8* data = window.data();
    for (u64 i = 0; i < limit; ++i) {
        if (data[i] != kId0) continue;
        if (i + 1 >= have) throw ZtException(ZT_E_ARJ_ARCHIVE);
        if (data[i + 1] != kId1) continue;
        if (i + 4 > have) throw ZtException(ZT_E_ARJ_ARCHIVE);
        const u32 size = ztGetLE16(data + i + 2);
        if (size > kMaxHeaderSize) continue;
        if (i + 4 + size + 4 > have) throw ZtException(ZT_E_ARJ_ARCHIVE);
        if (size >= kFixedFields && crc32Of(data + i + 4, size) == ztGetLE32(data + i + 4 + size))
            return static_cast<i64>(i);
    }
    return -1;
}

bool ArjExtract::readHeader(ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Only the end marker ends the headers: anything else that is no header where one must
    // stand is damage, never a silent end of the listing.
    damaged_ = true;
    u8 head[4];
    readExactly(stream, head, 2);
    if (head[0] != kId0 || head[1] != kId1) return false;
    readExactly(stream, head + 2, 2);
    const u32 size = ztGetLE16(head + 2);
    if (size == 0) {
        damaged_ = false;
        return false;
    }
    if (size > kMaxHeaderSize) return false;
    u8 basic[kMaxHeaderSize + 4];
    readExactly(stream, basic, size + 4);
    if (crc32Of(basic, size) != ztGetLE32(basic + size)) return false;
    // A basic header too short for its own fields, or whose name would start outside it, is no
    // header that anything wrote.
    if (size < kFixedFields || basic[0] < kFixedFields || basic[0] > size) return false;
    damaged_ = false;

    ArjHeader& h = header_;
    h = ArjHeader();
    h.size = static_cast<u16>(size);
    h.headerCrc = ztGetLE32(basic + size);
    h.firstHeaderSize = basic[0];
    h.version = basic[1];
    h.minVersion = basic[2];
    h.hostOS = basic[3];
    h.flags = basic[4];
    h.method = basic[5];
    h.fileType = basic[6];
    h.time = ztGetLE32(basic + 8);
    h.compressedSize = ztGetLE32(basic + 12);
    h.originalSize = ztGetLE32(basic + 16);
    h.crc = ztGetLE32(basic + 20);
    h.entryPosition = ztGetLE16(basic + 24);
    h.accessMode = ztGetLE16(basic + 26);
    h.chapters = ztGetLE16(basic + 28);
    const u8* end = basic + size;
    const u8* at = takeText(basic + h.firstHeaderSize, end, kMaxNameLength, h.name);
    takeText(at, end, kMaxCommentLength, h.comment);

    // Extended headers: each a size, its data and the data's CRC-32; size 0 ends the list.
    u8 sizeField[2];
    readExactly(stream, sizeField, 2);
    for (u32 ext = ztGetLE16(sizeField); ext != 0; ext = ztGetLE16(sizeField)) {
        if (h.fileType == ArjHeader::kFileUnixSpecial && h.hardLinkTo.empty()) {
            std::vector<u8> data(ext + 4);
            readExactly(stream, data.data(), ext + 4);
            if (crc32Of(data.data(), ext) == ztGetLE32(data.data() + ext))
                readUnixSpecial(data.data(), ext, h);
        } else {
            skipBytes(stream, ext + 4);
        }
        readExactly(stream, sizeField, 2);
    }
    return true;
}

u32 ArjExtract::extract(ZtArchiveItem* item, ZtStream* archive, ZtStream* target, u64* packed,
                        u64* written) {
    if (!item || !archive) throw ZtException(ZT_E_BAD_ARGUMENT);
    u64 packedTotal = 0, writtenTotal = 0;
    u32 result = 0;
    archive->seek(static_cast<i64>(item->getStreamOffset(0)), ZT_SEEK_BEGIN,
                  item->getStreamSegment(0));
    // The header was read when the directory loaded; one that no longer reads is a changed or
    // damaged file, never an empty item.
    if (!readHeader(archive)) throw ZtException(ZT_E_ARJ_ARCHIVE);
    // A Unix special entry holds no data of its own: a hard link is made by the link rules from
    // its target (extraction never takes the link's own empty data for the file), and another
    // kind of special entry is no empty file.
    if (header_.fileType == ArjHeader::kFileUnixSpecial && header_.hardLinkTo.empty())
        throw ZtException(ZT_E_ARJ_ARCHIVE);
    for (;;) {
        u32 crc = 0xFFFFFFFF;
        const u64 before = writtenTotal;
        decodePart(archive, target, crc, packedTotal, writtenTotal);
        // Stored data shorter or longer than the header's size is not what it says either.
        if ((crc ^ 0xFFFFFFFF) != header_.crc || writtenTotal - before != header_.originalSize) {
            result = ZT_E_DATA_CHECK;
            break;
        }
        if (!(header_.flags & ArjHeader::kContinues)) break;
        // The next volume: its main header, then the header of the part that continues the file.
        const u32 next = archive->getSegment() + 1;
        archive->seek(0, ZT_SEEK_BEGIN, next);
        if (archive->getSegment() != next) throw ZtException(ZT_E_SEGMENT_OPEN);
        if (!readHeader(archive) || !readHeader(archive)) throw ZtException(ZT_E_ARJ_ARCHIVE);
    }
    if (packed) *packed = packedTotal;
    if (written) *written = writtenTotal;
    return result;
}

void ArjExtract::decodePart(ZtStream* archive, ZtStream* target, u32& crc, u64& packed,
                            u64& written) {
    if (header_.flags & ArjHeader::kGarbled) throw ZtException(ZT_E_PASSWORD_DECLINED);
    PartIo io(archive, target, crc);
    const u32 method = header_.method;
    i32 status = ZT_LZH_OK;
    if (method == 0) {
        // Stored: the packed bytes are the data.
        u8 buffer[4096];
        u32 left = header_.compressedSize;
        while (left > 0) {
            u32 n = std::min<u32>(left, sizeof(buffer));
            u32 got = PartIo::read(buffer, n, &io);
            if (got == 0) break;
            if (!PartIo::sink(buffer, got, &io)) break;
            left -= got;
        }
        io.error.throwIfSet();
        if (left > 0) throw ZtException(ZT_E_TRUNCATED);
    } else if (method <= 3) {
        status = ztlzh_decode(PartIo::read, PartIo::sink, &io, kZtArjLzhParameters,
                              header_.compressedSize, header_.originalSize);
    } else if (method == 4) {
        status = ztarj_fast_decode(PartIo::read, PartIo::sink, &io, header_.compressedSize,
                                   header_.originalSize);
    } else {
        throw ZtException(ZT_E_ZIP_METHOD);
    }
    io.error.throwIfSet();
    if (status == ZT_LZH_TRUNCATED) throw ZtException(ZT_E_TRUNCATED);
    if (status == ZT_LZH_NO_MEMORY) throw ZtException(ZT_E_OUT_OF_MEMORY);
    if (status != ZT_LZH_OK) throw ZtException(ZT_E_BAD_DATA);
    crc = io.crc;
    packed += io.packed;
    written += io.written;
}
