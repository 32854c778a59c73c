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
// The smallest data descriptor: CRC-32 and two 32-bit sizes, without a signature.
constexpr u64 kSmallestDescriptor = 12;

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
    for (size_t i = 0; i < spans_.size(); ++i) {
        const Span& entry = spans_[i];
        // Past the directory's segment no entry starts; extraction refuses such a one.
        if (entry.segment > directorySegment_) continue;
        const u64 size = sizeOf(entry.segment);
        if (entry.offset > size || size - entry.offset < kLocalFixed) return ZT_E_TRUNCATED;
        // Where the next entry (or the directory) starts: within the same segment, extraction
        // bounds the entry itself.
        size_t next = i + 1;
        while (next < spans_.size() && spans_[next].segment == entry.segment &&
               spans_[next].offset == entry.offset)
            ++next;
        u32 nextSegment = directorySegment_;
        u64 nextOffset = directoryOffset_;
        if (next < spans_.size() && spans_[next].segment <= directorySegment_) {
            nextSegment = spans_[next].segment;
            nextOffset = spans_[next].offset;
        }
        if (nextSegment <= entry.segment) continue;
        u8 header[kLocalFixed];
        stream->seek(static_cast<i64>(entry.offset), ZT_SEEK_BEGIN, entry.segment);
        if (ztStreamReadFully(stream, header, kLocalFixed) != kLocalFixed) return ZT_E_TRUNCATED;
        if (ztGetLE32(header) != kLocalSignature) continue;
        u64 rest = kLocalFixed + u64(ztGetLE16(header + 26)) + ztGetLE16(header + 28);
        if (entry.descriptor) rest += kSmallestDescriptor;
        // A stored size beyond any set's bytes runs past the next start whatever the sizes.
        rest = entry.stored > ~u64(0) - rest ? ~u64(0) : rest + entry.stored;
        // Through the segments the entry fills, to the one it ends in.
        u64 room = size - entry.offset;
        u32 segment = entry.segment;
        while (rest > room) {
            rest -= room;
            ++segment;
            if (segment == nextSegment) {
                room = nextOffset;
                if (rest > room) return ZT_E_TRUNCATED;
                break;
            }
            room = sizeOf(segment);
        }
    }
    return 0;
}
