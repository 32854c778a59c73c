/*
 * Turns the octets of an OpenPGP stream into packet headers and body streams, and writes headers
 * back. One private reader parses a header and names the outcome; the two public readers differ
 * only in which outcomes they fold into 0 and which they throw. The length and final flag they
 * yield go to ztPGPPacketBody, which picks a window, a partial-body stream or the stream itself.
 * The position of the caller's stream is the only state, so a body has to be consumed before the
 * next header is read.
 */
#include "openpgp/pgp_framing.h"

#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "streams/segmented_stream.h"
#include "streams/sub_stream.h"

namespace {

// What reading a packet header met.
enum class HeaderRead { kHeader, kArmour, kEnd, kNotAHeader, kCutShort };

// Consumes octets as it goes and puts nothing back: after kArmour the dash is gone from the
// stream. The outputs are written only once the length was read whole.
HeaderRead readHeader(ZtStream* stream, bool armourTest, u8& tag, u32& bodyLen, bool& final) {
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    u8 octet = 0;
    if (ztStreamReadFully(stream, &octet, 1) != 1) return HeaderRead::kEnd;
    if (armourTest && octet == '-') return HeaderRead::kArmour;
    // Every packet header has bit 7 set, also where an armour line could begin: text that is
    // neither armour nor packets must not pass as a header.
    if (!(octet & 0x80)) return HeaderRead::kNotAHeader;
    // Bit 6 marks the new format, with the tag in the low six bits: 0xCB is tag 11.
    if (octet & 0x40) {
        u8 length[5];
        u32 value = 0;
        bool isFinal = true;
        if (!ztGetPGPNewPacketSize(stream, length, sizeof(length), value, isFinal))
            return HeaderRead::kCutShort;
        bodyLen = value;
        final = isFinal;
        tag = static_cast<u8>(octet & 0x3F);
    } else {
        // Old format: bits 1-0 are the length type, bits 5-2 the tag. 0x85 has type 1 and tag 1,
        // and 01 0C after it gives a body of 268.
        const u32 type = octet & 3;
        u32 value = 0xFFFFFFFFu;
        if (type != 3) {
            const u32 octets = type == 0 ? 1 : type == 1 ? 2 : 4;
            u8 length[4];
            if (ztStreamReadFully(stream, length, octets) != octets) return HeaderRead::kCutShort;
            value = 0;
            for (u32 i = 0; i < octets; ++i) value = (value << 8) | length[i];
        }
        bodyLen = value;
        final = true;
        tag = static_cast<u8>((octet >> 2) & 0x0F);
    }
    // Tag 0 is reserved: no packet carries it.
    return tag == ZT_PGP_TAG_NONE ? HeaderRead::kNotAHeader : HeaderRead::kHeader;
}

// A packet body of a definite length: a stream that ends before it is a body cut short (405),
// never a shorter body.
class ExactBodyStream final : public SubStream {
public:
    ExactBodyStream(ZtStream* inner, u64 length) : SubStream(inner, length), bodyLength_(length) {}

    // A base read of 0 can mean the window's end or an inner stream that ran dry; the position
    // tells which. A body of 100 with 60 octets left yields those 60, then throws.
    u32 read(void* buffer, u32 length) override {
        const u32 got = SubStream::read(buffer, length);
        if (got == 0 && length > 0 &&
            static_cast<u64>(SubStream::seek(0, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT)) < bodyLength_)
            throw ZtException(ZT_E_TRUNCATED);
        return got;
    }

private:
    u64 bodyLength_;
};

}  // namespace

// With `final` set, bodyLen is the whole body; without it, only the first part.
ZtPtr<ZtStream> ztPGPPacketBody(ZtStream* stream, u32 bodyLen, bool final) {
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    // A window over decrypted data lets a decompressor step back; a window of a window does not.
    if (final && bodyLen == 0xFFFFFFFFu) return ZtPtr<ZtStream>(stream);
    if (final) {
        if (!stream->isOpen()) throw ZtException(ZT_E_BAD_ARGUMENT);
        return ZtPtr<ZtStream>(ztNew<ExactBodyStream>(stream, bodyLen));
    }
    return SegmentedStream::create(stream, bodyLen, false);
}

void ztSkipPGPPacketBody(ZtStream* stream, u32 bodyLen, bool final) {
    ZtPtr<ZtStream> body = ztPGPPacketBody(stream, bodyLen, final);
    if (body->isOpen()) body->copyTo(nullptr, ~u64{0}, nullptr, nullptr);
}

// Leaves bit 7 and the tag to the caller. 300 gives type 1, then 01 2C, and returns 3.
u32 ztMakePGPOldPacketSize(u8* buf, u32 bufLen, u32 bodyLen) {
    if (!buf) throw ZtException(ZT_E_NO_OBJECT);
    u32 type;
    u32 octets;
    if (bodyLen == 0xFFFFFFFFu) {
        type = 3;
        octets = 0;
    } else if (bodyLen < 0x100) {
        type = 0;
        octets = 1;
    } else if (bodyLen < 0x10000) {
        type = 1;
        octets = 2;
    } else {
        type = 2;
        octets = 4;
    }
    if (bufLen < octets + 1) throw ZtException(ZT_E_BAD_ARGUMENT);
    buf[0] = static_cast<u8>(type);
    for (u32 i = 0; i < octets; ++i)
        buf[1 + i] = static_cast<u8>(bodyLen >> (8 * (octets - 1 - i)));
    return octets + 1;
}

u32 ztMakePGPPacketHeader(u8* buf, u32 bufLen, u32 bodyLen, u32 tag, bool newFormat) {
    if (!buf) throw ZtException(ZT_E_NO_OBJECT);
    // bufLen 0 must go first, as bufLen - 1 below would wrap.
    if (bufLen == 0 || tag >= 64) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (newFormat || tag > 15) {
        const u32 n = ztMakePGPNewPacketSize(buf + 1, bufLen - 1, bodyLen);
        buf[0] = static_cast<u8>(0xC0 | tag);
        return n + 1;
    }
    const u32 n = ztMakePGPOldPacketSize(buf, bufLen, bodyLen);
    // Keeps the length type already in the low bits: tag 2 with type 1 becomes 0x89.
    buf[0] = static_cast<u8>(buf[0] | 0x80 | ((tag << 2) & 0x3C));
    return n;
}

u8 ztGetPGPPacketType(ZtStream* stream, bool armourTest, u32& bodyLen, bool& final) {
    u8 tag = ZT_PGP_TAG_NONE;
    switch (readHeader(stream, armourTest, tag, bodyLen, final)) {
        case HeaderRead::kHeader: return tag;
        case HeaderRead::kArmour: return ZT_PGP_TAG_ARMOUR;
        default: return ZT_PGP_TAG_NONE;
    }
}

u8 ztReadPGPPacketHeader(ZtStream* stream, bool armourTest, u32& bodyLen, bool& final) {
    u8 tag = ZT_PGP_TAG_NONE;
    switch (readHeader(stream, armourTest, tag, bodyLen, final)) {
        case HeaderRead::kHeader: return tag;
        case HeaderRead::kArmour: return ZT_PGP_TAG_ARMOUR;
        case HeaderRead::kEnd: return ZT_PGP_TAG_NONE;
        case HeaderRead::kNotAHeader: throw ZtException(ZT_E_BAD_DATA);
        case HeaderRead::kCutShort: throw ZtException(ZT_E_TRUNCATED);
    }
    return ZT_PGP_TAG_NONE;
}

u8 ztGetSubPacketType(const u8* p, bool& critical) {
    if (!p) {
        critical = false;
        return 0;
    }
    critical = (p[0] & 0x80) != 0;
    return static_cast<u8>(p[0] & 0x7F);
}

const u8* ztParseSubPacket(const u8* data, u32 avail, u32& len) {
    len = 0;
    if (!data || avail == 0) return nullptr;
    const u32 first = data[0];
    u32 octets;
    if (first < 192) {
        octets = 1;
        len = first;
    } else if (first < 255) {
        if (avail < 2) return nullptr;
        octets = 2;
        // C5 10 gives (5 << 8) + 16 + 192 = 1488. First octets 224 to 254, partial lengths in
        // packet headers, are plain two-octet lengths here.
        len = ((first - 192) << 8) + data[1] + 192;
    } else {
        if (avail < 5) return nullptr;
        octets = 5;
        len = ztGetBE32(data + 1);
    }
    // Added in 64 bits, since a five-octet length near the top would wrap in 32. A length of 0
    // passes, so callers must check `len` before reading the type octet.
    if (static_cast<u64>(octets) + len > avail) return nullptr;
    return data + octets;
}

u16 ztCalcMPI(const u8* data, u32 len, bool littleEndian) {
    // 8191 octets make 65528 bits, the most whole octets whose count fits the u16 result.
    if (!data || len >= 8192) return 0;
    for (u32 i = 0; i < len; ++i) {
        const u8 octet = littleEndian ? data[len - 1 - i] : data[i];
        if (octet == 0) continue;
        // 00 01 FF: the first nonzero octet is at 1, so 16 bits, less 7 clear ones, gives 9.
        u32 bits = (len - i) * 8;
        for (u8 mask = 0x80; !(octet & mask); mask >>= 1) --bits;
        return static_cast<u16>(bits);
    }
    return 0;
}

// mpi.value points into `data`, which must outlive it. The bit count is not compared with the
// value; callers that care use ztCalcMPI.
bool ztReadPGPMpi(const u8* data, u32 avail, ZtPGPMpi& mpi) {
    if (!data || avail < 2) return false;
    const u32 bits = ztGetBE16(data);
    const u32 length = (bits + 7) / 8;
    if (length > avail - 2) return false;
    mpi.bits = bits;
    mpi.value = data + 2;
    mpi.length = length;
    mpi.total = length + 2;
    return true;
}
