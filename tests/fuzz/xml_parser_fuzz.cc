// The XML reader on arbitrary text: it must never crash, and every tree it builds must write out
// and read back as the same tree (for element names that the writer can put back as they are).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/xml_parser.h"
#include "core/xml_writer.h"
#include "tests/core/xml_test_dump.h"

namespace {

// Names are written as they stand, so a name that reads as something else after "<" (an end
// tag, a declaration, a clear section) or that ends in '/' cannot come back unchanged.
bool plainNames(const QlxXMLElement* element) {
    for (i32 i = 0; i < element->count; ++i) {
        if (element->nodes[i].kind != QLX_NODE_ELEMENT) continue;
        auto* child = static_cast<const QlxXMLElement*>(element->nodes[i].record);
        const char* name = child->name;
        size_t length = std::strlen(name);
        if (std::strchr("/?!", name[0]) || name[length - 1] == '/' ||
            std::strcmp(name, "PRE") == 0 || std::strcmp(name, "Script") == 0) {
            return false;
        }
        if (!plainNames(child)) return false;
    }
    return true;
}

[[noreturn]] void failure(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    QlxXMLResults results{};
    QlxXMLElement* root = QlxParseXML(text.c_str(), &results);
    if (!root) {
        if (results.error < QLX_ERROR_MISSING_START_NAME || results.error > QLX_ERROR_INVALID_TAG ||
            results.line < 1 || results.column < 1) {
            failure("bad error report", text);
        }
        return 0;
    }
    const bool plain = plainNames(root);
    const std::string before = xmltest::dump(root, false);
    for (bool formatted : {false, true}) {
        u32 length = 0;
        char* written = QlxCreateXMLString(root, formatted, &length);
        if (!written) {
            if (root->count != 0) failure("nothing written", text);
            continue;
        }
        if (std::strlen(written) != length) failure("length", text);
        if (plain) {
            QlxXMLElement* again = QlxParseXML(written, nullptr);
            if (!again) failure("own output does not read", written);
            if (xmltest::dump(again, false) != before)
                failure("round trip", before + "\n" + written);
            QlxDeleteRoot(again);
        }
        std::free(written);
    }
    QlxDeleteRoot(root);
    return 0;
}
