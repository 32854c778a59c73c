#include "streams/decode_stream.h"

#include <algorithm>
#include <cstring>

#include "core/zt_exception.h"
#include "streams/line_stream.h"

namespace {

constexpr u8 kIgnored = 0xFE;
constexpr u8 kForeign = 0xFF;
// A decoded line: at most kMaxLine characters of Base64 give kMaxLine * 3 / 4 bytes; a
// quoted-printable piece gives at most one byte per character plus a held "=X" and the LF.
constexpr u32 kPendingRoom = DecodeStream::kMaxLine + 8;

bool isContinuous(ZT_ENCODE_TYPE type) {
    return type == ZT_ENCODE_BASE64 || type == ZT_ENCODE_BINHEX || type == ZT_ENCODE_ARMOR;
}

bool isQuotedPrintable(ZT_ENCODE_TYPE type) {
    return type == ZT_ENCODE_QP || type == ZT_ENCODE_QP_HEADER;
}

bool startsWith(const u8* line, u32 size, const char* text) {
    u32 n = static_cast<u32>(std::strlen(text));
    return size >= n && std::memcmp(line, text, n) == 0;
}

int hexValue(u8 c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

}  // namespace

ZtPtr<ZtStream> DecodeStream::create(ZtStream* inner, ZT_ENCODE_TYPE type, u32 bufferSize) {
    if (!inner || bufferSize == 0 || type > ZT_ENCODE_TYPE_LAST) {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    ZtPtr<ZtStream> source(inner);
    bool lines = false;
    if (type != ZT_ENCODE_BASE64 && type != ZT_ENCODE_ARMOR) {
        lines = true;
        if (!inner->getInterface(ZT_CID_LINE_STREAM)) {
            bool text = isQuotedPrintable(type) || type == ZT_ENCODE_TEXT;
            source = LineStream::create(inner, text ? 0u : static_cast<u32>(ZT_LINE_SKIP_EMPTY),
                                        bufferSize);
        }
    }
    ZtPtr<DecodeStream> stream(ztNew<DecodeStream>(source.get(), type));
    // Base64 and the armour may also be read from a caller's line stream (the armour reader
    // does), whose empty lines read as 0 without being the end.
    stream->lineSource_ = lines || inner->getInterface(ZT_CID_LINE_STREAM) != nullptr;
    if (isContinuous(type)) {
        stream->input_.allocate(bufferSize, false);
    } else if (type != ZT_ENCODE_TEXT) {
        stream->lineBuffer_.allocate(kMaxLine + 1, false);
    }
    stream->pending_ = static_cast<u8*>(stream->pendingBuffer_.allocate(kPendingRoom, false));
    if (type == ZT_ENCODE_ARMOR) stream->crc_ = ztCreateHash(nullptr, ZT_HASH_CRC24);
    return ZtPtr<ZtStream>(stream);
}

ZtPtr<ZtStream> ztCreateDecodeStream(ZtStream* inner, ZT_ENCODE_TYPE type, u32 bufferSize) {
    return DecodeStream::create(inner, type, bufferSize);
}

DecodeStream::DecodeStream(ZtStream* inner, ZT_ENCODE_TYPE type)
    : FilteredStream(inner, Travel::kForwardOnly), type_(type) {
    std::memset(table_, kForeign, sizeof table_);
    if (const char* alphabet = ztEncodeAlphabet(type)) {
        table_[' '] = kIgnored;  // type 0 puts its zero back below
        for (u8 c : {'\t', '\n', '\v', '\f', '\r'}) table_[c] = kIgnored;
        for (u32 v = 0; v < 64; ++v) table_[static_cast<u8>(alphabet[v])] = static_cast<u8>(v);
        // UU has two zero characters: the backquote we write, and the blank of the traditional
        // encoders; decoders take either in both forms.
        if (type == ZT_ENCODE_UU || type == ZT_ENCODE_UU_BLANK) table_[' '] = table_['`'] = 0;
    }
}

ZtStream* DecodeStream::source() {
    if (!inner_) throw ZtException(ZT_E_NO_OBJECT);
    return inner_.get();
}

void DecodeStream::fail(u32 code) {
    failure_ = code;
    end_ = true;
    pendingCount_ = pendingPos_ = 0;
    throw ZtException(code);
}

bool DecodeStream::innerAtEnd(ZtStream* in) { return (in->getStat(nullptr) & ZT_CAP_AT_END) != 0; }

u32 DecodeStream::takePending(u8* out, u32 length) {
    u32 n = std::min(length, pendingCount_ - pendingPos_);
    if (n) {
        std::memcpy(out, pending_ + pendingPos_, n);
        pendingPos_ += n;
        if (pendingPos_ == pendingCount_) pendingPos_ = pendingCount_ = 0;
    }
    return n;
}

u32 DecodeStream::read(void* buffer, u32 length) {
    if (!buffer || length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (failure_) throw ZtException(failure_);
    source();
    u8* out = static_cast<u8*>(buffer);
    u32 got;
    switch (type_) {
        case ZT_ENCODE_BASE64:
        case ZT_ENCODE_BINHEX:
        case ZT_ENCODE_ARMOR:
            got = readContinuous(out, length);
            if (crc_ && got) crc_->calculate(out, got);
            break;
        case ZT_ENCODE_QP:
        case ZT_ENCODE_QP_HEADER: got = readQuotedPrintable(out, length); break;
        case ZT_ENCODE_TEXT: got = source()->read(out, length); break;
        default: got = readUu(out, length); break;
    }
    count_ += got;
    return got;
}

// ---- Base64, BinHex and the armour --------------------------------------------------------------

int DecodeStream::nextChar(ZtStream* in) {
    while (inPos_ == inFill_) {
        if (rawEnd_) return -1;
        inPos_ = 0;
        inFill_ = in->read(input_.bytes(), input_.getLength());
        if (inFill_ == 0) {
            // A line source reads an empty line as 0 too; only its end bit ends the input.
            if (lineSource_ && !innerAtEnd(in)) continue;
            rawEnd_ = true;
            return -1;
        }
    }
    return input_.bytes()[inPos_++];
}

u32 DecodeStream::readContinuous(u8* out, u32 length) {
    u32 done = takePending(out, length);
    if (done == length) return done;
    ZtStream* in = end_ ? nullptr : source();
    while (done < length && !end_) {
        int c = nextChar(in);
        if (c < 0) {
            end_ = true;
            break;
        }
        u8 v = table_[c];
        if (v == kIgnored) continue;
        if (v == kForeign) {
            end_ = true;
            break;
        }
        values_[valueCount_++] = v;
        if (valueCount_ == 4) {
            valueCount_ = 0;
            u8 bytes[3] = {static_cast<u8>((values_[0] << 2) | (values_[1] >> 4)),
                           static_cast<u8>((values_[1] << 4) | (values_[2] >> 2)),
                           static_cast<u8>((values_[2] << 6) | values_[3])};
            u32 n = std::min<u32>(3, length - done);
            std::memcpy(out + done, bytes, n);
            done += n;
            if (n < 3) {
                std::memcpy(pending_, bytes + n, 3 - n);
                pendingPos_ = 0;
                pendingCount_ = 3 - n;
            }
        }
    }
    if (end_ && valueCount_) {
        u32 values = valueCount_;
        valueCount_ = 0;
        // One six-bit value cannot carry a byte: the text was cut inside a group.
        if (values == 1) {
            if (checking_) return done;
            fail(ZT_E_TRUNCATED);
        }
        u8 bytes[2] = {static_cast<u8>((values_[0] << 2) | (values_[1] >> 4)),
                       static_cast<u8>((values_[1] << 4) | (values_[2] >> 2))};
        u32 produced = values - 1;
        u32 n = std::min(produced, length - done);
        std::memcpy(out + done, bytes, n);
        done += n;
        if (n < produced) {
            std::memcpy(pending_, bytes + n, produced - n);
            pendingPos_ = 0;
            pendingCount_ = produced - n;
        }
    }
    // BinHex ends at its closing ':' and the armour at '=' or the footer; an input that simply
    // stops was cut short. Plain Base64 may end with its text.
    if (rawEnd_ && !checking_ && type_ != ZT_ENCODE_BASE64 && done == 0) fail(ZT_E_TRUNCATED);
    return done;
}

// ---- UU, XX and the "begin-base64" body ---------------------------------------------------------

u32 DecodeStream::readUu(u8* out, u32 length) {
    u32 done = takePending(out, length);
    while (done < length && !end_) {
        if (!loadUuLine(source())) break;
        done += takePending(out + done, length - done);
    }
    return done;
}

bool DecodeStream::loadUuLine(ZtStream* in) {
    u8* line = lineBuffer_.bytes();
    const char* terminator = type_ == ZT_ENCODE_UU_BASE64 ? "====" : "end";
    for (;;) {
        u32 size = in->read(line, kMaxLine);
        if (size == 0) {
            if (!innerAtEnd(in)) continue;  // an empty line of a caller's line stream
            fail(ZT_E_TRUNCATED);           // the text ended before its end mark
        }
        if (size >= kMaxLine) fail(ZT_E_BAD_DATA);
        if (startsWith(line, size, terminator)) {
            // In XX, 'e' is also the length character of 42 bytes: a line that is long enough
            // for that is data.
            u8 v = table_[line[0]];
            bool data = v < 64 && v > 0 && size >= 1u + (v * 4u + 2) / 3 && type_ == ZT_ENCODE_XX;
            if (!data) {
                end_ = true;
                return false;
            }
        }
        if (startsWith(line, size, "begin ") ||
            (type_ == ZT_ENCODE_UU_BASE64 && startsWith(line, size, "begin-base64 "))) {
            continue;
        }
        if (type_ == ZT_ENCODE_UU_BASE64)
            decodeBase64Line(line, size);
        else
            decodeUuLine(line, size);
        if (end_) return false;
        if (pendingCount_) return true;
    }
}

void DecodeStream::decodeUuLine(const u8* line, u32 size) {
    u32 announced = table_[line[0]];
    if (announced > 63) fail(ZT_E_BAD_DATA);  // not a data line
    if (announced == 0) {                     // the zero-length line ends the data
        end_ = true;
        return;
    }
    const u32 groups = (announced + 2) / 3;
    const u32 needed = (announced * 4 + 2) / 3;  // the padding of the last group may be missing
    u8 values[4 * 21] = {};
    u32 collected = 0;
    for (u32 i = 1; i < size && collected < groups * 4; ++i) {
        u8 c = line[i];
        u8 v = (type_ == ZT_ENCODE_UU_BASE64 && c == '=') ? 0 : table_[c];
        if (v == kIgnored) continue;
        if (v == kForeign) fail(ZT_E_BAD_DATA);
        values[collected++] = v;
    }
    if (collected < needed) fail(ZT_E_TRUNCATED);
    u32 n = 0;
    for (u32 g = 0; g < groups; ++g) {
        const u8* v = values + 4 * g;
        u8 bytes[3] = {static_cast<u8>((v[0] << 2) | (v[1] >> 4)),
                       static_cast<u8>((v[1] << 4) | (v[2] >> 2)),
                       static_cast<u8>((v[2] << 6) | v[3])};
        for (u32 k = 0; k < 3 && n < announced; ++k) pending_[n++] = bytes[k];
    }
    pendingPos_ = 0;
    pendingCount_ = n;
}

void DecodeStream::decodeBase64Line(const u8* line, u32 size) {
    // "uuencode -m" writes plain Base64 lines (a multiple of four characters); a line with one
    // character more is the older form that starts with a UU length character.
    u32 significant = 0;
    for (u32 i = 0; i < size; ++i) {
        if (table_[line[i]] < 64 || line[i] == '=')
            ++significant;
        else if (table_[line[i]] == kForeign)
            fail(ZT_E_BAD_DATA);
    }
    if (significant % 4 == 1) {
        decodeUuLine(line, size);
        return;
    }
    if (significant % 4 != 0) fail(ZT_E_TRUNCATED);
    u8 v[4];
    u32 k = 0;
    u32 n = 0;
    for (u32 i = 0; i < size; ++i) {
        u8 c = line[i];
        if (c != '=' && table_[c] >= 64) continue;
        v[k++] = c == '=' ? 0xFF : table_[c];
        if (k < 4) continue;
        k = 0;
        // Padding may only stand in the last two places, and "x=y" is no group.
        if (v[0] > 63 || v[1] > 63 || (v[2] > 63 && v[3] <= 63)) fail(ZT_E_BAD_DATA);
        pending_[n++] = static_cast<u8>((v[0] << 2) | (v[1] >> 4));
        if (v[2] <= 63) pending_[n++] = static_cast<u8>((v[1] << 4) | (v[2] >> 2));
        if (v[3] <= 63) pending_[n++] = static_cast<u8>((v[2] << 6) | v[3]);
    }
    pendingPos_ = 0;
    pendingCount_ = n;
}

// ---- Quoted-printable ---------------------------------------------------------------------------

void DecodeStream::qpChar(u8 c) {
    switch (qpState_) {
        case 0:
            if (c == '=')
                qpState_ = 1;
            else
                pending_[pendingCount_++] = (type_ == ZT_ENCODE_QP_HEADER && c == '_') ? ' ' : c;
            break;
        case 1:
            qpFirst_ = c;
            qpState_ = 2;
            break;
        default:
            pending_[pendingCount_++] = static_cast<u8>((hexValue(qpFirst_) << 4) | hexValue(c));
            qpState_ = 0;
            break;
    }
}

u32 DecodeStream::readQuotedPrintable(u8* out, u32 length) {
    u32 done = takePending(out, length);
    while (done < length && !end_) {
        ZtStream* in = source();
        u8* line = lineBuffer_.bytes();
        u32 size = in->read(line, kMaxLine);
        bool atEnd = innerAtEnd(in);
        pendingPos_ = pendingCount_ = 0;
        for (u32 i = 0; i < size; ++i) qpChar(line[i]);
        if (size < kMaxLine) {  // the line is complete
            bool softBreak = qpState_ == 1;
            if (qpState_ == 2) {
                // '=' and one character before the line end: kept as they stand.
                pending_[pendingCount_++] = '=';
                pending_[pendingCount_++] = qpFirst_;
            }
            qpState_ = 0;
            if (atEnd)
                end_ = true;
            else if (!softBreak)
                pending_[pendingCount_++] = '\n';
        }
        done += takePending(out + done, length - done);
    }
    return done;
}

// ---- The rest of the stream ---------------------------------------------------------------------

u32 DecodeStream::write(const void*, u32) { throw ZtException(ZT_E_NOT_WRITABLE); }

i64 DecodeStream::seek(i64 offset, ZT_SEEK_DIR direction, u32) {
    if (offset == 0 && direction == ZT_SEEK_CURRENT) return static_cast<i64>(count_);
    throw ZtException(ZT_E_SEEK);
}

void DecodeStream::close() {
    if (!inner_) return;
    bool check = crc_ && end_;
    bool good = false;
    if (check) {
        ZtBuffer expected;
        crc_->getHashValue(expected);
        // The rest of the padding, the line end and the '=' that opens the checksum line are
        // skipped; the next four characters are the checksum.
        u8 found[3] = {0, 0, 0};
        u32 got = 0;
        table_['='] = kIgnored;
        end_ = false;
        checking_ = true;
        pendingPos_ = pendingCount_ = 0;
        valueCount_ = 0;
        try {
            got = readContinuous(found, 3);
        } catch (const ZtException&) {
            got = 0;
        }
        checking_ = false;
        table_['='] = kForeign;
        end_ = true;
        good = got == 3 && std::memcmp(found, expected.bytes(), 3) == 0;
    }
    inner_.reset();
    if (check && !good) throw ZtException(ZT_E_DATA_CHECK);
}

u32 DecodeStream::getStat(ZtStat* stat) {
    u32 caps = FilteredStream::getStat(stat);
    caps &= ~static_cast<u32>(ZT_CAP_WRITE | ZT_CAP_SEGMENTED | ZT_CAP_SHARED);
    if (type_ == ZT_ENCODE_TEXT) return caps;
    // The end is this stream's own: decoded bytes may still wait here after the inner stream
    // ran dry, and the coding may end long before the inner stream does.
    caps &= ~static_cast<u32>(ZT_CAP_AT_END);
    if (end_ && pendingCount_ == 0) caps |= ZT_CAP_AT_END;
    return caps;
}
