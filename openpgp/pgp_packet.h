// The reference-counted packet objects of the OpenPGP reader: PGPPacket, a packet whose whole body
// was read, and PGPPartialPacket, a packet whose body stayed in the stream (compressed, encrypted
// and literal data, keys) and that lists the packets later read inside it. The reader's packet
// loop builds them and hands them to listeners as ZtPGPPacket (interface 75).
#pragma once

#include <vector>

#include "api/zt_pgp_packet.h"
#include "core/zt_buffer.h"
#include "core/zt_obj_base.h"

class PGPPacket : public ZtObjectImpl<ZtPGPPacket> {
public:
    // With `copy` false the packet takes over the block of `body` and leaves it empty; otherwise
    // it copies the octets. Out of memory 101.
    static ZtPtr<PGPPacket> create(u8 tag, ZtBuffer& body, bool copy);

    // 75 only.
    ZtObject* getInterface(u32 id) override;
    ZtPtr<ZtPGPPacketIterator> getIterator() override;
    u32 getType() override { return tag_; }
    u32 getSize() override { return body_.getLength(); }
    const ZtBuffer* getData() override { return &body_; }
    bool isFinal() override { return true; }
    std::vector<ZtPtr<ZtPGPPacket>>* getList() override { return nullptr; }

    u32 tag() const noexcept { return tag_; }
    const ZtBuffer& body() const noexcept { return body_; }

    PGPPacket(u8 tag, ZtBuffer& body, bool copy);

protected:
    u32 tag_;
    // Key packets carry secret key material: every body is wiped when it is freed.
    ZtSimpleSecureBuffer body_;
};

class PGPPartialPacket : public PGPPacket {
public:
    // `size` is the body length from the header (the first part's length for a partial body,
    // 0xFFFFFFFF for an indeterminate old-format length); `body` what the reader kept of it.
    static ZtPtr<PGPPartialPacket> create(u8 tag, u32 size, bool final, ZtBuffer& body, bool copy);

    u32 getSize() override { return size_; }
    bool isFinal() override { return final_; }
    std::vector<ZtPtr<ZtPGPPacket>>* getList() override { return &list_; }

    // Appends an inner packet (with a reference). Out of memory 101.
    void append(ZtPGPPacket* packet);

    PGPPartialPacket(u8 tag, u32 size, bool final, ZtBuffer& body, bool copy)
        : PGPPacket(tag, body, copy), size_(size), final_(final) {}

private:
    u32 size_;
    bool final_;
    std::vector<ZtPtr<ZtPGPPacket>> list_;
};
