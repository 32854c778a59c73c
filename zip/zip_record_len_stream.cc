/*
 * Unframes length-prefixed records with a small state machine kept in the fields, so a write may
 * stop at any byte and the next resumes there. While lengthCollected_ is below 4 a length field is
 * being gathered; at 4, bytes pass through until recordWritten_ reaches recordLength_. A record's
 * line end waits until more data arrives.
 */
#include "zip/zip_record_len_stream.h"

#include <algorithm>

#include "core/zt_exception.h"
#include "core/zt_persist.h"

ZtPtr<ZipRecordLenStream> ZipRecordLenStream::create(ZtStream* inner, u32 lineEnd) {
    return ZtPtr<ZipRecordLenStream>(ztNew<ZipRecordLenStream>(inner, lineEnd));
}

ZipRecordLenStream::ZipRecordLenStream(ZtStream* inner, u32 lineEnd)
    : FilteredStream(inner), lineEnd_(lineEnd == ZT_EOL_LF_ALT ? ZT_EOL_LF : lineEnd) {}

u32 ZipRecordLenStream::lineEndBytes(u32 lineEnd, u8* out) {
    switch (lineEnd) {
        case 1: out[0] = 0x0D, out[1] = 0x0A; return 2;
        case 2: out[0] = 0x0D; return 1;
        case 3:
        case 4: out[0] = 0x0A; return 1;
        case 5: out[0] = 0x15; return 1;
        case 6: out[0] = 0x25; return 1;
        case 7: out[0] = 0x0D, out[1] = 0x25; return 2;
        case 8: out[0] = 0x25, out[1] = 0x0D; return 2;
        case 9: out[0] = 0x0D, out[1] = 0x15; return 2;
        // Records are then joined with nothing between them.
        default: return 0;
    }
}

u32 ZipRecordLenStream::read(void*, u32) { throw ZtException(ZT_E_NOT_READABLE); }

u32 ZipRecordLenStream::write(const void* data, u32 length) {
    if (!inner_) throw ZtException(ZT_E_NO_OBJECT);
    const u8* p = static_cast<const u8*>(data);
    u32 left = length;
    u32 written = 0;
    while (left) {
        if (lengthCollected_ < 4) {
            lengthField_[lengthCollected_++] = *p++;
            --left;
            if (lengthCollected_ == 4) {
                // The length covers the record's bytes only, not its own four.
                recordLength_ = ztGetLE32(lengthField_);
                recordWritten_ = 0;
            }
            continue;
        }
        if (recordWritten_ < recordLength_) {
            // An inner stream that takes less gets the rest; one that takes nothing is a short
            // write (202), never bytes silently dropped.
            const u32 n = std::min(left, recordLength_ - recordWritten_);
            ztStreamWriteAll(inner_.get(), p, n);
            written += n;
            recordWritten_ += n;
            p += n;
            left -= n;
            continue;
        }
        // The record is complete and more data follows: end its line, start the next length.
        u8 end[2];
        // This pass consumes no input. With lineEnd 1, the records "AB", empty and "C" (15 bytes
        // with their length fields) come out as AB CR LF CR LF C, and write returns 7.
        if (const u32 n = lineEndBytes(lineEnd_, end)) {
            ztStreamWriteAll(inner_.get(), end, n);
            written += n;
        }
        lengthCollected_ = 0;
    }
    // Can be less or more than length, so it does not tell how much input was consumed.
    return written;
}
