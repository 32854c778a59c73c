/*
 * Checks the XML writer against exact strings, against the parser and against xmllint. A tree
 * comes either from parsed text or from nodes added by hand under a created root. write() turns it
 * into a string, which a test then compares, parses again or hands to the external tool. The
 * round-trip tests look at the values a reader gets back and not at their escaped form, so they
 * still hold if the choice of escapes changes, while the table of exact strings does not. Trees
 * are released through their root.
 */
#include "core/xml_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/xml_parser.h"
#include "support/test_support.h"
#include "xml_test_dump.h"

namespace {

// Gives "(null)" for a null result, so that a failed write shows up as a readable mismatch. On
// success it also checks that the reported length leaves out the terminating zero, and that
// QlxCreateXMLStringR with a null buffer counts the same length. That call is given 0 for
// formatted output and -1 for plain, where QlxCreateXMLString takes a bool. The returned text is
// the caller's to free.
std::string write(const QlxXMLElement* element, bool formatted) {
    u32 length = 0;
    char* text = QlxCreateXMLString(element, formatted, &length);
    if (!text) return "(null)";
    std::string out(text, length);
    EXPECT_EQ(text[length], '\0');
    EXPECT_EQ(QlxCreateXMLStringR(element, nullptr, formatted ? 0 : -1), length);
    std::free(text);
    return out;
}

// Parses `text` and writes it back.
std::string rewrite(const char* text, bool formatted) {
    QlxXMLElement* root = QlxParseXML(text, nullptr);
    if (!root) return "(parse error)";
    std::string out = write(root, formatted);
    QlxDeleteRoot(root);
    return out;
}

struct WriteCase {
    const char* text;
    bool formatted;
    const char* expected;
};

TEST(XmlWriter, WritesTrees) {
    // Formatted rows pin one tab per level and a line feed after each node. In the rows with
    // blanks, a space at the edge of a text becomes &#32; while one inside it stays as it is. In
    // the last row only the slash that ends the text turns into &#47;, not the one at its start or
    // the one in a/b.
    const WriteCase cases[] = {
        {R"(<a x="1" y='2' z>t</a>)", false, R"(<a x="1" y="'2'" z="">t</a>)"},
        {"<a><b/></a>", true, "<a>\n\t<b/>\n</a>\n"},
        {"<a><b/></a>", false, "<a><b/></a>"},
        {"<a x=\"1\"><b>t<c/></b><!-- c --></a>", true,
         "<a x=\"1\">\n\t<b>\n\t\tt\n\t\t<c/>\n\t</b>\n\t<!-- c -->\n</a>\n"},
        {"<r/><s/>", true, "<r/>\n<s/>\n"},
        {"<![CDATA[a<b]]><r>x</r>", false, "<![CDATA[a<b]]><r>x</r>"},
        // No declaration is written: a read one comes back as a plain element.
        {R"(<?xml version="1.0"?><r/>)", false, R"(<xml version="1.0"><r/></xml>)"},
        // Escaped on the way out (a literal writer would give back "&" and "<").
        {"<a>&amp;</a>", false, "<a>&amp;</a>"},
        {"<a v=\"&lt;&amp;&gt;&quot;'\">&quot;&apos;</a>", false,
         "<a v=\"&lt;&amp;&gt;&quot;'\">&quot;&apos;</a>"},
        {"<a v=\"&#9;&#10;&#13;\">x&#13;y</a>", false, "<a v=\"&#9;&#10;&#13;\">x&#13;y</a>"},
        {"<a>&#32;x y&#9;&#10;</a>", false, "<a>&#32;x y&#9;&#10;</a>"},
        {"<a>&#1;&#x1F;</a>", false, "<a>&#1;&#31;</a>"},
        {"/ a/b / ", false, "/ a/b &#47;"},
    };
    for (const WriteCase& c : cases) EXPECT_EQ(rewrite(c.text, c.formatted), c.expected) << c.text;
}

TEST(XmlWriter, NothingToWriteGivesNull) {
    QlxXMLElement* root = QlxCreateRoot();
    // Starts at a value other than 0, so the check below proves that the call wrote the length
    // although it returned null.
    u32 length = 99;
    EXPECT_EQ(QlxCreateXMLString(root, true, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(QlxCreateXMLString(nullptr, false, &length), nullptr);
    EXPECT_EQ(QlxCreateXMLStringR(root, nullptr, 0), 0u);
    QlxDeleteRoot(root);
}

TEST(XmlWriter, SkipsUnnamedAttributesAndWritesMissingValuesEmpty) {
    QlxXMLElement* root = QlxCreateRoot();
    QlxXMLElement* a = QlxAddElement(root, QlxStrdup("a", 0), false, 1);
    // Of the four additions below, the attribute with the empty name and the null text leave no
    // trace in the output. The null value still gives n="".
    QlxAddAttribute(a, QlxStrdup("", 1), QlxStrdup("x", 0), 1);
    QlxAddAttribute(a, QlxStrdup("n", 0), nullptr, 1);
    QlxAddText(a, nullptr, 1);
    QlxAddCData(a, QlxStrdup("c", 0), 1);
    EXPECT_EQ(write(root, false), "<a n=\"\"><![CDATA[c]]></a>");
    QlxDeleteRoot(root);
}

// Every byte value a setting can hold (1..255), in an attribute and as text, formatted and not.
TEST(XmlWriter, ValuesWithEverySpecialCharacterRoundTrip) {
    // Zero is left out because the values travel as C strings, which would end there.
    std::string all;
    for (int c = 1; c < 256; ++c) all += char(c);
    const std::string values[] = {
        all,
        "\"quoted\" & <tagged> 'single' a=b /> </a> <!-- no --> <![CDATA[ no ]]> ]]>",
        " \t leading and trailing \r\n",
        "\r\n\r\n",
        "line one\nline two\r\n\tindented\n",
        " ",
        "&amp; &#65; &unknown; &",
        "/",
        "'",
        "\"",
        "x?",
    };
    for (bool formatted : {false, true}) {
        for (const std::string& value : values) {
            QlxXMLElement* root = QlxCreateRoot();
            QlxXMLElement* r = QlxAddElement(root, QlxStrdup("r", 0), false, 1);
            QlxAddAttribute(r, QlxStrdup("v", 0), QlxStrdup(value.c_str(), 0), 1);
            QlxXMLElement* t = QlxAddElement(r, QlxStrdup("t", 0), false, 1);
            QlxAddText(t, QlxStrdup(value.c_str(), 0), 1);
            // The first tree is deleted before the text is parsed, so the dumped values can come
            // only from the text.
            std::string text = write(root, formatted);
            QlxDeleteRoot(root);

            QlxXMLResults results{};
            QlxXMLElement* back = QlxParseXML(text.c_str(), &results);
            ASSERT_NE(back, nullptr) << "error " << results.error << " in " << text;
            // Both forms must give the same dump: the indentation that the formatted writer puts
            // around t and its text may not come back as part of the value, even when the value is
            // itself a single space.
            std::string expected = "r{@v=" + value + " t{\"" + value + "\"}}";
            EXPECT_EQ(xmltest::dump(back), expected) << text;
            QlxDeleteRoot(back);
        }
    }
}

// What xmllint reads at `expression` (it ends its output with a line feed).
std::string xpath(const char* expression, const std::string& path) {
    cvtest::RunResult result = cvtest::run({"xmllint", "--xpath", expression, path});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string out = result.out;
    // Takes off one line feed at most, so a value that ends with its own keeps it.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The files the writer produces are well-formed XML to an independent reader, which also reads
// back the values that were written.
TEST(XmlWriter, OutputPassesXmllint) {
    REQUIRE_PEER("xmllint");
    cvtest::TempDir dir;
    // Mixes markup characters, both quotes, tab, LF, CR LF, a CDATA end, a double hyphen and UTF-8
    // sequences of two and three bytes.
    const std::string value = "\"q\" & <t> 'a' \ttab\nline\r\nend ]]> -- \xC3\xA9\xE2\x82\xAC";
    const std::string text = "  lead " + value + " trail\t";
    for (bool formatted : {false, true}) {
        QlxXMLElement* root = QlxParseXML(
            "<Settings version=\"2\"><!-- kept --><Profile name=\"x\"><Item a=\"1\" b/>"
            "<![CDATA[ raw <data> ]]></Profile><Empty/></Settings>",
            nullptr);
        ASSERT_NE(root, nullptr);
        QlxXMLElement* settings = QlxFindElement(root, "Settings");
        QlxAddAttribute(settings, QlxStrdup("value", 0), QlxStrdup(value.c_str(), 0), 1);
        QlxXMLElement* note = QlxAddElement(settings, QlxStrdup("Note", 0), false, 1);
        QlxAddText(note, QlxStrdup(text.c_str(), 0), 1);
        const std::string path = dir.file(formatted ? "formatted.xml" : "plain.xml");
        cvtest::writeFile(path, write(root, formatted));
        QlxDeleteRoot(root);

        cvtest::RunResult lint = cvtest::run({"xmllint", "--noout", path});
        EXPECT_EQ(lint.status, 0) << lint.err << cvtest::readFile(path);
        EXPECT_EQ(xpath("string(/Settings/@value)", path), value);
        // The formatted form adds its own tabs and line feeds around the text.
        std::string got = xpath("string(/Settings/Note)", path);
        // (Note is one level deep, its text two.)
        if (formatted) {
            ASSERT_GE(got.size(), 5u);
            EXPECT_EQ(got.substr(0, 3), "\n\t\t");
            EXPECT_EQ(got.substr(got.size() - 2), "\n\t");
            // Drops the three characters in front and the two behind, so n characters leave n - 5.
            // The size check above keeps this unsigned subtraction from wrapping.
            got = got.substr(3, got.size() - 5);
        }
        EXPECT_EQ(got, text);
    }
}

}  // namespace
