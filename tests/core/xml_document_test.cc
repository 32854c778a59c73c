/*
 * Exercises the reference-counted wrappers through which a document is parsed, edited and saved.
 * ztCreateXMLDocument gives a nameless root, findElement and addElement give wrappers for elements
 * below it, and most checks compare the text that saving produces. Wrappers are views of one
 * shared tree: an edit made through one is seen through another, and a wrapper whose element was
 * removed behaves as if it were empty. Bad input mostly gives null, zero or no change; the append
 * calls throw instead.
 */
#include "core/xml_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/zt_exception.h"
#include "support/test_support.h"
#include "support/xml_text.h"

namespace {

// Unformatted by default, so expected strings hold no added white space and show the exact order
// of nodes.
std::string saved(ZtXMLElement* element, bool formatted = false) {
    return cvtest::xmlText(element, formatted);
}

TEST(XmlDocument, ReadsNumbersFromAttributes) {
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument("<a b=\"0x10\" c=\"z\" d/>");
    ASSERT_TRUE(document);
    // The document itself is the nameless container; the element a is its child.
    EXPECT_EQ(document->getName(), nullptr);
    ZtPtr<ZtXMLElement> a = document->findElement("a");
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->getName(), "a");
    // The default 7 comes back in three different situations: no such attribute, a value without
    // digits ("z") and an attribute without a value.
    struct Case {
        const char* name;
        u32 expected;
    } cases[] = {{"b", 16}, {"missing", 7}, {"c", 7}, {"d", 7}};
    for (const Case& c : cases) EXPECT_EQ(a->getAttributeUINT32(c.name, 7), c.expected) << c.name;
}

TEST(XmlDocument, ParseErrorGivesNullAndNoTextAnEmptyDocument) {
    EXPECT_FALSE(ztCreateXMLDocument("<a x=\"1/>"));
    EXPECT_FALSE(ztCreateXMLDocument("<>"));
    // Null text is a request for a new, empty document, not a parse error.
    ZtPtr<ZtXMLElement> empty = ztCreateXMLDocument(nullptr);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->getElementCount(), 0u);
    // An empty document needs 0 bytes, not 1: no terminator is counted, and the next call shows
    // that none is written either. A caller must check for 0 before using the buffer as a string.
    EXPECT_EQ(empty->save(nullptr, 0, 0), 0u);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(empty->save(buffer, sizeof buffer, 0), 0u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_FALSE(empty->getParent());
}

TEST(XmlDocument, SaveCutsToTheBufferAndReportsTheFullLength) {
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument("<a>123</a>");  // 10 characters
    ASSERT_TRUE(document);
    // The result counts the terminator, 10+1 = 11, so it can be used directly as the size of the
    // buffer.
    EXPECT_EQ(document->save(nullptr, 0, 0), 11u);
    char small[4];
    // Four bytes hold "<a>" and the terminator. A result larger than the buffer is how a caller
    // learns that the text was cut.
    EXPECT_EQ(document->save(small, sizeof small, 0), 11u);
    EXPECT_STREQ(small, "<a>");
    char exact[11];
    EXPECT_EQ(document->save(exact, sizeof exact, 0), 11u);
    EXPECT_STREQ(exact, "<a>123</a>");
    // Size 0 only measures, even with a buffer given.
    EXPECT_EQ(document->save(small, 0, 0), 11u);
    EXPECT_EQ(saved(document.get(), true), "<a>\n\t123\n</a>\n");
    // An element saves its own subtree.
    EXPECT_EQ(saved(document->findElement("a").get()), "<a>123</a>");
}

TEST(XmlDocument, AddElementAppendsOrReuses) {
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    // addElement takes the slash as part of the name, while findElement treats it as a path
    // separator. One child appears, not two levels.
    ZtPtr<ZtXMLElement> xy = document->addElement("x/y", false);
    ASSERT_TRUE(xy);
    EXPECT_STREQ(xy->getName(), "x/y");
    EXPECT_EQ(document->getElementCount(), 1u);

    ZtPtr<ZtXMLElement> r = document->addElement("r", false);
    // With true an existing child of that name is returned, so x1 and x2 are two wrappers of one
    // element. With false a second x is appended beside it.
    ZtPtr<ZtXMLElement> x1 = r->addElement("x", true);
    ZtPtr<ZtXMLElement> x2 = r->addElement("x", true);
    EXPECT_EQ(r->getElementCount(), 1u);
    x1->setText("same");
    EXPECT_STREQ(x2->getText(), "same");
    r->addElement("x", false);
    EXPECT_EQ(r->getElementCount(), 2u);
    // Without a name no element is made and the result is null.
    EXPECT_FALSE(r->addElement(nullptr, false));
    EXPECT_EQ(saved(document.get()), "<x/y/><r><x>same</x><x/></r>");
}

TEST(XmlDocument, RemoveElementRemovesEveryChildOfThatName) {
    ZtPtr<ZtXMLElement> document =
        ztCreateXMLDocument("<r><p/><q a=\"1\"/><p><c/></p>t<p/><pp/></r>");
    ZtPtr<ZtXMLElement> r = document->findElement("r");
    // Both p elements go, including the one with a child of its own. pp stays because the whole
    // name must match, and the text t between them is untouched.
    EXPECT_TRUE(r->removeElement("p"));
    EXPECT_EQ(saved(r.get()), "<r><q a=\"1\"/>t<pp/></r>");
    EXPECT_FALSE(r->removeElement("p"));
    EXPECT_FALSE(r->removeElement(nullptr));
    // Counting and indexing see elements only: q is 0 and pp is 1, although the text t lies
    // between them.
    EXPECT_EQ(r->getElementCount(), 2u);
    EXPECT_STREQ(r->getElement(1)->getName(), "pp");
    EXPECT_FALSE(r->getElement(2));
}

TEST(XmlDocument, AttributesAreReplacedFoundCountedAndRemoved) {
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument("<r a=\"1\" b c=\"3\">t</r>");
    ZtPtr<ZtXMLElement> r = document->findElement("r");
    EXPECT_EQ(r->getAttributeCount(), 3u);
    EXPECT_STREQ(r->getAttribute(1)->getName(), "b");
    // A bare attribute exists but has a null value, which differs from one that is absent.
    EXPECT_EQ(r->getAttribute(1)->getValue(), nullptr);
    EXPECT_FALSE(r->getAttribute(3));

    // An existing attribute gets its new value in place, so b keeps its position between a and c;
    // d, being new, goes behind them.
    r->addAttribute("b", "two", 1);
    // A null value is kept as null in the tree, yet is written as a="".
    r->addAttribute("a", nullptr, 1);
    r->addAttribute("d", "4", 1);
    // An attribute without a name is ignored.
    r->addAttribute(nullptr, "x", 1);
    // The same 8 is written in three bases as 010, 0x8 and 8. Reading e back gives 8 because its
    // leading zero marks it as octal.
    r->addAttributeUINT32("e", 8, 8, 1);
    r->addAttributeUINT32("f", 8, 16, 1);
    r->addAttributeUINT32("g", 8, 10, 1);
    EXPECT_EQ(saved(r.get()),
              "<r a=\"\" b=\"two\" c=\"3\" d=\"4\" e=\"010\" f=\"0x8\" g=\"8\">t</r>");
    EXPECT_EQ(r->getAttributeValue("a"), nullptr);
    EXPECT_STREQ(r->findAttribute("d")->getValue(), "4");
    // Attribute names are matched with their case.
    EXPECT_FALSE(r->findAttribute("D"));
    EXPECT_FALSE(r->findAttribute(nullptr));
    EXPECT_EQ(r->getAttributeUINT32("e", 0), 8u);

    EXPECT_TRUE(r->removeAttribute("c"));
    EXPECT_FALSE(r->removeAttribute("c"));
    EXPECT_TRUE(r->removeAttribute("a"));
    EXPECT_EQ(saved(r.get()), "<r b=\"two\" d=\"4\" e=\"010\" f=\"0x8\" g=\"8\">t</r>");
}

TEST(XmlDocument, TextIsSetOnTheFirstTextNode) {
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument("<r>one<c/>two</r><s/>");
    ZtPtr<ZtXMLElement> r = document->findElement("r");
    EXPECT_STREQ(r->getText(), "one");
    // Only the first run of text changes; "two" behind the child stays as it was.
    r->setText("uno");
    EXPECT_EQ(saved(r.get()), "<r>uno<c/>two</r>");
    // Empty text removes the first text node. getText then gives null and does not move on to
    // "two".
    r->setText("");
    EXPECT_EQ(r->getText(), nullptr);
    EXPECT_EQ(saved(r.get()), "<r><c/>two</r>");

    ZtPtr<ZtXMLElement> s = document->findElement("s");
    // Null on an element without text adds no node, so it still saves in the short form.
    s->setText(nullptr);
    EXPECT_EQ(saved(s.get()), "<s/>");
    s->setText("text");
    EXPECT_STREQ(s->getText(), "text");
    EXPECT_EQ(saved(s.get()), "<s>text</s>");
}

TEST(XmlDocument, ParentClearAndRemove) {
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument("<r><a x=\"1\"><b/></a><c/></r>");
    ZtPtr<ZtXMLElement> a = document->findElement("r/a");
    // getParent can be followed upwards from a through r to the nameless root, whose own parent is
    // null.
    EXPECT_STREQ(a->getParent()->getName(), "r");
    EXPECT_EQ(a->getParent()->getParent()->getName(), nullptr);
    EXPECT_FALSE(a->getParent()->getParent()->getParent());

    // clear drops name, attributes and children but leaves the wrapper usable, unlike remove,
    // which detaches the element.
    a->clear();
    EXPECT_EQ(a->getName(), nullptr);
    EXPECT_EQ(a->getAttributeCount(), 0u);
    EXPECT_EQ(saved(document.get()), "<r><c/></r>");  // a nameless, empty element writes nothing

    ZtPtr<ZtXMLElement> c = document->findElement("r/c");
    c->remove();
    // r is written as a pair of tags, not as <r/>, although nothing between them produces text.
    EXPECT_EQ(saved(document.get()), "<r></r>");
    // The wrapper refers to nothing now.
    EXPECT_EQ(c->getName(), nullptr);
    // From here on, queries through the dead wrapper give null or zero, and edits, even a second
    // remove, do nothing.
    EXPECT_FALSE(c->getParent());
    EXPECT_FALSE(c->addElement("x", false));
    EXPECT_FALSE(c->findElement("x"));
    EXPECT_EQ(c->getElementCount(), 0u);
    EXPECT_EQ(c->save(nullptr, 0, 0), 0u);
    c->addAttribute("a", "b", 1);
    c->setText("t");
    c->remove();

    document->remove();  // a root stays
    EXPECT_EQ(document->getElementCount(), 1u);
}

TEST(XmlDocument, AppendCopiesTextAttributesAndChildren) {
    ZtPtr<ZtXMLElement> source = ztCreateXMLDocument(
        "<p name=\"x\" v=\"1\">text<!-- not copied --><c a=\"2\"><d/></c>more<c/></p>");
    ZtPtr<ZtXMLElement> target = ztCreateXMLDocument("<t v=\"old\" w=\"keep\"><c/></t>");
    ZtPtr<ZtXMLElement> p = source->findElement("p");
    ZtPtr<ZtXMLElement> t = target->findElement("t");

    // The content of p is merged into t itself. Attribute v is overwritten in place, w stays and
    // name is added at the end; children go behind the existing c. Of the two text runs only the
    // first is copied, so "more" is missing from the result.
    t->appendChildren(p.get());
    EXPECT_EQ(saved(t.get()),
              "<t v=\"1\" w=\"keep\" name=\"x\"><c/>text<c a=\"2\"><d/></c><c/></t>");
    // append makes a new child named p and fills that. t already holds three c elements, so the
    // new one has index 3.
    t->append(p.get());
    EXPECT_EQ(saved(t->getElement(3).get()),
              "<p name=\"x\" v=\"1\">text<c a=\"2\"><d/></c><c/></p>");

    EXPECT_EQ(cvtest::errorCode([&] { t->append(nullptr); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { t->appendChildren(nullptr); }), 104u);
    // The root has no name: the new child cannot be made.
    EXPECT_EQ(cvtest::errorCode([&] { t->append(source.get()); }), 102u);
}

// Copying an element into itself or into one of its descendants copies what was there before.
TEST(XmlDocument, AppendIntoOwnSubtreeCopiesASnapshot) {
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument("<a><b/></a>");
    ZtPtr<ZtXMLElement> a = document->findElement("a");
    ZtPtr<ZtXMLElement> b = document->findElement("a/b");
    // The target lies inside the source. At the time of the call b is empty, so the copy is
    // <a><b/></a>; a walk over the live tree would meet its own output and not end.
    b->append(a.get());
    EXPECT_EQ(saved(document.get()), "<a><b><a><b/></a></b></a>");
    // Source and target are the same element: its one child b is doubled once, giving two.
    a->appendChildren(a.get());
    EXPECT_EQ(saved(document.get()), "<a><b><a><b/></a></b><b><a><b/></a></b></a>");
}

// Settings with any text survive a save and a load through the document objects.
TEST(XmlDocument, SavedDocumentsLoadBackUnchanged) {
    std::string every;
    // Zero is left out because it would end the C string. The sequence is not valid UTF-8, so
    // bytes have to pass through both directions unchanged.
    for (int c = 1; c < 256; ++c) every += char(c);
    const std::string values[] = {every, "a \"b\" <c> & 'd'", "\ttab\nline\r\n", " ", "x"};
    for (u32 formatted : {0u, 1u}) {
        ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
        ZtPtr<ZtXMLElement> settings = document->addElement("Settings", false);
        int i = 0;
        for (const std::string& value : values) {
            std::string name = "s" + std::to_string(i++);
            settings->addAttribute(name.c_str(), value.c_str(), 1);
            // The parser trims white space around text, so the value " " survives only if the
            // writer puts it in a form that is not trimmed.
            settings->addElement(name.c_str(), false)->setText(value.c_str());
        }
        ZtPtr<ZtXMLElement> loaded = ztCreateXMLDocument(saved(document.get(), formatted).c_str());
        ASSERT_TRUE(loaded);
        ZtPtr<ZtXMLElement> back = loaded->findElement("Settings");
        ASSERT_TRUE(back);
        // The names are numbered again from s0 so that they match the ones given while writing.
        i = 0;
        for (const std::string& value : values) {
            std::string name = "s" + std::to_string(i++);
            // The null check must come first: comparing a null char pointer with a std::string is
            // undefined.
            ASSERT_NE(back->getAttributeValue(name.c_str()), nullptr);
            EXPECT_EQ(back->getAttributeValue(name.c_str()), value) << name;
            ASSERT_NE(back->findElement(name.c_str())->getText(), nullptr);
            EXPECT_EQ(back->findElement(name.c_str())->getText(), value) << name;
        }
        // Saving the loaded tree must reproduce the same bytes, so a load and save cycle does not
        // slowly change a file.
        EXPECT_EQ(saved(loaded.get(), formatted), saved(document.get(), formatted));
    }
}

// Writing and freeing walk the tree without recursion: a depth far beyond what the reader takes
// (it stops at 256 levels) neither overflows the stack nor loses an element.
TEST(XmlDocument, DeepTreesAreWrittenAndFreed) {
    constexpr int kDepth = 100000;
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> element = document->addElement("e", false);
    // The attribute marks the outermost element, so finding it at position 0 proves that the text
    // starts at the top of the tree.
    element->addAttribute("v", "0", 1);
    // Assigning the child releases the wrapper of its parent; the elements themselves stay in the
    // document.
    for (int i = 1; i < kDepth; ++i) element = element->addElement("e", false);
    element->setText("leaf");
    // The last wrapper goes first, so that resetting document at the end gives up the test's last
    // hold on the tree.
    element = nullptr;
    // Unformatted only: indented, this depth would take some 5 GB of tabs.
    std::string text = saved(document.get());
    size_t opened = 0;
    // End tags begin with "</e" and do not match "<e", so this counts start tags only.
    for (size_t at = text.find("<e"); at != std::string::npos; at = text.find("<e", at + 1))
        ++opened;
    EXPECT_EQ(opened, size_t(kDepth));
    EXPECT_EQ(text.find("<e v=\"0\">"), 0u);
    EXPECT_NE(text.find("leaf"), std::string::npos);
    // The last two end tags take 4 characters each, so the pair must start 8 characters before the
    // end.
    EXPECT_EQ(text.size() - text.rfind("</e></e>"), 8u);
    document = nullptr;
}

TEST(XmlDocument, WrappersOutliveEachOther) {
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument("<r><a v=\"1\"/></r>");
    // The wrapper of r/a is a temporary that is gone after this statement; the attribute must
    // remain readable without it.
    ZtPtr<ZtXMLAttribute> attribute = document->findElement("r/a")->findAttribute("v");
    ZtPtr<ZtXMLElement> r = document->findElement("r");
    EXPECT_STREQ(attribute->getName(), "v");
    EXPECT_EQ(attribute->getInterface(ZT_IID_STREAM), nullptr);
    EXPECT_EQ(r->getInterface(0), nullptr);
    r = nullptr;
    EXPECT_STREQ(attribute->getValue(), "1");
}

}  // namespace
