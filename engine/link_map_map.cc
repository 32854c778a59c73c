/*
 * Files hard-link maps under their device number; a null from find means an insert for that device
 * would be stored.
 */
#include "engine/link_map_map.h"

#include <new>

ZtPtr<LinkMapMap> LinkMapMap::create() { return ZtPtr<LinkMapMap>(ztNew<LinkMapMap>()); }

ZtObject* LinkMapMap::getInterface(u32 id) {
    return id == ZT_CID_LINK_MAP_MAP ? static_cast<ZtObject*>(this) : nullptr;
}

LinkNodeMap* LinkMapMap::find(u64 device) const {
    auto it = devices_.find(device);
    return it == devices_.end() ? nullptr : it->second.get();
}

bool LinkMapMap::insert(u64 device, LinkNodeMap* map) {
    if (!map) throw ZtException(ZT_E_BAD_ARGUMENT);
    try {
        return devices_.emplace(device, ZtPtr<LinkNodeMap>(map)).second;
    } catch (const std::bad_alloc&) {
        // Turns the standard exception into the library's own, the type the null check throws too.
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}
