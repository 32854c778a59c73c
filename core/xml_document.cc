/*
 * Gives reference-counted objects over a parsed or newly made XML tree. ztCreateXMLDocument builds
 * the tree and hands it to a root object that frees it when destroyed; the element and attribute
 * objects made from there hold bare pointers into that tree, so they depend on the document
 * staying alive. Names and values are copied on the way in, and a copy belongs to the tree once
 * the matching Qlx add call succeeds. Copying between elements goes through the ZtXMLElement
 * interface, child by child, after a source that encloses the target has been copied aside.
 */
#include "core/xml_document.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/xml_attribute_text.h"
#include "core/xml_parser.h"
#include "core/xml_writer.h"
#include "core/zt_exception.h"

namespace {

// Keeps the growth step within 1 to 1024, so 0 becomes 1 and 5000 becomes 1024; the upper bound
// also keeps a large u32 from turning negative in the cast.
i32 growByOf(u32 growBy) noexcept { return growBy == 0 ? 1 : growBy > 1024 ? 1024 : i32(growBy); }

// A copy of `text` for the tree; null text gives null. Out of memory: 101.
char* copyOrThrow(const char* text) {
    if (!text) return nullptr;
    // Allocated with malloc because setText and addAttribute release replaced values with free.
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    if (!copy) throw ZtException(ZT_E_OUT_OF_MEMORY);
    std::strcpy(copy, text);
    return copy;
}

// Frees the node at `index` and moves the later nodes up one place.
void removeNodeAt(QlxXMLElement* element, i32 index) noexcept {
    QlxDeleteNode(&element->nodes[index]);
    std::memmove(&element->nodes[index], &element->nodes[index + 1],
                 size_t(element->count - index - 1) * sizeof(QlxXMLNode));
    --element->count;
    // After the move the last slot still repeats the pointer now one place lower; clearing it
    // keeps one record from being reached twice. With 3 nodes and index 0, two nodes move down and
    // slot 2 is cleared.
    element->nodes[element->count].kind = QLX_NODE_EMPTY;
    element->nodes[element->count].record = nullptr;
}

QlxXMLText* firstText(const QlxXMLElement* element) noexcept {
    for (i32 i = 0; i < element->count; ++i) {
        if (element->nodes[i].kind == QLX_NODE_TEXT && element->nodes[i].record) {
            return static_cast<QlxXMLText*>(element->nodes[i].record);
        }
    }
    return nullptr;
}

// Null passes through, so callers can hand a lookup result straight in and return what comes out.
ZtPtr<ZtXMLElement> wrap(QlxXMLElement* element) {
    if (!element) return nullptr;
    return ZtPtr<ZtXMLElement>(ztNew<XMLElement>(element));
}

}  // namespace

// ---- XMLAttribute -------------------------------------------------------------------------------

const char* XMLAttribute::getName() { return attribute_ ? attribute_->name : nullptr; }
const char* XMLAttribute::getValue() { return attribute_ ? attribute_->value : nullptr; }

// ---- XMLElement ---------------------------------------------------------------------------------

const char* XMLElement::getName() { return node ? node->name : nullptr; }

const char* XMLElement::getText() {
    if (!node) return nullptr;
    QlxXMLText* text = firstText(node);
    return text ? text->value : nullptr;
}

void XMLElement::setText(const char* text) {
    if (!node) return;
    // Copied before the old value is freed, so text may point at that very value, and a failed
    // allocation leaves the element unchanged.
    char* value = text && *text ? copyOrThrow(text) : nullptr;
    if (QlxXMLText* existing = firstText(node)) {
        std::free(existing->value);
        existing->value = value;
        return;
    }
    if (value && !QlxAddText(node, value, 1)) {
        std::free(value);
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

ZtPtr<ZtXMLElement> XMLElement::getParent() { return node ? wrap(node->parent) : nullptr; }

void XMLElement::clear() {
    if (node) QlxDeleteElement(node, true);
}

void XMLElement::addAttribute(const char* name, const char* value, u32 growBy) {
    if (!node || !name) return;
    // The copy comes first for the same reason as in setText: value may be the text about to be
    // freed.
    char* valueCopy = copyOrThrow(value);
    if (QlxXMLAttribute* existing = QlxFindAttribute(node, name)) {
        std::free(existing->value);
        existing->value = valueCopy;
        return;
    }
    char* nameCopy = static_cast<char*>(std::malloc(std::strlen(name) + 1));
    if (nameCopy) std::strcpy(nameCopy, name);
    // free accepts null, so one branch covers a failed name copy, a missing value and a failed
    // add.
    if (!nameCopy || !QlxAddAttribute(node, nameCopy, valueCopy, growByOf(growBy))) {
        std::free(nameCopy);
        std::free(valueCopy);
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

void XMLElement::addAttributeUINT32(const char* name, u32 value, i32 base, u32 growBy) {
    char text[24];
    ztWriteUINT32(text, value, base);
    addAttribute(name, text, growBy);
}

bool XMLElement::removeAttribute(const char* name) {
    if (!node || !name) return false;
    for (i32 i = 0; i < node->count; ++i) {
        const QlxXMLNode& n = node->nodes[i];
        if (n.kind != QLX_NODE_ATTRIBUTE || !n.record) continue;
        auto* attribute = static_cast<QlxXMLAttribute*>(n.record);
        if (attribute->name && std::strcmp(attribute->name, name) == 0) {
            removeNodeAt(node, i);
            return true;
        }
    }
    return false;
}

ZtPtr<ZtXMLAttribute> XMLElement::findAttribute(const char* name) {
    if (!node || !name) return nullptr;
    QlxXMLAttribute* attribute = QlxFindAttribute(node, name);
    if (!attribute) return nullptr;
    return ZtPtr<ZtXMLAttribute>(ztNew<XMLAttribute>(attribute));
}

const char* XMLElement::getAttributeValue(const char* name) {
    if (!node || !name) return nullptr;
    QlxXMLAttribute* attribute = QlxFindAttribute(node, name);
    return attribute ? attribute->value : nullptr;
}

u32 XMLElement::getAttributeUINT32(const char* name, u32 defaultValue) {
    const char* text = getAttributeValue(name);
    u32 value;
    // value has no initial content, so it may be returned only after ztReadUINT32 has set it.
    if (!text || !ztReadUINT32(text, value)) return defaultValue;
    return value;
}

u32 XMLElement::getAttributeCount() {
    if (!node) return 0;
    u32 count = 0;
    u32 index = 0;
    while (QlxEnumAttributes(node, &index)) ++count;
    return count;
}

ZtPtr<ZtXMLAttribute> XMLElement::getAttribute(u32 index) {
    if (!node) return nullptr;
    u32 position = 0;
    // position is the cursor QlxEnumAttributes carries between calls, while i counts the
    // attributes found, so index 2 returns what the third call yields. Each lookup starts again
    // from the beginning.
    for (u32 i = 0;; ++i) {
        QlxXMLAttribute* attribute = QlxEnumAttributes(node, &position);
        if (!attribute) return nullptr;
        if (i == index) return ZtPtr<ZtXMLAttribute>(ztNew<XMLAttribute>(attribute));
    }
}

ZtPtr<ZtXMLElement> XMLElement::addElement(const char* name, bool reuse) {
    if (!node || !name) return nullptr;
    if (reuse) {
        if (QlxXMLElement* found = QlxFindElement(node, name)) return wrap(found);
    }
    char* nameCopy = copyOrThrow(name);
    QlxXMLElement* child = QlxAddElement(node, nameCopy, false, 1);
    if (!child) {
        std::free(nameCopy);
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    return wrap(child);
}

bool XMLElement::removeElement(const char* name) {
    if (!node || !name) return false;
    bool removed = false;
    for (i32 i = 0; i < node->count;) {
        const QlxXMLNode& n = node->nodes[i];
        if (n.kind == QLX_NODE_ELEMENT && n.record) {
            auto* child = static_cast<QlxXMLElement*>(n.record);
            if (child->name && std::strcmp(child->name, name) == 0) {
                removeNodeAt(node, i);
                removed = true;
                // The next node has moved into place i, so i is not advanced; stepping on would
                // skip the second of two adjacent matches.
                continue;
            }
        }
        ++i;
    }
    return removed;
}

ZtPtr<ZtXMLElement> XMLElement::findElement(const char* path) {
    if (!node || !path) return nullptr;
    return wrap(QlxFindElement(node, path));
}

u32 XMLElement::getElementCount() {
    if (!node) return 0;
    u32 count = 0;
    u32 index = 0;
    while (QlxEnumElements(node, &index)) ++count;
    return count;
}

ZtPtr<ZtXMLElement> XMLElement::getElement(u32 index) {
    if (!node) return nullptr;
    u32 position = 0;
    for (u32 i = 0;; ++i) {
        QlxXMLElement* element = QlxEnumElements(node, &position);
        if (!element) return nullptr;
        if (i == index) return wrap(element);
    }
}

u32 XMLElement::save(void* buffer, u32 size, u32 formatted) {
    if (!node) return 0;
    if (!buffer || size == 0) {
        u32 length = QlxCreateXMLStringR(node, nullptr, formatted ? 0 : -1);
        return length == 0 ? 0 : length + 1;
    }
    u32 length = 0;
    char* text = QlxCreateXMLString(node, formatted != 0, &length);
    if (!text) {
        // A null result can mean an element with no text or a failed allocation; measuring the
        // text tells them apart.
        if (QlxCreateXMLStringR(node, nullptr, formatted ? 0 : -1) == 0) return 0;
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    u32 total = length + 1;
    // With size 10 and a total of 15, nine bytes and a 0 are stored and 15 is returned, so a
    // caller sees the cut when the result exceeds size.
    if (total > size) {
        std::memcpy(buffer, text, size - 1);
        static_cast<char*>(buffer)[size - 1] = '\0';
    } else {
        std::memcpy(buffer, text, total);
    }
    std::free(text);
    return total;
}

void XMLElement::append(ZtXMLElement* source) {
    if (!source) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The copy goes into a fresh document, which the source does not enclose, so the nested append
    // takes the plain path below. The second append then reads from that separate tree, which
    // stays still while this one grows.
    if (containsThis(source)) {
        ZtPtr<ZtXMLElement> copy = ztCreateXMLDocument(nullptr);
        copy->append(source);
        append(copy->getElement(0).get());
        return;
    }
    ZtPtr<ZtXMLElement> child = addElement(source->getName(), false);
    if (!child) throw ZtException(ZT_E_NO_OBJECT);
    child->appendChildren(source);
}

void XMLElement::appendChildren(ZtXMLElement* source) {
    if (!source) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (containsThis(source)) {
        ZtPtr<ZtXMLElement> copy = ztCreateXMLDocument(nullptr);
        copy->appendChildren(source);
        appendChildren(copy.get());
        return;
    }
    // A source without text clears the value of the first text node here, since setText takes null
    // as no value.
    setText(source->getText());
    u32 attributes = source->getAttributeCount();
    for (u32 i = 0; i < attributes; ++i) {
        ZtPtr<ZtXMLAttribute> attribute = source->getAttribute(i);
        if (!attribute) throw ZtException(ZT_E_NO_OBJECT);
        addAttribute(attribute->getName(), attribute->getValue(), 1);
    }
    u32 elements = source->getElementCount();
    for (u32 i = 0; i < elements; ++i) {
        ZtPtr<ZtXMLElement> from = source->getElement(i);
        if (!from) throw ZtException(ZT_E_NO_OBJECT);
        ZtPtr<ZtXMLElement> to = addElement(from->getName(), false);
        if (!to) throw ZtException(ZT_E_NO_OBJECT);
        to->appendChildren(from.get());
    }
}

bool XMLElement::containsThis(ZtXMLElement* source) const noexcept {
    // A source of another class gives null here and counts as not enclosing.
    auto* element = dynamic_cast<XMLElement*>(source);
    if (!element || !element->node) return false;
    // Starts at this element, so an element appended to itself is caught as well as an ancestor.
    for (const QlxXMLElement* p = node; p; p = p->parent) {
        if (p == element->node) return true;
    }
    return false;
}

void XMLElement::remove() {
    if (!node || !node->parent) return;
    QlxXMLElement* parent = node->parent;
    for (i32 i = 0; i < parent->count; ++i) {
        // Compared by pointer, since siblings may share a name.
        if (parent->nodes[i].kind == QLX_NODE_ELEMENT && parent->nodes[i].record == node) {
            removeNodeAt(parent, i);
            break;
        }
    }
    // The element was freed by removeNodeAt, so keeping the pointer would leave it dangling.
    node = nullptr;
}

// ---- XMLRootElement and the factory -------------------------------------------------------------

XMLRootElement::~XMLRootElement() { QlxDeleteRoot(node); }

ZtPtr<ZtXMLElement> ztCreateXMLDocument(const char* text) {
    QlxXMLElement* root;
    if (text) {
        QlxXMLResults results{};
        root = QlxParseXML(text, &results);
        if (!root) {
            if (results.error == QLX_ERROR_OUT_OF_MEMORY) throw ZtException(ZT_E_OUT_OF_MEMORY);
            return nullptr;
        }
    } else {
        root = QlxCreateRoot();
        if (!root) throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    // A nothrow new lets a failed allocation be seen here, where the tree has no owner yet and
    // must be freed by hand; after this the destructor of XMLRootElement does it.
    XMLRootElement* document = new (std::nothrow) XMLRootElement(root);
    if (!document) {
        QlxDeleteRoot(root);
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    return ZtPtr<ZtXMLElement>(document);
}
