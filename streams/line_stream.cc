/*
 * Cuts the bytes of an inner stream into lines ended by LF, CR or CR LF and returns one per read,
 * without its line end. nextByte serves single bytes from a buffer, and read collects them, trims
 * blanks and skips empty lines as the flags ask. In header mode it also supplies a missing blank
 * line between header and Base64 body, by holding back the first body line for the next read. The
 * position and end reported are corrected for bytes buffered but not yet used.
 */
#include "streams/line_stream.h"

#include <cstring>

ZtPtr<ZtStream> LineStream::create(ZtStream* inner, u32 flags, u32 bufferSize) {
    // With a buffer of size 0 each refill would get 0 bytes and look like the end of the data.
    if (!inner || bufferSize == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<LineStream> stream(ztNew<LineStream>(inner, flags));
    stream->data_ = static_cast<u8*>(stream->buffer_.allocate(bufferSize, false));
    stream->size_ = bufferSize;
    return ZtPtr<ZtStream>(stream);
}

ZtPtr<ZtStream> ztCreateLineStream(ZtStream* inner, u32 flags) {
    return LineStream::create(inner, flags, 4096);
}

ZtObject* LineStream::getInterface(u32 id) {
    if (id == ZT_CID_LINE_STREAM) return static_cast<ZtStream*>(this);
    return FilteredStream::getInterface(id);
}

int LineStream::nextByte(ZtStream* source) {
    if (offset_ == fill_) {
        offset_ = fill_ = 0;
        u32 got = source->read(data_, size_);
        if (got == 0) {
            atEnd_ = true;
            return -1;
        }
        // Data after a 0 (a rewind, or a source that paused) means the end has not been reached.
        atEnd_ = false;
        fill_ = got;
    }
    return data_[offset_++];
}

// An empty line does not count, and a header such as "Version: 1" fails on its colon and blank.
bool LineStream::isBase64Line(const u8* line, u32 length) noexcept {
    for (u32 i = 0; i < length; ++i) {
        u8 c = line[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/' || c == '=';
        if (!ok) return false;
    }
    return length != 0;
}

// The text is ended by a 0 byte when the count returned is below length; a full buffer has no room
// for one, so callers must go by the count.
u32 LineStream::read(void* buffer, u32 length) {
    if (!buffer || length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtStream* source = inner();
    u8* out = static_cast<u8*>(buffer);
    out[0] = 0;

    if (heldLength_) {
        const u8* held = heldLine_.bytes();
        // A held line of 64 bytes read with a length of 40 comes out as 40 bytes, then 24.
        if (heldLength_ < length) {
            u32 n = heldLength_;
            std::memcpy(out, held, n);
            out[n] = 0;
            heldLine_.release();
            heldLength_ = 0;
            return n;
        }
        std::memcpy(out, held, length);
        u32 rest = heldLength_ - length;
        if (rest)
            std::memmove(heldLine_.bytes(), held + length, rest);
        else
            heldLine_.release();
        heldLength_ = rest;
        return length;
    }

    for (;;) {
        u32 stored = 0;
        bool lineEnd = false;
        while (stored < length) {
            int c = nextByte(source);
            if (c < 0) break;
            if (c == '\n') {
                lineEnd = true;
                break;
            }
            if (c == '\r') {
                lineEnd = true;
                // An LF right after the CR belongs to the same line end, even across a refill.
                int next = nextByte(source);
                // Stepping back is possible even after a refill, since nextByte has just moved
                // offset_ past this byte in the current buffer.
                if (next >= 0 && next != '\n') --offset_;
                break;
            }
            out[stored++] = static_cast<u8>(c);
        }
        // A line of 100 bytes read with a length of 40 comes as 40, 40 and 20. One of exactly 80
        // gives 40 and 40, and its line end then reads as an empty line. Pieces returned here are
        // not trimmed.
        if (stored == length && !lineEnd) return length;  // the rest of the line comes next

        if (flags_ & ZT_LINE_TRIM) {
            while (stored && (out[stored - 1] == ' ' || out[stored - 1] == '\t')) out[--stored] = 0;
        }
        // There is room: a line end is seen only while stored is below length, and a full buffer
        // without one has returned above.
        out[stored] = 0;

        if ((flags_ & ZT_LINE_HEADER) && inHeader_) {
            if (stored == 0) {
                inHeader_ = false;
            } else if (isBase64Line(out, stored)) {
                // The caller gets the empty line that should have ended the header, and the next
                // read returns this line. Clearing inHeader_ keeps later body lines from being
                // held as well.
                heldLine_.assign(out, stored);
                heldLength_ = stored;
                inHeader_ = false;
                out[0] = 0;
                return 0;
            }
        }
        if (stored) return stored;
        // Without the atEnd_ test, skipping empty lines would never stop once the source has run
        // out.
        if (!(flags_ & ZT_LINE_SKIP_EMPTY) || atEnd_) return 0;
    }
}

u32 LineStream::write(const void*, u32) { throw ZtException(ZT_E_NOT_WRITABLE); }

i64 LineStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    if (offset > 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtStream* source = inner();
    switch (direction) {
        // The inner stream is ahead by the bytes still buffered: if it stands at 4096 and 100 of
        // its 4096 buffered bytes are used, the result is 100.
        case ZT_SEEK_CURRENT: return source->tell() - static_cast<i64>(fill_ - offset_);
        case ZT_SEEK_BEGIN: {
            i64 result = source->seek(offset, ZT_SEEK_BEGIN, segment);
            // Buffered bytes come from the old position and must not be served after the move.
            offset_ = fill_ = 0;
            return result;
        }
        default: return 0;
    }
}

u32 LineStream::getStat(ZtStat* stat) {
    u32 caps = inner()->getStat(stat);
    caps &= ~static_cast<u32>(ZT_CAP_WRITE | ZT_CAP_RANDOM | ZT_CAP_SEGMENTED | ZT_CAP_SHARED |
                              ZT_CAP_AT_END);
    // The end is this stream's own: the inner stream may say "at end" while lines are still
    // unread here, and whether it says so after its last byte depends on how it was read.
    if (atEnd_ && offset_ == fill_ && heldLength_ == 0) caps |= ZT_CAP_AT_END;
    return caps;
}
