#include "zip/zip_entry_spans.h"

#include <algorithm>
#include <exception>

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

void ZipEntrySpans::add(u32 segment, u64 offset, u64 central) {
    spans_.push_back(Span{segment, offset, central});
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
    auto at = std::lower_bound(spans_.begin(), spans_.end(), Span{segment, offset, 0}, before);
    // Another entry earlier in the directory starts here: two names for one piece of data.
    if (at != spans_.end() && at->segment == segment && at->offset == offset &&
        at->central != central)
        return false;
    while (at != spans_.end() && at->segment == segment && at->offset == offset) ++at;
    if (at != spans_.end() && at->segment == segment && at->offset < *end) *end = at->offset;
    return true;
}
