// The in-memory XML tree under the option files, compression profiles and the security policy:
// plain records linked by pointers, built by the parser (xml_parser.h), written out by the writer
// (xml_writer.h) and wrapped as engine objects by xml_document.h, its only user.
//
// Every string is a NUL-terminated malloc'd copy owned by its record; records are owned by the
// node that points to them, nodes by their element. Functions that add take over the strings they
// are given only when they succeed; on failure (out of memory) they return null or false and the
// caller still owns them. Nothing here throws.
#pragma once

#include <cstddef>

#include "core/zt_types.h"

enum QLX_NODE_KIND : u32 {
    QLX_NODE_EMPTY = 0,  // a slot whose node was removed
    QLX_NODE_ATTRIBUTE = 1,
    QLX_NODE_ELEMENT = 2,
    QLX_NODE_TEXT = 3,
    QLX_NODE_CLEAR = 4,
};

struct QlxXMLNode {
    u32 kind;
    void* record;  // QlxXMLAttribute, QlxXMLElement, QlxXMLText or QlxXMLClear by kind
};

struct QlxXMLElement {
    char* name;         // null for a document root
    i32 count;          // slots in use
    i32 capacity;       // slots allocated
    int isDeclaration;  // opened with "<?"
    QlxXMLNode* nodes;  // attributes, text, clear sections and child elements in document order
    QlxXMLElement* parent;
};

struct QlxXMLAttribute {
    char* name;
    char* value;  // null when the attribute has no value
};

struct QlxXMLText {
    char* value;
};

// One row of the clear-section table.
struct QlxXMLClearTag {
    const char* openTag;
    const char* closeTag;
};

// A section copied verbatim (CDATA, comment, DOCTYPE and a few raw blocks). The tags point into
// the clear-section table.
struct QlxXMLClear {
    const char* openTag;
    char* value;
    const char* closeTag;
};

struct QlxXMLResults {
    i32 error;
    i32 line;
    i32 column;
};

inline constexpr int QLX_CLEAR_TAG_COUNT = 5;

// The clear-section table, matched in this order and case-sensitively; QLX_CLEAR_TAG_COUNT rows
// followed by a row of nulls. The first row is CDATA.
const QlxXMLClearTag* QlxGetClearTags() noexcept;

// A heap copy of `length` bytes (0: up to the terminator), NUL-terminated; null when out of memory.
char* QlxStrdup(const char* text, size_t length) noexcept;

// An empty unnamed element without parent; null when out of memory.
QlxXMLElement* QlxCreateRoot() noexcept;
// Frees the element's subtree and the element itself. Null is ignored.
void QlxDeleteRoot(QlxXMLElement* root) noexcept;
// Frees every node of the element (recursively), leaving it with no nodes; with `all` also its
// name and node array.
void QlxDeleteElement(QlxXMLElement* element, bool all) noexcept;
// Free one node's record (or one record) and mark the node empty.
void QlxDeleteNode(QlxXMLNode* node) noexcept;
void QlxDeleteAttribute(QlxXMLNode* node) noexcept;
void QlxDeleteText(QlxXMLNode* node) noexcept;
void QlxDeleteClear(QlxXMLNode* node) noexcept;

// Fills a fresh element record.
void QlxInitElement(QlxXMLElement* element, char* name, bool isDeclaration,
                    QlxXMLElement* parent) noexcept;
// Makes room for at least one more node: the array grows by `growBy` slots, or by half its size
// when that is more, so that long runs of appends stay linear. False when out of memory.
bool QlxAllocNodes(QlxXMLElement* element, i32 growBy) noexcept;
// Move a record's strings, or `count` node slots, from `source` to `target`, clearing the source.
void QlxAttributeAttach(QlxXMLAttribute* target, QlxXMLAttribute* source) noexcept;
void QlxAttachNodes(QlxXMLNode* target, QlxXMLNode* source, i32 count) noexcept;

// Append a node; the strings are adopted. Null when out of memory.
QlxXMLElement* QlxAddElement(QlxXMLElement* parent, char* name, bool isDeclaration,
                             i32 growBy) noexcept;
QlxXMLAttribute* QlxAddAttribute(QlxXMLElement* element, char* name, char* value,
                                 i32 growBy) noexcept;
QlxXMLText* QlxAddText(QlxXMLElement* element, char* value, i32 growBy) noexcept;
QlxXMLClear* QlxAddClear(QlxXMLElement* element, char* value, const QlxXMLClearTag* tags,
                         i32 growBy) noexcept;
QlxXMLClear* QlxAddCData(QlxXMLElement* element, char* value, i32 growBy) noexcept;

// Follows a '/'-separated path through child elements. At each step a child whose name equals
// the step is taken; when there is none, the first child whose name begins with the step. An
// empty step or no match gives null.
QlxXMLElement* QlxFindElement(const QlxXMLElement* element, const char* path) noexcept;
// Like QlxFindElement, creating every missing step as a new child; null when out of memory or
// for an empty step.
QlxXMLElement* QlxCreateElements(QlxXMLElement* element, const char* path) noexcept;
// The attribute named exactly `name`, or null.
QlxXMLAttribute* QlxFindAttribute(const QlxXMLElement* element, const char* name) noexcept;

// The next node (of any kind but empty), child element or attribute at or after `*index`;
// `*index` moves past it. Null at the end.
QlxXMLNode* QlxEnumNodes(const QlxXMLElement* element, u32* index) noexcept;
QlxXMLElement* QlxEnumElements(const QlxXMLElement* element, u32* index) noexcept;
QlxXMLAttribute* QlxEnumAttributes(const QlxXMLElement* element, u32* index) noexcept;
