/*
 * Reads key, signature and user-id packets of OpenPGP certificates and feeds them to a hash in the
 * form signatures cover. The tag decides which reader applies: getPublicKeyBodyLength walks the
 * public MPIs of a key body, getTimeAndFlags walks the hashed subpackets of a signature, and
 * calculate uses the former to leave secret material out of the hash. No result is kept, so each
 * call parses the body again.
 */
#include "openpgp/pgp_cert_packet.h"

#include "core/zt_persist.h"
#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_framing.h"

namespace {

// Subpacket types read from self-signatures.
constexpr u32 kSubCreated = 2;
constexpr u32 kSubKeyExpiry = 9;
constexpr u32 kSubKeyFlags = 27;

bool isSelfSignatureType(u32 type) {
    switch (type) {
        case 0x10:
        case 0x11:
        case 0x13:
        case 0x18:
        case 0x19:
        case 0x1F:
        case 0x40: return true;
        default: return false;
    }
}

}  // namespace

ZtPtr<PGPCertPacket> PGPCertPacket::create(u8 tag, ZtBuffer& body, bool copy) {
    return ZtPtr<PGPCertPacket>(ztNew<PGPCertPacket>(tag, body, copy));
}

bool PGPCertPacket::isKey() const noexcept {
    return tag_ == ZT_PGP_TAG_SECRET_KEY || tag_ == ZT_PGP_TAG_PUBLIC_KEY ||
           tag_ == ZT_PGP_TAG_SECRET_SUBKEY || tag_ == ZT_PGP_TAG_PUBLIC_SUBKEY;
}

u32 PGPCertPacket::getPublicKeyBodyLength() const {
    if (!isKey()) return 0;
    const u8* body = body_.bytes();
    const u32 length = body_.getLength();
    if (length <= 8) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 fixed;
    switch (body[0]) {
        // Version 4 has a version, a four-octet time and the algorithm, six octets in all;
        // versions 2 and 3 put a two-octet validity period before the algorithm, which makes
        // eight.
        case 4: fixed = 6; break;
        case 2:
        case 3: fixed = 8; break;
        default: throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    u32 count;
    switch (body[fixed - 1]) {
        case ZT_PGP_RSA:
        case ZT_PGP_RSA_ENCRYPT:
        case ZT_PGP_RSA_SIGN: count = 2; break;
        case ZT_PGP_ELGAMAL: count = 3; break;
        case ZT_PGP_DSA: count = 4; break;
        default: throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    u32 at = fixed;
    for (u32 i = 0; i < count; ++i) {
        ZtPGPMpi mpi;
        if (!ztReadPGPMpi(body + at, length - at, mpi)) throw ZtException(ZT_E_BAD_ARGUMENT);
        at += mpi.total;
    }
    return at;
}

bool PGPCertPacket::getTimeAndFlags(u32& expiry, u32& usage, u32* created) const {
    if (tag_ != ZT_PGP_TAG_SIGNATURE) return false;
    const u8* body = body_.bytes();
    const u32 length = body_.getLength();
    if (length < 6) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (body[0] != 4 || !isSelfSignatureType(body[1])) return false;
    const u32 area = ztGetBE16(body + 4);
    // Six octets are what a creation-time subpacket takes: length, type and time. A smaller area,
    // or one running past the body, still answers true but sets no output.
    if (area < 6 || area > length - 6) return true;
    const u8* p = body + 6;
    u32 left = area;
    while (left > 0) {
        u32 subLength = 0;
        const u8* sub = ztParseSubPacket(p, left, subLength);
        if (!sub) break;
        // sub points past the length field at the type octet, so a step is that field plus the
        // content: one length octet and a subLength of 5 advance by 6.
        const u32 step = static_cast<u32>(sub - p) + subLength;
        if (subLength >= 1) {
            bool critical = false;
            const u32 type = ztGetSubPacketType(sub, critical);
            const u8* data = sub + 1;
            const u32 dataLength = subLength - 1;
            if (type == kSubKeyExpiry && dataLength >= 4) {
                expiry = ztGetBE32(data);
            } else if (type == kSubKeyFlags && dataLength >= 1) {
                const u8 flags = data[0];
                u32 bits = 0;
                // Sign data (0x02) and authenticate (0x20) fold into one usage bit, the two
                // encrypt flags (0x04, 0x08) into 0x30: flags 0x0E give 0xB0.
                if (flags & 0x22) bits |= 0x80;
                if (flags & 0x0C) bits |= 0x30;
                usage = bits;
            } else if (type == kSubCreated && dataLength >= 4 && created) {
                *created = ztGetBE32(data);
            }
        }
        p += step;
        left -= step;
    }
    return true;
}

void PGPCertPacket::calculate(ZtHash* hash, bool prefixUserId) const {
    if (!hash) throw ZtException(ZT_E_NO_OBJECT);
    if (isKey()) {
        const u32 publicLength = getPublicKeyBodyLength();
        if (publicLength > 0xFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
        // A secret key hashes like its public counterpart, since the length is that of the public
        // part: 269 octets give 0x99 0x01 0x0D.
        u8 head[3] = {0x99, static_cast<u8>(publicLength >> 8), static_cast<u8>(publicLength)};
        hash->calculate(head, 3);
        hash->calculate(body_.bytes(), publicLength);
        return;
    }
    if (tag_ != ZT_PGP_TAG_USER_ID && tag_ != ZT_PGP_TAG_USER_ATTRIBUTE) return;
    if (prefixUserId) {
        u8 head[5];
        head[0] = tag_ == ZT_PGP_TAG_USER_ID ? 0xB4 : 0xD1;
        ztPutBE32(head + 1, body_.getLength());
        hash->calculate(head, 5);
    }
    hash->calculate(body_.bytes(), body_.getLength());
}
