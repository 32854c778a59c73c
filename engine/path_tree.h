// PathTree: relative '/'-separated paths kept as a tree of their components, each node holding its
// own name and the node above it. Extraction keeps what it needs per folder until a set ends (the
// folders whose status is applied at the end, the kept links, the solid walk's folders); kept as
// whole paths, a chain of folders one inside the other would take its depth times the length of
// its paths, where as nodes it takes the room of its own names. A path is joined again when a call
// needs it (path), one at a time.
//
// Node numbers count from 0 in the order the nodes were added, so a caller can keep what it knows
// about a node in a vector beside the tree; kTop stands above the first components (the empty
// path), kNone for a path that is not in the tree. Names compare by code point.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/zt_string.h"
#include "core/zt_types.h"

class PathTree {
public:
    static constexpr u32 kTop = 0xFFFFFFFEu;
    static constexpr u32 kNone = 0xFFFFFFFFu;

    // The node of `path` (empty components skipped), adding it and the missing nodes above it;
    // kTop for a path without components. Out of memory: 101.
    u32 add(const wchar_t* path);
    // The node of `path`, or kNone.
    u32 find(const wchar_t* path) const;
    // The node named by the `length` characters at `name` below `parent` (kTop: a top one),
    // added when missing (and `add` is set), else kNone.
    u32 child(u32 parent, const wchar_t* name, size_t length, bool add);

    // The node above `node` (kTop for a top one).
    u32 parent(u32 node) const { return nodes_[node]->first.parent; }
    const std::wstring& name(u32 node) const { return nodes_[node]->first.name; }
    // The names from the top down to `node`, joined with '/' (empty for kTop).
    ZtString path(u32 node) const;

    size_t size() const noexcept { return nodes_.size(); }
    void clear() noexcept;

private:
    struct Key {
        u32 parent;
        std::wstring name;
        bool operator==(const Key& other) const noexcept {
            return parent == other.parent && name == other.name;
        }
    };
    struct KeyHash {
        size_t operator()(const Key& key) const noexcept {
            return std::hash<std::wstring>()(key.name) ^ (size_t{key.parent} * 0x9E3779B97F4A7C15u);
        }
    };
    using Index = std::unordered_map<Key, u32, KeyHash>;

    u32 lookup(u32 parent, const wchar_t* name, size_t length) const;

    // Each node is one entry of the index (whose entries never move), in the order of addition.
    Index index_;
    std::vector<const Index::value_type*> nodes_;
};
