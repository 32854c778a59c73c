// XML documents in tests: the text of an element as the engine's writer makes it, a document
// parsed from text, and the attributes of an element as a list of name=value lines, the form the
// option-record tests compare with xmlstarlet's view of the same file.
#pragma once

#include <string>

#include "core/xml_document.h"

namespace cvtest {

// The element's text (formatted: tabs and line feeds); "(nothing)" when it yields none.
std::string xmlText(ZtXMLElement* element, bool formatted = false);
// The parsed document; a text that does not parse fails the calling test and gives null.
ZtPtr<ZtXMLElement> parseXml(const std::string& text);
// "name=value\n" for each attribute in document order ("name=\n" without value).
std::string xmlAttributes(ZtXMLElement* element);
// The same lines as xmlstarlet prints them for the element at `xpath` of `file`.
std::string xmlstarletAttributes(const std::string& file, const std::string& xpath);

}  // namespace cvtest
