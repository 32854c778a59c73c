/*
 * Lists the entries of a RAR volume from its block headers, stepping over the packed data without
 * decoding it. rarScanVolume() finds the signature and hands the offset after it to the walker for
 * format 4 or 5, which moves from header to header and fills one RarVolumeScan. A failed read or a
 * malformed header ends the walk and keeps what was gathered so far; `complete` is set to true
 * only at an end block or when the blocks finish exactly at the end of the stream.
 * rarJoinEntries() then merges the lists of several volumes, which must be passed in volume order
 * because a continued part is joined to the last entry.
 */
#include "formats/rar/rar_volume_scan.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/zt_exception.h"
#include "formats/rar/rar_backend.h"

namespace {

// The two signatures share their first six bytes; the seventh tells the formats apart.
const u8 kSignature4[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
const u8 kSignature5[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};

// Format 4 block types and flags.
constexpr u8 kMainHead4 = 0x73;
constexpr u8 kFileHead4 = 0x74;
constexpr u8 kNewSubHead4 = 0x7A;
constexpr u8 kEndHead4 = 0x7B;
constexpr u16 kLongBlock4 = 0x8000;
constexpr u16 kMainVolume4 = 0x0001;
constexpr u16 kMainPassword4 = 0x0080;
constexpr u16 kFileSplitBefore4 = 0x0001;
constexpr u16 kFileSplitAfter4 = 0x0002;
constexpr u16 kFilePassword4 = 0x0004;
constexpr u16 kFileDirectoryMask4 = 0x00E0;
constexpr u16 kFileLarge4 = 0x0100;
constexpr u16 kEndNextVolume4 = 0x0001;
constexpr u16 kEndDataCrc4 = 0x0002;
constexpr u16 kEndVolumeNumber4 = 0x0008;
// The fixed part of a format 4 file header, and with the high size words.
constexpr u32 kFileFixed4 = 32;
constexpr u32 kFileLargeFixed4 = 40;

// Format 5 header types and flags.
constexpr u64 kMainHead5 = 1;
constexpr u64 kFileHead5 = 2;
constexpr u64 kCryptHead5 = 4;
constexpr u64 kEndHead5 = 5;
constexpr u64 kHasExtra5 = 0x0001;
constexpr u64 kHasData5 = 0x0002;
constexpr u64 kSplitBefore5 = 0x0008;
constexpr u64 kSplitAfter5 = 0x0010;
constexpr u64 kMainVolume5 = 0x0001;
constexpr u64 kMainVolumeNumber5 = 0x0002;
constexpr u64 kFileDirectory5 = 0x0001;
constexpr u64 kFileTime5 = 0x0002;
constexpr u64 kFileCrc5 = 0x0004;
constexpr u64 kFileUnknownSize5 = 0x0008;
constexpr u64 kEndNextVolume5 = 0x0001;
constexpr u64 kExtraCrypt5 = 0x01;

// Numbers are put together byte by byte, so neither the host's byte order nor the alignment of `p`
// matters.
u16 le16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
u32 le32(const u8* p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

// Reads at absolute offsets of a stream that seeks; any failure reads nothing.
class Reader {
public:
    // The stream is borrowed, and its position is left wherever the last read put it. A stream
    // whose end cannot be found counts as empty, so the scan finds no signature in it.
    explicit Reader(ZtStream* stream) : stream_(stream) {
        try {
            i64 end = stream_->seek(0, ZT_SEEK_END, ZT_SEGMENT_CURRENT);
            size_ = end > 0 ? static_cast<u64>(end) : 0;
        } catch (const ZtException&) {
            size_ = 0;
        }
    }
    u64 size() const noexcept { return size_; }
    // Exactly `length` bytes at `offset`, or false.
    bool read(u64 offset, void* buffer, u32 length) {
        // The offset is compared first so that size_ - offset cannot wrap; a sum of offset and
        // length could overflow.
        if (offset > size_ || length > size_ - offset) return false;
        if (length == 0) return true;
        try {
            stream_->seek(static_cast<i64>(offset), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
            return ztStreamReadFully(stream_, buffer, length) == length;
        } catch (const ZtException&) {
            return false;
        }
    }

private:
    ZtStream* stream_;
    u64 size_ = 0;
};

// A variable-length number of format 5 inside [p, end); false when it runs past the end or over
// 64 bits.
bool readVint(const u8*& p, const u8* end, u64& value) {
    // Seven bits come from each byte, lowest group first, and a set top bit means that more
    // follow: 0x96 0x01 gives 22 + (1 << 7) = 150. On failure `p` has already moved, so the caller
    // has to give up on that header or record.
    value = 0;
    for (u32 shift = 0; shift < 64; shift += 7) {
        if (p >= end) return false;
        const u8 byte = *p++;
        value |= static_cast<u64>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

void addEntry(RarVolumeScan& scan, const RarScannedEntry& entry) {
    // The cap bounds memory, not the walk: later headers are still read, so the end block and its
    // next-volume flag are still found.
    if (scan.entries.size() >= RarVolumeScan::kMaxEntries) {
        scan.overflow = true;
        return;
    }
    scan.entries.push_back(entry);
}

// `at` plus `a` plus `b`, or false on overflow.
bool advance(u64& at, u64 a, u64 b) {
    // Sizes come from the archive and may be close to 2^64; a wrapped sum would send the walk back
    // to an earlier offset. On false `at` may already include `a`, so callers drop it.
    constexpr u64 kMax = std::numeric_limits<u64>::max();
    if (a > kMax - at) return false;
    at += a;
    if (b > kMax - at) return false;
    at += b;
    return true;
}

// Walks format 4 blocks. The seven base bytes hold a CRC, the type at 2, the flags at 3 and the
// header size at 5; that size is 16 bits wide, so the buffer stays below 64 KiB.
void walk4(Reader& in, u64 at, RarVolumeScan& scan) {
    std::vector<u8> header;
    while (at < in.size()) {
        u8 base[7];
        if (!in.read(at, base, sizeof base)) return;
        const u8 type = base[2];
        const u16 flags = le16(base + 3);
        const u16 size = le16(base + 5);
        // The size counts the base bytes too. Without this test a size of 0 with no data would
        // keep the loop at the same offset for ever.
        if (size < sizeof base) return;
        header.resize(size);
        // The block is read again from its start, so the offsets below count from the first base
        // byte.
        if (!in.read(at, header.data(), size)) return;
        u64 data = 0;
        // A sub-block of type 0x7A has the same size fields, needed here to step over its data,
        // but it is not listed as an entry.
        if (type == kFileHead4 || type == kNewSubHead4) {
            const bool large = (flags & kFileLarge4) != 0;
            // Guards the fixed offsets read below, which reach byte 31, or byte 39 with the high
            // size words.
            if (size < (large ? kFileLargeFixed4 : kFileFixed4)) return;
            const u8* h = header.data();
            data = le32(h + 7);
            u64 unpacked = le32(h + 11);
            if (large) {
                // The high words extend the 32-bit sizes: low 0x10 with high 1 makes 0x100000010.
                data |= static_cast<u64>(le32(h + 32)) << 32;
                unpacked |= static_cast<u64>(le32(h + 36)) << 32;
            }
            if (type == kFileHead4) {
                RarScannedEntry entry;
                entry.hostOS = h[15];
                entry.crc = le32(h + 16);
                entry.crcKnown = true;
                entry.method = h[25];
                entry.attributes = le32(h + 28);
                entry.packSize = data;
                entry.size = unpacked;
                // All three bits have to be set; a test for non-zero would also take a value such
                // as 0x0020 for a directory.
                entry.directory = (flags & kFileDirectoryMask4) == kFileDirectoryMask4;
                entry.encrypted = (flags & kFilePassword4) != 0;
                entry.continued = (flags & kFileSplitBefore4) != 0;
                entry.splitAfter = (flags & kFileSplitAfter4) != 0;
                addEntry(scan, entry);
            }
        } else if (flags & kLongBlock4) {
            // Other blocks have data only when flagged, with its size in the four bytes after the
            // base, hence at least 11 bytes.
            if (size < 11) return;
            data = le32(header.data() + 7);
        }
        if (type == kMainHead4) {
            scan.isVolume = (flags & kMainVolume4) != 0;
            if (flags & kMainPassword4) {
                // Everything after the main header is encrypted.
                scan.headersEncrypted = true;
                return;
            }
        } else if (type == kEndHead4) {
            scan.endFound = true;
            scan.nextVolume = (flags & kEndNextVolume4) != 0;
            // The volume number comes after the optional data CRC, at offset 7 or 11, so it moves
            // with that flag. A header too short for it leaves volumeNumber as it was.
            const u32 numberAt = 7 + ((flags & kEndDataCrc4) ? 4 : 0);
            if ((flags & kEndVolumeNumber4) && size >= numberAt + 2)
                scan.volumeNumber = le16(header.data() + numberAt);
            scan.complete = true;
            return;
        }
        if (!advance(at, size, data)) return;
    }
    // Ending without an end block is accepted when the last block stops exactly at the end. Data
    // cut short puts `at` beyond the size, and the scan is then not complete.
    scan.complete = at == in.size();
}

// Walks format 5 blocks, whose fields are mostly variable-length numbers and so must be read
// strictly in order; a field left out would shift all those after it.
void walk5(Reader& in, u64 at, RarVolumeScan& scan) {
    std::vector<u8> header;
    while (at < in.size()) {
        // The header CRC (4 bytes), then the header's size as a number of at most 3 bytes.
        u8 lead[7];
        const u64 left = in.size() - at;
        // Close to the end fewer than seven bytes may be left, so the read is shortened; five is
        // the least, the CRC and one size byte.
        const u32 leadLength = static_cast<u32>(std::min<u64>(sizeof lead, left));
        if (leadLength < 5 || !in.read(at, lead, leadLength)) return;
        const u8* p = lead + 4;
        u64 headerSize = 0;
        if (!readVint(p, lead + leadLength, headerSize)) return;
        // The limit is applied before the buffer is sized, so a damaged number cannot ask for a
        // huge allocation.
        if (headerSize == 0 || headerSize > RarVolumeScan::kMaxHeaderSize) return;
        // The header size counts from after its own bytes: with a one-byte size the header starts
        // at `at` + 5.
        const u64 headerStart = at + static_cast<u64>(p - lead);
        header.resize(static_cast<size_t>(headerSize));
        if (!in.read(headerStart, header.data(), static_cast<u32>(headerSize))) return;
        p = header.data();
        const u8* end = p + header.size();
        u64 type = 0, flags = 0, extraSize = 0, dataSize = 0;
        if (!readVint(p, end, type) || !readVint(p, end, flags)) return;
        if ((flags & kHasExtra5) && !readVint(p, end, extraSize)) return;
        if ((flags & kHasData5) && !readVint(p, end, dataSize)) return;
        // The extra area is the tail of the header. Checking its size against what is left keeps
        // `extra` from falling before `p`, and `extra` then bounds the type's own fields so that
        // they cannot run into the records.
        if (extraSize > static_cast<u64>(end - p)) return;
        const u8* extra = end - extraSize;
        if (type == kMainHead5) {
            u64 archiveFlags = 0;
            if (!readVint(p, extra, archiveFlags)) return;
            scan.isVolume = (archiveFlags & kMainVolume5) != 0;
            u64 number = 0;
            if (archiveFlags & kMainVolumeNumber5) {
                if (!readVint(p, extra, number) || number > 0x7FFFFFFF) return;
            }
            // The first volume carries no number.
            if (scan.isVolume) scan.volumeNumber = static_cast<i64>(number);
        } else if (type == kCryptHead5) {
            // The headers after this one are encrypted, so the walk stops without setting
            // `complete`.
            scan.headersEncrypted = true;
            return;
        } else if (type == kFileHead5) {
            u64 fileFlags = 0, unpacked = 0, attributes = 0, compression = 0, host = 0;
            if (!readVint(p, extra, fileFlags) || !readVint(p, extra, unpacked) ||
                !readVint(p, extra, attributes))
                return;
            RarScannedEntry entry;
            if (fileFlags & kFileTime5) {
                // The time is stepped over, not kept; the CRC and the fields after it depend on
                // this move.
                if (extra - p < 4) return;
                p += 4;
            }
            if (fileFlags & kFileCrc5) {
                if (extra - p < 4) return;
                entry.crc = le32(p);
                entry.crcKnown = true;
                p += 4;
            }
            if (!readVint(p, extra, compression) || !readVint(p, extra, host)) return;
            // Format 5 numbers its systems differently, so they are mapped to the constants used
            // for format 4; others become 0xFF.
            entry.hostOS = host == 0 ? u32{RAR_HOST_WIN32} : host == 1 ? u32{RAR_HOST_UNIX} : 0xFFu;
            entry.attributes = static_cast<u32>(attributes);
            // Bits 7 to 9 hold the method, turned into a digit character as in the format 4 byte:
            // 0x180 gives '3'.
            entry.method = '0' + static_cast<u32>((compression >> 7) & 7);
            entry.packSize = dataSize;
            entry.size = unpacked;
            // `size` is filled in even when the flag says it is unknown, so sizeKnown has to be
            // looked at first.
            entry.sizeKnown = !(fileFlags & kFileUnknownSize5);
            entry.directory = (fileFlags & kFileDirectory5) != 0;
            entry.continued = (flags & kSplitBefore5) != 0;
            entry.splitAfter = (flags & kSplitAfter5) != 0;
            // The extra records: size (of type and data), type, data.
            for (const u8* r = extra; r < end;) {
                u64 recordSize = 0, recordType = 0;
                if (!readVint(r, end, recordSize) || recordSize > static_cast<u64>(end - r)) break;
                const u8* next = r + recordSize;
                if (!readVint(r, next, recordType)) break;
                if (recordType == kExtraCrypt5) entry.encrypted = true;
                r = next;
            }
            addEntry(scan, entry);
        } else if (type == kEndHead5) {
            u64 endFlags = 0;
            if (!readVint(p, extra, endFlags)) return;
            scan.endFound = true;
            scan.nextVolume = (endFlags & kEndNextVolume5) != 0;
            scan.complete = true;
            return;
        }
        // Header types not handled above arrive here as well and are skipped by their sizes. The
        // sum starts at headerStart because headerSize leaves out the CRC and the size bytes.
        u64 next = headerStart;
        if (!advance(next, headerSize, dataSize)) return;
        at = next;
    }
    scan.complete = at == in.size();
}

}  // namespace

RarVolumeScan rarScanVolume(ZtStream* stream) {
    RarVolumeScan scan;
    if (!stream) return scan;
    Reader in(stream);
    u8 start[8];
    u64 at = 0;
    // A stream under eight bytes is given up here, before either signature is compared.
    if (!in.read(0, start, sizeof start)) return scan;
    if (std::memcmp(start, kSignature5, sizeof kSignature5) == 0) {
        scan.format = 5;
        at = sizeof kSignature5;
    } else if (std::memcmp(start, kSignature4, sizeof kSignature4) == 0) {
        scan.format = 4;
        at = sizeof kSignature4;
    } else {
        // A self-extracting archive: the signature after the program.
        const u32 length =
            static_cast<u32>(std::min<u64>(in.size(), RarVolumeScan::kSignatureSearch));
        std::vector<u8> head(length);
        if (!in.read(0, head.data(), length)) return scan;
        // Offset 0 was tested above, so the search starts at 1; the bound keeps head[i + 7] inside
        // the buffer. The first match with a known seventh byte wins.
        for (u32 i = 1; i + sizeof kSignature5 <= length; ++i) {
            if (std::memcmp(head.data() + i, kSignature4, 6) != 0) continue;
            if (head[i + 6] == 0x01 && head[i + 7] == 0x00) {
                scan.format = 5;
                at = i + sizeof kSignature5;
            } else if (head[i + 6] == 0x00) {
                scan.format = 4;
                at = i + sizeof kSignature4;
            } else {
                continue;
            }
            break;
        }
        if (scan.format == 0) return scan;
    }
    if (scan.format == 5) {
        walk5(in, at, scan);
    } else {
        walk4(in, at, scan);
    }
    return scan;
}

// Call it once per volume, first to last. An entry packed as 100, 100 and 40 bytes over three
// volumes becomes one with packSize 240, the last known CRC and the unpacked size of its first
// part.
void rarJoinEntries(std::vector<RarScannedEntry>& all, const std::vector<RarScannedEntry>& more) {
    for (const RarScannedEntry& entry : more) {
        if (entry.continued) {
            // A part without the entry it continues (the set was opened at a later volume, or a
            // volume is damaged) is no entry of its own: the library makes none of it either.
            if (all.empty() || !all.back().splitAfter) continue;
            RarScannedEntry& joined = all.back();
            // Taking the newest part's flag keeps the chain open for the next volume, or closes it
            // so that a stray part later is dropped.
            joined.splitAfter = entry.splitAfter;
            if (entry.crcKnown) {
                joined.crc = entry.crc;
                joined.crcKnown = true;
            }
            // The sum stops at the largest u64 instead of wrapping to a small size.
            const u64 room = std::numeric_limits<u64>::max() - joined.packSize;
            joined.packSize += std::min(room, entry.packSize);
            joined.encrypted = joined.encrypted || entry.encrypted;
            continue;
        }
        // The joined list has the same cap as a single volume's; parts merged above add no
        // element, so they are not held back by it.
        if (all.size() >= RarVolumeScan::kMaxEntries) return;
        all.push_back(entry);
    }
}
