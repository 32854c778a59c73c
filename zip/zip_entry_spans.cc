#include "zip/zip_entry_spans.h"

#include <algorithm>
#include <exception>
#include <map>

#include "api/zt_stream.h"
#include "core/zt_persist.h"

void ZipEntrySpans::clear() noexcept {
    spans_.clear();
    directoryKnown_ = false;
    directorySegment_ = 0;
    directoryOffset_ = 0;
}

void ZipEntrySpans::reserve(u64 count) noexcept {
    constexpr u64 kMostReserved = u64(1) << 20;
    try {
        spans_.reserve(static_cast<size_t>(std::min(count, kMostReserved)));
    } catch (const std::exception&) {
        // Growing one entry at a time still works.
    }
}

void ZipEntrySpans::add(u32 segment, u64 offset, u64 central, u64 stored, bool descriptor) {
    spans_.push_back(Span{segment, offset, central, stored, descriptor});
}

void ZipEntrySpans::setDirectoryStart(u32 segment, u64 offset) noexcept {
    directoryKnown_ = true;
    directorySegment_ = segment;
    directoryOffset_ = offset;
}

bool ZipEntrySpans::before(const Span& a, const Span& b) noexcept {
    if (a.segment != b.segment) return a.segment < b.segment;
    if (a.offset != b.offset) return a.offset < b.offset;
    return a.central < b.central;
}

void ZipEntrySpans::seal() { std::sort(spans_.begin(), spans_.end(), before); }

bool ZipEntrySpans::limit(u32 segment, u64 offset, u64 central, u64* end) const {
    *end = kNoLimit;
    if (directoryKnown_ && segment == directorySegment_) {
        if (offset >= directoryOffset_) return false;
        *end = directoryOffset_;
    }
    auto at =
        std::lower_bound(spans_.begin(), spans_.end(), Span{segment, offset, 0, 0, false}, before);
    // Another entry earlier in the directory starts here: two names for one piece of data.
    if (at != spans_.end() && at->segment == segment && at->offset == offset &&
        at->central != central)
        return false;
    while (at != spans_.end() && at->segment == segment && at->offset == offset) ++at;
    if (at != spans_.end() && at->segment == segment && at->offset < *end) *end = at->offset;
    return true;
}

namespace {

// A local header's fixed part, and the lengths of its name and extra field at 26 and 28.
constexpr u32 kLocalFixed = 30;
constexpr u32 kLocalSignature = 0x04034B50;
// A data descriptor: CRC-32 and two sizes of 32 or (Zip64) 64 bits, with or without its
// signature in front.
constexpr u32 kDescriptorSignature = 0x08074B50;
constexpr u64 kDescriptorSmall = 12;
constexpr u64 kDescriptorZip64 = 20;

u64 addCapped(u64 a, u64 b) noexcept { return a > ~u64(0) - b ? ~u64(0) : a + b; }

}  // namespace

u32 ZipEntrySpans::checkJoins(ZtStream* stream) const {
    if (!stream || !directoryKnown_) return 0;
    std::map<u32, u64> sizes;
    auto sizeOf = [&](u32 segment) {
        auto known = sizes.find(segment);
        if (known != sizes.end()) return known->second;
        const i64 end = stream->seek(0, ZT_SEEK_END, segment);
        const u64 size = end > 0 ? static_cast<u64>(end) : 0;
        sizes.emplace(segment, size);
        return size;
    };
    // The bytes of the set from (segment, offset) on to (toSegment, toOffset), a place no
    // earlier in the set, through the sizes of the segments between.
    auto distance = [&](u32 segment, u64 offset, u32 toSegment, u64 toOffset) {
        if (segment == toSegment) return toOffset >= offset ? toOffset - offset : ~u64(0);
        const u64 size = sizeOf(segment);
        u64 bytes = size > offset ? size - offset : 0;
        for (u32 between = segment + 1; between < toSegment; ++between)
            bytes = addCapped(bytes, sizeOf(between));
        return addCapped(bytes, toOffset);
    };
    // The 4 octets `count` bytes on from (segment, offset), read through the segments; false
    // when the directory's segment ends before them.
    auto readOn = [&](u32 segment, u64 offset, u64 count, u8(&bytes)[4]) {
        for (;;) {
            const u64 size = sizeOf(segment);
            const u64 left = size > offset ? size - offset : 0;
            if (count < left) break;
            count -= left;
            offset = 0;
            if (++segment > directorySegment_) return false;
        }
        offset += count;
        u32 got = 0;
        for (;;) {
            stream->seek(static_cast<i64>(offset), ZT_SEEK_BEGIN, segment);
            got += ztStreamReadFully(stream, bytes + got, 4 - got);
            if (got == 4) return true;
            // The rest lies in the next segment.
            if (++segment > directorySegment_) return false;
            offset = 0;
        }
    };
    for (size_t i = 0; i < spans_.size(); ++i) {
        const Span& entry = spans_[i];
        // A second name for one local header is refused when it is read; no entry starts at or
        // behind the directory, and extraction refuses such a one.
        if (i > 0 && spans_[i - 1].segment == entry.segment && spans_[i - 1].offset == entry.offset)
            continue;
        if (entry.segment > directorySegment_ ||
            (entry.segment == directorySegment_ && entry.offset >= directoryOffset_))
            continue;
        const u64 size = sizeOf(entry.segment);
        if (entry.offset > size || size - entry.offset < kLocalFixed) return ZT_E_TRUNCATED;
        // Where the next entry, or the directory, starts.
        size_t next = i + 1;
        while (next < spans_.size() && spans_[next].segment == entry.segment &&
               spans_[next].offset == entry.offset)
            ++next;
        u32 nextSegment = directorySegment_;
        u64 nextOffset = directoryOffset_;
        if (next < spans_.size() &&
            before(spans_[next], Span{directorySegment_, directoryOffset_, 0, 0, false})) {
            nextSegment = spans_[next].segment;
            nextOffset = spans_[next].offset;
        }
        // The next entry starts past the end of its segment: that segment was cut short (an
        // entry's data descriptor read across the cut would look like bytes put in).
        if (nextOffset > sizeOf(nextSegment)) return ZT_E_TRUNCATED;
        u8 header[kLocalFixed];
        stream->seek(static_cast<i64>(entry.offset), ZT_SEEK_BEGIN, entry.segment);
        if (ztStreamReadFully(stream, header, kLocalFixed) != kLocalFixed) return ZT_E_TRUNCATED;
        // The directory puts a local header here: bytes put in or taken out before it moved it.
        if (ztGetLE32(header) != kLocalSignature) return ZT_E_ZIP_LOCAL_HEADER;
        const u64 data = kLocalFixed + u64(ztGetLE16(header + 26)) + ztGetLE16(header + 28);
        const u64 length = addCapped(data, entry.stored);
        const u64 room = distance(entry.segment, entry.offset, nextSegment, nextOffset);
        if (length > room) return ZT_E_TRUNCATED;
        u64 left = room - length;
        if (entry.descriptor) {
            if (left < kDescriptorSmall) return ZT_E_TRUNCATED;
            u8 start[4];
            if (!readOn(entry.segment, entry.offset, length, start)) return ZT_E_TRUNCATED;
            const u64 marked = ztGetLE32(start) == kDescriptorSignature ? 4 : 0;
            if (left == kDescriptorSmall + marked || left == kDescriptorZip64 + marked) continue;
            if (left < kDescriptorSmall + marked) return ZT_E_TRUNCATED;
            return ZT_E_ZIP_LOCAL_HEADER;
        }
        // Bytes that no entry holds lie between this one and the next.
        if (left != 0) return ZT_E_ZIP_LOCAL_HEADER;
    }
    return 0;
}
