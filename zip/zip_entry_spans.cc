#include "zip/zip_entry_spans.h"

#include <algorithm>
#include <exception>
#include <map>

#include "api/zt_stream.h"
#include "core/zt_persist.h"
#include "zip/zip_data_descriptor.h"
#include "zip/zip_general_flags.h"
#include "zip/zip_local_header.h"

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

void ZipEntrySpans::add(u32 segment, u64 offset, u64 central, u64 stored, bool descriptor,
                        u32 crc32, u64 size) {
    spans_.push_back(Span{segment, crc32, offset, central, stored, size, descriptor});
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
    auto at = std::lower_bound(spans_.begin(), spans_.end(),
                               Span{segment, 0, offset, 0, 0, 0, false}, before);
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
constexpr u32 kLocalFixed = ZipLocalHeader::kFixedSize;
// A data descriptor: CRC-32 and two sizes of 32 or (Zip64) 64 bits, 4 octets more with its
// signature in front.
constexpr u32 kDescriptorSmall = 12;
constexpr u32 kDescriptorZip64 = 20;
constexpr u32 kDescriptorLongest = kDescriptorZip64 + 4;
constexpr u64 kSizeEscape = 0xFFFFFFFFu;

u64 addCapped(u64 a, u64 b) noexcept { return a > ~u64(0) - b ? ~u64(0) : a + b; }

// A place in the set: an offset in a segment. The end of one segment and the start of the next
// hold the same octet between them.
struct Place {
    u32 segment;
    u64 offset;
};

}  // namespace

// The segments of a set as the check meets them, front to back: a segment's size is read once,
// when the walk first reaches it, so that a spanned set's volumes are asked for in their order,
// each once, and not again for every entry that counts through them.
class ZipEntrySpans::SetWalk {
public:
    SetWalk(ZtStream* stream, u32 last) noexcept : stream_(stream), last_(last) {}

    u64 sizeOf(u32 segment) {
        auto known = sizes_.find(segment);
        if (known != sizes_.end()) return known->second;
        const i64 end = stream_->seek(0, ZT_SEEK_END, segment);
        const u64 size = end > 0 ? static_cast<u64>(end) : 0;
        sizes_.emplace(segment, size);
        return size;
    }

    // Moves `at` on by `count` octets through the sizes of the segments it leaves; false when that
    // goes past `limit` (a place no earlier than `at`). No segment behind `limit`'s is reached.
    bool advance(Place& at, u64 count, const Place& limit) {
        while (at.segment < limit.segment) {
            const u64 size = sizeOf(at.segment);
            const u64 left = size > at.offset ? size - at.offset : 0;
            if (count <= left) {
                at.offset += count;
                return true;
            }
            count -= left;
            ++at.segment;
            at.offset = 0;
        }
        if (at.segment > limit.segment || at.offset > limit.offset ||
            count > limit.offset - at.offset)
            return false;
        at.offset += count;
        return true;
    }

    // The octets from `from` to `to` (no earlier), or `cap` + 1 when there are more than `cap`: the
    // segments between are reached only as far as that.
    u64 distance(const Place& from, const Place& to, u64 cap) {
        u64 bytes = 0;
        if (from.segment == to.segment) {
            bytes = to.offset >= from.offset ? to.offset - from.offset : ~u64(0);
        } else {
            const u64 size = sizeOf(from.segment);
            bytes = size > from.offset ? size - from.offset : 0;
            for (u32 between = from.segment + 1; between < to.segment && bytes <= cap; ++between)
                bytes = addCapped(bytes, sizeOf(between));
            bytes = addCapped(bytes, to.offset);
        }
        return std::min(bytes, addCapped(cap, 1));
    }

    // Reads up to `count` octets at `at`, on through the segments up to the last; the octets read.
    u32 read(Place at, u8* bytes, u32 count) {
        u32 got = 0;
        for (;;) {
            const u64 size = sizeOf(at.segment);
            if (at.offset < size) {
                const u32 want = static_cast<u32>(std::min<u64>(count - got, size - at.offset));
                stream_->seek(static_cast<i64>(at.offset), ZT_SEEK_BEGIN, at.segment);
                const u32 n = ztStreamReadFully(stream_, bytes + got, want);
                got += n;
                if (n < want) return got;
            }
            // The rest lies in the next segment.
            if (got == count || at.segment >= last_) return got;
            ++at.segment;
            at.offset = 0;
        }
    }

private:
    ZtStream* stream_;
    u32 last_;
    std::map<u32, u64> sizes_;
};

u32 ZipEntrySpans::checkJoins(ZtStream* stream, std::vector<Break>* breaks) const {
    if (!stream || !directoryKnown_) return 0;
    SetWalk walk(stream, directorySegment_);
    u32 first = 0;
    // Every entry is counted, past the first that does not join: each one that does not is
    // named, and one segment's damage does not hide another's.
    size_t previous = spans_.size();  // the entry before, when it joined
    for (size_t i = 0; i < spans_.size(); ++i) {
        bool moved = false;
        const u32 code = checkJoin(i, walk, &moved);
        if (code == 0) {
            previous = i;
            continue;
        }
        if (first == 0) first = code;
        if (!breaks) continue;
        // Bytes put in or taken out in front of a local header moved it: they lie in the entry
        // before it as the sizes count that one, which then holds other bytes than its own.
        if (moved && previous < spans_.size())
            breaks->push_back(Break{spans_[previous].segment, spans_[previous].offset, code});
        breaks->push_back(Break{spans_[i].segment, spans_[i].offset, code});
        previous = spans_.size();
    }
    return first;
}

u32 ZipEntrySpans::checkJoin(size_t i, SetWalk& walk, bool* moved) const {
    const Span& entry = spans_[i];
    // A second name for one local header is refused when it is read; no entry starts at or
    // behind the directory, and extraction refuses such a one.
    if (i > 0 && spans_[i - 1].segment == entry.segment && spans_[i - 1].offset == entry.offset)
        return 0;
    if (entry.segment > directorySegment_ ||
        (entry.segment == directorySegment_ && entry.offset >= directoryOffset_))
        return 0;
    // Where the next entry, or the directory, starts.
    size_t following = i + 1;
    while (following < spans_.size() && spans_[following].segment == entry.segment &&
           spans_[following].offset == entry.offset)
        ++following;
    Place next{directorySegment_, directoryOffset_};
    if (following < spans_.size() &&
        before(spans_[following], Span{directorySegment_, 0, directoryOffset_, 0, 0, 0, false}))
        next = Place{spans_[following].segment, spans_[following].offset};

    const Place start{entry.segment, entry.offset};
    const u64 size = walk.sizeOf(entry.segment);
    if (entry.offset > size || size - entry.offset < kLocalFixed) return ZT_E_TRUNCATED;
    std::vector<u8> bytes(kLocalFixed);
    if (walk.read(start, bytes.data(), kLocalFixed) != kLocalFixed) return ZT_E_TRUNCATED;
    // The directory puts a local header here: bytes put in or taken out before it moved it.
    if (ztGetLE32(bytes.data()) != ZipLocalHeader::kSignature) {
        *moved = true;
        return ZT_E_ZIP_LOCAL_HEADER;
    }
    const u32 variable = u32(ztGetLE16(bytes.data() + 26)) + ztGetLE16(bytes.data() + 28);
    const u64 length = addCapped(kLocalFixed + variable, entry.stored);

    if (!entry.descriptor) {
        Place end = start;
        if (!walk.advance(end, length, next)) return ZT_E_TRUNCATED;
        // The next entry starts past the end of its segment: that segment was cut short.
        if (next.offset > walk.sizeOf(next.segment)) return ZT_E_TRUNCATED;
        // Bytes that no entry holds lie between this one and the next.
        if (walk.distance(end, next, 0) != 0) return ZT_E_ZIP_LOCAL_HEADER;
        return 0;
    }

    // The descriptor's form follows from its entry: Zip64 when the local header has a Zip64
    // field or a size needs one, and its signature is read where it starts.
    bytes.resize(kLocalFixed + variable);
    if (walk.read(Place{start.segment, start.offset + kLocalFixed}, bytes.data() + kLocalFixed,
                  variable) != variable)
        return ZT_E_TRUNCATED;
    ZipLocalHeader header;
    header.parse(bytes.data(), static_cast<u32>(bytes.size()), false);
    const bool zip64 =
        header.hasZip64Field() || entry.stored >= kSizeEscape || entry.size >= kSizeEscape;
    // The last 4 octets the sizes give the entry, then its descriptor, up to the next start.
    Place last = start;
    if (!walk.advance(last, length - 4, next)) return ZT_E_TRUNCATED;
    const u64 room = walk.distance(last, next, 4 + kDescriptorLongest);
    u8 around[4 + kDescriptorLongest];
    const u32 want = static_cast<u32>(std::min<u64>(room, sizeof(around)));
    const u32 got = walk.read(last, around, want);
    // The next entry starts past the end of its segment: that segment was cut short, and the
    // octets read across the cut are not the descriptor's.
    if (next.offset > walk.sizeOf(next.segment) || got < want || room < 4) return ZT_E_TRUNCATED;
    const u64 gap = room - 4;
    const bool marked = gap >= 4 && ztGetLE32(around + 4) == ZipDataDescriptor::kSignature;
    const u32 needed = (zip64 ? kDescriptorZip64 : kDescriptorSmall) + (marked ? 4 : 0);
    if (gap < needed) return ZT_E_TRUNCATED;
    // Bytes that no entry holds lie between the descriptor and the next start.
    if (gap > needed) return ZT_E_ZIP_LOCAL_HEADER;
    // The signature stands 4 octets before where the sizes end the data: the descriptor starts
    // inside the entry as the segments count it, which is that much short, and what looks
    // like a descriptor without its signature is the real one's values.
    if (!marked && ztGetLE32(around) == ZipDataDescriptor::kSignature) return ZT_E_TRUNCATED;
    ZipDataDescriptor values;
    values.parse(around + 4, needed, zip64);
    const bool masked = header.generalFlags & kZipFlagMasked;
    const bool agrees =
        (values.crc32 == entry.crc32 && values.compressedSize == entry.stored &&
         values.size == entry.size) ||
        (masked && values.crc32 == 0 && values.compressedSize == 0 && values.size == 0);
    if (!agrees) return ZT_E_ZIP_LOCAL_HEADER;
    return 0;
}
