/*
 * Hands out the leading lines of a stream one by one; once the data ends, turns binary or reaches
 * the limit, ended_ keeps every later call false.
 */
#include "engine/text_line_scan.h"

#include "core/zt_exception.h"
#include "streams/line_stream.h"

TextLineScan::TextLineScan(ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    stream->seek(0, ZT_SEEK_BEGIN, 0);
    lines_ = LineStream::create(stream, ZT_LINE_SKIP_EMPTY, 4096);
}

bool TextLineScan::next() {
    while (!ended_ && count_ < kMaxLines) {
        const u32 n = lines_->read(line_, kLineSize);
        // Short pieces count too and lower later bids: the third piece bids 49.
        ++count_;
        if (n == 0 && (lines_->getStat(nullptr) & ZT_CAP_AT_END)) break;
        for (u32 i = 0; i < n; ++i) {
            if (line_[i] >= 0x80 || line_[i] < 0x09) {
                ended_ = true;  // binary data
                return false;
            }
        }
        if (n <= 5) continue;
        length_ = n;
        return true;
    }
    ended_ = true;
    return false;
}
