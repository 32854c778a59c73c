// XML documents in tests: the text of an element as the engine's writer makes it, a document
// parsed from text, and the attributes of an element as a list of name=value lines, the form the
// option-record tests compare with xmlstarlet's view of the same file.
#pragma once

#include <string>
#include <vector>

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

// Golden files mark what a record does not know with names beginning "unknown_": those must
// survive a save into the loaded document, and are left out of the comparisons below.
bool isUnknownName(const char* name);
// "name=value" for each attribute not named unknown_*, in document order.
std::vector<std::string> knownAttributes(ZtXMLElement* element);
// The child elements not named unknown_*.
std::vector<ZtPtr<ZtXMLElement>> knownChildren(ZtXMLElement* element);
// Expects the same name, attributes (in the same order), text and children, recursively, leaving
// out unknown_* attributes and elements.
void expectEquivalentXml(ZtXMLElement* golden, ZtXMLElement* saved, const std::string& where);

}  // namespace cvtest
