/*
 * Renders, parses and compares XML elements for tests, reporting mismatches as gtest failures.
 * expectEquivalentXml walks two trees in step: it filters both sides through isUnknownName,
 * compares what is left by position, and recurses into each pair of children. Missing attribute
 * values and texts are read as empty strings, so an absent one equals an empty one.
 */
#include "support/xml_text.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace cvtest {

std::string xmlText(ZtXMLElement* element, bool formatted) {
    // Called without a buffer, save returns the size it needs including the terminating zero, so a
    // text of 4 characters reports 5. The second call must report the same size.
    u32 size = element->save(nullptr, 0, formatted);
    if (size == 0) return "(nothing)";
    // The filler is not zero, so the check of the last byte below proves that save wrote the
    // terminator itself.
    std::string buffer(size, '*');
    EXPECT_EQ(element->save(buffer.data(), size, formatted), size);
    EXPECT_EQ(buffer.back(), '\0');
    buffer.pop_back();
    return buffer;
}

ZtPtr<ZtXMLElement> parseXml(const std::string& text) {
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(text.c_str());
    EXPECT_TRUE(document) << "does not parse:\n" << text;
    return document;
}

std::string xmlAttributes(ZtXMLElement* element) {
    std::string lines;
    for (u32 i = 0; i < element->getAttributeCount(); ++i) {
        ZtPtr<ZtXMLAttribute> attribute = element->getAttribute(i);
        const char* value = attribute->getValue();
        lines += std::string(attribute->getName()) + "=" + (value ? value : "") + "\n";
    }
    return lines;
}

std::string xmlstarletAttributes(const std::string& file, const std::string& xpath) {
    RunResult r = run({"xmlstarlet", "sel", "-t", "-m", xpath + "/@*", "-v", "name()", "-o", "=",
                       "-v", ".", "-n", file});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// rfind from position 0 can match only at the start, so this is a prefix test. A null name counts
// as known.
bool isUnknownName(const char* name) { return name && std::string(name).rfind("unknown_", 0) == 0; }

std::vector<std::string> knownAttributes(ZtXMLElement* e) {
    std::vector<std::string> lines;
    for (u32 i = 0; i < e->getAttributeCount(); ++i) {
        ZtPtr<ZtXMLAttribute> a = e->getAttribute(i);
        if (isUnknownName(a->getName())) continue;
        lines.push_back(std::string(a->getName()) + "=" + (a->getValue() ? a->getValue() : ""));
    }
    return lines;
}

std::vector<ZtPtr<ZtXMLElement>> knownChildren(ZtXMLElement* e) {
    std::vector<ZtPtr<ZtXMLElement>> children;
    for (u32 i = 0; i < e->getElementCount(); ++i) {
        ZtPtr<ZtXMLElement> child = e->getElement(i);
        if (!isUnknownName(child->getName())) children.push_back(child);
    }
    return children;
}

void expectEquivalentXml(ZtXMLElement* golden, ZtXMLElement* saved, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_STREQ(golden->getName(), saved->getName());
    EXPECT_EQ(knownAttributes(golden), knownAttributes(saved));
    EXPECT_STREQ(golden->getText() ? golden->getText() : "",
                 saved->getText() ? saved->getText() : "");
    std::vector<ZtPtr<ZtXMLElement>> a = knownChildren(golden), b = knownChildren(saved);
    // ASSERT_EQ returns from this call when the counts differ, so the loop cannot index past the
    // end of b. The calls further up still go on with their remaining children.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const char* name = a[i]->getName();
        expectEquivalentXml(a[i].get(), b[i].get(), where + "/" + (name ? name : "?"));
    }
}

}  // namespace cvtest
