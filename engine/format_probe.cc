/*
 * Reads the start of a stream on demand and keeps it, so repeated questions about the same bytes
 * cost one read.
 */
#include "engine/format_probe.h"

#include "core/zt_exception.h"

const u8* FormatProbe::header() {
    if (!headerRead_) {
        if (!stream_) throw ZtException(ZT_E_NO_OBJECT);
        header_.allocate(kHeaderSize, true);
        stream_->seek(0, ZT_SEEK_BEGIN, 0);
        headerLength_ = ztStreamReadFully(stream_, header_.bytes(), kHeaderSize);
        // Set last, so a seek or read that throws leaves the next call to try again.
        headerRead_ = true;
    }
    return header_.bytes();
}

u32 FormatProbe::headerLength() {
    header();
    return headerLength_;
}

const u8* FormatProbe::prefix(u32 count) {
    if (count <= kHeaderSize) return headerLength() >= count ? header() : nullptr;
    if (prefixLength_ != count) {
        if (!stream_) throw ZtException(ZT_E_NO_OBJECT);
        prefix_.allocate(count, true);
        // Stays 0 on a short read, so the failed buffer is never served as cached.
        prefixLength_ = 0;
        stream_->seek(0, ZT_SEEK_BEGIN, 0);
        if (ztStreamReadFully(stream_, prefix_.bytes(), count) != count) return nullptr;
        prefixLength_ = count;
    }
    return prefix_.bytes();
}
