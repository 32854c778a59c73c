#include "support/xml_text.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace cvtest {

std::string xmlText(ZtXMLElement* element, bool formatted) {
    u32 size = element->save(nullptr, 0, formatted);
    if (size == 0) return "(nothing)";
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

}  // namespace cvtest
