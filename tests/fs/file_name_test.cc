/*
 * Checks the functions that match, shorten, number, trim and split file names, and the conversion
 * of attribute words between systems. The Unix matcher is compared with fnmatch(3) over every
 * pairing of a pattern with a text; the other expected results are written out by hand, often as
 * tables run through one loop. Each test builds its own strings, so none depends on another having
 * run.
 */
#include "fs/file_name.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "core/zt_exception.h"

namespace {

std::wstring toWide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// fnmatch(3) with no flags is the oracle: '*' crosses '/' and leading dots there too.
TEST(FileNameTest, UnixMatchingAgreesWithFnmatch) {
    // No pattern has a '[', which fnmatch would read as the start of a bracket expression. A
    // quoted star, as in a\*b, matches only the text a*b.
    const char* patterns[] = {
        "*",        "",      "?",   "??",    "*aab",  "a*b",   "a*b*c",  "*a*",       "a?c",
        "*.*",      "*.",    ".*",  "*.txt", "a\\*b", "a\\?c", "\\\\",   "a\\\\b",    "\\a\\b",
        "**",       "*?*",   "?*?", "a**b",  "*/*",   "a/*",   "*b*b*b", "*ab*ab",    "abc",
        "ab",       "abcd",  "*c",  "a*",    "x*y*z", "*x*",   "???",    "a*a*a*a*b", "*aaa",
        "*.tar.gz", "*.t?t", "\\*", "*\\**", "a\\",   "a\\b",  "?.?",    "*/b/*",     "*a?b*"};
    const char* texts[] = {"",         "a",   "aab",        "aaab",     "ab",      "abc",
                           "abcd",     "a*b", "axb",        "a?c",      "abc.txt", ".hidden",
                           "name.",    "a/b", "dir/b/file", "x.tar.gz", "a.txt",   "aaaaaaab",
                           "abababab", "bbb", "a\\b",       "\\",       "*",       "xyz",
                           "xaybz",    "a.b"};
    int compared = 0;
    for (const char* pattern : patterns) {
        for (const char* text : texts) {
            bool expected = ::fnmatch(pattern, text, 0) == 0;
            bool got = ztFileMatchUnix(toWide(text).c_str(), toWide(pattern).c_str());
            EXPECT_EQ(got, expected) << "pattern '" << pattern << "' text '" << text << "'";
            ++compared;
        }
    }
    // 45 patterns times 26 texts make 1170 comparisons, so shrinking either table much fails here.
    EXPECT_GE(sizeof patterns / sizeof *patterns, 40u);
    EXPECT_GT(compared, 1000);
}

TEST(FileNameTest, DosMatchingRules) {
    struct Case {
        const wchar_t* text;
        const wchar_t* pattern;
        bool match;
    } cases[] = {
        {L"abc", L"*.*", true},
        {L"abc", L"*.", true},
        {L"abc", L"abc.*", true},
        {L"a.b", L"*.", false},
        {L"abc.txt", L"*.TXT", false},
        {L"abc.txt", L"*.txt", true},
        {L"a.c", L"a?c", false},
        {L"abc", L"a?c", true},
        {L"aaab", L"*aab", true},
        {L"name", L"name.*", true},
        {L"", L"*", true},
        {L"", L"", true},
        {L"a.b.c", L"*.c", true},
        {L"ab", L"a??", true},
        {L"a\\b", L"a\\b", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ztFileMatchDos(c.text, c.pattern), c.match)
            << "'" << c.text << "' ~ '" << c.pattern << "'";
        EXPECT_EQ(ztFileMatch(c.text, c.pattern, 1), c.match);
    }
    EXPECT_TRUE(ztFileMatch(L"a*b", L"a\\*b", 0));
    EXPECT_FALSE(ztFileMatch(L"axb", L"a\\*b", 0));
    EXPECT_THROW(ztFileMatchUnix(nullptr, L"*"), ZtException);
}

TEST(FileNameTest, ShortNames) {
    // The DOS form marks a name changed beyond its case with ~1 after at most six characters, so
    // my.file.name gives MYFILE~1.NAM. The OS/2 form has no number: it joins up to eight
    // characters before the first dot with three after the last, giving MY.NAM.
    struct Case {
        const wchar_t* path;
        const wchar_t* dos;
        const wchar_t* os2;
    } cases[] = {
        {L"longfilename.txt", L"LONGFI~1.TXT", L"LONGFILE.TXT"},
        {L"a b.c", L"AB~1.C", L"A_B.C"},
        {L"my.file.name", L"MYFILE~1.NAM", L"MY.NAM"},
        {L".txt", L"TXT~1.TXT", L".TXT"},
        {L"short.c", L"SHORT.C", L"SHORT.C"},
        {L"/dir/sub/file[1].txt", L"/DIR/SUB/FILE_1~1.TXT", L"\\DIR/SUB/FILE!1!.TXT"},
        {L"a.html", L"AHTML~1.HTM", L"A.HTM"},
        {L"eightchr/x", L"EIGHTCHR/X", L"EIGHTCHR/X"},
        {L"//", L"//", L"\\\\"},
    };
    for (const Case& c : cases) {
        ZtString out;
        ztFileNameMakeShortDOS(out, c.path);
        EXPECT_EQ(out, c.dos) << c.path;
        ztFileNameMakeShortOS2(out, c.path);
        EXPECT_EQ(out, c.os2) << c.path;
    }
    ZtString path(L"C:\\dir\\file.text");
    ztFileNameConvertPath(path, ZT_NAME_OS2);
    EXPECT_EQ(path, L"DIR/FILE.TEX");
    // The source points into the output string, so writing the result would destroy the input; the
    // call has to refuse.
    ZtString same(L"x");
    EXPECT_THROW(ztFileNameMakeShortDOS(same, same.c_str()), ZtException);
}

TEST(FileNameTest, IncrementsNames) {
    // ZT_NAME_DOS keeps ~n within eight characters by shortening the stem: LONGNA~9 becomes
    // LONGN~10. Digits without a tilde belong to the name there (FILE2~1), whereas ZT_NAME_OS2
    // counts them up (NAME1 to NAME2). With ZT_NAME_KEEP a dot in a folder or at the start of the
    // name begins no extension, so .profile gets its number at the end.
    struct Case {
        const wchar_t* before;
        ZT_NAME_CONVERT mode;
        const wchar_t* after;
    } cases[] = {
        {L"report.txt", ZT_NAME_KEEP, L"report(1).txt"},
        {L"report(1).txt", ZT_NAME_KEEP, L"report(2).txt"},
        {L"report(9).txt", ZT_NAME_KEEP, L"report(10).txt"},
        {L"a()", ZT_NAME_KEEP, L"a(1)"},
        {L".profile", ZT_NAME_KEEP, L".profile(1)"},
        {L"dir.d/file", ZT_NAME_KEEP, L"dir.d/file(1)"},
        {L"LONGNAME.TXT", ZT_NAME_DOS, L"LONGNA~1.TXT"},
        {L"LONGNA~9.TXT", ZT_NAME_DOS, L"LONGN~10.TXT"},
        {L"NAME~9", ZT_NAME_DOS, L"NAM~10"},
        {L"NAME", ZT_NAME_DOS, L"NAME~1"},
        {L"SEVENCH.TX", ZT_NAME_DOS, L"SEVENC~1.TX"},
        {L"ABC.TXT", ZT_NAME_DOS, L"ABC~1.TXT"},
        {L"FILE2", ZT_NAME_DOS, L"FILE2~1"},
        {L"DIR/", ZT_NAME_DOS, L"DIR~1/"},
        {L"EIGHTCHR.TXT", ZT_NAME_OS2, L"EIGHTCH1.TXT"},
        {L"NAME.TXT", ZT_NAME_OS2, L"NAME1.TXT"},
        {L"NAME1.TXT", ZT_NAME_OS2, L"NAME2.TXT"},
    };
    for (const Case& c : cases) {
        wchar_t buffer[64];
        std::wcscpy(buffer, c.before);
        ztFileNameIncrementName(buffer, 64, c.mode);
        EXPECT_STREQ(buffer, c.after) << c.before;
    }
}

TEST(FileNameTest, TrimsPaths) {
    // The upper 16 bits of the result count the '..' parts with nothing left to cancel. In
    // ../../a/../../b two stand at the start, the third cancels a and the fourth has nothing, so
    // the count is 3 and the result 0x30002. Bit 0x04 reports a trailing slash even when no flag
    // asks to remove it, as a/b/.. shows.
    struct Case {
        const wchar_t* path;
        u32 flags;
        const wchar_t* out;
        u32 result;
    } cases[] = {
        {L"/a/./b/../c/", 0x05, L"a/c", 0x05},
        {L"../x", 0, L"x", 0x10002},
        {L"a/b/..", 0, L"a/", 0x04},
        {L"a/b/..", 0x04, L"a", 0x04},
        {L"a//b", 0, L"a/b", 0},
        {L"", 0, L"", 0},
        {L"C:/x", 0x08, L"x", 0x08},
        {L"../../a/../../b", 0x01, L"b", 0x30002},
    };
    for (const Case& c : cases) {
        ZtString out;
        EXPECT_EQ(ztFileNameTrimName(out, c.path, ZT_OS_UNIX_FAMILY, c.flags), c.result) << c.path;
        EXPECT_EQ(out, c.out) << c.path;
    }
    ZtString out;
    EXPECT_EQ(ztFileNameTrimName(out, L"a:b/c?d", ZT_OS_DOS_FAMILY, 0), 0x10u);
    EXPECT_EQ(out, L"a_b/c_d");
    std::wstring longName(300, L'n');
    EXPECT_EQ(ztFileNameTrimName(out, longName.c_str(), ZT_OS_UNIX_FAMILY, 0x20), 0x20u);
    EXPECT_EQ(out.getLength(), 252u);
    // At most 1024 components are kept, and a cut is reported.
    std::wstring deep;
    for (int i = 0; i < 1024; ++i) deep += L"d/";
    EXPECT_EQ(ztFileNameTrimName(out, deep.c_str(), ZT_OS_UNIX_FAMILY, 0x04), 0x04u);
    EXPECT_EQ(ztFileNameTrimName(out, (deep + L"x").c_str(), ZT_OS_UNIX_FAMILY, 0x04),
              0x04u | ZT_TRIM_TOO_DEEP);
    EXPECT_EQ(out.getLength(), 2047u);
    // The '..' takes back the last folder, so x becomes component 1024 and nothing is cut; in the
    // call before, it was number 1025.
    EXPECT_EQ(ztFileNameTrimName(out, (deep + L"../x").c_str(), ZT_OS_UNIX_FAMILY, 0x04), 0u);
}

// Names an archive may carry: after trimming with a dropped leading '/', none climbs out of the
// folder it is put under.
TEST(FileNameTest, HostileNamesTrimToNamesInsideTheRoot) {
    // The backslash in ..\x is an ordinary character under Unix rules, so that name stays whole.
    // In //x//..//..//y the empty parts vanish, one '..' cancels x and the other has nothing to
    // cancel, leaving y.
    struct Case {
        const wchar_t* name;
        const wchar_t* trimmed;
    } cases[] = {
        {L"../", L""},
        {L"/abs", L"abs"},
        {L"a/../../b", L"b"},
        {L"..\\x", L"..\\x"},
        {L"/../../etc/passwd", L"etc/passwd"},
        {L"./../.", L""},
        {L"a/./../..", L""},
        {L"//x//..//..//y", L"y"},
    };
    for (const Case& c : cases) {
        ZtString out;
        ztFileNameTrimName(out, c.name, ZT_OS_UNIX_FAMILY, 0x05);
        EXPECT_EQ(out, c.trimmed) << c.name;
        EXPECT_FALSE(out.startsWith(L'/'));
        EXPECT_FALSE(out == L".." || out.startsWith(L"../") ||
                     ZtString::indexOf(out.c_str(), L"/../") != ZT_ALL);
    }
}

TEST(FileNameTest, StoredPaths) {
    // Mode 0 keeps the bare name, 1 cuts off the base folder and 3 keeps the whole path less its
    // leading slash. A base that does not fit, as /q/ for /x/../y, still leaves the '..' resolved:
    // y.
    ZtString out;
    ztFileNameTrimPath(out, 0, nullptr, L"/x/y/z.txt");
    EXPECT_EQ(out, L"z.txt");
    ztFileNameTrimPath(out, 1, L"/x/", L"/x/y/z.txt");
    EXPECT_EQ(out, L"y/z.txt");
    ztFileNameTrimPath(out, 2, L"/x/", L"/x/");
    EXPECT_EQ(out, L"");
    ztFileNameTrimPath(out, 1, L"/q/", L"/x/../y");
    EXPECT_EQ(out, L"y");
    ztFileNameTrimPath(out, 3, nullptr, L"/x/y");
    EXPECT_EQ(out, L"x/y");
}

TEST(FileNameTest, ComponentsNamesAndExtensions) {
    // A leading slash is a component by itself and a trailing one belongs to the part before it,
    // so /a/b has three (/, a/ and b) and a/b/ has two.
    EXPECT_EQ(ztFileNameGetPathComponentCount(L""), 0u);
    EXPECT_EQ(ztFileNameGetPathComponentCount(L"/a/b"), 3u);
    EXPECT_EQ(ztFileNameGetPathComponentCount(L"a/b/"), 2u);
    ZtString out;
    EXPECT_TRUE(ztFileNameGetPathComponent(out, L"/a/b", 0));
    EXPECT_EQ(out, L"/");
    EXPECT_TRUE(ztFileNameGetPathComponent(out, L"/a/b", 1));
    EXPECT_EQ(out, L"a/");
    EXPECT_TRUE(ztFileNameGetPathComponent(out, L"/a/b", 2));
    EXPECT_EQ(out, L"b");
    EXPECT_FALSE(ztFileNameGetPathComponent(out, L"/a/b", 3));
    EXPECT_TRUE(ztFileNameGetPathComponents(out, L"a/b/c", 2));
    EXPECT_EQ(out, L"a/b/");
    EXPECT_FALSE(ztFileNameGetPathComponents(out, L"a/b/c", 4));

    EXPECT_STREQ(ztFileNameFindName(L"a/b", ZT_ALL), L"b");
    EXPECT_STREQ(ztFileNameFindName(L"dir/name/", ZT_ALL), L"name/");
    EXPECT_STREQ(ztFileNameFindName(L"/", ZT_ALL), L"");
    EXPECT_STREQ(ztFileNameFindName(L"plain", ZT_ALL), L"plain");
    EXPECT_THROW(ztFileNameFindName(L"a", 0), ZtException);

    ztFileNameMakePath(out, L"dir/", L"f");
    EXPECT_EQ(out, L"dir/f");
    ztFileNameMakePath(out, L"dir", L"f");
    EXPECT_EQ(out, L"dir/f");
    ztFileNameMakePath(out, L"", L"f");
    EXPECT_EQ(out, L"f");

    ztFileNameGetNameWithoutExtension(out, L"d/x.tar.gz", ZT_ALL, false);
    EXPECT_EQ(out, L"d/x.tar");
    ztFileNameGetNameWithoutExtension(out, L"d.d/x", ZT_ALL, false);
    EXPECT_EQ(out, L"d.d/x");
    ztFileNameGetNameWithoutExtension(out, L"x.txt", ZT_ALL, false);
    EXPECT_EQ(out, L"x.txt");
    ztFileNameGetNameWithoutExtension(out, L"x.txt", ZT_ALL, true);
    EXPECT_EQ(out, L"x");

    wchar_t name[] = L"a<b>c|d";
    // The array is edited in place, so this call must leave it untouched for the next to find its
    // three characters.
    EXPECT_EQ(ztFileNameReplaceInvalid(name, ZT_ALL, ZT_OS_UNIX_FAMILY), 0u);
    EXPECT_EQ(ztFileNameReplaceInvalid(name, ZT_ALL, 15), 3u);
    EXPECT_STREQ(name, L"a_b_c_d");
}

TEST(FileNameTest, ConvertsAttributeWords) {
    // Bit 0x01 takes the write permissions away: 0x10 gives octal 040777 but 0x11 gives 040555.
    // Going back, 0x8124 has no write bit and gives 0x81. Equal systems pass the word through
    // unchanged.
    struct Case {
        u32 in;
        ZT_OS from;
        ZT_OS to;
        u32 out;
    } cases[] = {
        {0x10, 15, 0x7FF0, 0x41FF},       {0x11, 15, 0x7FF0, 0x416D}, {0x01, 15, 0x7FF0, 0x124},
        {0x00, 15, 0x7FF0, 0x1B6},        {0x80, 15, 0x7FF0, 0x81B6}, {0x41ED, 0x7FF0, 15, 0x10},
        {0x8124, 0x7FF0, 15, 0x81},       {0x81A4, 0x7FF0, 15, 0x80}, {0x1234, 15, 15, 0x1234},
        {0x1234, 0x7FF0, 0x7FF0, 0x1234},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ztFileNameConvertAttributes(c.in, c.from, c.to), c.out) << std::hex << c.in;
    }
}

}  // namespace
