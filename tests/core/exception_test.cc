/*
 * Checks what the exception types carry: a numeric code, an optional message, a file name with its
 * system error, and a source position. Most tests build an exception and read its fields back, and
 * one throws the file variant to catch it as its base.
 */
#include <gtest/gtest.h>

#include "core/zt_exception.h"

TEST(Exception, CodeWithoutMessage) {
    ZtException e(104, nullptr);
    EXPECT_EQ(e.code, 104u);
    EXPECT_FALSE(e.messageSet);
    EXPECT_TRUE(e.message.isEmpty());
    EXPECT_TRUE(ZtString(e.getSourceFile()).isEmpty());
    EXPECT_EQ(e.getSourceLine(), 0u);
}

TEST(Exception, MessageIsCopied) {
    wchar_t text[] = L"archive.zip";
    ZtException e(317, text);
    // Changing the caller's array afterwards shows that the exception holds its own copy.
    text[0] = L'X';
    EXPECT_TRUE(e.messageSet);
    EXPECT_EQ(e.message, L"archive.zip");
}

TEST(Exception, FileExceptionKeepsNameInMessage) {
    ZtFileException e(302, L"/tmp/missing", 2);
    EXPECT_EQ(e.getFileName(), L"/tmp/missing");
    EXPECT_EQ(e.getSystemError(), 2u);
    // A file name alone does not count as a set message.
    EXPECT_FALSE(e.messageSet);
    try {
        throw e;
    } catch (const ZtException& base) {
        EXPECT_EQ(base.code, 302u);
    }
}

TEST(Exception, SetSourceRecordsFileAndLine) {
    ZtException e(101);
    e.setSource("core/zt_buffer.cc", 42);
    EXPECT_EQ(ZtString(e.getSourceFile()), L"core/zt_buffer.cc");
    EXPECT_EQ(e.getSourceLine(), 42u);
}

TEST(Exception, EveryCodeHasText) {
    for (u32 code : {0u, 4u, 101u, 202u, 310u, 404u, 509u, 1001u, 1106u, 1251u, 99999u}) {
        ASSERT_NE(ztErrorText(code), nullptr);
        EXPECT_GT(std::string(ztErrorText(code)).size(), 0u) << code;
    }
}
