#include "streams/zip_data_sub_stream.h"

#include <zlib.h>

#include <cstring>

#include "core/zt_persist.h"
#include "core/zt_stat.h"

namespace {

constexpr u32 kDescriptorSignature = 0x08074B50;  // "PK\x07\x08"
constexpr u32 kCentralSignature = 0x02014B50;     // "PK\x01\x02"
constexpr u32 kLocalSignature = 0x04034B50;       // "PK\x03\x04"

// Bytes kept in view beyond a terminator's length before the window is scanned, so that most
// scans cover a large block rather than a few bytes.
constexpr u32 kScanReserve = 1024;

u32 crcOf(u32 crc, const u8* data, u32 length) {
    return length ? static_cast<u32>(::crc32(crc, data, length)) : crc;
}

}  // namespace

ZtPtr<ZipDataSubStream> ZipDataSubStream::create(ZtStream* inner, bool zip64, bool checkStored) {
    if (!inner) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<ZipDataSubStream>(ztNew<ZipDataSubStream>(inner, zip64, checkStored));
}

ZtPtr<ZipDataSubStream> ZipDataSubStream::create(ZtStream* inner, const unsigned char* pattern,
                                                 u32 length) {
    if (!inner || !pattern || length == 0 || length > 24) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<ZipDataSubStream>(ztNew<ZipDataSubStream>(inner, pattern, length));
}

ZipDataSubStream::ZipDataSubStream(ZtStream* inner, const unsigned char* pattern, u32 length)
    : FilteredStream(inner, Travel::kForwardOnly) {
    terminator_.assign(pattern, length);
}

ZipDataSubStream::ZipDataSubStream(ZtStream* inner, bool zip64, bool checkStored)
    : FilteredStream(inner, Travel::kForwardOnly),
      descriptorMode_(true),
      zip64_(zip64),
      checkStored_(checkStored) {}

u32 ZipDataSubStream::read(void* buffer, u32 length) {
    if (!buffer && length) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8* out = static_cast<u8*>(buffer);
    return descriptorMode_ ? readDescriptor(out, length) : readPattern(out, length);
}

bool ZipDataSubStream::fill() {
    if (!inner_) throw ZtException(ZT_E_NO_OBJECT);
    if (innerDone_) return false;
    if (start_ > 0) {
        std::memmove(window_, window_ + start_, count_);
        start_ = 0;
    }
    const u32 got = inner_->read(window_ + count_, kLookAhead - count_);
    if (got == 0) innerDone_ = true;
    count_ += got;
    return got != 0;
}

void ZipDataSubStream::deliver(u8* out, u32 count) {
    const u8* held = window_ + start_;
    std::memcpy(out, held, count);
    if (checkStored_) crc_ = crcOf(crc_, held, count);
    delivered_ += count;
    start_ += count;
    count_ -= count;
}

void ZipDataSubStream::endAt(u32 index) {
    ended_ = true;
    found_ = true;
    const u32 back = count_ - index;
    count_ = 0;
    if (back) inner_->seek(-static_cast<i64>(back), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
}

u32 ZipDataSubStream::descriptorAt(const u8* at, u32 available, u64 count,
                                   Candidate* found) const noexcept {
    u32 n = 0;
    const bool signature = available >= 4 && ztGetLE32(at) == kDescriptorSignature;
    if (!zip64_) {
        const u32 low = static_cast<u32>(count);
        if (available >= 12 && ztGetLE32(at + 4) == low) found[n++] = {12, ztGetLE32(at)};
        if (signature && available >= 16 && ztGetLE32(at + 8) == low)
            found[n++] = {16, ztGetLE32(at + 4)};
        return n;
    }
    if (available >= 20 && ztGetLE64(at + 4) == count) found[n++] = {20, ztGetLE32(at)};
    if (signature && available >= 24 && ztGetLE64(at + 8) == count)
        found[n++] = {24, ztGetLE32(at + 4)};
    if (available >= 24 && at[0] == 0 && std::memcmp(at, at + 1, 19) == 0) {
        const u32 next = ztGetLE32(at + 20);
        if (next == kCentralSignature || next == kLocalSignature) found[n++] = {20, 0};
    }
    return n;
}

bool ZipDataSubStream::storedDescriptorAt(const u8* at, u32 available, u32 length, u32 crc,
                                          u32 deliveredCrc) const noexcept {
    if (crc != deliveredCrc) return false;
    // A descriptor is followed by the next record, whose signature starts with "PK", or by the
    // end of the data.
    if (available == length) return true;
    if (length + 2 > available) return length + 2 > kDescriptorWindow;
    return at[length] == 'P' && at[length + 1] == 'K';
}

u32 ZipDataSubStream::scanDescriptor(u8* out, u32 room, u32 positions, bool* found) {
    const u8* held = window_ + start_;
    const u32 limit = positions < room ? positions : room;
    u32 scanCrc = crc_;
    u32 scanned = 0;
    for (u32 i = 0; i < limit; ++i) {
        const u32 available = count_ - i < kDescriptorWindow ? count_ - i : kDescriptorWindow;
        Candidate forms[3];
        const u32 count = descriptorAt(held + i, available, delivered_ + i, forms);
        if (count == 0) continue;
        if (checkStored_) {
            scanCrc = crcOf(scanCrc, held + scanned, i - scanned);
            scanned = i;
            bool any = false;
            for (u32 k = 0; k < count && !any; ++k)
                any =
                    storedDescriptorAt(held + i, available, forms[k].length, forms[k].crc, scanCrc);
            if (!any) continue;
        }
        deliver(out, i);
        endAt(0);
        *found = true;
        return i;
    }
    deliver(out, limit);
    *found = false;
    return limit;
}

u32 ZipDataSubStream::readDescriptor(u8* out, u32 length) {
    u32 done = 0;
    while (done < length && !ended_) {
        if (count_ < kDescriptorWindow + kScanReserve && !innerDone_) {
            fill();
            if (count_ < kDescriptorWindow && !innerDone_) continue;
        }
        bool found = false;
        if (count_ >= kDescriptorWindow) {
            // Positions 0 .. count_ - 24 have a whole window; the rest waits for more data.
            done +=
                scanDescriptor(out + done, length - done, count_ - (kDescriptorWindow - 1), &found);
            if (found || !innerDone_ || count_ >= kDescriptorWindow) continue;
        }
        if (innerDone_ && !ended_) {
            // The data ends within the last window: a descriptor that fits in what is left
            // still ends it (a stream cut right after its last descriptor); otherwise the data
            // ended without a terminator, and is delivered to its end.
            done += scanDescriptor(out + done, length - done, count_, &found);
            if (found) break;
            if (count_ == 0) ended_ = true;
        }
    }
    return done;
}

u32 ZipDataSubStream::readPattern(u8* out, u32 length) {
    const u8* pattern = terminator_.bytes();
    const u32 patternLength = terminator_.getLength();
    u32 done = 0;
    while (done < length && !ended_) {
        if (!inner_) throw ZtException(ZT_E_NO_OBJECT);
        // Keep at least a pattern's length in view (more when the inner stream gives it).
        if (count_ < patternLength + kScanReserve && !innerDone_) {
            const bool got = fill();
            if (got && count_ < patternLength) continue;
        }
        const u8* held = window_ + start_;
        // The first place where the pattern may start; only positions with the whole pattern in
        // view can be decided, the rest waits for more data (or the end of the inner stream).
        u32 safe = count_;
        u32 match = count_;
        for (u32 p = 0; p + patternLength <= count_; ++p) {
            if (held[p] == pattern[0] && std::memcmp(held + p, pattern, patternLength) == 0) {
                match = p;
                break;
            }
        }
        if (match == count_ && !innerDone_)
            safe = count_ >= patternLength ? count_ - patternLength + 1 : 0;
        else if (match < count_)
            safe = match;
        const u32 take = safe < length - done ? safe : length - done;
        deliver(out + done, take);
        done += take;
        if (match < count_ + take && take == match) {
            // The pattern is at the front: put the inner stream back at its first byte.
            endAt(0);
            break;
        }
        if (innerDone_ && count_ == 0) ended_ = true;
    }
    return done;
}

u64 ZipDataSubStream::drain() {
    u8 scratch[4096];
    u64 dropped = 0;
    while (u32 n = read(scratch, sizeof(scratch))) dropped += n;
    return dropped;
}

u32 ZipDataSubStream::getStat(ZtStat* stat) {
    u32 word = FilteredStream::getStat(stat);
    if (stat) stat->setUsageMask(stat->getUsageMask() & ~ZtStat::USE_SIZE);
    word &= ~static_cast<u32>(ZT_CAP_AT_END | ZT_CAP_WRITE | ZT_CAP_RANDOM | ZT_CAP_SET_SIZE);
    return ended_ ? word | ZT_CAP_AT_END : word;
}
