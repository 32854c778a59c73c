// ZtString: the engine's text type, a NUL-terminated string of 4-byte wide characters (one Unicode
// code point each) in a ZtBuffer. Text crosses into and out of the engine through ztCode2Unicode
// and ztUnicode2Code (text_convert.h); paths go to the system in code page 0, the file-system form.
// Strings never over-allocate: every growing edit allocates exactly what the new text needs.
#pragma once

#include <cstdint>
#include <cwchar>
#include <string>

#include "core/zt_buffer.h"
#include "core/zt_types.h"

class ZtString : public ZtBuffer {
public:
    ZtString() noexcept = default;
    // Converted text of `count` bytes (ZT_ALL: up to the first 0 byte) in `codePage`.
    ZtString(const char* bytes, u32 count, u32 codePage);
    ZtString(const wchar_t* text);  // NOLINT: implicit on purpose, like a string literal.
    ZtString(const wchar_t* text, u32 count);
    ZtString(const ZtString& other);
    ZtString(ZtString&& other) noexcept = default;
    ZtString& operator=(const ZtString& other);
    ZtString& operator=(ZtString&& other) noexcept = default;
    ZtString& operator=(const wchar_t* text);

    // Number of characters of `text`; 0 for null.
    static u32 length(const wchar_t* text) noexcept;

    u32 getLength() const noexcept;
    bool isEmpty() const noexcept { return !data_ || chars()[0] == 0; }
    // Never null: an empty string gives L"".
    const wchar_t* c_str() const noexcept { return data_ ? chars() : L""; }
    // True when `text` points into this string's own storage. Compare with this, never with
    // c_str(): an empty string's L"" may be the very literal a caller passes.
    bool aliases(const wchar_t* text) const noexcept {
        auto at = reinterpret_cast<std::uintptr_t>(text);
        auto from = reinterpret_cast<std::uintptr_t>(data_);
        return data_ && at >= from && at < from + length_;
    }
    wchar_t* getBuffer() noexcept { return chars(); }
    u32 getCapacity() const noexcept { return length_; }
    std::wstring toWString() const { return std::wstring(c_str()); }

    // Makes room for `characters` + 1 characters, keeping the text.
    void reallocate(u32 characters);
    // Takes ownership of a ztBlockAlloc'd buffer of `bytes` bytes as the new contents.
    void attach(void* buffer, u32 bytes);
    wchar_t* detach() noexcept { return static_cast<wchar_t*>(ZtBuffer::detach()); }

    // Editing; each returns the string itself.
    ZtString& append(const wchar_t* text, u32 count = ZT_ALL);
    ZtString& append(const char* bytes, u32 count, u32 codePage);
    ZtString& append(wchar_t c) { return append(&c, 1); }
    ZtString& insert(u32 index, const wchar_t* text, u32 count = ZT_ALL);
    ZtString& findAndReplace(const wchar_t* pattern, const wchar_t* replacement);
    ZtString& findAndReplace(wchar_t from, wchar_t to);
    ZtString& trim();
    ZtString& truncate(u32 index);
    ZtString& toLower();
    ZtString& toUpper();
    ZtString& operator+=(const wchar_t* text) { return append(text); }
    ZtString& operator+=(const ZtString& text) { return append(text.c_str(), text.getLength()); }

    // Reading.
    // APPENDS to `out` up to `count` characters from `index`; empty string 103, index past end 104.
    void mid(ZtString& out, u32 index, u32 count) const;
    bool startsWith(const wchar_t* text, u32 count = ZT_ALL) const noexcept;
    bool endsWith(const wchar_t* text, u32 count = ZT_ALL) const noexcept;
    bool startsWith(wchar_t c) const noexcept;
    bool endsWith(wchar_t c) const noexcept;

    static int compare(const wchar_t* lhs, const wchar_t* rhs, u32 count = ZT_ALL) noexcept;
    static int compareIgnoreCase(const wchar_t* lhs, const wchar_t* rhs,
                                 u32 count = ZT_ALL) noexcept;
    static int compareCollate(const wchar_t* lhs, const wchar_t* rhs) noexcept;
    static u32 indexOf(const wchar_t* text, wchar_t c, u32 start = 0) noexcept;
    static u32 indexOf(const wchar_t* text, const wchar_t* pattern, u32 start = 0) noexcept;
    static u32 lastIndexOf(const wchar_t* text, wchar_t c, u32 start = 0,
                           u32 end = ZT_ALL) noexcept;
    static u32 tokenIndex(const wchar_t* text, const wchar_t* delimiters, u32 start = 0) noexcept;
    static u32 lastTokenIndex(const wchar_t* text, const wchar_t* delimiters, u32 start = 0,
                              u32 end = ZT_ALL) noexcept;

    // Conversions out: code page 0 (file-system form) and any code page.
    const char* convertToAnsi(ZtBuffer& out, u32* byteCount) const;
    const char* convertToMultiByte(ZtBuffer& out, u32* byteCount, u32 codePage) const;
    // The file-system form as a std::string (for calls into the system).
    std::string toFileSystem() const;
    // UTF-8 (code page 65001) as a std::string.
    std::string toUtf8() const;

    bool operator==(const ZtString& other) const noexcept {
        return compare(c_str(), other.c_str()) == 0;
    }
    bool operator==(const wchar_t* other) const noexcept {
        return compare(c_str(), other ? other : L"") == 0;
    }
    bool operator<(const ZtString& other) const noexcept {
        return compare(c_str(), other.c_str()) < 0;
    }

protected:
    explicit ZtString(bool wipe) noexcept : ZtBuffer(wipe) {}
    wchar_t* chars() const noexcept { return static_cast<wchar_t*>(data_); }
};

// A string that wipes its buffer before freeing it (also when it grows). Holds passphrases.
class ZtSimpleSecureString : public ZtString {
public:
    ZtSimpleSecureString() noexcept : ZtString(true) {}
    ZtSimpleSecureString(const wchar_t* text) : ZtString(true) { append(text); }  // NOLINT
    ZtSimpleSecureString(const ZtSimpleSecureString& other) : ZtString(true) {
        append(other.c_str(), other.getLength());
    }
    ZtSimpleSecureString& operator=(const ZtSimpleSecureString& other) {
        if (this != &other) {
            truncate(0);
            append(other.c_str(), other.getLength());
        }
        return *this;
    }
    ~ZtSimpleSecureString();
};
