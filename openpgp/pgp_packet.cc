/*
 * Builds the packet objects and gives access to the packets listed inside them, through an
 * iterator with its own list.
 */
#include "openpgp/pgp_packet.h"

#include <new>
#include <utility>

PGPPacket::PGPPacket(u8 tag, ZtBuffer& body, bool copy) : tag_(tag) {
    if (body.isEmpty()) return;
    // Only the block moves in the second case: `body_` keeps its type, so octets from a plain
    // buffer are wiped too.
    if (copy)
        body_.assign(body.getData(), body.getLength());
    else
        static_cast<ZtBuffer&>(body_) = std::move(body);  // stays a wiping buffer
}

ZtPtr<PGPPacket> PGPPacket::create(u8 tag, ZtBuffer& body, bool copy) {
    return ZtPtr<PGPPacket>(ztNew<PGPPacket>(tag, body, copy));
}

ZtObject* PGPPacket::getInterface(u32 id) {
    return id == ZT_IID_PGP_PACKET ? static_cast<ZtPGPPacket*>(this) : nullptr;
}

// Null means a packet that cannot list others, unlike an empty list. Packets added later do not
// show in an iterator already made.
ZtPtr<ZtPGPPacketIterator> PGPPacket::getIterator() {
    std::vector<ZtPtr<ZtPGPPacket>>* list = getList();
    if (!list) return nullptr;
    ZtPtr<ObjectIterator<ZtPtr<ZtPGPPacket>>> iterator =
        ObjectIterator<ZtPtr<ZtPGPPacket>>::create();
    for (const ZtPtr<ZtPGPPacket>& packet : *list) iterator->push_back(packet);
    return ZtPtr<ZtPGPPacketIterator>(iterator.get());
}

ZtPtr<PGPPartialPacket> PGPPartialPacket::create(u8 tag, u32 size, bool final, ZtBuffer& body,
                                                 bool copy) {
    return ZtPtr<PGPPartialPacket>(ztNew<PGPPartialPacket>(tag, size, final, body, copy));
}

// The standard library's exception is turned into the reader's own error type.
void PGPPartialPacket::append(ZtPGPPacket* packet) {
    try {
        list_.emplace_back(packet);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}
