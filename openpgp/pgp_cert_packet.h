// PGPCertPacket (PGPCert::Packet): a key, user-id or signature packet that an OpenPGP certificate
// keeps, with what the key code and the key-ring checks read from it: the length of a key
// packet's public part, the expiry, key flags and creation time of a self-signature, and the
// packet in the form RFC 4880 hashes it for signatures.
#pragma once

#include "api/zt_hash.h"
#include "openpgp/pgp_packet.h"

class PGPCertPacket : public PGPPacket {
public:
    // With `copy` false the packet takes over the block of `body` and leaves it empty. Out of
    // memory 101.
    static ZtPtr<PGPCertPacket> create(u8 tag, ZtBuffer& body, bool copy);
    PGPCertPacket(u8 tag, ZtBuffer& body, bool copy) : PGPPacket(tag, body, copy) {}

    // Answers no id: certificate packets are reached through their certificate only.
    ZtObject* getInterface(u32) override { return nullptr; }

    // The octets of a key packet's public part (version, times, algorithm and the public MPIs);
    // 0 for a packet that is not a key (tags 5, 6, 7, 14). A body of 8 octets or less, a version
    // other than 2, 3 and 4, an algorithm other than RSA (1-3), Elgamal (16) and DSA (17), or an
    // MPI that runs past the body: 104.
    u32 getPublicKeyBodyLength() const;
    // Reads the hashed subpackets of a version 4 self-signature (types 0x10, 0x11, 0x13, 0x18,
    // 0x19, 0x1F, 0x40): key expiry (seconds after the key's creation) into `expiry`, the usage
    // bits of the key flags (0x80 sign or authenticate, 0x30 encrypt) into `usage`, and the
    // signature's creation time into `*created`. An output no subpacket sets is left as it is.
    // False for any other packet or signature; a signature body shorter than 6 octets: 104.
    bool getTimeAndFlags(u32& expiry, u32& usage, u32* created = nullptr) const;
    // Feeds the packet to `hash` as signatures cover it: a key as 0x99, a two-octet length and its
    // public part; a user id (0xB4) or user attribute (0xD1) as that octet, a four-octet length and
    // the body, or with `prefixUserId` false the body alone. Other packets feed nothing. Null hash
    // 102; a public part longer than 65535 octets 104.
    void calculate(ZtHash* hash, bool prefixUserId) const;

    bool isKey() const noexcept;
    bool isSecretKey() const noexcept { return tag_ == 5 || tag_ == 7; }
};
