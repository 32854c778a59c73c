/*
 * Keeps one name per serial number, and once stored no method here replaces or removes it.
 */
#include "engine/link_node_map.h"

#include <new>

ZtPtr<LinkNodeMap> LinkNodeMap::create() { return ZtPtr<LinkNodeMap>(ztNew<LinkNodeMap>()); }

ZtObject* LinkNodeMap::getInterface(u32 id) {
    return id == ZT_CID_LINK_NODE_MAP ? static_cast<ZtObject*>(this) : nullptr;
}

ZtStringObject* LinkNodeMap::find(u64 serial) const {
    auto it = nodes_.find(serial);
    return it == nodes_.end() ? nullptr : it->second.get();
}

bool LinkNodeMap::insert(u64 serial, ZtStringObject* name) {
    if (!name) throw ZtException(ZT_E_BAD_ARGUMENT);
    try {
        // Inserting serial 7 twice returns true, then false, and find(7) still gives the first
        // name.
        return nodes_.emplace(serial, ZtPtr<ZtStringObject>(name)).second;
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}
