// The engine's XML document objects: reference-counted wrappers over the tree of xml_tree.h, read
// and written by xml_parser.h and xml_writer.h. The option and policy layer keeps every setting as
// attribute text of such a document (see xml_attribute_text.h for the value conversions).
//
// Only the document object owns the tree. Every other wrapper is made afresh by the call that
// returns it and points into the tree: it stays valid while the document lives and its element
// has not been removed. A wrapper whose element it removed itself (remove()) refers to nothing
// and answers null, 0 or false. Strings returned point into the tree and live as long as the node.
#pragma once

#include "core/xml_tree.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

class ZtXMLAttribute : public ZtObject {
public:
    virtual const char* getName() = 0;
    // Null when the attribute has no value.
    virtual const char* getValue() = 0;
};

class ZtXMLElement : public ZtObject {
public:
    // Null for a document root.
    virtual const char* getName() = 0;
    // The value of the first text node, or null.
    virtual const char* getText() = 0;
    // The first text node gets a copy of `text` (null or empty: no value); without a text node a
    // non-empty text adds one.
    virtual void setText(const char* text) = 0;
    // Null for a root.
    virtual ZtPtr<ZtXMLElement> getParent() = 0;
    // Frees every node and the name; the element stays in its parent, nameless and empty.
    virtual void clear() = 0;
    // Null name: nothing. An attribute of exactly this name gets a copy of `value`, otherwise a
    // new attribute is appended. Out of memory: 101.
    virtual void addAttribute(const char* name, const char* value, u32 growBy) = 0;
    virtual void addAttributeUINT32(const char* name, u32 value, i32 base, u32 growBy) = 0;
    // Removes the first attribute of exactly this name; false when there is none.
    virtual bool removeAttribute(const char* name) = 0;
    virtual ZtPtr<ZtXMLAttribute> findAttribute(const char* name) = 0;
    virtual const char* getAttributeValue(const char* name) = 0;
    // The attribute read as a number (ztReadUINT32); `defaultValue` when it is missing, has no
    // value or does not read as a number.
    virtual u32 getAttributeUINT32(const char* name, u32 defaultValue) = 0;
    virtual u32 getAttributeCount() = 0;
    virtual ZtPtr<ZtXMLAttribute> getAttribute(u32 index) = 0;
    // Null name: null. With `reuse`, findElement(name) when it finds one; otherwise a new child
    // named `name` as it stands ('/' included). Out of memory: 101.
    virtual ZtPtr<ZtXMLElement> addElement(const char* name, bool reuse) = 0;
    // Removes every child element of exactly this name; true when there was one.
    virtual bool removeElement(const char* name) = 0;
    // Follows a '/' path: at each step the child named so, else the first whose name begins so.
    virtual ZtPtr<ZtXMLElement> findElement(const char* path) = 0;
    virtual u32 getElementCount() = 0;
    virtual ZtPtr<ZtXMLElement> getElement(u32 index) = 0;
    // The text of the subtree with its terminator: copied into `buffer` (cut to `size` - 1 bytes
    // and a 0 when it does not fit) or, without a buffer or with size 0, only measured. Returns
    // the full length + 1, or 0 (writing nothing) when the element yields no text.
    virtual u32 save(void* buffer, u32 size, u32 formatted) = 0;
    // Appends a new child with the source's name and copies the source's content into it. Null
    // source: 104; a failed add: 102.
    virtual void append(ZtXMLElement* source) = 0;
    // Copies the source's first text, its attributes (overwriting same-named ones) and its child
    // elements (always appended) into this element. Null source: 104; a failed add: 102.
    virtual void appendChildren(ZtXMLElement* source) = 0;
    // Takes the element out of its parent and frees it; this wrapper then refers to nothing.
    // A root is not removed.
    virtual void remove() = 0;
};

class XMLAttribute : public ZtObjectImpl<ZtXMLAttribute> {
public:
    explicit XMLAttribute(QlxXMLAttribute* attribute) noexcept : attribute_(attribute) {}
    ZtObject* getInterface(u32) override { return nullptr; }
    const char* getName() override;
    const char* getValue() override;

private:
    QlxXMLAttribute* attribute_;  // not owned
};

class XMLElement : public ZtObjectImpl<ZtXMLElement> {
public:
    explicit XMLElement(QlxXMLElement* node) noexcept : node(node) {}

    ZtObject* getInterface(u32) override { return nullptr; }
    const char* getName() override;
    const char* getText() override;
    void setText(const char* text) override;
    ZtPtr<ZtXMLElement> getParent() override;
    void clear() override;
    void addAttribute(const char* name, const char* value, u32 growBy) override;
    void addAttributeUINT32(const char* name, u32 value, i32 base, u32 growBy) override;
    bool removeAttribute(const char* name) override;
    ZtPtr<ZtXMLAttribute> findAttribute(const char* name) override;
    const char* getAttributeValue(const char* name) override;
    u32 getAttributeUINT32(const char* name, u32 defaultValue) override;
    u32 getAttributeCount() override;
    ZtPtr<ZtXMLAttribute> getAttribute(u32 index) override;
    ZtPtr<ZtXMLElement> addElement(const char* name, bool reuse) override;
    bool removeElement(const char* name) override;
    ZtPtr<ZtXMLElement> findElement(const char* path) override;
    u32 getElementCount() override;
    ZtPtr<ZtXMLElement> getElement(u32 index) override;
    u32 save(void* buffer, u32 size, u32 formatted) override;
    void append(ZtXMLElement* source) override;
    void appendChildren(ZtXMLElement* source) override;
    void remove() override;

protected:
    // True when `source` is this element or one of its ancestors: copying it here would copy
    // what is being added (without end for an ancestor), so such a source is copied aside first.
    bool containsThis(ZtXMLElement* source) const noexcept;

    QlxXMLElement* node;  // not owned; null after remove()
};

// The document: owns its tree and frees it when destroyed.
class XMLRootElement : public XMLElement {
public:
    explicit XMLRootElement(QlxXMLElement* root) noexcept : XMLElement(root) {}
    ~XMLRootElement() override;
};

// With text: the parsed document, or null when the text does not parse. Without text: a new empty
// document. The result is the root, an unnamed element whose children are the top-level elements.
// Out of memory: 101.
ZtPtr<ZtXMLElement> ztCreateXMLDocument(const char* text);
