// ZtZipCentralExtraData (id 56): the archive extra data record in front of a ZIP central
// directory, an extra-field block with 4-byte sizes that carries the central-directory signature,
// certificate and strong-encryption fields. Implemented by ZipCentralExtraData; the signature
// services read and fill it.
#pragma once

#include "core/zt_obj_base.h"
#include "core/zt_persist.h"
#include "core/zt_types.h"

class ZtZipCentralExtraData : public ZtObject {
public:
    // The block, or null when it is empty.
    virtual const u8* getExtraData() const = 0;
    virtual u32 getExtraSize() const = 0;
    // The data of the field at `p` (see ztParseExtraField, width 4).
    virtual const u8* parseExtraField(const u8* p, u16& id, u32& size, u32& remaining) const = 0;
    // Replaces every field `id` by one new field at the end; 1109 when refused.
    virtual void addExtraField(u16 id, const u8* data, u32 length) = 0;
    // Adds one more field `id` at the end; 1109 when refused.
    virtual void appendExtraField(u16 id, const u8* data, u32 length) = 0;
    virtual void delExtraField(u16 id) = 0;
};
