/*
 * Turns each CR, LF or CR LF into one line end of the chosen style. Reading pulls chunks from the
 * inner stream into scratch_, translates them into out_ and delivers from there; writing
 * translates the caller's bytes into the same out_ and passes them on at once. Both run detect on
 * the first data, and once that sets style_ to none the bytes pass unchanged. Reading and writing
 * share out_, crFlag_ and count_, so a stream has to be used in one direction between rewinds.
 */
#include "streams/eol_translation_stream.h"

#include <algorithm>
#include <cstring>

#include "streams/hash_stream.h"
#include "streams/text_detection.h"

namespace {

// After this, style_ is one of four real styles or none, so the rest of the code needs a single
// test, against ZT_EOL_NONE, to tell whether to translate.
ZT_EOL normaliseStyle(ZT_EOL style) {
    switch (style) {
        case ZT_EOL_CRLF:
        case ZT_EOL_CR:
        case ZT_EOL_LF:
        case ZT_EOL_REMOVE: return style;
        case ZT_EOL_LF_ALT: return ZT_EOL_LF;
        default: return ZT_EOL_NONE;
    }
}

}  // namespace

ZtPtr<ZtStream> EOLTranslationStream::create(ZtStream* inner, ZT_EOL style, u32 detectionLimit) {
    if (!inner) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<ZtStream>(ztNew<EOLTranslationStream>(inner, style, detectionLimit));
}

EOLTranslationStream::EOLTranslationStream(ZtStream* inner, ZT_EOL style, u32 detectionLimit)
    : FilteredStream(inner, Travel::kFromStart),
      style_(normaliseStyle(style)),
      detectionLimit_(detectionLimit) {}

ZtObject* EOLTranslationStream::getInterface(u32 id) {
    if (id == ZT_CID_EOL_TRANSLATION_STREAM) return static_cast<ZtStream*>(this);
    return FilteredStream::getInterface(id);
}

// Runs while count_ is still 0, so the first chunk decides: with a limit of 1024 and a first write
// of 10 bytes, those 10 are what is looked at. A limit of 0 means translate without looking.
void EOLTranslationStream::detect(const u8* data, u32 length) {
    if (count_ != 0 || detectionLimit_ == 0 || style_ == ZT_EOL_NONE) return;
    u32 n = std::min(length, detectionLimit_);
    for (u32 i = 0; i < n; ++i) {
        if (!ztIsTextByte(data[i])) {
            style_ = ZT_EOL_NONE;
            return;
        }
    }
}

// The worst case is a chunk of bare LFs written as CR LF, two bytes for one; a full read chunk of
// 32768 thus asks for 65537. The old contents are not kept, so output still waiting in out_ must
// be used up first.
u8* EOLTranslationStream::outputFor(u32 length) {
    u32 need = 2 * length + 1;
    if (out_.getLength() < need) out_.allocate(need, false);
    return out_.bytes();
}

u32 EOLTranslationStream::translate(const u8* data, u32 length) {
    u8* out = outputFor(length);
    u32 o = 0;
    // Starting from the flag of the previous chunk, "a\r" followed by "\nb" gives one line end,
    // just as "a\r\nb" does.
    bool afterCr = crFlag_;
    for (u32 i = 0; i < length; ++i) {
        u8 b = data[i];
        if (b == '\r') {
            o += ztPutLineEnd(style_, out + o);
            // Two CRs in a row are two line ends, and "\r\r\n" is also two: the LF belongs to the
            // second CR.
            afterCr = true;
            continue;
        }
        if (b == '\n') {
            // The LF of a CR LF was already written with its CR.
            if (!afterCr) o += ztPutLineEnd(style_, out + o);
        } else {
            out[o++] = b;
        }
        // Cleared after an LF too, so in "\r\n\n" the second LF counts as a line end of its own.
        afterCr = false;
    }
    crFlag_ = afterCr;
    return o;
}

u32 EOLTranslationStream::read(void* buffer, u32 length) {
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!inner_) throw ZtException(ZT_E_NO_OBJECT);
    u8* dst = static_cast<u8*>(buffer);
    u32 delivered = 0;
    // Goes round again when a chunk translates to nothing, such as a lone LF whose CR ended the
    // chunk before; returning 0 there would look like the end of the data.
    while (delivered < length) {
        if (outIndex_ < outFill_) {
            u32 n = std::min(length - delivered, outFill_ - outIndex_);
            std::memcpy(dst + delivered, out_.bytes() + outIndex_, n);
            outIndex_ += n;
            delivered += n;
            continue;
        }
        if (scratch_.isEmpty()) scratch_.allocate(kChunk, false);
        u32 got = inner_->read(scratch_.bytes(), kChunk);
        if (got == 0) break;
        detect(scratch_.bytes(), got);
        // Reading counts source bytes here, while write counts translated ones, so in both cases
        // the position is that of the inner stream relative to the start.
        count_ += got;
        outIndex_ = 0;
        if (style_ == ZT_EOL_NONE) {
            std::memcpy(outputFor(got), scratch_.bytes(), got);
            outFill_ = got;
        } else {
            outFill_ = translate(scratch_.bytes(), got);
        }
    }
    return delivered;
}

u32 EOLTranslationStream::write(const void* data, u32 length) {
    if (!inner_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Keeps 2 * length + 1 within a u32: the largest length allowed needs 0x7FFFFFFD bytes.
    if (length > 0x3FFFFFFEu) throw ZtException(ZT_E_EOL_WRITE_TOO_LARGE);
    if (length == 0) return 0;
    const u8* in = static_cast<const u8*>(data);
    if (count_ == 0 && detectionLimit_ != 0 && style_ != ZT_EOL_NONE) {
        // Has to come before the bytes reach the hash stream, because a content type set there
        // stops that stream's own text detection.
        detect(in, length);
        // The ZIP writer records in the item whether it was added as text.
        if (auto* hash = ztGetInterface<HashStream>(inner_.get(), ZT_CID_HASH_STREAM)) {
            hash->setContentType(style_ == ZT_EOL_NONE ? ZT_CONTENT_BINARY : ZT_CONTENT_TEXT);
        }
    }
    u32 n = length;
    const u8* bytes = in;
    if (style_ != ZT_EOL_NONE) {
        n = translate(in, length);
        bytes = out_.bytes();
    }
    // Every translated byte must arrive; a layer below that stops taking them is a short write.
    ztStreamWriteAll(inner_.get(), bytes, n);
    count_ += n;
    return n;
}

i64 EOLTranslationStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    if (!inner_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (segment != ZT_SEGMENT_CURRENT && segment != 0) throw ZtException(ZT_E_SEEK);
    if (offset == 0 && direction == ZT_SEEK_CURRENT) return static_cast<i64>(count_);
    if (offset == 0 && direction == ZT_SEEK_BEGIN) {
        // The inner stream moves first, so if it throws, the count, the CR flag and the waiting
        // output still match where it stands.
        inner_->seek(startPosition_, ZT_SEEK_BEGIN, startSegment_);
        count_ = 0;
        // A flag left over from the old position would swallow an LF at the very start of the
        // data.
        crFlag_ = false;
        outFill_ = outIndex_ = 0;
        return 0;
    }
    throw ZtException(ZT_E_SEEK);
}

u32 EOLTranslationStream::getStat(ZtStat* stat) {
    // Positions in translated text do not map to places in the inner stream, so random access is
    // not offered; whether a rewind is possible has been settled by the base class.
    return FilteredStream::getStat(stat) & ~static_cast<u32>(ZT_CAP_RANDOM | ZT_CAP_SEGMENTED);
}

ZtPtr<ZtStream> EOLTranslationStream::clone() {
    ZtPtr<ZtStream> innerClone = inner()->clone();
    if (!innerClone) return nullptr;
    ZtPtr<EOLTranslationStream> copy(
        ztNew<EOLTranslationStream>(innerClone.get(), style_, detectionLimit_));
    copy->count_ = count_;
    copy->crFlag_ = crFlag_;
    // The constructor took the clone's present position as its start; the original's start
    // replaces it, so that a rewind of the copy goes back to the beginning of the data.
    copy->startPosition_ = startPosition_;
    copy->startSegment_ = startSegment_;
    return ZtPtr<ZtStream>(copy);
}
