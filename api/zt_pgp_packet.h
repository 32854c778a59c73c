// ZtPGPPacket: one OpenPGP packet as the OpenPGP reader hands it to listeners (notifySetObject
// with interface id 75) and keeps it in its packet tree. A container packet (compressed or
// encrypted data, literal data) lists the packets read inside its body.
#pragma once

#include <vector>

#include "core/zt_buffer.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

class ZtPGPPacket;
using ZtPGPPacketIterator = ZtObjectIterator<ZtPtr<ZtPGPPacket>>;

// Interface id 75.
class ZtPGPPacket : public ZtObject {
public:
    // The packets found inside this packet's body, over a snapshot of the list; null when the
    // packet keeps no list.
    virtual ZtPtr<ZtPGPPacketIterator> getIterator() = 0;
    // The packet tag (0 to 63).
    virtual u32 getType() = 0;
    // The stored body's length, or for a container the body length its header gave
    // (0xFFFFFFFF for an indeterminate old-format length).
    virtual u32 getSize() = 0;
    // The body octets kept with the packet (empty when the body stayed in the stream).
    virtual const ZtBuffer* getData() = 0;
    // False when the header announced a partial body length.
    virtual bool isFinal() = 0;
    // The inner packets, or null for a packet without a list.
    virtual std::vector<ZtPtr<ZtPGPPacket>>* getList() = 0;
};
