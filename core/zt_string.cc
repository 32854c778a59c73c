/*
 * Implements building, editing, searching and converting the engine's wide strings. Edits measure
 * the text with getLength, make room, move characters and write a terminator; where the block must
 * grow, the new one is allocated before the old one is freed, so a failed allocation leaves the
 * text as it was. The wipe_ flag travels into temporaries and copies, so that secret text does not
 * linger in helper buffers. The static search and compare functions work on plain pointers, accept
 * null, and report "not found" as ZT_ALL.
 */
#include "core/zt_string.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

#include "core/safe_string.h"
#include "core/text_convert.h"
#include "core/zt_exception.h"
#include "core/zt_memory.h"

namespace {
constexpr u32 kCharSize = sizeof(wchar_t);
static_assert(kCharSize == 4, "the engine's wide characters are 4 bytes");
}  // namespace

ZtString::ZtString(const char* bytes, u32 count, u32 codePage) { append(bytes, count, codePage); }

ZtString::ZtString(const wchar_t* text) { append(text); }

ZtString::ZtString(const wchar_t* text, u32 count) { append(text, count); }

// Inherits the wipe flag, and allocates for the text alone, not for the other string's spare
// capacity.
ZtString::ZtString(const ZtString& other) : ZtBuffer(other.wipe_) {
    append(other.c_str(), other.getLength());
}

ZtString& ZtString::operator=(const ZtString& other) {
    if (this != &other) {
        // Copying first means that a failed allocation leaves this string unchanged. The flags are
        // then combined, so the result is wiped if either side asked for it.
        ZtString copy(other);
        copy.wipe_ = wipe_ || other.wipe_;
        release();
        *static_cast<ZtBuffer*>(this) = std::move(copy);
    }
    return *this;
}

ZtString& ZtString::operator=(const wchar_t* text) {
    // Built before the old block goes, so text may point into this very string. A null text leaves
    // the string empty.
    ZtString copy(text);
    copy.wipe_ = wipe_;
    *this = std::move(copy);
    return *this;
}

u32 ZtString::length(const wchar_t* text) noexcept {
    return text ? static_cast<u32>(std::wcslen(text)) : 0;
}

// The search is bounded by the block, so a buffer taken over by attach without a 0 character
// counts as full instead of being read past its end.
u32 ZtString::getLength() const noexcept {
    if (!data_) return 0;
    // Up to the first 0 within the block, found a vector at a time (a deep path is long).
    const u32 capacityChars = length_ / kCharSize;
    const wchar_t* s = chars();
    const wchar_t* end = std::wmemchr(s, 0, capacityChars);
    return end ? static_cast<u32>(end - s) : capacityChars;
}

void ZtString::reallocate(u32 characters) {
    // Computed in 64 bits so that a huge count is caught rather than wrapped. Five characters need
    // (5 + 1) * 4 = 24 bytes.
    u64 needed = (u64(characters) + 1) * kCharSize;
    if (needed > 0xFFFFFFFFull) throw ZtException(ZT_E_OUT_OF_MEMORY);
    // Never shrinks: a block that is large enough stays, which lets text be appended after
    // truncate without allocating.
    if (length_ >= needed) return;
    void* block = ztBlockAlloc(static_cast<size_t>(needed), true);
    if (!block) throw ZtException(ZT_E_OUT_OF_MEMORY);
    if (!isEmpty()) std::memcpy(block, data_, length_);
    freeBlock(data_, length_);
    setBlock(block, static_cast<u32>(needed));
}

void ZtString::attach(void* buffer, u32 bytes) {
    // Checked before release, so on this error the string keeps its text and the buffer still
    // belongs to the caller.
    if (buffer && bytes < kCharSize) throw ZtException(ZT_E_BAD_ARGUMENT);
    release();
    if (buffer) setBlock(buffer, bytes);
}

ZtString& ZtString::append(const wchar_t* text, u32 count) {
    if (!text || count == 0) return *this;
    if (count == ZT_ALL) count = length(text);
    if (count == 0) return *this;
    u32 cur = getLength();
    // Keeps both the 32-bit sum and the byte size in range: the largest total allowed, 0x3FFFFFFE,
    // takes 0xFFFFFFFC bytes with its terminator.
    if (u64(cur) + count >= 0x3FFFFFFFull) throw ZtException(ZT_E_OUT_OF_MEMORY);
    // `text` may point into this string: keep the old block alive until the copy is done.
    if (text >= c_str() && text < c_str() + cur) {
        // The separate object makes the nested append take the normal path, and its wipe flag
        // protects a secure string's excerpt.
        ZtString copy(wipe_);
        copy.append(text, count);
        return append(copy.c_str(), count);
    }
    reallocate(cur + count);
    std::memcpy(chars() + cur, text, count * kCharSize);
    // Needed even in a reused block, which may hold remains of longer text behind the new end.
    chars()[cur + count] = 0;
    return *this;
}

ZtString& ZtString::append(const char* bytes, u32 count, u32 codePage) {
    // A secure string's text is converted in a buffer that is wiped too.
    ZtSimpleSecureBuffer secure;
    ZtBuffer plain;
    ZtBuffer& converted = wipe_ ? secure : plain;
    const wchar_t* text = ztCode2Unicode(converted, bytes, count, codePage);
    // A null result from the conversion adds nothing and raises no error here.
    if (text) append(text);
    return *this;
}

ZtString& ZtString::insert(u32 index, const wchar_t* text, u32 count) {
    u32 cur = getLength();
    // An index equal to the length is valid and inserts at the end.
    if (index > cur) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!text || count == 0) return *this;
    if (count == ZT_ALL) count = length(text);
    if (count == 0) return *this;
    // Copy up to `count` characters or up to a 0 in `text`; the gap is padded with 0 characters.
    ZtString piece(wipe_);
    // The separate copy also lets text point into this string, whose characters are about to move
    // or be freed.
    piece.reallocate(count);
    u32 n = 0;
    while (n < count && text[n] != 0) ++n;
    std::memcpy(piece.chars(), text, n * kCharSize);
    u64 needed = (u64(cur) + count + 1) * kCharSize;
    if (needed > 0xFFFFFFFFull) throw ZtException(ZT_E_OUT_OF_MEMORY);
    if (length_ < needed) {
        void* block = ztBlockAlloc(static_cast<size_t>(needed), true);
        if (!block) throw ZtException(ZT_E_OUT_OF_MEMORY);
        wchar_t* out = static_cast<wchar_t*>(block);
        if (index) std::memcpy(out, chars(), index * kCharSize);
        std::memcpy(out + index, piece.chars(), count * kCharSize);
        std::memcpy(out + index + count, chars() + index, (cur - index) * kCharSize);
        out[cur + count] = 0;
        freeBlock(data_, length_);
        setBlock(block, static_cast<u32>(needed));
    } else {
        wchar_t* s = chars();
        // The ranges overlap, hence memmove; the + 1 carries the terminator along. Inserting 2
        // characters at index 1 of "abcd" moves 4 characters from index 1 to 3.
        std::memmove(s + index + count, s + index, (cur - index + 1) * kCharSize);
        std::memcpy(s + index, piece.chars(), count * kCharSize);
        s[cur + count] = 0;
    }
    return *this;
}

ZtString& ZtString::findAndReplace(const wchar_t* pattern, const wchar_t* replacement) {
    u32 p = length(pattern);
    u32 l = getLength();
    if (p == 0 || l == 0) return *this;
    u32 r = length(replacement);
    wchar_t* s = chars();
    // Equal lengths are replaced in place. The search resumes behind each replacement, so replaced
    // text is not matched again.
    if (r == p) {
        for (u32 i = indexOf(s, pattern, 0); i != ZT_ALL; i = indexOf(s, pattern, i + p)) {
            std::memcpy(s + i, replacement, r * kCharSize);
        }
        return *this;
    }
    // An upper bound that avoids counting matches first: a match of p characters grows to fewer
    // than p * (r / p + 1), and other characters stay single. For "banana" with "an" replaced by
    // "x" it is 6 * 1 + 1 = 7 characters, and the result "bxxa" uses 5 with its terminator.
    u64 scratchBytes =
        r ? u64(l) * (r / p + 1) * kCharSize + kCharSize : u64(l) * kCharSize + kCharSize;
    if (scratchBytes > 0xFFFFFFFFull) throw ZtException(ZT_E_OUT_OF_MEMORY);
    void* block = ztBlockAlloc(static_cast<size_t>(scratchBytes), true);
    if (!block) throw ZtException(ZT_E_OUT_OF_MEMORY);
    wchar_t* out = static_cast<wchar_t*>(block);
    u32 o = 0;
    u32 i = 0;
    while (i < l) {
        if (i + p <= l && std::wmemcmp(s + i, pattern, p) == 0) {
            if (r) std::memcpy(out + o, replacement, r * kCharSize);
            o += r;
            i += p;
        } else {
            out[o++] = s[i++];
        }
    }
    out[o] = 0;
    // Since r differs from p, every replacement shifts the length the same way; an unchanged
    // length therefore means no match, and the old block can stay.
    if (o != l) {
        freeBlock(data_, length_);
        setBlock(block, static_cast<u32>(scratchBytes));
    } else {
        // The scratch block holds a full copy of the text, so a secure string has to wipe it
        // before freeing.
        if (wipe_) ztCleanseMemory(block, scratchBytes);
        ztBlockFree(block, static_cast<size_t>(scratchBytes));
    }
    return *this;
}

ZtString& ZtString::findAndReplace(wchar_t from, wchar_t to) {
    if (!data_) return *this;
    // Stops at the terminator, so a search for character 0 changes nothing.
    for (wchar_t* s = chars(); *s; ++s) {
        if (*s == from) *s = to;
    }
    return *this;
}

ZtString& ZtString::trim() {
    u32 l = getLength();
    if (l == 0) return *this;
    wchar_t* s = chars();
    u32 start = 0;
    while (start < l && std::iswspace(static_cast<wint_t>(s[start]))) ++start;
    u32 end = l;
    while (end > start && std::iswspace(static_cast<wint_t>(s[end - 1]))) s[--end] = 0;
    // Includes the terminator: "  ab " has start 2 and end 4, so 3 characters move to the front.
    // For all-blank text just the terminator moves.
    if (start) std::memmove(s, s + start, (end - start + 1) * kCharSize);
    return *this;
}

ZtString& ZtString::truncate(u32 index) {
    // An index beyond the block is ignored. The block itself is kept, and the characters after the
    // cut remain in it.
    if (data_ && u64(index) < length_ / kCharSize) chars()[index] = 0;
    return *this;
}

ZtString& ZtString::toLower() {
    if (data_) wcslwr(chars());
    return *this;
}

ZtString& ZtString::toUpper() {
    if (data_) wcsupr(chars());
    return *this;
}

void ZtString::mid(ZtString& out, u32 index, u32 count) const {
    u32 l = getLength();
    if (l == 0) throw ZtException(ZT_E_NOT_AVAILABLE);
    if (index > l) throw ZtException(ZT_E_BAD_ARGUMENT);
    // An index equal to the length passes the check and appends nothing; a count of ZT_ALL takes
    // the rest.
    u32 n = l - index;
    if (count < n) n = count;
    // append() copies first when `out` is this string.
    if (n) out.append(c_str() + index, n);
}

bool ZtString::startsWith(const wchar_t* text, u32 count) const noexcept {
    // An empty string starts with nothing, not even empty text, whereas a non-empty one matches a
    // count of 0.
    if (!text || isEmpty()) return false;
    if (count == ZT_ALL) count = length(text);
    if (getLength() < count) return false;
    return std::wmemcmp(c_str(), text, count) == 0;
}

bool ZtString::endsWith(const wchar_t* text, u32 count) const noexcept {
    if (!text || isEmpty()) return false;
    if (count == ZT_ALL) count = length(text);
    u32 l = getLength();
    // Guards the subtraction below, which would wrap for a longer suffix.
    if (l < count) return false;
    return std::wmemcmp(c_str() + l - count, text, count) == 0;
}

bool ZtString::startsWith(wchar_t c) const noexcept { return !isEmpty() && c_str()[0] == c; }

bool ZtString::endsWith(wchar_t c) const noexcept {
    u32 l = getLength();
    return l > 0 && c_str()[l - 1] == c;
}

int ZtString::compare(const wchar_t* lhs, const wchar_t* rhs, u32 count) noexcept {
    if (lhs == rhs) return 0;
    // Null sorts before any text, the empty string included; two nulls are equal.
    if (!lhs) return -1;
    if (!rhs) return 1;
    return count == ZT_ALL ? std::wcscmp(lhs, rhs) : std::wcsncmp(lhs, rhs, count);
}

int ZtString::compareIgnoreCase(const wchar_t* lhs, const wchar_t* rhs, u32 count) noexcept {
    if (lhs == rhs) return 0;
    if (!lhs) return -1;
    if (!rhs) return 1;
    return count == ZT_ALL ? wcscasecmp(lhs, rhs) : wcsncasecmp(lhs, rhs, count);
}

int ZtString::compareCollate(const wchar_t* lhs, const wchar_t* rhs) noexcept {
    if (lhs == rhs) return 0;
    if (!lhs) return -1;
    if (!rhs) return 1;
    // Orders by the current locale's collation rules, unlike compare, which goes by character
    // values.
    return std::wcscoll(lhs, rhs);
}

u32 ZtString::indexOf(const wchar_t* text, wchar_t c, u32 start) noexcept {
    if (!text) return ZT_ALL;
    u32 l = length(text);
    if (start >= l) return ZT_ALL;
    const wchar_t* hit = std::wmemchr(text + start, c, l - start);
    // The index counts from the beginning of text, not from start, so it can be passed back in to
    // continue a search.
    return hit ? static_cast<u32>(hit - text) : ZT_ALL;
}

u32 ZtString::indexOf(const wchar_t* text, const wchar_t* pattern, u32 start) noexcept {
    if (!text || !pattern) return ZT_ALL;
    u32 l = length(text);
    if (start >= l) return ZT_ALL;
    // An empty pattern matches at start, provided start lies before the end of the text.
    const wchar_t* hit = std::wcsstr(text + start, pattern);
    return hit ? static_cast<u32>(hit - text) : ZT_ALL;
}

u32 ZtString::lastIndexOf(const wchar_t* text, wchar_t c, u32 start, u32 end) noexcept {
    if (!text) return ZT_ALL;
    u32 l = length(text);
    if (end == ZT_ALL || end > l) end = l;
    // The end is exclusive, and testing before decrementing lets the unsigned index reach 0
    // without wrapping. In "a.b.c" with end 3 the dot at index 1 is found.
    for (u32 i = end; i-- > start;) {
        if (text[i] == c) return i;
    }
    return ZT_ALL;
}

u32 ZtString::tokenIndex(const wchar_t* text, const wchar_t* delimiters, u32 start) noexcept {
    if (!text || !delimiters || !*text || !*delimiters) return ZT_ALL;
    u32 l = length(text);
    if (start >= l) return ZT_ALL;
    // Staying below the length matters: wcschr would report a match for the terminating 0.
    for (u32 i = start; i < l; ++i) {
        if (std::wcschr(delimiters, text[i])) return i;
    }
    return ZT_ALL;
}

u32 ZtString::lastTokenIndex(const wchar_t* text, const wchar_t* delimiters, u32 start,
                             u32 end) noexcept {
    if (!text || !delimiters || !*text || !*delimiters) return ZT_ALL;
    u32 l = length(text);
    if (end == ZT_ALL || end > l) end = l;
    for (u32 i = end; i-- > start;) {
        if (std::wcschr(delimiters, text[i])) return i;
    }
    return ZT_ALL;
}

const char* ZtString::convertToAnsi(ZtBuffer& out, u32* byteCount) const {
    return ztUnicode2Code(out, data_ ? chars() : nullptr, ZT_ALL, byteCount, 0);
}

const char* ZtString::convertToMultiByte(ZtBuffer& out, u32* byteCount, u32 codePage) const {
    return ztUnicode2Code(out, data_ ? chars() : nullptr, ZT_ALL, byteCount, codePage);
}

std::string ZtString::toFileSystem() const {
    ZtBuffer out;
    u32 n = 0;
    // The text is copied into the std::string before the local buffer goes away; a null result
    // becomes an empty string.
    const char* s = convertToAnsi(out, &n);
    return s ? std::string(s, n) : std::string();
}

std::string ZtString::toUtf8() const {
    ZtBuffer out;
    u32 n = 0;
    const char* s = convertToMultiByte(out, &n, 65001);
    return s ? std::string(s, n) : std::string();
}

ZtSimpleSecureString::~ZtSimpleSecureString() {
    // The base wipes the whole block on release; truncating first keeps no text visible meanwhile.
    truncate(0);
}
