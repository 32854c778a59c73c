// Interim converters: UTF-8 for code pages 0 and 65001. CP437 and the full rules follow with the
// strings work.
#include "core/text_convert.h"

#include <cstring>
#include <string>

#include "core/zt_exception.h"

namespace {

// Decodes one UTF-8 sequence at `s` (n bytes left); returns its length or 0 when malformed.
u32 decodeUtf8(const unsigned char* s, u32 n, char32_t& cp) {
    unsigned char b = s[0];
    u32 len;
    char32_t min;
    if (b < 0x80) { cp = b; return 1; }
    if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; min = 0x10000; }
    else return 0;
    if (n < len) return 0;
    for (u32 i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void encodeUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

const wchar_t* ztCode2Unicode(ZtBuffer& out, const char* bytes, u32 count, u32 codePage) {
    out.release();
    if (!bytes) return nullptr;
    if (count == ZT_ALL) count = static_cast<u32>(std::strlen(bytes));
    if (count == 0) return nullptr;
    if (codePage != ZT_CP_FILESYSTEM && codePage != ZT_CP_UTF8) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::u32string text;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    for (u32 i = 0; i < count;) {
        char32_t cp;
        u32 len = decodeUtf8(s + i, count - i, cp);
        if (len == 0) {
            text += codePage == ZT_CP_FILESYSTEM ? char32_t(0xDC00 + s[i]) : char32_t('?');
            ++i;
        } else {
            text += cp;
            i += len;
        }
    }
    wchar_t* w = static_cast<wchar_t*>(out.allocate(static_cast<u32>((text.size() + 1) * 4), true));
    for (size_t i = 0; i < text.size(); ++i) w[i] = static_cast<wchar_t>(text[i]);
    return w;
}

const char* ztUnicode2Code(ZtBuffer& out, const wchar_t* text, u32 count, u32* byteCount,
                           u32 codePage) {
    out.release();
    if (byteCount) *byteCount = 0;
    if (!text) return nullptr;
    if (count == ZT_ALL) count = static_cast<u32>(std::wcslen(text));
    if (count == 0) return nullptr;
    if (codePage != ZT_CP_FILESYSTEM && codePage != ZT_CP_UTF8) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::string bytes;
    for (u32 i = 0; i < count; ++i) {
        char32_t cp = static_cast<char32_t>(text[i]);
        if (codePage == ZT_CP_FILESYSTEM && cp >= 0xDC80 && cp <= 0xDCFF) {
            bytes += static_cast<char>(cp - 0xDC00);
        } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            bytes += '?';
        } else {
            encodeUtf8(cp, bytes);
        }
    }
    char* b = static_cast<char*>(out.allocate(static_cast<u32>(bytes.size() + 1), true));
    std::memcpy(b, bytes.data(), bytes.size());
    if (byteCount) *byteCount = static_cast<u32>(bytes.size());
    return b;
}

u64 ztValidateUTF8(unsigned char* bytes, u64 count) {
    u64 replaced = 0;
    for (u64 i = 0; i < count;) {
        unsigned char b = bytes[i];
        if (b < 0x80) { ++i; continue; }
        u64 k;
        if ((b & 0xE0) == 0xC0) k = 1;
        else if ((b & 0xF0) == 0xE0) k = 2;
        else if ((b & 0xF8) == 0xF0) k = 3;
        else if ((b & 0xFC) == 0xF8) k = 4;
        else if ((b & 0xFE) == 0xFC) k = 5;
        else k = 0;
        bool ok = k > 0 && i + k < count;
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
