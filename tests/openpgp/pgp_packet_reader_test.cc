// PGPPacketReader's packets: what a packet object keeps of its body (small bodies whole, a literal
// packet only its header), the bound on a body read into memory from both sides, and the cap on
// the packets a container lists.
#include "openpgp/pgp_packet_reader.h"

#include <string>

#include "openpgp/pgp_extract_archive.h"
#include "openpgp/pgp_framing.h"
#include "openpgp/pgp_packet.h"
#include "support/chunked_stream.h"
#include "support/pgp_test_keys.h"
#include "support/test_support.h"

namespace {

ZtPtr<ZtPGPPacket> container() {
    ZtBuffer none;
    return ZtPtr<ZtPGPPacket>(PGPPartialPacket::create(0, 0, true, none, false));
}

// Reads the header of the one packet in `bytes`, then the packet object into `parent`; `stream`
// is left after what the object took.
ZtPtr<ZtPGPPacket> readOne(ZtPGPPacket* parent, const std::string& bytes,
                           ZtPtr<cvtest::ChunkedStream>& stream) {
    stream = cvtest::ChunkedStream::create(bytes, {}, false);
    u32 bodyLen = 0;
    bool final = true;
    const u8 tag = ztGetPGPPacketType(stream.get(), false, bodyLen, final);
    return PGPPacketReader::readPacket(parent, stream.get(), tag, bodyLen, final);
}

std::string rest(ZtStream* stream) {
    std::string out(64, '\0');
    out.resize(stream->read(out.data(), static_cast<u32>(out.size())));
    return out;
}

TEST(PgpPacketReader, SmallBodiesAreKeptWholeAndALiteralOnlyItsHeader) {
    ZtPtr<ZtPGPPacket> parent = container();
    ZtPtr<cvtest::ChunkedStream> stream;
    ZtPtr<ZtPGPPacket> skesk =
        readOne(parent.get(),
                cvtest::pgpPacket(ZT_PGP_TAG_SKESK, std::string("\x04\x09\x00\x02", 4)), stream);
    ASSERT_TRUE(skesk && skesk->getData());
    EXPECT_EQ(skesk->getData()->getLength(), 4u);
    const std::string literal = std::string("b\x03one\0\0\0\x01", 9) + "the data";
    ZtPtr<ZtPGPPacket> packet =
        readOne(parent.get(), cvtest::pgpPacket(ZT_PGP_TAG_LITERAL, literal), stream);
    ASSERT_TRUE(packet && packet->getData());
    EXPECT_EQ(packet->getData()->getLength(), 9u);
    EXPECT_EQ(rest(stream.get()), "the data");
    // A literal packet too short for its own header, or whose name runs past it.
    EXPECT_EQ(cvtest::errorCode([&] {
                  readOne(parent.get(), cvtest::pgpPacket(ZT_PGP_TAG_LITERAL, "b\0\0\0"), stream);
              }),
              static_cast<u32>(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(cvtest::errorCode([&] {
                  readOne(parent.get(),
                          cvtest::pgpPacket(ZT_PGP_TAG_LITERAL, std::string("b\x09one\0\0\0\0", 9)),
                          stream);
              }),
              static_cast<u32>(ZT_E_BAD_ARGUMENT));
    ASSERT_TRUE(parent->getList());
    EXPECT_EQ(parent->getList()->size(), 2u);
}

TEST(PgpPacketReader, ABodyReadIntoMemoryIsBound) {
    ZtPtr<ZtPGPPacket> parent = container();
    ZtPtr<cvtest::ChunkedStream> stream;
    const u32 bound = PGPExtractArchive::kMaxPacketBody;
    ZtPtr<ZtPGPPacket> largest = readOne(
        parent.get(), cvtest::pgpPacket(ZT_PGP_TAG_SIGNATURE, std::string(bound, 's')), stream);
    ASSERT_TRUE(largest && largest->getData());
    EXPECT_EQ(largest->getData()->getLength(), bound);
    EXPECT_EQ(cvtest::errorCode([&] {
                  readOne(parent.get(),
                          cvtest::pgpPacket(ZT_PGP_TAG_SIGNATURE, std::string(bound + 1, 's')),
                          stream);
              }),
              static_cast<u32>(ZT_E_BAD_ARGUMENT));
}

TEST(PgpPacketReader, AContainerListsAtMost4096Packets) {
    ZtPtr<ZtPGPPacket> parent = container();
    ZtPtr<cvtest::ChunkedStream> stream;
    for (int i = 0; i < 4100; ++i)
        EXPECT_TRUE(readOne(parent.get(), cvtest::pgpPacket(ZT_PGP_TAG_MARKER, "PGP"), stream));
    ASSERT_TRUE(parent->getList());
    EXPECT_EQ(parent->getList()->size(), 4096u);
}

}  // namespace
