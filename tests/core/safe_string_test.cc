/*
 * Exercises the bounded copy, append and length functions and the in-place wide case mapping. The
 * copy and append tests are tables: each row prepares a guarded destination, makes one call, then
 * compares the return value, errno, the remaining text and the guard bytes. The result is an errno
 * number: 0 for success, 22 (EINVAL) or 34 (ERANGE) for a refusal.
 */
#include "core/safe_string.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

#include "support/test_support.h"

namespace {

// As a count, this asks for as much as fits and turns an overlong source into a cut with result 0
// instead of 34: "abcdef" into 4 bytes gives "abc".
constexpr u64 kAll = ZT_TRUNCATE;

// A destination of `size` bytes pre-filled with `initial` (cut to `size` bytes, so possibly without
// a terminator) and guarded by canaries on both sides: nothing may be written outside it.
struct Target {
    // Eight guard bytes, then the destination, then the rest as rear guard; the size given to the
    // constructor must therefore not exceed 32.
    char raw[40];
    char* dst;

    Target(const char* initial, size_t size) {
        std::memset(raw, '#', sizeof raw);
        dst = raw + 8;
        size_t n = std::strlen(initial);
        // A text shorter than the size is copied with its terminator. Otherwise exactly `size`
        // bytes go in and none of them is a terminator: "abcdef" with size 4 leaves "abcd".
        std::memcpy(dst, initial, n < size ? n + 1 : size);
        size_ = size;
    }
    bool guardsIntact() const {
        for (int i = 0; i < 8; ++i) {
            if (raw[i] != '#') return false;
        }
        for (size_t i = 8 + size_; i < sizeof raw; ++i) {
            if (raw[i] != '#') return false;
        }
        return true;
    }
    size_t size_;
};

TEST(BoundedCopy, Table) {
    struct Case {
        const char* name;
        bool nullDst;
        u64 dstSize;
        const char* src;
        u64 count;
        int result;
        const char* expected;  // destination text afterwards (when not null)
    };
    // The count is judged, not the source length: "ab" with count 6 is refused in 4 bytes although
    // it would fit. A count equal to the size fails too, since the terminator needs a place. A
    // null expected text means the text is not compared.
    const Case cases[] = {
        {"all zero", true, 0, nullptr, 0, 0, nullptr},
        {"all zero with a source", true, 0, "abc", 0, 0, nullptr},
        {"null destination", true, 4, "abc", 2, 22, nullptr},
        {"null source empties", false, 4, nullptr, 2, 22, ""},
        {"null source, no room", false, 0, nullptr, 2, 22, nullptr},
        {"truncating copy", false, 4, "abcdef", kAll, 0, "abc"},
        {"truncating copy that fits", false, 4, "ab", kAll, 0, "ab"},
        {"count too large empties", false, 4, "abcdef", 6, 34, ""},
        {"count equal to size", false, 4, "abcdef", 4, 34, ""},
        {"count too large, short source", false, 4, "ab", 6, 34, ""},
        {"count below size", false, 4, "abcdef", 3, 0, "abc"},
        {"count stops at the source end", false, 8, "ab", 5, 0, "ab"},
        {"count zero", false, 4, "abc", 0, 0, ""},
        {"zero size", false, 0, "abc", 0, 22, nullptr},
        {"zero size, all", false, 0, "abc", kAll, 22, nullptr},
        {"one byte, all", false, 1, "abc", kAll, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old text is not empty, so a row that expects "" proves that the call cleared the
        // destination.
        Target t("old", c.dstSize);
        // No row expects -1, so a 0 found afterwards was stored by the call itself; success has to
        // set errno as well.
        errno = -1;
        int r = ztstrncpy_s(c.nullDst ? nullptr : t.dst, c.dstSize, c.src, c.count);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(errno, c.result);
        // With size 0 the destination has no terminator, and a string comparison would run on
        // through the guard bytes.
        if (c.expected) {
            EXPECT_STREQ(t.dst, c.expected);
        }
        EXPECT_TRUE(t.guardsIntact());

        // The wide form behaves the same, sizes in characters.
        wchar_t wide[16];
        std::wmemset(wide, L'#', 16);
        std::wcscpy(wide, L"old");
        // The null source is passed on separately below, because c_str() of an empty string is not
        // null.
        std::wstring src = c.src ? std::wstring(c.src, c.src + std::strlen(c.src)) : std::wstring();
        r = ztwcsncpy_s(c.nullDst ? nullptr : wide, c.dstSize, c.src ? src.c_str() : nullptr,
                        c.count);
        EXPECT_EQ(r, c.result);
        if (c.expected) {
            EXPECT_EQ(std::wstring(wide),
                      std::wstring(c.expected, c.expected + std::strlen(c.expected)));
        }
        // The first four characters hold "old" and its terminator, so for sizes below 4 the
        // untouched '#' characters start at index 4, not at the size.
        for (u64 i = c.dstSize > 4 ? c.dstSize : 4; i < 16; ++i) EXPECT_EQ(wide[i], L'#');
    }
}

TEST(BoundedAppend, Table) {
    struct Case {
        const char* name;
        bool nullDst;
        const char* initial;
        u64 dstSize;
        const char* src;
        u64 count;
        int result;
        const char* expected;
    };
    // Room is the size minus the present length and includes the terminator: "ab" in 5 leaves 3,
    // so count 2 succeeds, while count 3 is refused and empties the text. When the room is only 1
    // the call also returns 34, even for count 0, but the old text stays.
    const Case cases[] = {
        {"all zero", true, "", 0, nullptr, 0, 0, nullptr},
        {"null destination", true, "", 8, "x", 1, 22, nullptr},
        {"zero size", false, "ab", 0, "x", 1, 34, nullptr},
        {"null source empties", false, "ab", 8, nullptr, 1, 22, ""},
        {"null source, count zero", false, "ab", 8, nullptr, 0, 0, "ab"},
        {"no terminator within size", false, "abcdef", 4, "x", 1, 34, nullptr},
        {"full: room 1", false, "abc", 4, "x", 1, 34, "abc"},
        {"full, count zero", false, "abc", 4, "x", 0, 34, "abc"},
        {"truncating append", false, "ab", 5, "cdef", kAll, 0, "abcd"},
        {"truncating append that fits", false, "ab", 8, "cd", kAll, 0, "abcd"},
        {"count equal to room empties", false, "ab", 5, "cdef", 3, 34, ""},
        {"count above room empties", false, "ab", 5, "c", 9, 34, ""},
        {"count below room", false, "ab", 5, "cdef", 2, 0, "abcd"},
        {"count stops at the source end", false, "ab", 8, "c", 4, 0, "abc"},
        {"into an empty text", false, "", 3, "xyz", kAll, 0, "xy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An initial text longer than the size arrives without a terminator, which is how the row
        // "no terminator within size" gets its input.
        Target t(c.initial, c.dstSize);
        errno = -1;
        int r = ztstrncat_s(c.nullDst ? nullptr : t.dst, c.dstSize, c.src, c.count);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(errno, c.result);
        if (c.expected) {
            EXPECT_STREQ(t.dst, c.expected);
        }
        EXPECT_TRUE(t.guardsIntact());
    }
}

TEST(BoundedLength, Table) {
    EXPECT_EQ(ztstrnlen_s(nullptr, 10), 0u);
    EXPECT_EQ(ztstrnlen_s("abc", 10), 3u);
    EXPECT_EQ(ztstrnlen_s("abc", 2), 2u);
    EXPECT_EQ(ztstrnlen_s("abc", 0), 0u);
    // No terminator follows the four characters, so the function must stop at the limit and return
    // it.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(ztstrnlen_s(unterminated, 4), 4u);
    EXPECT_EQ(ztwcsnlen_s(nullptr, 10), 0u);
    EXPECT_EQ(ztwcsnlen_s(L"abc", 10), 3u);
    EXPECT_EQ(ztwcsnlen_s(L"abc", 1), 1u);
}

TEST(WideCase, MapsBeyondLatin1) {
    // The C library's wide case rules depend on LC_CTYPE, so the locale is set before the first
    // mapping.
    cvtest::ScopedLocale utf8(LC_CTYPE, "C.UTF-8");
    // An array, not a pointer to the literal, because the mapping writes into the text and returns
    // the same pointer.
    wchar_t text[] = L"Ab\u00e9\u0101\u03b1\u0416\u1e9e\U00010428!";
    EXPECT_EQ(wcsupr(text), text);
    EXPECT_EQ(std::wstring(text), L"AB\u00c9\u0100\u0391\u0416\u1e9e\U00010400!");
    EXPECT_EQ(wcslwr(text), text);
    // U+1E9E is already a capital and stayed as it was above; here it becomes U+00DF, so the two
    // mappings do not simply undo each other.
    EXPECT_EQ(std::wstring(text), L"ab\u00e9\u0101\u03b1\u0436\u00df\U00010428!");
    EXPECT_EQ(wcslwr(nullptr), nullptr);
    EXPECT_EQ(wcsupr(nullptr), nullptr);
}

}  // namespace
