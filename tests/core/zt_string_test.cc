/*
 * Checks a wide-character string class from the outside: editing in place, growth, searching,
 * comparison, case mapping and code page conversion, with failures read as numeric codes through
 * cvtest::errorCode. The last two tests look at memory instead of results. They install
 * recordFreed as the free observer, which copies the contents of released blocks into g_freed, and
 * then search those copies with holdsSecret. The list is shared between both tests, so each
 * empties it first, and g_freedMutex guards it. The observer has to be removed before the list is
 * examined.
 */
#include "core/zt_string.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/text_convert.h"
#include "core/zt_exception.h"
#include "core/zt_memory.h"
#include "support/test_support.h"

namespace {
namespace zt_string_test {
namespace {

TEST(String, MidAppendsAndChecksItsRange) {
    ZtString abc(L"abc");
    ZtString out(L">");
    abc.mid(out, 1, ZT_ALL);
    EXPECT_EQ(out, L">bc");
    // An offset equal to the length is still in range and appends nothing, even though five
    // characters are asked for. Offset 4, one past that, fails with 104.
    abc.mid(out, 3, 5);
    EXPECT_EQ(out, L">bc");
    abc.mid(out, 0, 2);
    EXPECT_EQ(out, L">bcab");
    EXPECT_EQ(cvtest::errorCode([&] { abc.mid(out, 4, 1); }), 104u);
    ZtString empty;
    // An empty source fails with 103 at offset 0, not with the range code 104, so callers can tell
    // the two cases apart.
    EXPECT_EQ(cvtest::errorCode([&] { empty.mid(out, 0, 1); }), 103u);
    // Into itself.
    abc.mid(abc, 1, 2);
    // Source and target are one object: characters 1 and 2 of "abc" are "bc", appended to give
    // "abcbc". The text must still be readable if the append has to move to a larger block.
    EXPECT_EQ(abc, L"abcbc");
}

TEST(String, FindAndReplace) {
    struct Case {
        const wchar_t* text;
        const wchar_t* pattern;
        const wchar_t* replacement;
        const wchar_t* expected;
    };
    // A null and an empty replacement both delete the matches, while a null or empty pattern
    // leaves the text alone. In "aaa" the first two characters match and the scan resumes behind
    // them, so the single "a" left over stays and the result is "ba".
    const Case cases[] = {
        {L"abab", L"ab", L"xyz", L"xyzxyz"},
        {L"abab", L"ab", nullptr, L""},
        {L"abab", L"ab", L"", L""},
        {L"abab", L"ab", L"cd", L"cdcd"},
        {L"aaaa", L"aa", L"b", L"bb"},  // left to right, no overlap
        {L"aaa", L"aa", L"b", L"ba"},
        {L"xaxa", L"a", L"abc", L"xabcxabc"},  // replacement contains the pattern
        {L"abc", L"zz", L"y", L"abc"},
        {L"abc", nullptr, L"y", L"abc"},
        {L"abc", L"", L"y", L"abc"},
        {L"ab", L"abc", L"y", L"ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZtString s(c.text);
        s.findAndReplace(c.pattern, c.replacement);
        EXPECT_EQ(s, c.expected);
    }
    ZtString empty;
    empty.findAndReplace(L"a", L"b");
    EXPECT_TRUE(empty.isEmpty());
    ZtString chars(L"a/b/c");
    chars.findAndReplace(L'/', L'\\');
    EXPECT_EQ(chars, L"a\\b\\c");
}

TEST(String, TrimRemovesSpaceAtBothEnds) {
    struct Case {
        const wchar_t* text;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"  a b  ", L"a b"}, {L"   ", L""}, {L"\t\na\r\n", L"a"}, {L"x", L"x"}, {L"", L""},
    };
    for (const Case& c : cases) {
        ZtString s(c.text);
        s.trim();
        // The message builds a new string from c.text because s has already been trimmed.
        EXPECT_EQ(s, c.expected) << "from \"" << ZtString(c.text).toUtf8() << '"';
    }
}

TEST(String, InsertAndTruncate) {
    ZtString s(L"ad");
    s.insert(1, L"bc");
    EXPECT_EQ(s, L"abcd");
    // Inserting at the length acts as an append. The third argument limits how many characters are
    // taken, so the insert of "xy" with count 1 below adds just the "x".
    s.insert(4, L"!", 1);
    EXPECT_EQ(s, L"abcd!");
    s.insert(0, L"xy", 1);
    EXPECT_EQ(s, L"xabcd!");
    // The text holds six characters, so 6 is the last valid position and 7 fails with 104.
    EXPECT_EQ(cvtest::errorCode([&] { s.insert(7, L"z"); }), 104u);
    s.insert(2, nullptr);
    EXPECT_EQ(s, L"xabcd!");
    // In place after a truncate left room.
    u32 capacity = s.getCapacity();
    s.truncate(2);
    s.insert(1, L"12");
    EXPECT_EQ(s, L"x12a");
    EXPECT_EQ(s.getCapacity(), capacity);
    // Text from the string itself.
    s.insert(0, s.c_str() + 1, 2);
    // Characters 1 and 2 of "x12a" are "12". Opening a gap of two at the front shifts them, so an
    // insert that read its source after the shift would pick up the wrong characters.
    EXPECT_EQ(s, L"12x12a");
    s.truncate(1000);
    EXPECT_EQ(s, L"12x12a");
}

TEST(String, GrowsExactly) {
    ZtString s;
    s.append(L"abc");
    // Capacity is in bytes and includes the terminator: (3 + 1) characters of four bytes make 16.
    // One more character makes 20, and eight characters make 36, with no spare room added.
    EXPECT_EQ(s.getCapacity(), 16u);
    s.append(L"de", 1);
    EXPECT_EQ(s.getCapacity(), 20u);
    s.reallocate(2);  // already has room
    EXPECT_EQ(s.getCapacity(), 20u);
    EXPECT_EQ(s, L"abcd");
    // The source is the string's own buffer, and 20 bytes cannot hold the doubled text. The old
    // block must therefore outlive the copy into the new one.
    s.append(s.c_str(), ZT_ALL);
    EXPECT_EQ(s, L"abcdabcd");
    EXPECT_EQ(s.getCapacity(), 36u);
}

TEST(String, StartsEndsAndSearches) {
    ZtString s(L"archive.tar.gz");
    EXPECT_TRUE(s.startsWith(L"arch"));
    // The count limits the comparison to the first four characters of the pattern, so the "XXX"
    // behind them does not matter.
    EXPECT_TRUE(s.startsWith(L"archXXX", 4));
    EXPECT_FALSE(s.startsWith(nullptr));
    EXPECT_TRUE(s.endsWith(L".gz"));
    EXPECT_FALSE(s.endsWith(L"x.archive.tar.gz"));
    EXPECT_TRUE(s.startsWith(L'a'));
    EXPECT_TRUE(s.endsWith(L'z'));
    // An empty string does not start with even the empty prefix.
    EXPECT_FALSE(ZtString().startsWith(L""));
    EXPECT_FALSE(ZtString().endsWith(L'a'));

    const wchar_t* t = s.c_str();
    EXPECT_EQ(ZtString::indexOf(t, L'.'), 7u);
    EXPECT_EQ(ZtString::indexOf(t, L'.', 8), 11u);
    // A start position far beyond the end yields ZT_ALL, the same answer as a character that is
    // not found.
    EXPECT_EQ(ZtString::indexOf(t, L'.', 99), ZT_ALL);
    EXPECT_EQ(ZtString::indexOf(t, L"tar"), 8u);
    EXPECT_EQ(ZtString::indexOf(nullptr, L"tar"), ZT_ALL);
    EXPECT_EQ(ZtString::lastIndexOf(t, L'.'), 11u);
    // The dots stand at 7 and 11. The end of the range is exclusive, so 0 to 11 finds the one at
    // 7, and 8 to 11 finds none.
    EXPECT_EQ(ZtString::lastIndexOf(t, L'.', 0, 11), 7u);
    EXPECT_EQ(ZtString::lastIndexOf(t, L'.', 8, 11), ZT_ALL);
    EXPECT_EQ(ZtString::tokenIndex(t, L"./"), 7u);
    EXPECT_EQ(ZtString::tokenIndex(t, L""), ZT_ALL);
    EXPECT_EQ(ZtString::tokenIndex(t, L"./", 14), ZT_ALL);
    EXPECT_EQ(ZtString::lastTokenIndex(t, L"./"), 11u);
    EXPECT_EQ(ZtString::lastTokenIndex(t, L"./", 5, 5), ZT_ALL);
}

TEST(String, CompareHandlesNullPointers) {
    struct Case {
        const wchar_t* lhs;
        const wchar_t* rhs;
        u32 count;
        int sign;
        int signIgnoreCase;
    };
    const wchar_t* same = L"x";
    // Null sorts before any text and equals null. The count of 2 makes "abc" and "abd" equal,
    // because they differ first in the third character.
    const Case cases[] = {
        {nullptr, nullptr, ZT_ALL, 0, 0}, {same, same, ZT_ALL, 0, 0},
        {nullptr, L"a", ZT_ALL, -1, -1},  {L"a", nullptr, ZT_ALL, 1, 1},
        {L"abc", L"abd", ZT_ALL, -1, -1}, {L"abc", L"abd", 2, 0, 0},
        {L"ABC", L"abc", ZT_ALL, -1, 0},  {L"b", L"A", ZT_ALL, 1, 1},
    };
    // Reduces a result to -1, 0 or 1, since the table fixes the sign of a comparison and not its
    // size.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(ZtString::compare(c.lhs, c.rhs, c.count)), c.sign);
        EXPECT_EQ(sign(ZtString::compareIgnoreCase(c.lhs, c.rhs, c.count)), c.signIgnoreCase);
    }
    EXPECT_EQ(ZtString::compareCollate(nullptr, L"a"), -1);
    EXPECT_EQ(ZtString::compareCollate(L"a", L"a"), 0);
}

TEST(String, CaseMappingUsesWideClassification) {
    // Letters outside ASCII are mapped according to LC_CTYPE, so the expectations below need a
    // UTF-8 locale.
    cvtest::ScopedLocale utf8(LC_CTYPE, "C.UTF-8");
    ZtString s(L"\u00c9t\u00e9 \u03a9mega \u0436 Stra\u00dfe");
    s.toUpper();
    // The sharp s has no single-character capital in this mapping and stays as it is, which keeps
    // the length unchanged.
    EXPECT_EQ(s, L"\u00c9T\u00c9 \u03a9MEGA \u0416 STRA\u00dfE");
    s.toLower();
    EXPECT_EQ(s, L"\u00e9t\u00e9 \u03c9mega \u0436 stra\u00dfe");
}

TEST(String, CodePageConversions) {
    ZtString s("caf\xc3\xa9 \xf0\x9f\x98\x80", ZT_ALL, ZT_CP_UTF8);
    EXPECT_EQ(s, L"caf\u00e9 \U0001F600");
    EXPECT_EQ(s.toUtf8(), "caf\xc3\xa9 \xf0\x9f\x98\x80");
    ZtBuffer out;
    u32 n = 0;
    // The DOS code page has the accented e at 0x82 but no emoji, which becomes one question mark.
    // That makes six bytes: three letters, 0x82, a space and the mark.
    EXPECT_STREQ(s.convertToMultiByte(out, &n, ZT_CP_DOS), "caf\x82 ?");
    EXPECT_EQ(n, 6u);
    // The byte 0xE9 is not valid UTF-8 here. It is kept as the lone surrogate 0xDCE9, that is
    // 0xDC00 plus the byte, so converting back restores the exact file name.
    ZtString name("dir/\xe9t\xe9", ZT_ALL, ZT_CP_FILESYSTEM);
    EXPECT_EQ(name, L"dir/\xdce9t\xdce9");
    EXPECT_EQ(name.toFileSystem(), "dir/\xe9t\xe9");
    EXPECT_EQ(name.convertToAnsi(out, &n), std::string("dir/\xe9t\xe9"));
    EXPECT_EQ(cvtest::errorCode([] { ZtString("abc", 3, 7); }), 104u);
    EXPECT_TRUE(ZtString(nullptr, 3, ZT_CP_UTF8).isEmpty());
    EXPECT_EQ(ZtString().toFileSystem(), "");
}

// Secure strings: no freed block may still hold any part of the secret.
std::mutex g_freedMutex;
std::vector<std::string> g_freed;

// The contents have to be copied during the call, because the block is about to be released.
void recordFreed(const void* block, size_t size) {
    std::lock_guard<std::mutex> lock(g_freedMutex);
    g_freed.emplace_back(static_cast<const char*>(block), size);
}

bool holdsSecret(const std::string& block) {
    // Any four characters of the secret, as wide text or as UTF-8 bytes.
    const wchar_t* wide = L"S3cr";
    // Sixteen bytes are four characters of four-byte wchar_t. The search works on bytes, so the
    // position of the text within the block does not matter.
    return block.find(std::string(reinterpret_cast<const char*>(wide), 16)) != std::string::npos ||
           block.find("S3cr") != std::string::npos;
}

TEST(SecureString, WipesEveryBlockItFrees) {
    {
        // The lock ends with this small scope. recordFreed takes the same non-recursive mutex, so
        // holding it during the string work would deadlock at the first free.
        std::lock_guard<std::mutex> lock(g_freedMutex);
        g_freed.clear();
    }
    ztSetFreeObserver(recordFreed);
    {
        ZtSimpleSecureString s(L"S3cr");
        s.append(L"et-passphrase");  // growth
        s.insert(2, L"--");          // growth through insert
        s.truncate(4);
        s.insert(1, L"x");              // in place
        s.findAndReplace(L"x", L"yy");  // scratch buffer taken
        s.findAndReplace(L"q", L"zz");  // scratch buffer dropped
        s = ZtSimpleSecureString(L"S3cret again");
        s.append(s.c_str(), 4);  // from itself
        ZtSimpleSecureString copy(s);
        ZtSimpleSecureString part;
        s.mid(part, 0, 6);
        part.append("S3cret from bytes", ZT_ALL, ZT_CP_UTF8);
        ZtSimpleSecureBuffer bytes;
        u32 n = 0;
        s.convertToMultiByte(bytes, &n, ZT_CP_UTF8);
        s.convertToAnsi(bytes, &n);  // releases the first conversion
    }
    // The strings have left their scope by now, so their final blocks were recorded as well.
    ztSetFreeObserver(nullptr);
    std::lock_guard<std::mutex> lock(g_freedMutex);
    // Without a minimum count the loop below would also pass if the observer had recorded nothing.
    ASSERT_GE(g_freed.size(), 10u);
    for (const std::string& block : g_freed) EXPECT_FALSE(holdsSecret(block));
}

// Counterpart to the wipe test: an ordinary string must leave its text in the one block it frees,
// which proves that the recording and the search can detect a secret.
TEST(SecureString, PlainStringLeavesTextInFreedBlocks) {
    // The observer really sees the contents.
    {
        std::lock_guard<std::mutex> lock(g_freedMutex);
        g_freed.clear();
    }
    ztSetFreeObserver(recordFreed);
    { ZtString s(L"S3cret"); }
    ztSetFreeObserver(nullptr);
    std::lock_guard<std::mutex> lock(g_freedMutex);
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_TRUE(holdsSecret(g_freed[0]));
}

}  // namespace

}  // namespace zt_string_test
}  // namespace
