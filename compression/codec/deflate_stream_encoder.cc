// The stream-record form of the Deflate and Deflate64 encoder. It drives the same core as the
// push form, so its bytes equal the push form's for the same input, level and method. Output the
// core hands out is staged and placed into the record's output window as room allows, so a call
// can stop at any output byte and continue in the next one; input is taken only while nothing is
// staged, which bounds the staging area.
#include <algorithm>
#include <cstring>
#include <new>

#include "compression/codec/deflate_encoder_state.h"

namespace {

using deflate_encoder::Deflater;
using deflate_encoder::kMaxWindow;
using deflate_encoder::kOutSize;

// Input is taken only while nothing is staged, so one call stages what one processing of a read
// region (at most kMaxWindow bytes) or the finish hands out: the region's code, never more than
// 9 bits per byte plus block headers, and the output buffer's earlier content.
constexpr u32 kStageSize = 2 * kMaxWindow + 2 * kOutSize;

struct DeflateStreamState {
    Deflater core;
    u32 stageStart = 0;
    u32 stageEnd = 0;
    bool finished = false;
    u8 stage[kStageSize];
};

void stageOutput(const void* data, u32 size, void* user) {
    auto* s = static_cast<DeflateStreamState*>(user);
    if (s->stageStart == s->stageEnd) s->stageStart = s->stageEnd = 0;
    // The bound above makes an overflow impossible; never write past the block regardless.
    u32 n = std::min(size, kStageSize - s->stageEnd);
    std::memcpy(s->stage + s->stageEnd, data, n);
    s->stageEnd += n;
}

}  // namespace

i32 ztDeflateStreamInit(ZtCodecStreamRecord* record, u32 level, u32 deflateFlag) {
    if (!record) return -1;
    if (!record->zalloc || !record->zfree) return -3;
    void* block = record->zalloc(record->opaque, 1, sizeof(DeflateStreamState));
    if (!block) return -3;
    auto* s = new (block) DeflateStreamState();
    s->core.reset(stageOutput, s, level, deflateFlag);
    record->state = s;
    return 0;
}

i32 ztDeflateStream(ZtCodecStreamRecord* record, i32 flush) {
    if (!record || !record->next_in) return -1;
    auto* s = static_cast<DeflateStreamState*>(record->state);
    if (!s) return -2;
    for (;;) {
        if (s->stageStart < s->stageEnd) {
            u32 n = std::min(s->stageEnd - s->stageStart, record->avail_out);
            if (n) {
                std::memcpy(record->next_out, s->stage + s->stageStart, n);
                s->stageStart += n;
                record->next_out += n;
                record->avail_out -= n;
                record->total_out += n;
            }
            if (s->stageStart < s->stageEnd) return 0;
        }
        if (s->finished) return 1;
        if (record->avail_in) {
            u32 piece = std::min(record->avail_in, s->core.readRoom);
            s->core.take(record->next_in, piece);
            record->next_in += piece;
            record->avail_in -= piece;
            record->total_in += piece;
            continue;
        }
        if (flush != ZT_CODEC_FINISH) return 0;
        s->core.finish();
        s->finished = true;
    }
}

i32 ztDeflateStreamEnd(ZtCodecStreamRecord* record) {
    if (!record) return -1;
    if (record->state) {
        auto* s = static_cast<DeflateStreamState*>(record->state);
        s->~DeflateStreamState();
        if (record->zfree) record->zfree(record->opaque, s);
        record->state = nullptr;
    }
    return 0;
}
