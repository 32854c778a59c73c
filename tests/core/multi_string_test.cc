/*
 * Checks conversion between a line of separated items and a list whose items each end in a zero,
 * with one more zero closing the list. The helpers call a converter twice, first with null output
 * to learn the length and then to write, and both counts must agree.
 */
#include "core/multi_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chunked_stream.h"

namespace {
namespace multi_string_test {
namespace {

// The characters of a list or line as a string, zeros included.
std::wstring decode(const std::wstring& line) {
    u32 n = ztMultiStringDecode(nullptr, line.c_str(), L';');
    // The filler makes a character that the converter counted but did not write show up in the
    // comparison.
    std::wstring out(n, L'#');
    EXPECT_EQ(ztMultiStringDecode(out.data(), line.c_str(), L';'), n);
    return out;
}

std::wstring encode(const std::wstring& list) {
    u32 n = ztMultiStringEncode(nullptr, list.c_str(), L';');
    std::wstring out(n, L'#');
    EXPECT_EQ(ztMultiStringEncode(out.data(), list.c_str(), L';'), n);
    return out;
}

TEST(MultiString, Decodes) {
    EXPECT_EQ(decode(L"a;b;;c"), std::wstring(L"a\0b;c\0\0", 7));
    EXPECT_EQ(decode(L""), std::wstring(L"\0\0", 2));
    EXPECT_EQ(decode(L"*.txt"), std::wstring(L"*.txt\0\0", 7));
}

TEST(MultiString, Encodes) {
    EXPECT_EQ(encode(std::wstring(L"a\0b;c\0\0", 7)), std::wstring(L"a;b;;c\0", 7));
    // A separator that begins an item is not doubled, so "a" and ";b" give "a;;b", which decodes
    // as the single item "a;b".
    EXPECT_EQ(encode(std::wstring(L"a\0;b\0\0", 6)), std::wstring(L"a;;b\0", 5));
    EXPECT_EQ(encode(std::wstring(L"\0", 1)), std::wstring(L"\0", 1));
    EXPECT_EQ(encode(std::wstring(L"one\0two\0three\0\0", 15)),
              std::wstring(L"one;two;three\0", 14));
}

TEST(MultiString, ItemsWithoutLeadingSeparatorRoundTrip) {
    std::wstring list(L"x;y\0;;\0plain\0\0", 14);
    list[4] = L'z';  // "x;y", "z;", "plain"
    // "z;" followed by "plain" becomes "z;;;plain": the first two semicolons are one literal, the
    // third ends the item.
    std::wstring line = encode(list);
    EXPECT_EQ(decode(line.c_str()), list);
}

TEST(MultiString, BadArguments) {
    wchar_t out[4];
    EXPECT_EQ(cvtest::errorCode([&] { ztMultiStringDecode(out, nullptr, L';'); }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(cvtest::errorCode([&] { ztMultiStringDecode(out, L"a", 0); }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(cvtest::errorCode([&] { ztMultiStringEncode(out, nullptr, L';'); }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(cvtest::errorCode([&] { ztMultiStringEncode(out, L"a", 0); }),
              u32(ZT_E_BAD_ARGUMENT));
}

}  // namespace

}  // namespace multi_string_test
}  // namespace
