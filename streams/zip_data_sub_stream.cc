#include "streams/zip_data_sub_stream.h"

#include <cstring>

#include "core/zt_stat.h"

ZtPtr<ZipDataSubStream> ZipDataSubStream::create(ZtStream* inner, const unsigned char* pattern,
                                                 u32 length) {
    if (!inner || !pattern || length == 0 || length > 24) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<ZipDataSubStream>(ztNew<ZipDataSubStream>(inner, pattern, length));
}

ZipDataSubStream::ZipDataSubStream(ZtStream* inner, const unsigned char* pattern, u32 length)
    : FilteredStream(inner) {
    terminator_.assign(pattern, length);
}

u32 ZipDataSubStream::read(void* buffer, u32 length) {
    if (!buffer && length) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u8* pattern = terminator_.bytes();
    const u32 patternLength = terminator_.getLength();
    u8* out = static_cast<u8*>(buffer);
    u32 done = 0;
    while (done < length && !ended_) {
        if (!inner_) throw ZtException(ZT_E_NO_OBJECT);
        // Keep at least a pattern's length in view (more when the inner stream gives it).
        if (count_ < patternLength + 1024 && !innerDone_) {
            if (start_ > 0) {
                std::memmove(window_, window_ + start_, count_);
                start_ = 0;
            }
            const u32 got = inner_->read(window_ + count_, kLookAhead - count_);
            if (got == 0) innerDone_ = true;
            count_ += got;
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
        std::memcpy(out + done, held, take);
        done += take;
        delivered_ += take;
        start_ += take;
        count_ -= take;
        if (match < count_ + take && take == match) {
            // The pattern is at the front: put the inner stream back at its first byte.
            ended_ = true;
            if (count_)
                inner_->seek(-static_cast<i64>(count_), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
            count_ = 0;
            break;
        }
        if (innerDone_ && count_ == 0) ended_ = true;
    }
    return done;
}

u32 ZipDataSubStream::getStat(ZtStat* stat) {
    u32 word = inner()->getStat(stat);
    if (stat) stat->setUsageMask(stat->getUsageMask() & ~ZtStat::USE_SIZE);
    word &= ~static_cast<u32>(ZT_CAP_AT_END | ZT_CAP_WRITE | ZT_CAP_RANDOM | ZT_CAP_SET_SIZE);
    return ended_ ? word | ZT_CAP_AT_END : word;
}
