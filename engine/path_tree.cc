/*
 * Stores each path as a chain of nodes, one per component. The index leads from a parent number
 * and a name to a node number, and nodes_ leads from the number back to the index entry, so the
 * two must grow together. add and find walk down from kTop, while path climbs the parents to
 * rebuild the text.
 */
#include "engine/path_tree.h"

#include <cwchar>
#include <new>

#include "core/zt_exception.h"

u32 PathTree::lookup(u32 parent, const wchar_t* name, size_t length) const {
    const auto found = index_.find(Key{parent, std::wstring(name, length)});
    return found == index_.end() ? kNone : found->second;
}

u32 PathTree::child(u32 parent, const wchar_t* name, size_t length, bool add) {
    try {
        Key key{parent, std::wstring(name, length)};
        const auto found = index_.find(key);
        if (found != index_.end()) return found->second;
        if (!add) return kNone;
        // The next number is the current size, so stopping here keeps kTop and kNone from ever
        // being given to a node.
        if (nodes_.size() >= kTop) throw ZtException(ZT_E_OUT_OF_MEMORY);
        // Room first, so that the node never stands in the index without its number.
        if (nodes_.size() == nodes_.capacity()) nodes_.reserve(nodes_.size() * 2 + 16);
        const auto added = index_.emplace(std::move(key), static_cast<u32>(nodes_.size())).first;
        // A rehash of the unordered_map leaves its elements in place, so this pointer holds until
        // clear.
        nodes_.push_back(&*added);
        return added->second;
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

u32 PathTree::add(const wchar_t* path) {
    u32 node = kTop;
    for (const wchar_t* p = path ? path : L""; *p;) {
        const wchar_t* start = p;
        while (*p && *p != L'/') ++p;
        // Empty components add no node: "a//b/" gives the same node as "a/b".
        if (p > start) node = child(node, start, static_cast<size_t>(p - start), true);
        if (*p) ++p;
    }
    return node;
}

u32 PathTree::find(const wchar_t* path) const {
    u32 node = kTop;
    for (const wchar_t* p = path ? path : L""; *p;) {
        const wchar_t* start = p;
        while (*p && *p != L'/') ++p;
        if (p > start) {
            node = lookup(node, start, static_cast<size_t>(p - start));
            if (node == kNone) return kNone;
        }
        if (*p) ++p;
    }
    return node;
}

ZtString PathTree::path(u32 node) const {
    // The length first, then the names from the end backwards: one allocation for the path.
    size_t length = 0;
    // Counts one separator per name, one more than the path needs; for "a/bc" this gives 3 + 2 =
    // 5, hence the 4 characters reserved below.
    for (u32 at = node; at != kTop && at != kNone; at = parent(at)) length += name(at).size() + 1;
    ZtString joined;
    if (length == 0) return joined;
    if (length > 0x3FFFFFFFu) throw ZtException(ZT_E_OUT_OF_MEMORY);
    joined.reallocate(static_cast<u32>(length - 1));
    wchar_t* start = joined.getBuffer();
    wchar_t* end = start + length - 1;
    *end = 0;
    for (u32 at = node; at != kTop && at != kNone; at = parent(at)) {
        const std::wstring& own = name(at);
        end -= own.size();
        std::wmemcpy(end, own.data(), own.size());
        // No slash goes before the first name. In "a/bc", "bc" lands at 2, the slash at 1 and "a"
        // at 0, where `end` meets `start`.
        if (end != start) *--end = L'/';
    }
    return joined;
}

void PathTree::clear() noexcept {
    // The pointers go before the entries they point to. Swapping with empty containers also gives
    // back the memory, which a plain clear of the vector would keep.
    std::vector<const Index::value_type*>().swap(nodes_);
    Index().swap(index_);
}
