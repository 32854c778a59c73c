/*
 * Locates, parses and assembles the records that close a ZIP archive. Reading has two routes: read
 * calls find and then load, which need a stream that can seek, while readStream takes the bytes in
 * order after a signature the caller has already consumed. Both rely on readZip32 and readZip64 to
 * fill the members that the setters also fill, and both end in clampCounts. Writing goes the other
 * way: write fixes the segment and position, then writeZip64 and writeZip32 lay the members out in
 * one buffer.
 */
#include "zip/zip_central_dir_end.h"

#include <algorithm>
#include <cstring>

#include "api/zt_stream.h"
#include "core/zt_exception.h"
#include "core/zt_ids.h"
#include "core/zt_persist.h"
#include "core/zt_string.h"

namespace {

// The most of a Zip64 record that is ever parsed: the fixed fields, the version-2 fields and the
// longest hash. An extensible data sector after them is not needed and not read.
constexpr u32 kZip64ParsedMax = 44 + 28 + 0xFFFF;

// Turns a short read into an exception, so callers can use the whole buffer without checking a
// count.
void readExactly(ZtStream* stream, void* buffer, u32 length) {
    if (ztStreamReadFully(stream, buffer, length) != length) {
        throw ZtException(ZT_E_ZIP_END_RECORD);
    }
}

// Reads and drops `count` bytes of a stream that may not seek.
void skipBytes(ZtStream* stream, u64 count) {
    u8 scratch[4096];
    while (count) {
        // The minimum is taken in 64 bits before narrowing, because a count of 0x100000000 cut to
        // 32 bits would be zero and the loop would never advance. A count of 10000 goes in steps
        // of 4096, 4096 and 1808.
        const u32 n = static_cast<u32>(std::min<u64>(count, sizeof(scratch)));
        readExactly(stream, scratch, n);
        count -= n;
    }
}

}  // namespace

ZtObject* ZipCentralDirEnd::getInterface(u32 id) {
    if (id == ZT_IID_ZIP_CENTRAL_END || id == ZT_IID_ZIP_CENTRAL_END_COMPRESS) return this;
    return nullptr;
}

u16 ZipCentralDirEnd::getEncryptMethod(u32* bits, u32* flags) const {
    // Either pointer may be null when the caller wants only the algorithm.
    if (bits) *bits = encryptBits_;
    if (flags) *flags = encryptFlags_;
    return encryptAlg_;
}

bool ZipCentralDirEnd::countAgrees(u64 read) const {
    if (read == itemCount_) return true;
    // Accepts a count that lost its high bits: with 70000 headers read and 4464 recorded, the
    // difference is 65536 and the two agree. A recorded 0xFFFF is left out because it is the
    // escape value, not a truncated count.
    return itemCount_ < 0xFFFF && read > itemCount_ && (read - itemCount_) % 0x10000 == 0;
}

void ZipCentralDirEnd::setComment(const wchar_t* text) { storeComment(text, true); }

void ZipCentralDirEnd::keepComment(const wchar_t* text) { storeComment(text, false); }

// Works on locals until both checks have passed, so a refused comment leaves the earlier text,
// bytes and length as they were. A null text counts as empty and clears the comment.
void ZipCentralDirEnd::storeComment(const wchar_t* text, bool refuseSignature) {
    ZtString newText(text ? text : L"");
    ZtBuffer bytes;
    u32 length = 0;
    if (!newText.isEmpty()) newText.convertToMultiByte(bytes, &length, codePage_);
    // The record keeps the comment length in 16 bits, so the limit applies to converted bytes, not
    // characters: 40000 characters of two bytes each make 80000 bytes and are refused.
    if (length > 0xFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Readers that take the last end signature they find (unzip, Python's zipfile) would take
    // one inside the comment for the record and lose the archive.
    if (refuseSignature && BufferUtil::findSignature(bytes.bytes(), length, kSignature, true)) {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    comment_ = std::move(newText);
    commentBytes_ = std::move(bytes);
    commentLength_ = length;
}

// A nonzero method here, or a nonzero algorithm in setEncryption, switches the records to version
// 2, which forces a Zip64 record. A hash set without either of them is not written.
void ZipCentralDirEnd::setCompression(u16 method, u64 compressedSize, u64 normalSize) {
    compressMethod_ = method;
    compressSize_ = compressedSize;
    normalSize_ = normalSize;
}

void ZipCentralDirEnd::setEncryption(u16 algorithm, u16 bits, u16 flags) {
    encryptAlg_ = algorithm;
    encryptBits_ = bits;
    encryptFlags_ = flags;
}

void ZipCentralDirEnd::setHash(u16 algorithm, const u8* value, u32 length) {
    hashAlg_ = algorithm;
    if (value && length) {
        hash_.assign(value, length);
    } else {
        // The algorithm stays set without a value; a version-2 record then carries a hash length
        // of zero.
        hash_.release();
    }
}

bool ZipCentralDirEnd::find(ZtStream* stream, u64* offset, u32* tailLength) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    const i64 end = stream->seek(0, ZT_SEEK_END, ZT_SEGMENT_LAST);
    if (end < static_cast<i64>(kFixedSize)) return false;
    // Limits the search to the 65557 bytes where a record with the longest comment could start. A
    // shorter stream is read whole, and start is then 0.
    const u32 n = static_cast<u32>(std::min<i64>(end, kMaxTail));
    const u64 start = static_cast<u64>(end) - n;
    stream->seek(static_cast<i64>(start), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    ZtBuffer tail;
    tail.allocate(n, false);
    if (ztStreamReadFully(stream, tail.bytes(), n) != n) return false;
    // The last signature wins, unless the bytes after it are a comment that ends before the end
    // of the stream while an earlier candidate's comment reaches it exactly: a comment may itself
    // contain the signature, and only the real record's comment length fits the tail.
    const u8* last = BufferUtil::findLastSignature(tail.bytes(), n, kSignature, true);
    if (!last) return false;
    const u8* chosen = last;
    for (const u8* at = last; at;) {
        const u32 index = static_cast<u32>(at - tail.bytes());
        // The first test keeps the length field at offset 20 inside the buffer. Take a 100-byte
        // tail whose record starts at 70 with an 8-byte comment that holds a signature at 94: the
        // candidate at 94 has only 6 bytes left and fails, while 70 + 22 + 8 is 100 and is chosen.
        if (n - index >= kFixedSize && index + kFixedSize + ztGetLE16(at + 20) == n) {
            chosen = at;
            break;
        }
        // A signature has four bytes, so searching the first index + 3 bytes excludes the one just
        // tried but still finds one that starts a byte earlier. At index 0 nothing can come before
        // it.
        at = index ? BufferUtil::findLastSignature(tail.bytes(), index + 3, kSignature, true)
                   : nullptr;
    }
    // When no candidate fits the tail exactly, the last signature is still the answer, so an
    // archive with bytes appended after its comment can be found.
    const u32 index = static_cast<u32>(chosen - tail.bytes());
    if (offset) *offset = start + index;
    if (tailLength) *tailLength = n - index;
    return true;
}

bool ZipCentralDirEnd::read(ZtStream* stream, bool loadRecords) {
    u64 offset = 0;
    u32 tailLength = 0;
    if (!find(stream, &offset, &tailLength)) return false;
    if (loadRecords) {
        // find leaves the stream at its end, and load works from the current position, so the
        // stream must go back to the signature first.
        stream->seek(static_cast<i64>(offset), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        load(stream, tailLength);
    }
    return true;
}

void ZipCentralDirEnd::load(ZtStream* stream, u32 tailLength) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The length comes from the caller; the upper bound also caps the allocations below.
    if (tailLength < kFixedSize || tailLength > kMaxTail) throw ZtException(ZT_E_ZIP_END_RECORD);
    zip64Read_ = false;
    const i64 position = stream->tell();
    recordPosition_ = static_cast<u64>(position);
    recordSegment_ = stream->getSegment();
    ZtBuffer bytes;
    if (position < 21) {
        bytes.allocate(tailLength, false);
        readExactly(stream, bytes.bytes(), tailLength);
        readZip32(bytes.bytes(), tailLength, true);
        clampCounts();
        return;
    }
    stream->seek(-static_cast<i64>(kLocatorSize), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
    bytes.allocate(kLocatorSize + tailLength, false);
    // One read covers the 20 bytes before the end record and the record itself. Those 20 bytes may
    // be anything, and they count as a locator only if their signature matches.
    readExactly(stream, bytes.bytes(), kLocatorSize + tailLength);
    // The plain record is parsed first because it supplies segment_, which the locator's disk
    // number is compared with, and the comment, which the Zip64 record does not have. readZip64
    // then overwrites the counts, sizes and offsets.
    readZip32(bytes.bytes() + kLocatorSize, tailLength, true);
    recordSegment_ = segment_;
    const u8* locator = bytes.bytes();
    if (ztGetLE32(locator) == kLocatorSignature) {
        const u32 disk = ztGetLE32(locator + 4);
        const u64 zip64Offset = ztGetLE64(locator + 8);
        // The Zip64 record may lie in an earlier segment than the end record: with segment_ 2 and
        // a locator that names disk 1, the seek goes to segment 1.
        const u32 zip64Segment = disk == segment_ ? ZT_SEGMENT_CURRENT : disk;
        // The record must lie inside its segment: an offset or size that the segment cannot hold
        // is a short read, found before anything is sought or allocated.
        const i64 segmentEnd = stream->seek(0, ZT_SEEK_END, zip64Segment);
        // Twelve bytes are the signature and the size field. Testing segmentEnd first keeps the
        // subtraction from wrapping, and passing this test keeps the one for the record's size
        // from wrapping too.
        if (segmentEnd < 12 || zip64Offset > static_cast<u64>(segmentEnd) - 12) {
            throw ZtException(ZT_E_ZIP_END_RECORD);
        }
        stream->seek(static_cast<i64>(zip64Offset), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        u8 head[12];
        readExactly(stream, head, sizeof(head));
        // If another signature stands there, the values of the plain record remain in force and
        // hasZip64Record stays false.
        if (ztGetLE32(head) == kZip64Signature) {
            const u64 rest = ztGetLE64(head + 4);
            if (rest > static_cast<u64>(segmentEnd) - zip64Offset - 12) {
                throw ZtException(ZT_E_ZIP_END_RECORD);
            }
            const u32 parsed = static_cast<u32>(std::min<u64>(rest, kZip64ParsedMax));
            ZtBuffer record;
            if (parsed) {
                record.allocate(parsed, false);
                readExactly(stream, record.bytes(), parsed);
            }
            recordPosition_ = zip64Offset;
            recordSegment_ = stream->getSegment();
            readZip64(record.bytes(), parsed);
            zip64Read_ = true;
        }
    }
    clampCounts();
}

void ZipCentralDirEnd::readStream(ZtStream* stream, bool zip64) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    zip64Read_ = false;
    const i64 position = stream->tell();
    // The caller has already consumed the four signature bytes, so the record starts that much
    // earlier.
    recordPosition_ = position >= 4 ? static_cast<u64>(position - 4) : 0;
    recordSegment_ = stream->getSegment();
    u32 commentLength = 0;
    if (zip64) {
        u8 sizeField[8];
        readExactly(stream, sizeField, sizeof(sizeField));
        const u64 rest = ztGetLE64(sizeField);
        // A stream that cannot seek has no known length: read what is parsed, drop the rest.
        const u32 parsed = static_cast<u32>(std::min<u64>(rest, kZip64ParsedMax));
        ZtBuffer record;
        if (parsed) {
            record.allocate(parsed, false);
            readExactly(stream, record.bytes(), parsed);
        }
        // The rest of the record must be consumed even though it is not parsed, or the locator and
        // end record would be read from the wrong place.
        skipBytes(stream, rest - parsed);
        readZip64(record.bytes(), parsed);
        zip64Read_ = true;
        u8 tail[kLocatorSize + kFixedSize];
        readExactly(stream, tail, sizeof(tail));
        // Of these 42 bytes only the end record's signature and comment length are used; the
        // counts and offsets come from the Zip64 record.
        if (ztGetLE32(tail + kLocatorSize) != kSignature) throw ZtException(ZT_E_ZIP_END_RECORD);
        commentLength = ztGetLE16(tail + kLocatorSize + 20);
    } else {
        u8 fixed[kFixedSize - 4];
        readExactly(stream, fixed, sizeof(fixed));
        // Exactly 18 bytes are passed, so nothing is left for a comment inside readZip32. The
        // comment is read below, once its length is known.
        readZip32(fixed, sizeof(fixed), false);
        commentLength = ztGetLE16(fixed + 16);
    }
    if (commentLength) {
        ZtBuffer comment;
        comment.allocate(commentLength, false);
        readExactly(stream, comment.bytes(), commentLength);
        takeComment(comment.bytes(), commentLength);
    }
    clampCounts();
}

u32 ZipCentralDirEnd::readZip32(const u8* bytes, u32 length, bool withSignature) {
    u32 left = length;
    const u8* p = bytes;
    if (withSignature) {
        u32 signature;
        p = ztLoadVerifyUINT32(p, left, signature);
        if (signature != kSignature) throw ZtException(ZT_E_ZIP_END_RECORD);
    }
    u16 disk, directoryDisk, segmentItems, items, commentLength;
    u32 size, offset;
    p = ztLoadVerifyUINT16(p, left, disk);
    p = ztLoadVerifyUINT16(p, left, directoryDisk);
    p = ztLoadVerifyUINT16(p, left, segmentItems);
    p = ztLoadVerifyUINT16(p, left, items);
    p = ztLoadVerifyUINT32(p, left, size);
    p = ztLoadVerifyUINT32(p, left, offset);
    p = ztLoadVerifyUINT16(p, left, commentLength);
    segment_ = disk;
    directorySegment_ = directoryDisk;
    segmentItemCount_ = segmentItems;
    itemCount_ = items;
    directorySize_ = size;
    directoryOffset_ = offset;
    // A comment cut short by the end of the data is kept as far as it goes: a stated length of 10
    // with 5 bytes left takes 5, and the return value counts those 5.
    const u32 available = std::min<u32>(commentLength, left);
    if (available) takeComment(p, available);
    return length - left + available;
}

void ZipCentralDirEnd::readZip64(const u8* bytes, u32 length) {
    u32 left = length;
    const u8* p = bytes;
    u32 disk, directoryDisk;
    p = ztLoadVerifyUINT16(p, left, versionMadeBy_);
    p = ztLoadVerifyUINT16(p, left, versionNeeded_);
    p = ztLoadVerifyUINT32(p, left, disk);
    p = ztLoadVerifyUINT32(p, left, directoryDisk);
    p = ztLoadVerifyUINT64(p, left, segmentItemCount_);
    p = ztLoadVerifyUINT64(p, left, itemCount_);
    p = ztLoadVerifyUINT64(p, left, directorySize_);
    p = ztLoadVerifyUINT64(p, left, directoryOffset_);
    segment_ = disk;
    directorySegment_ = directoryDisk;
    // The low byte is the ZIP format version; the high byte names a host system. A record of
    // version 6.2 or later has the central directory's fields only when it is long enough for
    // them: version 6.3 (LZMA, PPMd) is also written in the first form.
    if ((versionNeeded_ & 0xFF) < 62 || left == 0) return;
    u16 hashLength;
    p = ztLoadVerifyUINT16(p, left, compressMethod_);
    p = ztLoadVerifyUINT64(p, left, compressSize_);
    p = ztLoadVerifyUINT64(p, left, normalSize_);
    p = ztLoadVerifyUINT16(p, left, encryptAlg_);
    p = ztLoadVerifyUINT16(p, left, encryptBits_);
    p = ztLoadVerifyUINT16(p, left, encryptFlags_);
    p = ztLoadVerifyUINT16(p, left, hashAlg_);
    p = ztLoadVerifyUINT16(p, left, hashLength);
    // Drops the hash of an earlier read or setHash before the early return, so a record without a
    // hash does not show an old one.
    hash_.release();
    if (hashLength == 0) return;
    if (hashAlg_ == 1) {
        // Algorithm 1 has a four-byte value, which is loaded and stored again as a 32-bit number.
        u32 crc;
        ztLoadVerifyUINT32(p, left, crc);
        u8 value[4];
        ztPutLE32(value, crc);
        hash_.assign(value, 4);
    } else {
        if (left < hashLength) throw ZtException(ZT_E_BAD_ARGUMENT);
        hash_.assign(p, hashLength);
    }
}

// Keeps the raw bytes beside the decoded text. writeZip32 copies the bytes, so a comment read here
// is written back unchanged even if the code page cannot represent it.
void ZipCentralDirEnd::takeComment(const u8* bytes, u32 length) {
    comment_ = ZtString(reinterpret_cast<const char*>(bytes), length, codePage_);
    commentBytes_.assign(bytes, length);
    commentLength_ = length;
}

// Restores two rules that the archive's numbers may break: a segment holds no more entries than
// the whole, and the directory does not start in a later segment than the end record. With 5
// entries in total and 9 in the segment, the 9 becomes 5.
void ZipCentralDirEnd::clampCounts() {
    if (itemCount_ < segmentItemCount_) segmentItemCount_ = itemCount_;
    if (segment_ < directorySegment_) directorySegment_ = segment_;
}

// Version 2 needs the Zip64 record whatever the sizes are, because the plain record has no fields
// for compression, encryption or hash.
bool ZipCentralDirEnd::needsZip64() const {
    // 0xFFFF and 0xFFFFFFFF are the end record's escape values: a reader that meets one looks for
    // the Zip64 record, so a count or offset of exactly that value needs it too.
    return segment_ >= 0xFFFF || directorySegment_ >= 0xFFFF || segmentItemCount_ >= 0xFFFF ||
           itemCount_ >= 0xFFFF || directorySize_ >= 0xFFFFFFFFu ||
           directoryOffset_ >= 0xFFFFFFFFu || isVersion2();
}

// Must match what writeZip64 and writeZip32 produce, since write allocates and reserves this many
// bytes. A version-2 record with a 32-byte hash and no comment takes 22 + 56 + 20 + 28 + 32 = 158.
u32 ZipCentralDirEnd::writeSize() const {
    u32 size = kFixedSize + commentLength_;
    if (needsZip64()) size += kZip64FixedSize + kLocatorSize;
    if (isVersion2()) size += 28 + hash_.getLength();
    return size;
}

u8* ZipCentralDirEnd::writeZip64(u8* out, u64 recordOffset) const {
    const bool v2 = isVersion2();
    const u32 recordSize = kZip64FixedSize + (v2 ? 28 + hash_.getLength() : 0);
    u8* p = out;
    ztPutLE32(p, kZip64Signature);
    // The size field leaves out the signature and itself, 12 bytes in all: a version-1 record of
    // 56 bytes stores 44, and load adds the 12 back when it checks the bounds.
    ztPutLE64(p + 4, recordSize - 12);
    ztPutLE16(p + 12, 0x0041);
    ztPutLE16(p + 14, std::max<u16>(versionNeeded_, v2 ? 62 : 45));
    ztPutLE32(p + 16, segment_);
    ztPutLE32(p + 20, directorySegment_);
    ztPutLE64(p + 24, segmentItemCount_);
    ztPutLE64(p + 32, itemCount_);
    ztPutLE64(p + 40, directorySize_);
    ztPutLE64(p + 48, directoryOffset_);
    p += kZip64FixedSize;
    if (v2) {
        ztPutLE16(p, compressMethod_);
        ztPutLE64(p + 2, compressSize_);
        ztPutLE64(p + 10, normalSize_);
        ztPutLE16(p + 18, encryptAlg_);
        ztPutLE16(p + 20, encryptBits_);
        ztPutLE16(p + 22, encryptFlags_);
        ztPutLE16(p + 24, hashAlg_);
        ztPutLE16(p + 26, static_cast<u16>(hash_.getLength()));
        p += 28;
        if (hash_.getLength()) std::memcpy(p, hash_.bytes(), hash_.getLength());
        p += hash_.getLength();
    }
    ztPutLE32(p, kLocatorSignature);
    // The locator names the same segment as the record, as both go out in one write. The last
    // field is the number of segments, one more than the zero-based index.
    ztPutLE32(p + 4, segment_);
    ztPutLE64(p + 8, recordOffset);
    ztPutLE32(p + 16, segment_ + 1);
    return p + kLocatorSize;
}

u8* ZipCentralDirEnd::writeZip32(u8* out) const {
    const bool v2 = isVersion2();
    // Values too large for their field become the escape value instead of losing high bits: 70000
    // entries are stored as 0xFFFF, not 4464.
    auto clamp16 = [](u64 v) { return static_cast<u16>(std::min<u64>(v, 0xFFFF)); };
    auto clamp32 = [](u64 v) { return static_cast<u32>(std::min<u64>(v, 0xFFFFFFFFu)); };
    ztPutLE32(out, kSignature);
    ztPutLE16(out + 4, clamp16(segment_));
    ztPutLE16(out + 6, clamp16(directorySegment_));
    // A compressed or encrypted directory shows no entries to readers that cannot open it; the
    // real counts are in the Zip64 record.
    ztPutLE16(out + 8, v2 ? 0 : clamp16(segmentItemCount_));
    ztPutLE16(out + 10, v2 ? 0xFFFF : clamp16(itemCount_));
    ztPutLE32(out + 12, clamp32(directorySize_));
    ztPutLE32(out + 16, clamp32(directoryOffset_));
    ztPutLE16(out + 20, static_cast<u16>(commentLength_));
    if (commentLength_) std::memcpy(out + kFixedSize, commentBytes_.bytes(), commentLength_);
    return out + kFixedSize + commentLength_;
}

void ZipCentralDirEnd::write(ZtStream* stream, bool reserve) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    recordPosition_ = static_cast<u64>(stream->tell());
    recordSegment_ = stream->getSegment();
    segment_ = recordSegment_;
    const u32 size = writeSize();
    if (reserve) {
        if (!stream->reserve(size, 1)) throw ZtException(ZT_E_SHORT_WRITE);
        // The reservation can move the stream into a new segment, so the segment is read again.
        // The stream then steps back over the reserved room, and the position is taken there
        // because the locator stores it.
        segment_ = stream->getSegment();
        stream->seek(-static_cast<i64>(size), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
        recordPosition_ = static_cast<u64>(stream->tell());
        recordSegment_ = segment_;
    }
    versionMadeBy_ = 0x0041;
    const bool zip64 = needsZip64();
    // Only ever raises the version, so a higher one given to setVersionNeeded is kept.
    if (zip64) versionNeeded_ = std::max<u16>(versionNeeded_, isVersion2() ? 62 : 45);
    ZtBuffer out;
    out.allocate(size, false);
    u8* p = out.bytes();
    if (zip64) p = writeZip64(p, recordPosition_);
    writeZip32(p);
    if (stream->write(out.bytes(), size) != size) throw ZtException(ZT_E_SHORT_WRITE);
}
