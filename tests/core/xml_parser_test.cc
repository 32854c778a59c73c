/*
 * Drives the XML reader, mostly through parse(), which folds either the resulting tree or the
 * error code and position into one string, so that a table row can expect success or failure
 * alike. The other tests call the tokenizer and text helpers directly, or feed in very deep and
 * very large documents. A successful QlxParseXML hands over a root that goes back through
 * QlxDeleteRoot. A failed one returns null and describes the reason in the results structure.
 */
#include "core/xml_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "core/xml_writer.h"
#include "xml_test_dump.h"

namespace {

// Parses `text`; the dump of the tree, or "error N at L:C".
std::string parse(const std::string& text) {
    // The parser does not report -7, so the later check for error 0 proves that success also fills
    // in the results.
    QlxXMLResults results{-7, -7, -7};
    QlxXMLElement* root = QlxParseXML(text.c_str(), &results);
    if (!root) {
        return "error " + std::to_string(results.error) + " at " + std::to_string(results.line) +
               ":" + std::to_string(results.column);
    }
    EXPECT_EQ(results.error, 0);
    // The dump copies names and values into a string, so it has to be taken before the tree is
    // deleted.
    std::string out = xmltest::dump(root);
    QlxDeleteRoot(root);
    return out;
}

struct ParseCase {
    const char* text;
    const char* expected;
};

// The root is only a container, so several nodes may stand at the top level, such as a DOCTYPE
// followed by r. White space between tags leaves no text node, and an attribute name cut off by
// the end of the text, as in "<a x", is dropped.
TEST(XmlParser, ReadsDocumentsIntoTrees) {
    const ParseCase cases[] = {
        // Attribute forms: double quotes go, single quotes stay, a bare name has no value.
        {R"(<a x="1" y='2' z>t</a>)", R"(a{@x=1 @y='2' @z "t"})"},
        {"<a x=1 y=\"\"/>", "a{@x=1 @y}"},
        {"<a><b/></a>", "a{b{}}"},
        {"<a>\n\t<b/>\n</a>\n", "a{b{}}"},
        // Comments and other clear sections keep their bytes.
        {"<a><!-- c --></a>", "a{!<!--| c |-->}"},
        {"<a><!----></a>", "a{!<!--||-->}"},
        {"<a><![CDATA[x<y &amp; z]]></a>", "a{!<![CDATA[|x<y &amp; z|]]>}"},
        {"<!DOCTYPE r><r/>", "!<!DOCTYPE| r|> r{}"},
        {"<a><PRE> <b> </PRE><Script>if (a<b) x();</Script></a>",
         "a{!<PRE>| <b> |</PRE> !<Script>|if (a<b) x();|</Script>}"},
        {"<a><pre>x</pre></a>", "a{pre{\"x\"}}"},  // the table is case-sensitive
        // A declaration holds the rest of the text.
        {R"(<?xml version="1.0"?><r/>)", "?xml{@version=1.0 r{}}"},
        {R"(<?xml version="1.0" encoding="UTF-8"?><r a="b"/>)",
         "?xml{@version=1.0 @encoding=UTF-8 r{@a=b}}"},
        {"<?xml v=1.0?><r/>", "?xml{@v=1.0 r{}}"},
        // Elements left open at the end are accepted.
        {"<a><b>", "a{b{}}"},
        {"<a x", "a{}"},
        {"", ""},
        {"  \n ", ""},
        // Text runs: raw bytes between tags, '=' and quotes included, trailing white space gone.
        {"<a>  x = y \"q\" it's\t\n</a>", "a{\"x = y \"q\" it's\"}"},
        {"<a>one<b/>two</a>", "a{\"one\" b{} \"two\"}"},
        {"<a>a/b</a>", "a{\"a/b\"}"},
        {"text only", "\"text only\""},
        // End tags close the innermost element whatever their name.
        {"<a><b></c>x</a>", "a{b{} \"x\"}"},
        {"<a></a ><b/>", "a{} b{}"},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

// References are decoded in one pass: "&amp;amp;" becomes "&amp;" and is not decoded again.
// Numbers become UTF-8, so U+1F600 gives four bytes. Zero, surrogates and values above 0x10FFFF
// stay as written, and both the x of a hexadecimal reference and the entity names must be in lower
// case.
TEST(XmlParser, DecodesCharacterReferencesInValuesAndText) {
    const ParseCase cases[] = {
        {"<a v=\"&amp;&lt;&gt;&quot;&apos;\"/>", "a{@v=&<>\"'}"},
        {"<a>&amp;</a>", "a{\"&\"}"},
        {"<a>&amp;amp;</a>", "a{\"&amp;\"}"},
        {"<a v=\"&#65;&#x42;&#x00043;\"/>", "a{@v=ABC}"},
        {"<a v=\"&#9;&#10;&#13;&#32;\"/>", "a{@v=\t\n\r }"},
        {"<a v=\"&#xe9;&#8364;&#x1F600;\"/>", "a{@v=\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80}"},
        // Anything else after '&' is kept as it stands.
        {"<a v=\"&#0;&#xD800;&#x110000;&#99999999999;\"/>",
         "a{@v=&#0;&#xD800;&#x110000;&#99999999999;}"},
        {"<a v=\"& &; &#; &#x; &#65 &#X41; &nbsp; &AMP;\"/>",
         "a{@v=& &; &#; &#x; &#65 &#X41; &nbsp; &AMP;}"},
        {"<a>AT&T &</a>", "a{\"AT&T &\"}"},
        // Names and clear sections are not decoded.
        {"<a&amp; b&lt;=\"1\"/>", "a&amp;{@b&lt;=1}"},
        {"<a><!--&amp;--></a>", "a{!<!--|&amp;|-->}"},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

// Lines and columns count from 1, and the position is mostly the one after the offending token: in
// "<a>></a>" the stray bracket is column 4 and 5 is reported. A lone "<" or "/" at the end is
// reported at itself. An unclosed section is reported right after its opening tag, so "<a><!--"
// gives 8, not the end of the text.
TEST(XmlParser, ReportsErrorsWithLineAndColumn) {
    const ParseCase cases[] = {
        // An unclosed quote is reported at the end of the text.
        {"<a x=\"1/>", "error 5 at 1:10"},
        {"<a>\n  <b x='1></b>\n", "error 5 at 3:1"},
        {"<a>\"</a>", "error 5 at 1:9"},
        {"<>", "error 3 at 1:3"},
        {"<a></>", "error 4 at 1:7"},
        {"<a></a", "error 4 at 1:7"},
        {"<a><", "error 8 at 1:4"},
        {"<a x=\"1\" /", "error 8 at 1:10"},
        {"<a><!-- open", "error 6 at 1:8"},
        {"<a><![CDATA[x]]", "error 6 at 1:13"},
        {"<!DOCTYPE x", "error 6 at 1:10"},
        {"<a/></a>", "error 6 at 1:9"},  // an end tag with nothing open
        {"<a>></a>", "error 7 at 1:5"},
        {"<a>/></a>", "error 7 at 1:6"},
        {"<a = 1>", "error 7 at 1:5"},
        {"<a x==1>", "error 7 at 1:7"},
        {"<a 'x'>", "error 7 at 1:7"},
        {"<a <b>", "error 7 at 1:5"},
        {"<a x <!-- -->>", "error 7 at 1:10"},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

// Codes on both sides of the known range must give "Unknown", so a table lookup needs a lower as
// well as an upper bound.
TEST(XmlParser, ErrorTexts) {
    const std::pair<i32, const char*> cases[] = {
        {0, "No error"},
        {1, "No XML data"},
        {2, "First token not start tag"},
        {3, "Missing start tag name"},
        {4, "Missing end tag name"},
        {5, "Unmatched quote"},
        {6, "Unmatched end tag"},
        {7, "Unexpected token found"},
        {8, "Invalid tag found"},
        {9, "No elements found"},
        {10, "Unknown"},
        {-1, "Unknown"},
    };
    for (const auto& [code, text] : cases) EXPECT_STREQ(QlxGetError(code), text) << code;
}

// Null differs from an empty string, which parses into an empty tree.
TEST(XmlParser, NullTextIsNoData) {
    QlxXMLResults results{};
    EXPECT_EQ(QlxParseXML(nullptr, &results), nullptr);
    EXPECT_EQ(results.error, QLX_ERROR_NO_DATA);
}

TEST(XmlParser, TokenizerKinds) {
    QlxParserState state;
    // Blanks between tokens are skipped, but one inside quotes belongs to the token, as do the
    // quotes. A slash is part of "/>" only when the bracket follows directly; otherwise it is
    // text. After "<!--" the tokenizer goes on with ordinary tokens, here "x--" and ">", so
    // finding the real end of the section is left to its caller.
    const char* text = " a 'q r' \"s\"<</<?>=/><!--x-->/ b";
    QlxInitParserState(&state, text);
    struct Expected {
        u32 kind;
        const char* bytes;
    } expected[] = {
        {QLX_TOKEN_TEXT, "a"},
        {QLX_TOKEN_QUOTED_TEXT, "'q r'"},
        {QLX_TOKEN_QUOTED_TEXT, "\"s\""},
        {QLX_TOKEN_TAG_START, "<"},
        {QLX_TOKEN_TAG_END, "</"},
        {QLX_TOKEN_DECLARATION, "<?"},
        {QLX_TOKEN_CLOSE, ">"},
        {QLX_TOKEN_EQUALS, "="},
        {QLX_TOKEN_SHORT_CLOSE, "/>"},
        {QLX_TOKEN_CLEAR, "<!--"},
        {QLX_TOKEN_TEXT, "x--"},
        {QLX_TOKEN_CLOSE, ">"},
        {QLX_TOKEN_TEXT, "/"},
        {QLX_TOKEN_TEXT, "b"},
        {QLX_TOKEN_END, ""},
    };
    for (const Expected& e : expected) {
        QlxToken token;
        // The call advances the shared state and fills the token, so it has to run before the
        // bytes are compared.
        EXPECT_EQ(QlxGetNextToken(&state, &token), e.kind) << e.bytes;
        EXPECT_EQ(std::string(token.start, token.length), e.bytes);
    }
    EXPECT_EQ(state.error, 0);
}

TEST(XmlParser, TextHelpers) {
    size_t length = 7;
    // The length goes in as 7, which leaves out the x, and comes back as 2: trailing white space
    // is cut off from the end of that range.
    QlxFindEndOfText("ab \t\r\n x", &length);
    EXPECT_EQ(length, 2u);
    QlxXMLResults results{};
    const char* text = "ab\ncd\n\nef";
    QlxCountLinesAndColumns(text, text + 8, &results);
    EXPECT_EQ(results.line, 4);
    EXPECT_EQ(results.column, 2);
}

std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e>";
    for (int i = 0; i < depth; ++i) text += "</e>";
    return text;
}

TEST(XmlParser, NestingIsCappedAt256Elements) {
    QlxXMLResults results{};
    QlxXMLElement* root = QlxParseXML(nested(QLX_MAX_DEPTH).c_str(), &results);
    ASSERT_NE(root, nullptr);
    const QlxXMLElement* deepest = root;
    int depth = 0;
    // Follows the first child down to an element without nodes. The cast holds because this
    // document contains nothing but elements. The root container is not counted as a level.
    while (deepest->count) {
        deepest = static_cast<const QlxXMLElement*>(deepest->nodes[0].record);
        ++depth;
    }
    EXPECT_EQ(depth, QLX_MAX_DEPTH);
    QlxDeleteRoot(root);

    EXPECT_EQ(QlxParseXML(nested(QLX_MAX_DEPTH + 1).c_str(), &results), nullptr);
    EXPECT_EQ(results.error, QLX_ERROR_INVALID_TAG);
    // Reading stops right after the name of the element one level too deep.
    EXPECT_EQ(results.column, 3 * QLX_MAX_DEPTH + 3);
}

// Hostile documents fail with the reader's own codes, without exhausting the stack or the time.
TEST(XmlParser, HostileDocumentsFailCleanly) {
    // 10 << 20 is 10485760 bytes. The unclosed sections force a search through all of it before
    // they can fail.
    const std::string big(10 << 20, 'v');
    struct Case {
        std::string name;
        std::string text;
        i32 error;
    } cases[] = {
        {"100000 nested elements", nested(100000), QLX_ERROR_INVALID_TAG},
        {"300000 tag starts", std::string(300000, '<'), QLX_ERROR_MISSING_START_NAME},
        {"unterminated CDATA", "<a><![CDATA[" + big, QLX_ERROR_UNMATCHED_END_TAG},
        {"unterminated comment", "<a><!--" + big, QLX_ERROR_UNMATCHED_END_TAG},
        {"unterminated DOCTYPE", "<!DOCTYPE " + big, QLX_ERROR_UNMATCHED_END_TAG},
        {"10 MB attribute, unclosed", "<a v=\"" + big, QLX_ERROR_UNMATCHED_QUOTE},
        {"10 MB attribute name then junk", "<a " + big + " = =", QLX_ERROR_UNEXPECTED_TOKEN},
    };
    // Messages show the short name, since the text itself may have megabytes.
    for (const Case& c : cases) {
        QlxXMLResults results{};
        EXPECT_EQ(QlxParseXML(c.text.c_str(), &results), nullptr) << c.name;
        EXPECT_EQ(results.error, c.error) << c.name;
    }
}

TEST(XmlParser, ReadsTenMegabyteAttributeAndManySiblings) {
    const std::string value(10 << 20, 'v');
    // The results pointer is optional. The text passed in is a temporary that ends with this
    // statement, so the tree must hold its own copy of the value.
    QlxXMLElement* root = QlxParseXML(("<a v=\"" + value + "\"/>").c_str(), nullptr);
    ASSERT_NE(root, nullptr);
    const QlxXMLAttribute* attribute = QlxFindAttribute(QlxFindElement(root, "a"), "v");
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(std::string(attribute->value), value);
    QlxDeleteRoot(root);

    std::string siblings = "<r>";
    // All of these become nodes of one element, so its node array has to grow many times without
    // the time becoming quadratic.
    for (int i = 0; i < 200000; ++i) siblings += "<c/>";
    root = QlxParseXML((siblings + "</r>").c_str(), nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(QlxFindElement(root, "r")->count, 200000);
    QlxDeleteRoot(root);
}

}  // namespace
