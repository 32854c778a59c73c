// LinkMapMap (class id 189): the hard-link maps of all devices, a LinkNodeMap per device number.
// Each writer makes one when it is created (CreateArchive) and looks up every file with more than
// one link in it while files are added from disk.
#pragma once

#include <map>

#include "core/zt_obj_base.h"
#include "engine/link_node_map.h"

class LinkMapMap final : public ZtObjectImpl<ZtObject> {
public:
    // Out of memory: 101.
    static ZtPtr<LinkMapMap> create();

    // Answers only 189.
    ZtObject* getInterface(u32 id) override;

    // The map of `device`, or null. Borrowed.
    LinkNodeMap* find(u64 device) const;
    // Stores `map` (a reference is taken) unless `device` is present: the first entry stays.
    // Returns whether it was stored. Null map: 104; out of memory: 101.
    bool insert(u64 device, LinkNodeMap* map);
    size_t size() const noexcept { return devices_.size(); }

private:
    std::map<u64, ZtPtr<LinkNodeMap>> devices_;
};
