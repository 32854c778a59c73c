/*
 * Tests the plain tree structures that the parser fills: lookup by path, creation, enumeration,
 * array growth and deletion. Some tests share a small Options document parsed anew for each of
 * them; others build a tree by hand from QlxCreateRoot. Strings given to the QlxAdd functions come
 * from QlxStrdup and pass to the tree, so the tests do not free them. Nodes sit in an array of
 * typed slots, and deleting one empties its slot without moving the rest.
 */
#include "core/xml_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/xml_parser.h"
#include "xml_test_dump.h"

namespace {

// The sibling names overlap on purpose of lookup: "Comp" is the beginning of both names before it,
// so exact and partial matches give different elements.
class XmlTree : public ::testing::Test {
protected:
    void SetUp() override {
        root = QlxParseXML(
            "<Options><Compression level=\"9\"/><CompressionMethod/><Comp/>"
            "<Profiles><Profile name=\"a\"/><Profile name=\"b\"/></Profiles></Options>",
            nullptr);
        // A fatal failure here keeps the test body from running with a null root.
        ASSERT_NE(root, nullptr);
    }
    void TearDown() override { QlxDeleteRoot(root); }

    // Null and nameless elements get their own texts, so a lookup that wrongly returns the root
    // cannot pass for one that found nothing.
    static std::string nameOf(const QlxXMLElement* element) {
        return element ? (element->name ? element->name : "(root)") : "(none)";
    }

    QlxXMLElement* root = nullptr;
};

// The rule applies to each step separately, so "Opt/Prof/P" reaches the first Profile through
// three partial names. An empty step finds nothing, although any name would begin with it.
TEST_F(XmlTree, FindElementFollowsPathsPreferringExactNames) {
    struct Case {
        const char* path;
        const char* found;
    } cases[] = {
        {"Options", "Options"},
        {"Options/Compression", "Compression"},
        {"Options/CompressionMethod", "CompressionMethod"},
        {"Options/Comp", "Comp"},          // exact, although an earlier name begins so
        {"Options/Compr", "Compression"},  // no exact name: the first that begins so
        {"Options/Profiles/Profile", "Profile"},
        {"Opt/Prof/P", "Profile"},
        {"Options/Missing", "(none)"},
        {"Options//Comp", "(none)"},
        {"Options/", "(none)"},
        {"", "(none)"},
        {"/Options", "(none)"},
    };
    for (const Case& c : cases) EXPECT_EQ(nameOf(QlxFindElement(root, c.path)), c.found) << c.path;
    EXPECT_EQ(QlxFindElement(root, nullptr), nullptr);
}

TEST_F(XmlTree, CreateElementsMakesMissingSteps) {
    QlxXMLElement* options = QlxFindElement(root, "Options");
    // Options is found and reused; only New and Deeper are made. Repeating the call must return
    // the same element instead of a second one.
    QlxXMLElement* made = QlxCreateElements(root, "Options/New/Deeper");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->name, "Deeper");
    EXPECT_STREQ(made->parent->name, "New");
    EXPECT_EQ(made->parent->parent, options);
    EXPECT_EQ(QlxCreateElements(root, "Options/New/Deeper"), made);
    EXPECT_EQ(QlxCreateElements(root, "Options//x"), nullptr);
}

TEST_F(XmlTree, FindsAttributesByExactName) {
    QlxXMLElement* compression = QlxFindElement(root, "Options/Compression");
    ASSERT_NE(QlxFindAttribute(compression, "level"), nullptr);
    EXPECT_STREQ(QlxFindAttribute(compression, "level")->value, "9");
    // Attributes have no partial matching, unlike the steps of an element path.
    EXPECT_EQ(QlxFindAttribute(compression, "lev"), nullptr);
    EXPECT_EQ(QlxFindAttribute(compression, "Level"), nullptr);
}

TEST_F(XmlTree, EnumeratesByKindSkippingRemovedSlots) {
    QlxXMLElement* e = QlxCreateRoot();
    QlxAddAttribute(e, QlxStrdup("a", 0), nullptr, 1);
    QlxAddElement(e, QlxStrdup("x", 0), false, 1);
    QlxAddText(e, QlxStrdup("t", 0), 1);
    QlxAddAttribute(e, QlxStrdup("b", 0), nullptr, 1);
    QlxAddElement(e, QlxStrdup("y", 0), false, 1);
    // The slots are a, x, t, b, y, so index 1 is x. Its slot stays behind as empty, and the later
    // nodes keep their indices.
    QlxDeleteNode(&e->nodes[1]);  // x
    EXPECT_EQ(xmltest::dump(e), "@a (empty) \"t\" @b y{}");

    std::string seen;
    u32 index = 0;
    while (QlxXMLNode* node = QlxEnumNodes(e, &index)) seen += std::to_string(node->kind);
    // The kinds in order are attribute 1, text 3, attribute 1 and element 2; the empty slot is
    // passed over.
    EXPECT_EQ(seen, "1312");
    // The index is the cursor of the enumeration and stands at the end after a full run, so it
    // must go back to 0.
    index = 0;
    seen.clear();
    while (QlxXMLAttribute* a = QlxEnumAttributes(e, &index)) seen += a->name;
    EXPECT_EQ(seen, "ab");
    index = 0;
    seen.clear();
    while (QlxXMLElement* child = QlxEnumElements(e, &index)) seen += child->name;
    EXPECT_EQ(seen, "y");
    // The cursor counts slots, not matches: one element was found, but all five slots were passed.
    EXPECT_EQ(index, 5u);
    QlxDeleteRoot(e);
}

TEST_F(XmlTree, NodeArrayGrowsByAtLeastTheStep) {
    QlxXMLElement* e = QlxCreateRoot();
    // The last argument is the least number of slots to add when the array is full. The first text
    // makes room for 5; the sixth finds it full and raises it to 10, since half of 5 is less than
    // the step.
    QlxAddText(e, QlxStrdup("t", 0), 5);
    EXPECT_EQ(e->capacity, 5);
    for (int i = 0; i < 4; ++i) QlxAddText(e, QlxStrdup("t", 0), 5);
    EXPECT_EQ(e->capacity, 5);
    QlxAddText(e, QlxStrdup("t", 0), 5);
    EXPECT_EQ(e->capacity, 10);
    // Long runs grow by half the size, so appending stays linear.
    for (int i = 0; i < 1000; ++i) QlxAddText(e, QlxStrdup("t", 0), 1);
    EXPECT_EQ(e->count, 1006);
    // 1+4+1+1000 texts give 1006, and the spare room must stay below that number.
    EXPECT_LT(e->capacity, 2 * 1006);
    QlxDeleteRoot(e);
}

TEST_F(XmlTree, DeleteElementKeepsOrFreesTheElementItself) {
    QlxXMLElement* options = QlxFindElement(root, "Options");
    // With false the contents go, but the name and the node array stay, ready to be filled again.
    QlxDeleteElement(options, false);
    EXPECT_EQ(options->count, 0);
    EXPECT_STREQ(options->name, "Options");
    EXPECT_NE(options->nodes, nullptr);
    // With true the name and array are freed as well. The record itself can still be read here
    // because the root's node holds it until TearDown.
    QlxDeleteElement(options, true);
    EXPECT_EQ(options->name, nullptr);
    EXPECT_EQ(options->nodes, nullptr);
    EXPECT_EQ(options->capacity, 0);
}

TEST(XmlTreeHelpers, StrdupAndAttach) {
    char* copy = QlxStrdup("abcdef", 3);
    // The second argument is the number of characters to copy; 0 means the whole string.
    EXPECT_STREQ(copy, "abc");
    std::free(copy);
    copy = QlxStrdup("abcdef", 0);
    EXPECT_STREQ(copy, "abcdef");
    std::free(copy);

    QlxXMLAttribute from{QlxStrdup("n", 0), QlxStrdup("v", 0)};
    QlxXMLAttribute to{};
    // Attaching moves the pointers and clears the source, so the strings have one owner and are
    // freed through the target alone.
    QlxAttributeAttach(&to, &from);
    EXPECT_STREQ(to.name, "n");
    EXPECT_EQ(from.name, nullptr);
    EXPECT_EQ(from.value, nullptr);
    std::free(to.name);
    std::free(to.value);

    const QlxXMLClearTag* tags = QlxGetClearTags();
    const char* expected[][2] = {{"<![CDATA[", "]]>"},
                                 {"<PRE>", "</PRE>"},
                                 {"<Script>", "</Script>"},
                                 {"<!--", "-->"},
                                 {"<!DOCTYPE", ">"}};
    for (int i = 0; i < QLX_CLEAR_TAG_COUNT; ++i) {
        EXPECT_STREQ(tags[i].openTag, expected[i][0]);
        EXPECT_STREQ(tags[i].closeTag, expected[i][1]);
    }
    // An entry with a null opening tag follows the counted ones, so a loop may also run until it
    // meets null.
    EXPECT_EQ(tags[QLX_CLEAR_TAG_COUNT].openTag, nullptr);
}

}  // namespace
