// A compact text form of an XML tree for comparing parse results in tests:
// element `name{...}` (`?name{...}` for a declaration), attribute `@name=value` (`@name` without
// value), text `"value"`, clear section `!open|value|close`; nodes separated by blanks.
#pragma once

#include <string>

#include "core/xml_tree.h"

namespace xmltest {

inline std::string dump(const QlxXMLElement* element, bool declarations = true) {
    std::string out;
    for (i32 i = 0; i < element->count; ++i) {
        const QlxXMLNode& node = element->nodes[i];
        if (!out.empty()) out += ' ';
        switch (node.kind) {
            case QLX_NODE_ELEMENT: {
                auto* child = static_cast<const QlxXMLElement*>(node.record);
                if (child->isDeclaration && declarations) out += '?';
                out += child->name ? child->name : "(null)";
                out += '{' + dump(child, declarations) + '}';
                break;
            }
            case QLX_NODE_ATTRIBUTE: {
                auto* attribute = static_cast<const QlxXMLAttribute*>(node.record);
                out += '@';
                out += attribute->name;
                if (attribute->value) out += std::string("=") + attribute->value;
                break;
            }
            case QLX_NODE_TEXT: {
                auto* text = static_cast<const QlxXMLText*>(node.record);
                out += '"' + std::string(text->value ? text->value : "") + '"';
                break;
            }
            case QLX_NODE_CLEAR: {
                auto* clear = static_cast<const QlxXMLClear*>(node.record);
                out +=
                    '!' + std::string(clear->openTag) + '|' + clear->value + '|' + clear->closeTag;
                break;
            }
            default: out += "(empty)"; break;
        }
    }
    return out;
}

}  // namespace xmltest
