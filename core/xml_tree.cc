/*
 * Builds, searches and frees a tree in which an element holds an array of slots, each pairing a
 * kind with an untyped record pointer. The add functions allocate a zeroed record, fill it in and
 * pass it to appendNode, which calls QlxAllocNodes when the array is full. Deleting a node empties
 * its slot without closing the gap, so lookups and enumerators step over empty slots. Growing the
 * array moves the slots but not the records, so a record pointer survives later appends while a
 * slot pointer may not.
 */
#include "core/xml_tree.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// QlxAddCData takes row 0 by index, so CDATA has to stay first. A new row also needs
// QLX_CLEAR_TAG_COUNT raised, or the array has too many initializers to compile.
const QlxXMLClearTag kClearTags[QLX_CLEAR_TAG_COUNT + 1] = {
    {"<![CDATA[", "]]>"}, {"<PRE>", "</PRE>"}, {"<Script>", "</Script>"},
    {"<!--", "-->"},      {"<!DOCTYPE", ">"},  {nullptr, nullptr},
};

template <class T>
T* allocRecord() noexcept {
    // Zeroed memory leaves every pointer in the record null; the record must go back through free,
    // not delete.
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Appends a node slot holding `record`; false when the array cannot grow.
bool appendNode(QlxXMLElement* element, u32 kind, void* record, i32 growBy) noexcept {
    // Nothing has been changed when this fails, so callers only have to free the record they
    // allocated. Emptied slots below count are not reused.
    if (element->count >= element->capacity && !QlxAllocNodes(element, growBy)) return false;
    element->nodes[element->count].kind = kind;
    element->nodes[element->count].record = record;
    element->count++;
    return true;
}

bool isElementNode(const QlxXMLNode& node) noexcept {
    return node.kind == QLX_NODE_ELEMENT && node.record != nullptr;
}

// One path step: the exact match if there is one, else the first child whose name begins with
// the step.
QlxXMLElement* findStep(const QlxXMLElement* element, const char* step, size_t length) noexcept {
    // An exact match may come after a prefix match, so the scan goes on: for step "item" and
    // children "items", "item", the second child is returned.
    QlxXMLElement* prefixMatch = nullptr;
    for (i32 i = 0; i < element->count; ++i) {
        if (!isElementNode(element->nodes[i])) continue;
        auto* child = static_cast<QlxXMLElement*>(element->nodes[i].record);
        if (!child->name || std::strncmp(child->name, step, length) != 0) continue;
        // The strncmp match proves the name has at least `length` characters, so this index is at
        // most its terminator.
        if (child->name[length] == '\0') return child;
        if (!prefixMatch) prefixMatch = child;
    }
    return prefixMatch;
}

}  // namespace

const QlxXMLClearTag* QlxGetClearTags() noexcept { return kClearTags; }

char* QlxStrdup(const char* text, size_t length) noexcept {
    if (!text) return nullptr;
    // Zero means the whole string, so a caller with an empty slice must handle it before calling.
    if (length == 0) length = std::strlen(text);
    // length + 1 would wrap to 0 here and the copy would overrun the block.
    if (length == SIZE_MAX) return nullptr;
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void QlxInitElement(QlxXMLElement* element, char* name, bool isDeclaration,
                    QlxXMLElement* parent) noexcept {
    element->name = name;
    element->count = 0;
    element->capacity = 0;
    element->isDeclaration = isDeclaration ? 1 : 0;
    element->nodes = nullptr;
    element->parent = parent;
}

QlxXMLElement* QlxCreateRoot() noexcept {
    auto* root = allocRecord<QlxXMLElement>();
    if (root) QlxInitElement(root, nullptr, false, nullptr);
    return root;
}

// The parent's slot is not touched. For an element still attached to a parent, use QlxDeleteNode
// on its slot, or the slot keeps a dangling pointer.
void QlxDeleteRoot(QlxXMLElement* root) noexcept {
    if (!root) return;
    QlxDeleteElement(root, true);
    std::free(root);
}

void QlxDeleteAttribute(QlxXMLNode* node) noexcept {
    auto* attribute = static_cast<QlxXMLAttribute*>(node->record);
    if (attribute) {
        std::free(attribute->name);
        std::free(attribute->value);
        std::free(attribute);
    }
    node->kind = QLX_NODE_EMPTY;
    node->record = nullptr;
}

void QlxDeleteText(QlxXMLNode* node) noexcept {
    auto* text = static_cast<QlxXMLText*>(node->record);
    if (text) {
        std::free(text->value);
        std::free(text);
    }
    node->kind = QLX_NODE_EMPTY;
    node->record = nullptr;
}

// Only the value is freed; the tags are borrowed from the table.
void QlxDeleteClear(QlxXMLNode* node) noexcept {
    auto* clear = static_cast<QlxXMLClear*>(node->record);
    if (clear) {
        std::free(clear->value);
        std::free(clear);
    }
    node->kind = QLX_NODE_EMPTY;
    node->record = nullptr;
}

// The element's count stays as it is, so the indexes of the other slots remain valid, even in the
// middle of an enumeration.
void QlxDeleteNode(QlxXMLNode* node) noexcept {
    switch (node->kind) {
        case QLX_NODE_ATTRIBUTE: QlxDeleteAttribute(node); break;
        case QLX_NODE_TEXT: QlxDeleteText(node); break;
        case QLX_NODE_CLEAR: QlxDeleteClear(node); break;
        case QLX_NODE_ELEMENT:
            QlxDeleteRoot(static_cast<QlxXMLElement*>(node->record));
            node->kind = QLX_NODE_EMPTY;
            node->record = nullptr;
            break;
        default:
            node->kind = QLX_NODE_EMPTY;
            node->record = nullptr;
            break;
    }
}

// Frees everything below `top` without recursion, so a tree of any depth can go: each child
// element is taken off its parent's list before the walk descends into it, and the walk comes
// back up through the parent links it sets on the way down.
void QlxDeleteElement(QlxXMLElement* top, bool all) noexcept {
    if (!top) return;
    QlxXMLElement* element = top;
    for (;;) {
        if (element->count > 0) {
            // Taking slots from the end lowers count as the walk goes, so count doubles as the
            // saved position when the walk returns to this element.
            QlxXMLNode& node = element->nodes[--element->count];
            if (node.kind == QLX_NODE_ELEMENT && node.record) {
                auto* child = static_cast<QlxXMLElement*>(node.record);
                node.kind = QLX_NODE_EMPTY;
                node.record = nullptr;
                child->parent = element;
                element = child;
            } else {
                // An element slot gets here only with a null record, which QlxDeleteRoot ignores,
                // so this call does not recurse.
                QlxDeleteNode(&node);
            }
            continue;
        }
        if (element == top) break;
        // The parent link must be read before the element is freed. The parent's slot was emptied
        // on the way down, so nothing still points to this element.
        QlxXMLElement* parent = element->parent;
        std::free(element->name);
        std::free(element->nodes);
        std::free(element);
        element = parent;
    }
    // Without `all` the name and the array's capacity remain, ready for new nodes. With it, the
    // cleared fields make a second call harmless.
    if (all) {
        std::free(top->name);
        top->name = nullptr;
        std::free(top->nodes);
        top->nodes = nullptr;
        top->capacity = 0;
    }
}

// With growBy 1 the capacity runs 1, 2, 3, 4, 6, 9: half the size takes over once it exceeds
// growBy. On failure the element keeps its old array unchanged.
bool QlxAllocNodes(QlxXMLElement* element, i32 growBy) noexcept {
    i64 grow = growBy > 0 ? growBy : 1;
    if (grow < element->capacity / 2) grow = element->capacity / 2;
    i64 capacity = i64(element->capacity) + grow;
    // The 64-bit sum cannot overflow, and the limit keeps the array's size in bytes within an int.
    if (capacity > INT_MAX / i64(sizeof(QlxXMLNode))) return false;
    auto* nodes = static_cast<QlxXMLNode*>(std::calloc(size_t(capacity), sizeof(QlxXMLNode)));
    if (!nodes) return false;
    // calloc leaves the slots beyond count as QLX_NODE_EMPTY with null records. The old slots are
    // moved over before their array is freed.
    QlxAttachNodes(nodes, element->nodes, element->count);
    std::free(element->nodes);
    element->nodes = nodes;
    element->capacity = static_cast<i32>(capacity);
    return true;
}

// Strings already held by `target` are overwritten, not freed, so it should hold none.
void QlxAttributeAttach(QlxXMLAttribute* target, QlxXMLAttribute* source) noexcept {
    target->name = source->name;
    target->value = source->value;
    source->name = nullptr;
    source->value = nullptr;
}

// `target` needs room for `count` slots and must not be the same array as `source`, which is
// emptied slot by slot.
void QlxAttachNodes(QlxXMLNode* target, QlxXMLNode* source, i32 count) noexcept {
    for (i32 i = 0; i < count; ++i) {
        target[i] = source[i];
        source[i].kind = QLX_NODE_EMPTY;
        source[i].record = nullptr;
    }
}

QlxXMLElement* QlxAddElement(QlxXMLElement* parent, char* name, bool isDeclaration,
                             i32 growBy) noexcept {
    auto* element = allocRecord<QlxXMLElement>();
    if (!element) return nullptr;
    QlxInitElement(element, name, isDeclaration, parent);
    if (!appendNode(parent, QLX_NODE_ELEMENT, element, growBy)) {
        // Only the record is freed; the name still belongs to the caller.
        std::free(element);
        return nullptr;
    }
    return element;
}

QlxXMLAttribute* QlxAddAttribute(QlxXMLElement* element, char* name, char* value,
                                 i32 growBy) noexcept {
    auto* attribute = allocRecord<QlxXMLAttribute>();
    if (!attribute) return nullptr;
    attribute->name = name;
    attribute->value = value;
    if (!appendNode(element, QLX_NODE_ATTRIBUTE, attribute, growBy)) {
        std::free(attribute);
        return nullptr;
    }
    return attribute;
}

QlxXMLText* QlxAddText(QlxXMLElement* element, char* value, i32 growBy) noexcept {
    auto* text = allocRecord<QlxXMLText>();
    if (!text) return nullptr;
    text->value = value;
    if (!appendNode(element, QLX_NODE_TEXT, text, growBy)) {
        std::free(text);
        return nullptr;
    }
    return text;
}

QlxXMLClear* QlxAddClear(QlxXMLElement* element, char* value, const QlxXMLClearTag* tags,
                         i32 growBy) noexcept {
    auto* clear = allocRecord<QlxXMLClear>();
    if (!clear) return nullptr;
    // The tag strings are stored by pointer, not copied, so they must outlive the tree.
    clear->openTag = tags->openTag;
    clear->value = value;
    clear->closeTag = tags->closeTag;
    if (!appendNode(element, QLX_NODE_CLEAR, clear, growBy)) {
        std::free(clear);
        return nullptr;
    }
    return clear;
}

QlxXMLClear* QlxAddCData(QlxXMLElement* element, char* value, i32 growBy) noexcept {
    return QlxAddClear(element, value, &kClearTags[0], growBy);
}

QlxXMLElement* QlxFindElement(const QlxXMLElement* element, const char* path) noexcept {
    if (!element || !path) return nullptr;
    const QlxXMLElement* current = element;
    for (;;) {
        const char* slash = std::strchr(path, '/');
        size_t length = slash ? size_t(slash - path) : std::strlen(path);
        // Catches an empty path and a leading, doubled or trailing slash. A zero-length comparison
        // would otherwise match the first named child.
        if (length == 0) return nullptr;
        current = findStep(current, path, length);
        if (!current) return nullptr;
        if (!slash) return const_cast<QlxXMLElement*>(current);
        path = slash + 1;
    }
}

// Steps are matched as in QlxFindElement, so an existing "items" is entered for step "item" and
// nothing is created. Elements made before a failure stay in the tree: "a/b/" creates both a and
// b, then returns null.
QlxXMLElement* QlxCreateElements(QlxXMLElement* element, const char* path) noexcept {
    if (!element || !path) return nullptr;
    QlxXMLElement* current = element;
    for (;;) {
        const char* slash = std::strchr(path, '/');
        size_t length = slash ? size_t(slash - path) : std::strlen(path);
        if (length == 0) return nullptr;
        QlxXMLElement* next = findStep(current, path, length);
        if (!next) {
            char* name = QlxStrdup(path, length);
            if (!name) return nullptr;
            next = QlxAddElement(current, name, false, 1);
            if (!next) {
                std::free(name);
                return nullptr;
            }
        }
        current = next;
        if (!slash) return current;
        path = slash + 1;
    }
}

// The comparison is case-sensitive and the first match wins; QlxAddAttribute does not check for
// duplicates, so later ones with the same name are not found here.
QlxXMLAttribute* QlxFindAttribute(const QlxXMLElement* element, const char* name) noexcept {
    if (!element || !name) return nullptr;
    for (i32 i = 0; i < element->count; ++i) {
        const QlxXMLNode& node = element->nodes[i];
        if (node.kind != QLX_NODE_ATTRIBUTE || !node.record) continue;
        auto* attribute = static_cast<QlxXMLAttribute*>(node.record);
        if (attribute->name && std::strcmp(attribute->name, name) == 0) return attribute;
    }
    return nullptr;
}

// Start with `*index` at 0 and pass it back unchanged. The returned slot pointer is good only
// until an append makes the array grow.
QlxXMLNode* QlxEnumNodes(const QlxXMLElement* element, u32* index) noexcept {
    for (u32 i = *index; i < u32(element->count); ++i) {
        if (element->nodes[i].kind != QLX_NODE_EMPTY && element->nodes[i].record) {
            *index = i + 1;
            return &element->nodes[i];
        }
    }
    *index = u32(element->count);
    return nullptr;
}

// Nodes of other kinds are consumed on the way: with slots attribute, text, element and index 0,
// the element is returned and the index becomes 3. Use a separate index for each kind of
// enumeration.
QlxXMLElement* QlxEnumElements(const QlxXMLElement* element, u32* index) noexcept {
    while (QlxXMLNode* node = QlxEnumNodes(element, index)) {
        if (node->kind == QLX_NODE_ELEMENT) return static_cast<QlxXMLElement*>(node->record);
    }
    return nullptr;
}

QlxXMLAttribute* QlxEnumAttributes(const QlxXMLElement* element, u32* index) noexcept {
    while (QlxXMLNode* node = QlxEnumNodes(element, index)) {
        if (node->kind == QLX_NODE_ATTRIBUTE) return static_cast<QlxXMLAttribute*>(node->record);
    }
    return nullptr;
}
