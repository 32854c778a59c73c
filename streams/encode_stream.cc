#include "streams/encode_stream.h"

#include <cstring>

#include "core/zt_exception.h"
#include "streams/buffered_stream.h"

namespace {

// The line end each coding really uses for the caller's choice.
ZT_EOL adjustLineEnd(ZT_ENCODE_TYPE type, ZT_EOL lineEnd) {
    bool known = lineEnd == ZT_EOL_NONE || lineEnd == ZT_EOL_CRLF || lineEnd == ZT_EOL_CR ||
                 lineEnd == ZT_EOL_LF;
    if (!known) lineEnd = ZT_EOL_LF;  // 4 (and anything unknown) is LF
    switch (type) {
        case ZT_ENCODE_QP:
        case ZT_ENCODE_QP_HEADER: return ZT_EOL_CRLF;
        case ZT_ENCODE_TEXT: return lineEnd == ZT_EOL_NONE ? ZT_EOL_CRLF : lineEnd;
        case ZT_ENCODE_BASE64:
        case ZT_ENCODE_ARMOR: return lineEnd;
        default:  // UU, XX and the "begin-base64" body always end their lines
            return lineEnd == ZT_EOL_NONE ? ZT_EOL_LF : lineEnd;
    }
}

bool isUuFramed(ZT_ENCODE_TYPE type) {
    return type == ZT_ENCODE_UU_BLANK || type == ZT_ENCODE_UU || type == ZT_ENCODE_XX;
}

bool isText(ZT_ENCODE_TYPE type) {
    return type == ZT_ENCODE_QP || type == ZT_ENCODE_QP_HEADER || type == ZT_ENCODE_TEXT;
}

}  // namespace

ZtPtr<ZtStream> EncodeStream::create(ZtStream* inner, ZT_ENCODE_TYPE type, ZT_EOL lineEnd,
                                     u32 bufferSize) {
    if (!inner || type > ZT_ENCODE_TYPE_LAST || type == ZT_ENCODE_BINHEX) {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    ZtPtr<ZtStream> target(inner);
    if (bufferSize != 0) target = BufferedStream::create(inner, bufferSize);
    ZtPtr<EncodeStream> stream(ztNew<EncodeStream>(target.get(), type, lineEnd));
    stream->ownsBuffer_ = bufferSize != 0;
    if (type == ZT_ENCODE_ARMOR) stream->crc_ = ztCreateHash(nullptr, ZT_HASH_CRC24);
    return ZtPtr<ZtStream>(stream);
}

ZtPtr<ZtStream> ztCreateEncodeStream(ZtStream* inner, ZT_ENCODE_TYPE type, ZT_EOL lineEnd,
                                     u32 bufferSize) {
    return EncodeStream::create(inner, type, lineEnd, bufferSize);
}

EncodeStream::EncodeStream(ZtStream* inner, ZT_ENCODE_TYPE type, ZT_EOL lineEnd)
    : FilteredStream(inner),
      type_(type),
      lineEnd_(adjustLineEnd(type, lineEnd)),
      alphabet_(ztEncodeAlphabet(type)),
      maxLine_(isUuFramed(type) || type == ZT_ENCODE_UU_BASE64 ? 60 : 76) {}

EncodeStream::~EncodeStream() {
    try {
        close();
    } catch (...) {
        // Destructors never throw; a caller that needs the error calls close itself.
    }
}

u32 EncodeStream::read(void*, u32) { throw ZtException(ZT_E_NOT_READABLE); }

u32 EncodeStream::write(const void* data, u32 length) {
    if (!data && length > 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    inner();
    if (length == 0) return 0;
    const u8* bytes = static_cast<const u8*>(data);
    if (crc_) crc_->calculate(bytes, length);
    if (isText(type_))
        encodeText(bytes, length);
    else
        encodeGroups(bytes, length);
    count_ += length;
    return length;
}

void EncodeStream::putGroup(u8 b0, u8 b1, u8 b2) {
    store(alphabet_[b0 >> 2]);
    store(alphabet_[((b0 << 4) & 0x30) | (b1 >> 4)]);
    store(alphabet_[((b1 << 2) & 0x3C) | (b2 >> 6)]);
    store(alphabet_[b2 & 0x3F]);
}

void EncodeStream::encodeGroups(const u8* data, u32 length) {
    u32 i = 0;
    while (waitingCount_ && i < length) {
        waiting_[waitingCount_++] = data[i++];
        if (waitingCount_ == 3) {
            putGroup(waiting_[0], waiting_[1], waiting_[2]);
            waitingCount_ = 0;
            lineBytes_ += 3;
            if (lineLength_ >= maxLine_) writeLine();
        }
    }
    for (; i + 3 <= length; i += 3) {
        putGroup(data[i], data[i + 1], data[i + 2]);
        lineBytes_ += 3;
        if (lineLength_ >= maxLine_) writeLine();
    }
    while (i < length) waiting_[waitingCount_++] = data[i++];
}

void EncodeStream::storeEscaped(u8 byte) {
    store('=');
    store(ENCODE_HEX_DIGITS[byte >> 4]);
    store(ENCODE_HEX_DIGITS[byte & 0x0F]);
}

void EncodeStream::softBreak() {
    store('=');
    trailingBlank_ = false;
    writeLine();
}

void EncodeStream::escapeTrailingBlank() {
    if (!trailingBlank_) return;
    trailingBlank_ = false;
    if (type_ == ZT_ENCODE_TEXT || lineLength_ == 0) return;
    // The blank was stored below 74 characters, so its escape still fits in 76.
    u8 blank = static_cast<u8>(line_[--lineLength_]);
    storeEscaped(blank);
}

void EncodeStream::encodeText(const u8* data, u32 length) {
    const u32 limit = maxLine_;
    const bool header = type_ == ZT_ENCODE_QP_HEADER;
    const bool plain = type_ == ZT_ENCODE_TEXT;
    for (u32 i = 0; i < length; ++i) {
        u8 c = data[i];
        if (c == '\n' || c == '\r') {
            bool secondHalf = c == '\n' && afterCR_;
            afterCR_ = c == '\r';
            if (secondHalf) continue;  // CR LF is one line break
            escapeTrailingBlank();
            writeLine();
            continue;
        }
        afterCR_ = false;
        bool blank = c == ' ' || c == '\t';
        if (plain) {
            if (blank && lineLength_ >= limit - 2) softBreak();
            store(static_cast<char>(c));
            trailingBlank_ = blank;
        } else if (blank && !header) {
            if (lineLength_ >= limit - 2) softBreak();
            store(static_cast<char>(c));
            trailingBlank_ = true;
        } else if (((c >= 0x21 && c <= 0x3C) || (c >= 0x3E && c <= 0x7E)) &&
                   !(header && (c == '?' || c == '_'))) {
            store(static_cast<char>(c));
            trailingBlank_ = false;
        } else {
            if (lineLength_ >= limit - 4) softBreak();
            storeEscaped(c);
            trailingBlank_ = false;
        }
        if (lineLength_ >= limit - 1) softBreak();
    }
}

void EncodeStream::writeLine(bool withLineEnd) {
    ZtStream* target = inner();
    char out[kLineRoom + 4];
    u32 n = 0;
    if (isUuFramed(type_)) out[n++] = alphabet_[lineBytes_ & 0x3F];
    std::memcpy(out + n, line_, lineLength_);
    n += lineLength_;
    if (withLineEnd) n += ztPutLineEnd(lineEnd_, reinterpret_cast<u8*>(out + n));
    lineLength_ = 0;
    lineBytes_ = 0;
    if (n) ztStreamWriteAll(target, out, n);
}

void EncodeStream::finish() {
    if (waitingCount_) {
        // The group is completed with zero bytes; UU and XX write the zero character for the
        // missing positions, the Base64 codings '=' padding.
        bool pad = !isUuFramed(type_);
        u8 b0 = waiting_[0];
        u8 b1 = waitingCount_ == 2 ? waiting_[1] : 0;
        store(alphabet_[b0 >> 2]);
        store(alphabet_[((b0 << 4) & 0x30) | (b1 >> 4)]);
        if (waitingCount_ == 2)
            store(alphabet_[(b1 << 2) & 0x3C]);
        else
            store(pad ? '=' : alphabet_[0]);
        store(pad ? '=' : alphabet_[0]);
        lineBytes_ += waitingCount_;
        waitingCount_ = 0;
    }
    if (isText(type_)) {
        // A last line that the data did not end is written without a line end, so that decoding
        // gives back exactly the bytes written (no line end is added to the data).
        escapeTrailingBlank();
        if (lineLength_) writeLine(type_ == ZT_ENCODE_TEXT);
    } else if (lineLength_) {
        writeLine();
    }
    if (isUuFramed(type_)) writeLine();  // the zero-length line: the length character alone
    if (crc_) {
        ZtBuffer value;
        crc_->getHashValue(value);
        const u8* v = value.bytes();
        store('=');
        putGroup(v[0], v[1], v[2]);
        writeLine();
    }
}

void EncodeStream::close() {
    if (!inner_) return;
    // The inner stream is released even when finishing fails; the failure still reaches the
    // caller. Our own buffered stream writes its bytes out when it is closed.
    ZtPtr<ZtStream> target = inner_;
    try {
        finish();
    } catch (...) {
        inner_.reset();
        if (ownsBuffer_) {
            try {
                target->close();
            } catch (...) {
                // The first failure is the one reported.
            }
        }
        throw;
    }
    inner_.reset();
    if (ownsBuffer_) target->close();
}

i64 EncodeStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    ZtStream* target = inner();
    if (offset == 0 && direction == ZT_SEEK_CURRENT) return static_cast<i64>(count_);
    if (offset == 0 && direction == ZT_SEEK_BEGIN) {
        waitingCount_ = 0;
        lineLength_ = 0;
        lineBytes_ = 0;
        trailingBlank_ = false;
        afterCR_ = false;
        count_ = 0;
        // The data starts over, so does its checksum.
        if (crc_) crc_->reset();
        target->seek(0, ZT_SEEK_BEGIN, segment);
        return 0;
    }
    throw ZtException(ZT_E_SEEK);
}

u32 EncodeStream::getStat(ZtStat* stat) {
    u32 caps = inner()->getStat(stat);
    return caps & ~static_cast<u32>(ZT_CAP_READ | ZT_CAP_RANDOM | ZT_CAP_SEGMENTED | ZT_CAP_SHARED |
                                    ZT_CAP_READ2);
}
