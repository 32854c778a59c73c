// The OpenPGP packet framing of RFC 4880 (section 4.2) that every OpenPGP part shares: packet
// headers in the old and the new format, old-format body lengths, signature subpackets, and the
// bit count of a multiprecision integer. The new-format body length functions live with the
// segmented stream, which frames partial bodies with them. Nothing here keeps state.
#pragma once

#include "api/zt_stream.h"
#include "core/zt_types.h"
#include "streams/pgp_packet_framing.h"

// OpenPGP packet tags (RFC 4880, section 4.3) that the OpenPGP code names.
enum ZT_PGP_TAG : u32 {
    ZT_PGP_TAG_NONE = 0,
    ZT_PGP_TAG_PKESK = 1,  // public-key encrypted session key
    ZT_PGP_TAG_SIGNATURE = 2,
    ZT_PGP_TAG_SKESK = 3,  // symmetric-key encrypted session key
    ZT_PGP_TAG_ONE_PASS = 4,
    ZT_PGP_TAG_SECRET_KEY = 5,
    ZT_PGP_TAG_PUBLIC_KEY = 6,
    ZT_PGP_TAG_SECRET_SUBKEY = 7,
    ZT_PGP_TAG_COMPRESSED = 8,
    ZT_PGP_TAG_ENCRYPTED = 9,
    ZT_PGP_TAG_MARKER = 10,
    ZT_PGP_TAG_LITERAL = 11,
    ZT_PGP_TAG_TRUST = 12,
    ZT_PGP_TAG_USER_ID = 13,
    ZT_PGP_TAG_PUBLIC_SUBKEY = 14,
    ZT_PGP_TAG_USER_ATTRIBUTE = 17,
    ZT_PGP_TAG_ENCRYPTED_MDC = 18,
    ZT_PGP_TAG_MDC = 19,
    ZT_PGP_TAG_AEAD_ENCRYPTED = 20,  // AEAD-encrypted data (not read)
    ZT_PGP_TAG_PADDING = 21,         // random octets that may stand anywhere
    ZT_PGP_TAG_ARMOUR = 255,         // not a tag: ztGetPGPPacketType met the '-' of an armour line
};

// Writes a packet header for `tag` and a body of `bodyLen` octets and returns its length (1 to 6).
// Tags above 15, or `newFormat`, get the new format; otherwise the old format with the shortest
// length that holds `bodyLen` (0xFFFFFFFF: indeterminate). Null buf 102; bufLen 0, a tag of 64 or
// more, or too short a buffer 104.
u32 ztMakePGPPacketHeader(u8* buf, u32 bufLen, u32 bodyLen, u32 tag, bool newFormat);
// Writes the old-format length type into the low two bits of buf[0] and the length octets after
// it; returns the octets used, buf[0] included: 0xFFFFFFFF type 3 (1 octet), below 256 type 0
// (2), below 65536 type 1 (3), else type 2 (5). Null buf 102; too short a buffer 104.
u32 ztMakePGPOldPacketSize(u8* buf, u32 bufLen, u32 bodyLen);

// Reads one packet header and returns its tag (1 to 63), 255 for the '-' of an armour line when
// `armourTest` is on (bodyLen and final untouched), or 0 when no header could be read: the stream
// ended, the octet is not a header (bit 7 clear), or the length was cut short. An old-format
// header is always final; its indeterminate length gives 0xFFFFFFFF. Null stream 102.
u8 ztGetPGPPacketType(ZtStream* stream, bool armourTest, u32& bodyLen, bool& final);
// As ztGetPGPPacketType, for a reader that accounts for every octet of a message: 0 only where
// the stream ended before a header. Octets that begin no header (bit 7 clear, or the reserved
// tag 0) are damage, 404; a header cut short 405.
u8 ztReadPGPPacketHeader(ZtStream* stream, bool armourTest, u32& bodyLen, bool& final);

// The body of a packet whose header gave `bodyLen` and `final`, as a stream over `stream`: a
// window of a definite length, the parts of a partial body, or, for an indeterminate length (which
// runs to the end of the enclosing stream), `stream` itself, so that a decompressor can hand back
// what it read past its data. A definite body that `stream` ends inside throws 405 when read
// there. Null stream 102.
ZtPtr<ZtStream> ztPGPPacketBody(ZtStream* stream, u32 bodyLen, bool final);
// Reads such a body to its end.
void ztSkipPGPPacketBody(ZtStream* stream, u32 bodyLen, bool final);

// The subpacket type at `p` (bits 6-0) with its critical flag (bit 7); 0 and false for null.
u8 ztGetSubPacketType(const u8* p, bool& critical);
// Decodes the subpacket length at `data` (1, 2 or 5 octets; no partial form) into `len` and
// returns the position after the length octets (the type octet), or null: for null data, avail 0,
// a length form cut short (len stays 0), or a subpacket that does not fit in `avail` (len set).
const u8* ztParseSubPacket(const u8* data, u32 avail, u32& len);

// The significant bits of the unsigned number in `len` octets (most significant first, or last
// with `littleEndian`); 0 for all zeros, null data, or len of 8192 or more.
u16 ztCalcMPI(const u8* data, u32 len, bool littleEndian);

// One multiprecision integer read from `data`: its two-octet bit count, then (bits + 7) / 8 value
// octets. Returns false, with nothing set, when either does not fit in `avail`.
struct ZtPGPMpi {
    u32 bits = 0;
    const u8* value = nullptr;
    u32 length = 0;  // value octets
    u32 total = 0;   // with the two count octets
};
bool ztReadPGPMpi(const u8* data, u32 avail, ZtPGPMpi& mpi);
