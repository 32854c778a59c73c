#include "core/xml_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Writes into a buffer, or only counts when there is none.
struct Sink {
    char* buffer;
    size_t length;

    void put(const char* bytes, size_t count) noexcept {
        if (buffer) std::memcpy(buffer + length, bytes, count);
        length += count;
    }
    void put(const char* text) noexcept { put(text, std::strlen(text)); }
    void put(char c) noexcept {
        if (buffer) buffer[length] = c;
        ++length;
    }
    void tabs(i32 indent) noexcept {
        for (i32 i = 0; i < indent; ++i) put('\t');
    }
    void reference(unsigned char c) noexcept {
        char text[8];
        size_t n = 0;
        text[n++] = '&';
        text[n++] = '#';
        if (c >= 10) text[n++] = char('0' + c / 10);
        text[n++] = char('0' + c % 10);
        text[n++] = ';';
        put(text, n);
    }
};

inline bool isXmlWhiteSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void putAttributeValue(Sink& out, const char* value) noexcept {
    for (const char* p = value; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
            case '&': out.put("&amp;", 5); break;
            case '<': out.put("&lt;", 4); break;
            case '>': out.put("&gt;", 4); break;
            case '"': out.put("&quot;", 6); break;
            default:
                if (c < 0x20)
                    out.reference(c);
                else
                    out.put(char(c));
                break;
        }
    }
}

void putText(Sink& out, const char* value) noexcept {
    size_t length = std::strlen(value);
    size_t first = 0;
    while (first < length && isXmlWhiteSpace(value[first])) ++first;
    size_t last = length;
    while (last > first && isXmlWhiteSpace(value[last - 1])) --last;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        switch (c) {
            case '&': out.put("&amp;", 5); break;
            case '<': out.put("&lt;", 4); break;
            case '>': out.put("&gt;", 4); break;
            case '"': out.put("&quot;", 6); break;
            case '\'': out.put("&apos;", 6); break;
            default:
                // White space at either end would be trimmed by the reader; a carriage return
                // would be folded into the line feed by a conforming one.
                // A '/' that ends the whole document would read as a broken "/>".
                if (c == '\r' || (c < 0x20 && c != '\t' && c != '\n') ||
                    (isXmlWhiteSpace(char(c)) && (i < first || i >= last)) ||
                    (c == '/' && i + 1 == length)) {
                    out.reference(c);
                } else {
                    out.put(char(c));
                }
                break;
        }
    }
}

bool hasContent(const QlxXMLElement* element) noexcept {
    for (i32 i = 0; i < element->count; ++i) {
        const QlxXMLNode& node = element->nodes[i];
        if (!node.record) continue;
        if (node.kind == QLX_NODE_ELEMENT || node.kind == QLX_NODE_TEXT ||
            node.kind == QLX_NODE_CLEAR) {
            return true;
        }
    }
    return false;
}

void putStartTag(Sink& out, const QlxXMLElement* element) noexcept {
    out.put('<');
    out.put(element->name);
    for (i32 i = 0; i < element->count; ++i) {
        const QlxXMLNode& node = element->nodes[i];
        if (node.kind != QLX_NODE_ATTRIBUTE || !node.record) continue;
        auto* attribute = static_cast<const QlxXMLAttribute*>(node.record);
        if (!attribute->name || !attribute->name[0]) continue;
        out.put(' ');
        out.put(attribute->name);
        out.put("=\"", 2);
        if (attribute->value) putAttributeValue(out, attribute->value);
        out.put('"');
    }
}

void putLeaf(Sink& out, const QlxXMLNode& node, bool formatted, i32 indent) noexcept {
    if (node.kind == QLX_NODE_TEXT) {
        auto* text = static_cast<const QlxXMLText*>(node.record);
        if (formatted) out.tabs(indent);
        if (text->value) putText(out, text->value);
        if (formatted) out.put('\n');
    } else if (node.kind == QLX_NODE_CLEAR) {
        auto* clear = static_cast<const QlxXMLClear*>(node.record);
        if (formatted) out.tabs(indent);
        if (clear->openTag) out.put(clear->openTag);
        if (clear->value) out.put(clear->value);
        if (clear->closeTag) out.put(clear->closeTag);
        if (formatted) out.put('\n');
    }
}

// One element being written: where its children continue.
struct Frame {
    const QlxXMLElement* element;
    i32 next;         // index of the next node to write
    i32 indent;       // of the element's own tags (-1 unformatted)
    i32 childIndent;  // of its content
    bool named;       // an unnamed element (the root) writes only its content
};

// Walks the tree with a stack of its own, so a document of any depth is written without
// exhausting the thread's stack. False when the stack cannot grow.
bool writeElement(Sink& out, const QlxXMLElement* top, i32 topIndent) noexcept {
    const bool formatted = topIndent != -1;
    std::vector<Frame> stack;
    bool failed = false;
    // Opens an element: writes its start tag, or the whole of an empty one; an element with
    // content goes on the stack.
    auto open = [&](const QlxXMLElement* element, i32 indent) {
        const bool named = element->name && element->name[0];
        i32 childIndent = indent;
        if (named) {
            if (formatted) out.tabs(indent);
            putStartTag(out, element);
            if (!hasContent(element)) {
                out.put("/>", 2);
                if (formatted) out.put('\n');
                return;
            }
            out.put('>');
            if (formatted) {
                out.put('\n');
                childIndent = indent + 1;
            }
        }
        try {
            stack.push_back({element, 0, indent, childIndent, named});
        } catch (...) {
            failed = true;
        }
    };
    open(top, topIndent);
    while (!stack.empty() && !failed) {
        Frame& f = stack.back();
        if (f.next < f.element->count) {
            const QlxXMLNode& node = f.element->nodes[f.next++];
            if (!node.record) continue;
            if (node.kind == QLX_NODE_ELEMENT) {
                open(static_cast<const QlxXMLElement*>(node.record), f.childIndent);
            } else {
                putLeaf(out, node, formatted, f.childIndent);
            }
            continue;
        }
        if (f.named) {
            if (formatted) out.tabs(f.indent);
            out.put("</", 2);
            out.put(f.element->name);
            out.put('>');
            if (formatted) out.put('\n');
        }
        stack.pop_back();
    }
    return !failed;
}

// Texts that do not fit the u32 lengths of the callers are refused.
constexpr size_t kMaxText = 0xFFFFFFFEu;

}  // namespace

u32 QlxCreateXMLStringR(const QlxXMLElement* element, char* buffer, i32 indent) noexcept {
    if (!element) return 0;
    Sink out{buffer, 0};
    if (!writeElement(out, element, indent)) return 0;
    return out.length > kMaxText ? u32(kMaxText) : u32(out.length);
}

char* QlxCreateXMLString(const QlxXMLElement* element, bool formatted, u32* length) noexcept {
    if (length) *length = 0;
    if (!element) return nullptr;
    const i32 indent = formatted ? 0 : -1;
    Sink measure{nullptr, 0};
    if (!writeElement(measure, element, indent)) return nullptr;
    if (measure.length == 0 || measure.length > kMaxText) return nullptr;
    char* text = static_cast<char*>(std::malloc(measure.length + 1));
    if (!text) return nullptr;
    Sink out{text, 0};
    if (!writeElement(out, element, indent)) {
        std::free(text);
        return nullptr;
    }
    text[out.length] = '\0';
    if (length) *length = u32(out.length);
    return text;
}
