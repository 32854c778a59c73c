/*
 * Encodes and decodes the body length of new-format OpenPGP packets, where the first octet selects
 * the form. The writer picks the shortest definite form; the reader also takes partial lengths,
 * after whose chunk another length field follows.
 */
#include "streams/pgp_packet_framing.h"

#include "core/zt_persist.h"

unsigned int ztMakePGPNewPacketSize(unsigned char* buf, unsigned int bufLen, unsigned int bodyLen) {
    if (!buf) throw ZtException(ZT_E_NO_OBJECT);
    if (bodyLen < 192) {
        if (bufLen < 1) throw ZtException(ZT_E_BAD_ARGUMENT);
        buf[0] = static_cast<unsigned char>(bodyLen);
        return 1;
    }
    if (bodyLen <= 8383) {
        if (bufLen < 2) throw ZtException(ZT_E_BAD_ARGUMENT);
        // For bodyLen 1000, v is 808 (0x328) and the octets are 0xC3 0x28. The largest v, 8191,
        // gives 0xDF first, just below the partial range.
        unsigned int v = bodyLen - 192;
        buf[0] = static_cast<unsigned char>((v >> 8) | 0xC0);
        buf[1] = static_cast<unsigned char>(v & 0xFF);
        return 2;
    }
    if (bufLen < 5) throw ZtException(ZT_E_BAD_ARGUMENT);
    buf[0] = 0xFF;
    ztPutBE32(buf + 1, bodyLen);
    return 5;
}

bool ztGetPGPNewPacketSize(ZtStream* stream, unsigned char* buf, unsigned int bufLen,
                           unsigned int& bodyLen, bool& final) {
    if (!stream || !buf) throw ZtException(ZT_E_NO_OBJECT);
    if (bufLen < 5) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (ztStreamReadFully(stream, buf, 1) != 1) return false;
    unsigned int first = buf[0];
    if (first < 192) {
        bodyLen = first;
        final = true;
        return true;
    }
    if (first < 224) {
        if (ztStreamReadFully(stream, buf + 1, 1) != 1) return false;
        // Undoes the two-octet form: 0xC3 0x28 gives 768 + 40 + 192 = 1000.
        bodyLen = ((first - 192) << 8) + buf[1] + 192;
        final = true;
        return true;
    }
    if (first < 255) {
        // A first octet of 0xE9 gives 1 << 9, a chunk of 512 bytes.
        bodyLen = 1u << (first & 0x1F);
        final = false;
        return true;
    }
    if (ztStreamReadFully(stream, buf + 1, 4) != 4) return false;
    bodyLen = ztGetBE32(buf + 1);
    final = true;
    return true;
}
