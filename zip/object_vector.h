// ObjectVector (class id 150): a counted list of counted objects that the ZIP code keeps as a
// named object of the archive context for a whole job: the strong-encryption methods set up while
// writing ("zt_EncryptMethods") and those whose recipient key opened an item while reading
// ("zt_DecryptMethods"). One thread at a time uses it (the context's rules); no lock.
#pragma once

#include <vector>

#include "core/zt_obj_base.h"

class ObjectVector final : public ZtSmartObject<ZtObject> {
public:
    // Out of memory: 101.
    static ZtPtr<ObjectVector> create();

    // Answers its class id only.
    ZtObject* getInterface(u32 id) override;

    // Adds a reference to `object` (null: 104; out of memory: 101).
    void push_back(ZtObject* object);
    u32 size() const noexcept { return static_cast<u32>(items_.size()); }
    // No reference added; null out of range.
    ZtObject* at(u32 index) const noexcept {
        return index < items_.size() ? items_[index].get() : nullptr;
    }

private:
    std::vector<ZtPtr<ZtObject>> items_;
};
