#include "core/text_convert.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cstring>
#include <utility>

#include "core/zt_exception.h"

namespace {

// Code page 437, bytes 0x80..0xFF. Bytes below 0x80 are ASCII (control codes included, as in
// every converter that text from DOS archives meets today).
constexpr char32_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The reverse table, sorted by character, for encoding.
struct Cp437Reverse {
    std::array<std::pair<char32_t, u8>, 128> entries;
    Cp437Reverse() {
        for (u32 i = 0; i < 128; ++i) entries[i] = {kCp437High[i], static_cast<u8>(0x80 + i)};
        std::sort(entries.begin(), entries.end());
    }
    // The byte for `c`, or '?' when code page 437 lacks it.
    u8 find(char32_t c) const {
        if (c < 0x80) return static_cast<u8>(c);
        auto it = std::lower_bound(entries.begin(), entries.end(), std::make_pair(c, u8(0)));
        return (it != entries.end() && it->first == c) ? it->second : u8('?');
    }
};

const Cp437Reverse& cp437Reverse() {
    static const Cp437Reverse table;
    return table;
}

// Length of the well-formed UTF-8 sequence at `s` (`n` bytes left) and its value, or 0 when none
// starts there: the strict form (no overlong forms, no surrogates, nothing above U+10FFFF).
u32 decodeUtf8(const u8* s, u64 n, char32_t& cp) {
    u8 b = s[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    u32 len;
    u8 lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (n < len) return 0;
    if (s[1] < lo || s[1] > hi) return 0;
    for (u32 i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    return len;
}

bool isScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// First code point of the escapes that carry undecodable file-name bytes: byte b <-> U+DC00 + b.
constexpr char32_t kByteEscape = 0xDC00;

// Where the run of ASCII characters (U+0001 to U+007F) that starts at `i` ends, before `count`:
// eight at a time, as names are mostly made of them.
u32 asciiEnd(const wchar_t* text, u32 i, u32 count) noexcept {
    while (count - i >= 8) {
        // One less than each character, as unsigned: above 0x7E for U+0000 and past ASCII.
        u32 highest = 0;
        for (u32 k = 0; k < 8; ++k) highest = std::max(highest, static_cast<u32>(text[i + k]) - 1);
        if (highest > 0x7E) break;
        i += 8;
    }
    while (i < count && static_cast<u32>(text[i]) - 1 < 0x7F) ++i;
    return i;
}

// The `count` ASCII characters at `text` as bytes.
void copyAscii(u8* __restrict out, const wchar_t* __restrict text, u32 count) noexcept {
    for (u32 k = 0; k < count; ++k) out[k] = static_cast<u8>(text[k]);
}

}  // namespace

u32 ztEncodeUtf8(char32_t cp, u8* out) noexcept {
    if (cp < 0x80) {
        out[0] = static_cast<u8>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<u8>(0xC0 | (cp >> 6));
        out[1] = static_cast<u8>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<u8>(0xE0 | (cp >> 12));
        out[1] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<u8>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<u8>(0xF0 | (cp >> 18));
    out[1] = static_cast<u8>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<u8>(0x80 | (cp & 0x3F));
    return 4;
}

const wchar_t* ztCode2Unicode(ZtBuffer& out, const char* bytes, u32 count, u32 codePage) {
    out.release();
    if (!bytes) return nullptr;
    if (count == ZT_ALL) count = static_cast<u32>(std::strlen(bytes));
    if (codePage == ZT_CP_FILESYSTEM) {
        // A path ends at its first 0 byte.
        const void* nul = std::memchr(bytes, 0, count);
        if (nul) count = static_cast<u32>(static_cast<const char*>(nul) - bytes);
    }
    if (count == 0) return nullptr;
    if (codePage != ZT_CP_FILESYSTEM && codePage != ZT_CP_DOS && codePage != ZT_CP_UTF8) {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    // Every byte gives at most one character; the zero fill terminates the text.
    if (count >= 0x3FFFFFFFu) throw ZtException(ZT_E_OUT_OF_MEMORY);
    wchar_t* w = static_cast<wchar_t*>(out.allocate((count + 1) * 4, true));
    const u8* s = reinterpret_cast<const u8*>(bytes);
    u32 o = 0;
    if (codePage == ZT_CP_DOS) {
        for (u32 i = 0; i < count; ++i) {
            w[o++] = static_cast<wchar_t>(s[i] < 0x80 ? char32_t(s[i]) : kCp437High[s[i] - 0x80]);
        }
        return w;
    }
    // UTF-8. Each byte at which no well-formed sequence starts becomes one replacement: '?' for
    // 65001 (the same text the repair pass of ztValidateUTF8 followed by a strict decode gives),
    // the reversible escape U+DC00 + byte for the file-system form.
    for (u32 i = 0; i < count;) {
        char32_t cp;
        u32 len = decodeUtf8(s + i, count - i, cp);
        if (len == 0) {
            w[o++] =
                static_cast<wchar_t>(codePage == ZT_CP_UTF8 ? char32_t('?') : kByteEscape + s[i]);
            ++i;
        } else {
            w[o++] = static_cast<wchar_t>(cp);
            i += len;
        }
    }
    return w;
}

const char* ztUnicode2Code(ZtBuffer& out, const wchar_t* text, u32 count, u32* byteCount,
                           u32 codePage) {
    out.release();
    if (byteCount) *byteCount = 0;
    if (!text) return nullptr;
    if (count == ZT_ALL) count = static_cast<u32>(std::wcslen(text));
    if (count == 0) return nullptr;
    if (codePage != ZT_CP_FILESYSTEM && codePage != ZT_CP_DOS && codePage != ZT_CP_UTF8) {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    if (count >= 0x3FFFFFFFu) throw ZtException(ZT_E_OUT_OF_MEMORY);
    // The bytes the text takes first, so that `out` holds exactly them (and a path as long as a
    // deep tree's is not held four times over); what a code page cannot hold throws here.
    u32 bytes = count;
    if (codePage != ZT_CP_DOS) {
        bytes = 0;
        for (u32 i = 0; i < count; ++i) {
            const u32 end = asciiEnd(text, i, count);
            bytes += end - i;
            i = end;
            if (i == count) break;
            const char32_t c = static_cast<char32_t>(text[i]);
            if (c < 0x80) {
                if (c == 0 && codePage == ZT_CP_FILESYSTEM) {
                    count = i;  // a path ends at its first 0
                    break;
                }
                ++bytes;
            } else if (codePage == ZT_CP_FILESYSTEM && c >= kByteEscape + 0x80 &&
                       c <= kByteEscape + 0xFF) {
                ++bytes;
            } else if (!isScalarValue(c)) {
                if (codePage == ZT_CP_FILESYSTEM) throw ZtException(ZT_E_CONVERSION);
                ++bytes;  // '?'
            } else {
                bytes += c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
            }
        }
    }
    u8* b = static_cast<u8*>(out.allocate(bytes + 1, false));
    u32 o = 0;
    if (codePage == ZT_CP_DOS) {
        const Cp437Reverse& table = cp437Reverse();
        for (u32 i = 0; i < count; ++i) b[o++] = table.find(static_cast<char32_t>(text[i]));
    } else {
        for (u32 i = 0; i < count; ++i) {
            const u32 end = asciiEnd(text, i, count);
            copyAscii(b + o, text + i, end - i);
            o += end - i;
            i = end;
            if (i == count) break;
            const char32_t c = static_cast<char32_t>(text[i]);
            if (c < 0x80) {
                b[o++] = static_cast<u8>(c);
            } else if (codePage == ZT_CP_FILESYSTEM && c >= kByteEscape + 0x80 &&
                       c <= kByteEscape + 0xFF) {
                b[o++] = static_cast<u8>(c - kByteEscape);
            } else if (!isScalarValue(c)) {
                b[o++] = '?';
            } else {
                o += ztEncodeUtf8(c, b + o);
            }
        }
    }
    b[o] = 0;
    if (byteCount) *byteCount = o;
    return reinterpret_cast<const char*>(b);
}

u64 ztValidateUTF8(unsigned char* bytes, u64 count) {
    if (!bytes) return 0;
    u64 replaced = 0;
    for (u64 i = 0; i < count;) {
        unsigned char b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        u64 k;
        if ((b & 0xE0) == 0xC0)
            k = 1;
        else if ((b & 0xF0) == 0xE0)
            k = 2;
        else if ((b & 0xF8) == 0xF0)
            k = 3;
        else if ((b & 0xFC) == 0xF8)
            k = 4;
        else if ((b & 0xFE) == 0xFC)
            k = 5;
        else
            k = 0;
        bool ok = k > 0 && k < count - i;
        for (u64 j = 1; ok && j <= k; ++j) ok = (bytes[i + j] & 0xC0) == 0x80;
        if (ok) {
            i += k + 1;
        } else {
            bytes[i] = '?';
            ++replaced;
            ++i;
        }
    }
    return replaced;
}

int ztInitLocale(bool /*unused*/) {
    std::setlocale(LC_ALL, "");
    return 0;
}
