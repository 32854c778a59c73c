// Norl Implode decoder (method 10), callback form (ztexplode) and stream-record form
// (ztExplodeStream*). Both decode whole tokens from a bit buffer that is refilled before each
// token: a token is committed only when all its bits are at hand, so the stream-record form can
// stop anywhere in the input and resume on the next call without keeping a partial token.
#include <cstring>
#include <new>

#include "compression/codec/codec_library.h"
#include "compression/codec/norl_implode_tables.h"

namespace {

// Lookup tables indexed by the next bits of the stream, built at compile time from the fixed
// codes: length codes and distance high parts by 8 bits, ASCII literals by 13 bits (entry:
// literal | code length << 8).
struct DecodeTables {
    u8 len[256]{};
    u8 dist[256]{};
    u16 lit[8192]{};
    constexpr DecodeTables() {
        for (u32 i = 0; i < 16; ++i)
            for (u32 k = norl::kLenCode[i]; k < 256; k += 1u << norl::kLenBits[i])
                len[k] = static_cast<u8>(i);
        for (u32 h = 0; h < 64; ++h)
            for (u32 k = norl::kDistCode[h]; k < 256; k += 1u << norl::kDistBits[h])
                dist[k] = static_cast<u8>(h);
        for (u32 b = 0; b < 256; ++b)
            for (u32 k = norl::kChCodeAsc[b]; k < 8192; k += 1u << norl::kChBitsAsc[b])
                lit[k] = static_cast<u16>(b | (norl::kChBitsAsc[b] << 8));
    }
};
constexpr DecodeTables kTables;

enum class Token { literal, match, end, needInput };

// The decoder state shared by both forms. Input bytes wait in `in`; `bits` holds `count` bits
// taken from it, next bit in bit 0, with every bit above `count` zero.
struct ExplodeCore {
    static constexpr u32 kInSize = 2048;
    u32 literalMode;
    u32 dictCode;
    u64 bits;
    u32 count;
    u32 inPos;
    u32 inLen;
    u32 histPos;
    u8 in[kInSize];
    u8 history[4096];  // the last 4096 output bytes, zero before any output

    void start() {
        bits = 0;
        count = 0;
        inPos = inLen = 0;
        histPos = 0;
        std::memset(history, 0, sizeof(history));
    }
    void fillBits() {
        while (count <= 56 && inPos < inLen) {
            bits |= static_cast<u64>(in[inPos++]) << count;
            count += 8;
        }
    }
    // Decodes the next token without consuming it; `used` receives its bit count.
    Token decode(u32& used, u32& value, u32& distance) const {
        u32 n = 1;
        if (count < 1) return Token::needInput;
        if ((bits & 1) == 0) {
            if (literalMode == 0) {
                if (count < 9) return Token::needInput;
                value = static_cast<u32>(bits >> 1) & 0xFF;
                used = 9;
                return Token::literal;
            }
            u16 e = kTables.lit[(bits >> 1) & 0x1FFF];
            u32 width = e >> 8;
            if (count < 1 + width) return Token::needInput;
            value = e & 0xFF;
            used = 1 + width;
            return Token::literal;
        }
        u32 code = kTables.len[(bits >> n) & 0xFF];
        n += norl::kLenBits[code];
        u32 extra = norl::kExLenBits[code];
        if (count < n + extra) return Token::needInput;
        u32 lengthValue =
            norl::kLenBase[code] + (static_cast<u32>(bits >> n) & ((1u << extra) - 1));
        n += extra;
        if (lengthValue == norl::kEndLengthValue) {
            used = n;
            return Token::end;
        }
        u32 length = lengthValue + 2;
        u32 high = kTables.dist[(bits >> n) & 0xFF];
        n += norl::kDistBits[high];
        u32 lowBits = length == 2 ? 2 : dictCode;
        if (count < n + lowBits) return Token::needInput;
        u32 low = static_cast<u32>(bits >> n) & ((1u << lowBits) - 1);
        n += lowBits;
        used = n;
        value = length;
        distance = ((high << lowBits) | low) + 1;
        return Token::match;
    }
    void drop(u32 n) {
        bits >>= n;
        count -= n;
    }
    // Checks the two header bytes: 1 bad dictionary code, 2 bad literal mode.
    i32 header(u8 mode, u8 dict) {
        if (dict < 4 || dict > 6) return 1;
        if (mode > 1) return 2;
        literalMode = mode;
        dictCode = dict;
        return 0;
    }
    inline u8 put(u8 b) {
        history[histPos++ & 4095] = b;
        return b;
    }
    inline u8 back(u32 distance) const { return history[(histPos - distance) & 4095]; }
};

// ---- Callback form -------------------------------------------------------------------------

struct ExplodeWork {
    ExplodeCore core;
    ZtCodecRead read;
    ZtCodecWrite write;
    void* user;
    bool eof;
    u32 outLen;
    u8 out[4096];

    void emit(u8 b) {
        out[outLen++] = b;
        if (outLen == sizeof(out)) flushOut();
    }
    void flushOut() {
        if (outLen) write(out, outLen, user);
        outLen = 0;
    }
    // Tops the bit buffer up to a whole token's worth, reading input as needed.
    void refill() {
        core.fillBits();
        while (core.count < 32 && !eof) {
            if (core.inPos == core.inLen) {
                core.inPos = 0;
                core.inLen = read(core.in, ExplodeCore::kInSize, user);
                if (core.inLen > ExplodeCore::kInSize) core.inLen = 0;
                if (core.inLen == 0) eof = true;
            }
            core.fillBits();
        }
    }
};
static_assert(sizeof(ExplodeWork) <= 12616, "the explode work area is 12616 bytes");

}  // namespace

i32 ztexplode(ZtCodecRead read, ZtCodecWrite write, void* work, void* user) {
    if (!read || !write || !work) return 2;
    auto* w = new (work) ExplodeWork;
    w->read = read;
    w->write = write;
    w->user = user;
    w->eof = false;
    w->outLen = 0;
    ExplodeCore& c = w->core;
    c.start();
    // The header and the first token: a short read (a pipe) is not the end of the input.
    while (c.inLen < 5) {
        u32 got = read(c.in + c.inLen, ExplodeCore::kInSize - c.inLen, user);
        if (got == 0 || got > ExplodeCore::kInSize - c.inLen) break;
        c.inLen += got;
    }
    if (c.inLen < 5) return 3;
    if (i32 rc = c.header(c.in[0], c.in[1])) return rc;
    c.inPos = 2;
    for (;;) {
        w->refill();
        u32 used = 0, value = 0, distance = 0;
        switch (c.decode(used, value, distance)) {
            case Token::needInput: w->flushOut(); return 4;
            case Token::end: w->flushOut(); return 0;
            case Token::literal:
                c.drop(used);
                w->emit(c.put(static_cast<u8>(value)));
                break;
            case Token::match:
                c.drop(used);
                for (u32 k = 0; k < value; ++k) w->emit(c.put(c.back(distance)));
                break;
        }
    }
}

// ---- Stream-record form --------------------------------------------------------------------

namespace {

struct ExplodeStreamState {
    ExplodeCore core;
    u32 headerLen;
    u8 headerBytes[2];
    u32 pendingLength;  // bytes of a match still to be copied out
    u32 pendingDistance;
    i32 status;  // 0 running, 1 ended, -2 failed
};

}  // namespace

i32 ztExplodeStreamInit(ZtCodecStreamRecord* record) {
    if (!record) return -1;
    if (!record->zalloc || !record->zfree) return -3;
    if (!record->state) {
        record->state = record->zalloc(record->opaque, 1, sizeof(ExplodeStreamState));
        if (!record->state) return -3;
    }
    auto* s = new (record->state) ExplodeStreamState;
    s->core.start();
    s->headerLen = 0;
    s->pendingLength = 0;
    s->pendingDistance = 0;
    s->status = 0;
    record->total_in = 0;
    record->total_out = 0;
    record->msg = nullptr;
    return 0;
}

i32 ztExplodeStream(ZtCodecStreamRecord* record, i32 flush) {
    if (!record || !record->next_in) return -1;
    auto* s = static_cast<ExplodeStreamState*>(record->state);
    if (!s) return -2;
    if (s->status == 1) return 1;
    if (s->status != 0) return -2;
    ExplodeCore& c = s->core;
    auto takeInput = [&] {
        if (c.inPos == c.inLen) c.inPos = c.inLen = 0;
        if (c.inPos > 0 && c.inLen - c.inPos < 8) {
            std::memmove(c.in, c.in + c.inPos, c.inLen - c.inPos);
            c.inLen -= c.inPos;
            c.inPos = 0;
        }
        u32 n = record->avail_in < ExplodeCore::kInSize - c.inLen ? record->avail_in
                                                                  : ExplodeCore::kInSize - c.inLen;
        if (n == 0) return;
        std::memcpy(c.in + c.inLen, record->next_in, n);
        c.inLen += n;
        record->next_in += n;
        record->avail_in -= n;
        record->total_in += n;
    };
    auto out = [&](u8 b) {
        *record->next_out++ = c.put(b);
        --record->avail_out;
        ++record->total_out;
    };
    for (;;) {
        while (s->pendingLength && record->avail_out) {
            out(c.back(s->pendingDistance));
            --s->pendingLength;
        }
        if (s->pendingLength) return 0;
        takeInput();
        while (s->headerLen < 2 && c.inPos < c.inLen)
            s->headerBytes[s->headerLen++] = c.in[c.inPos++];
        if (s->headerLen < 2) {
            if (record->avail_in) continue;
            if (flush == ZT_CODEC_FINISH) {
                record->msg = "compressed data ended early";
                return ZT_EXPLODE_TRUNCATED;
            }
            return 0;
        }
        if (s->headerLen == 2) {
            i32 rc = c.header(s->headerBytes[0], s->headerBytes[1]);
            if (rc) {
                s->status = -2;
                record->msg = rc == 1 ? "invalid dictionary size" : "invalid literal mode";
                return rc == 1 ? -27 : -28;
            }
            s->headerLen = 3;
        }
        c.fillBits();
        u32 used = 0, value = 0, distance = 0;
        Token t = c.decode(used, value, distance);
        if (t == Token::needInput) {
            if (record->avail_in) continue;
            if (flush == ZT_CODEC_FINISH) {
                record->msg = "compressed data ended early";
                return ZT_EXPLODE_TRUNCATED;
            }
            return 0;
        }
        if (t == Token::end) {
            c.drop(used);
            s->status = 1;
            return 1;
        }
        if (record->avail_out == 0) return 0;
        c.drop(used);
        if (t == Token::literal) {
            out(static_cast<u8>(value));
        } else {
            s->pendingLength = value;
            s->pendingDistance = distance;
        }
    }
}

i32 ztExplodeStreamEnd(ZtCodecStreamRecord* record) {
    if (!record) return -1;
    if (record->state && record->zfree) record->zfree(record->opaque, record->state);
    record->state = nullptr;
    return 0;
}
