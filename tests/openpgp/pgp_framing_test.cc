// OpenPGP packet framing: headers and lengths written and read back, subpackets, MPI bit counts;
// headers we write as gpg --list-packets and pgpdump read them.
#include "openpgp/pgp_framing.h"

#include <cstring>
#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "support/pgp_test_keys.h"
#include "support/test_support.h"

namespace {
namespace pgp_framing_test {
namespace {

// Packet lengths and headers are built by the writers, compared octet for octet with hand-written
// values, and fed through a memory stream to the readers, which must return the same tag and
// length. A further table gives the two header readers octets that the writers would not make,
// such as partial lengths, text and headers cut short. Separate tests cover bodies shorter than
// declared, subpacket lengths, MPI bit counts and the error codes for bad arguments. The last test
// puts literal data bodies behind written headers and checks what gpg and pgpdump report.
std::vector<u8> bytes(std::initializer_list<int> list) {
    std::vector<u8> out;
    for (int b : list) out.push_back(static_cast<u8>(b));
    return out;
}

struct NewLength {
    u32 length;
    std::vector<u8> octets;
};

class NewLengthTable : public ::testing::TestWithParam<NewLength> {};

TEST_P(NewLengthTable, WritesTheShortestFormAndReadsItBack) {
    const NewLength& c = GetParam();
    u8 buf[8] = {};
    // The return value is the number of octets written, so n bounds both the comparison and the
    // stream read back.
    const u32 n = ztMakePGPNewPacketSize(buf, sizeof(buf), c.length);
    EXPECT_EQ(std::vector<u8>(buf, buf + n), c.octets);
    ZtPtr<ZtStream> in = ztCreateMemoryStream(buf, n);
    // Five octets hold the longest form: the 0xFF marker and a four-octet length.
    u8 scratch[5];
    u32 read = 0;
    bool final = false;
    ASSERT_TRUE(ztGetPGPNewPacketSize(in.get(), scratch, 5, read, final));
    EXPECT_EQ(read, c.length);
    EXPECT_TRUE(final);
}

// Each value sits on an edge between forms. Two octets a, b mean ((a - 192) << 8) + b + 192, so C0
// 00 is 192 and DF FF is 31 * 256 + 255 + 192 = 8383. One more, 8384 = 0x20C0, needs the marker
// 0xFF and four octets. The table stops at 0xFFFFFFFE because the header writer takes 0xFFFFFFFF
// as an indeterminate length.
INSTANTIATE_TEST_SUITE_P(
    Limits, NewLengthTable,
    ::testing::Values(NewLength{0, bytes({0})}, NewLength{191, bytes({191})},
                      NewLength{192, bytes({0xC0, 0x00})}, NewLength{8383, bytes({0xDF, 0xFF})},
                      NewLength{8384, bytes({0xFF, 0x00, 0x00, 0x20, 0xC0})},
                      NewLength{0xFFFFFFFE, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFE})}));

struct Header {
    u32 tag;
    u32 length;
    bool forceNew;
    std::vector<u8> octets;
};

class HeaderTable : public ::testing::TestWithParam<Header> {};

TEST_P(HeaderTable, PicksTheFormatAndReadsBack) {
    const Header& c = GetParam();
    u8 buf[8] = {};
    const u32 n = ztMakePGPPacketHeader(buf, sizeof(buf), c.length, c.tag, c.forceNew);
    // An assertion, since reading back wrong octets would only add misleading failures.
    ASSERT_EQ(std::vector<u8>(buf, buf + n), c.octets);
    ZtPtr<ZtStream> in = ztCreateMemoryStream(buf, n);
    u32 length = 0;
    bool final = false;
    EXPECT_EQ(ztGetPGPPacketType(in.get(), false, length, final), c.tag);
    EXPECT_EQ(length, c.length);
    // Final holds for the indeterminate row too: no further length header follows such a body.
    EXPECT_TRUE(final);
}

// An old-format first octet is 0x80 | tag << 2 | length type: tag 14 with one length octet gives
// 0x80 | 0x38 | 0 = 0xB8, and tag 11 with four gives 0xAE. Its tag field has four bits, so tags 17
// and 63 take the new format, 0xC0 | tag, without being forced. In the forced row, 300 - 192 = 108
// = 0x6C makes the length C0 6C.
INSTANTIATE_TEST_SUITE_P(
    Forms, HeaderTable,
    ::testing::Values(Header{14, 10, false, bytes({0xB8, 10})},
                      Header{2, 255, false, bytes({0x88, 0xFF})},
                      Header{2, 256, false, bytes({0x89, 0x01, 0x00})},
                      Header{11, 65535, false, bytes({0xAD, 0xFF, 0xFF})},
                      Header{11, 65536, false, bytes({0xAE, 0x00, 0x01, 0x00, 0x00})},
                      Header{11, 0xFFFFFFFF, false, bytes({0xAF})},
                      Header{17, 5, false, bytes({0xD1, 5})},
                      Header{63, 192, false, bytes({0xFF, 0xC0, 0x00})},
                      Header{2, 300, true, bytes({0xC2, 0xC0, 0x6C})},
                      Header{11, 100000, true, bytes({0xCB, 0xFF, 0x00, 0x01, 0x86, 0xA0})}));

// The writer puts the length type into buf[0] and the length after it, so the result counts one
// octet more than the length itself: 256 needs two length octets and returns 3. The header
// writer's first octet carries the same type in its low two bits.
TEST(PgpFraming, OldLengthTypes) {
    u8 buf[5];
    EXPECT_EQ(ztMakePGPOldPacketSize(buf, 5, 0xFFFFFFFF), 1u);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(ztMakePGPOldPacketSize(buf, 5, 255), 2u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(ztMakePGPOldPacketSize(buf, 5, 256), 3u);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(ztMakePGPOldPacketSize(buf, 5, 65536), 5u);
    EXPECT_EQ(buf[0], 2);
}

// A null buffer raises 102; a buffer too small or a tag beyond six bits raises 104. An error code
// of 0 means that nothing was thrown.
TEST(PgpFraming, WriterFailures) {
    u8 buf[6];
    EXPECT_EQ(cvtest::errorCode([&] { ztMakePGPPacketHeader(nullptr, 6, 1, 2, false); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { ztMakePGPPacketHeader(buf, 0, 1, 2, false); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ztMakePGPPacketHeader(buf, 6, 1, 64, false); }), 104u);
    // The old format needs three octets for 300: the tag and a two-octet length.
    EXPECT_EQ(cvtest::errorCode([&] { ztMakePGPPacketHeader(buf, 2, 300, 2, false); }), 104u);
    // Exactly enough room: one tag octet and the two-octet new length.
    EXPECT_EQ(cvtest::errorCode([&] { ztMakePGPPacketHeader(buf, 3, 300, 2, true); }), 0u);
    // Tag 20 does not fit the old format, so the new one is used although it is not forced, and
    // 8384 then needs 1 + 5 octets.
    EXPECT_EQ(cvtest::errorCode([&] { ztMakePGPPacketHeader(buf, 2, 8384, 20, false); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ztMakePGPOldPacketSize(nullptr, 5, 1); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { ztMakePGPOldPacketSize(buf, 2, 256); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { ztMakePGPNewPacketSize(buf, 4, 8384); }), 104u);
}

// One input and what both header readers make of it. The name becomes part of the test's name, so
// it must be unique and made of letters and digits. With tag 0 the expected length and final flag
// are not compared.
struct Read {
    const char* name;
    std::vector<u8> octets;
    bool armourTest;
    u8 tag;
    u32 length;
    bool final;
    // What the reader that accounts for every octet (ztReadPGPPacketHeader) throws; 0: it reads
    // the same as ztGetPGPPacketType.
    u32 strict = 0;
};

class ReadTable : public ::testing::TestWithParam<Read> {};

TEST_P(ReadTable, ReadsOneHeader) {
    const Read& c = GetParam();
    std::vector<u8> data = c.octets;
    // An empty vector may have no storage to point to, so a stub stream takes the place of the
    // memory stream.
    ZtPtr<ZtStream> in = data.empty()
                             ? ZtPtr<ZtStream>(ztNew<cvtest::StreamStub>())
                             : ztCreateMemoryStream(data.data(), static_cast<u32>(data.size()));
    // A marker value: the ArmourDash row expects it back, which shows that the reader leaves the
    // length alone when it reports armour as 255.
    u32 length = 0xABCD;
    bool final = true;
    EXPECT_EQ(ztGetPGPPacketType(in.get(), c.armourTest, length, final), c.tag);
    if (c.tag != 0) {
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(final, c.final);
    }
    // The first reader has consumed octets, so the second gets a fresh stream.
    if (!data.empty()) in = ztCreateMemoryStream(data.data(), static_cast<u32>(data.size()));
    // A tag that no row expects, so a result that was not assigned would show up below.
    u8 tag = 0xEE;
    EXPECT_EQ(cvtest::errorCode(
                  [&] { tag = ztReadPGPPacketHeader(in.get(), c.armourTest, length, final); }),
              c.strict);
    if (c.strict == 0) {
        EXPECT_EQ(tag, c.tag);
    }
}

// A partial length octet means 1 << (octet & 0x1F): E1 gives 2 and FE gives 1 << 30. Such a chunk
// is not final. A stream that ends before the first octet is a plain end with tag 0, without an
// error even from the strict reader; one that ends after the tag octet is truncated.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTable,
    ::testing::Values(
        Read{"PartialLength", bytes({0xCB, 0xE1}), false, 11, 2, false},
        Read{"PartialOfOneGiB", bytes({0xCB, 0xFE}), false, 11, 0x40000000, false},
        Read{"FiveOctetsCutShort", bytes({0xCB, 0xFF, 0, 0}), false, 0, 0, true, ZT_E_TRUNCATED},
        Read{"TwoOctetsCutShort", bytes({0xCB, 0xC5}), false, 0, 0, true, ZT_E_TRUNCATED},
        Read{"NewLengthMissing", bytes({0xCB}), false, 0, 0, true, ZT_E_TRUNCATED},
        Read{"OldFourOctets", bytes({0xAE, 0, 1, 0, 0}), false, 11, 65536, true},
        Read{"OldCutShort", bytes({0xAE, 0, 1}), false, 0, 0, true, ZT_E_TRUNCATED},
        Read{"OldIndeterminate", bytes({0xAF}), false, 11, 0xFFFFFFFF, true},
        // Tag 0 is reserved: no packet, in either format.
        Read{"ReservedTag", bytes({0xC0, 1, 'x'}), false, 0, 0, true, ZT_E_BAD_DATA},
        Read{"OldReservedTag", bytes({0x80, 1, 'x'}), false, 0, 0, true, ZT_E_BAD_DATA},
        Read{"SmallestTag", bytes({0xC1, 1, 'x'}), false, 1, 1, true},
        Read{"ArmourDash", bytes({'-', '-'}), true, 255, 0xABCD, true},
        Read{"DashWithoutArmourTest", bytes({'-', '-'}), false, 0, 0, true, ZT_E_BAD_DATA},
        // Text that is no header is refused with the armour test on too (a letter's
        // bit 6 would otherwise read as a new-format header).
        Read{"TextWithArmourTest", bytes({'H', 'e', 'l', 'l', 'o'}), true, 0, 0, true,
             ZT_E_BAD_DATA},
        Read{"ZeroOctet", bytes({0}), false, 0, 0, true, ZT_E_BAD_DATA},
        Read{"Empty", bytes({}), true, 0, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A body of a definite length ends where its header says: a stream that ends before is a body
// cut short, read or skipped, from both sides of the bound.
TEST(PgpFraming, ADefiniteBodyTheStreamEndsInsideIsCutShort) {
    // Four is exactly what the stream holds, five is one octet more.
    for (u32 declared : {4u, 5u}) {
        SCOPED_TRACE(declared);
        u8 octets[4] = {'b', 'o', 'd', 'y'};
        const u32 expected = declared == 4 ? 0u : static_cast<u32>(ZT_E_TRUNCATED);
        ZtPtr<ZtStream> in = ztCreateMemoryStream(octets, sizeof octets);
        ZtPtr<ZtStream> body = ztPGPPacketBody(in.get(), declared, true);
        u8 out[8];
        // The octets that exist are delivered first, whichever length was declared; the shortage
        // is raised by the next read, not by this one.
        EXPECT_EQ(body->read(out, sizeof out), 4u);
        // With four declared, the second read returns 0 as a normal end. With five it throws, and
        // the inner check is not reached.
        EXPECT_EQ(cvtest::errorCode([&] { EXPECT_EQ(body->read(out, sizeof out), 0u); }), expected);
        in = ztCreateMemoryStream(octets, sizeof octets);
        // Skipping must judge the same bound as reading does, so it is given a fresh stream and
        // the same expected code.
        EXPECT_EQ(cvtest::errorCode([&] { ztSkipPGPPacketBody(in.get(), declared, true); }),
                  expected);
    }
}

TEST(PgpFraming, NullStreamRaises102) {
    u32 length = 0;
    bool final = false;
    EXPECT_EQ(cvtest::errorCode([&] { ztGetPGPPacketType(nullptr, false, length, final); }), 102u);
    EXPECT_EQ(cvtest::errorCode([&] { ztReadPGPPacketHeader(nullptr, false, length, final); }),
              102u);
    u8 buf[5];
    EXPECT_EQ(cvtest::errorCode([&] { ztGetPGPNewPacketSize(nullptr, buf, 5, length, final); }),
              102u);
}

TEST(PgpFraming, SubpacketLengths) {
    // Starts at a nonzero value so that the check for 0 below shows the parser resets it.
    u32 len = 99;
    bool critical = true;
    EXPECT_EQ(ztParseSubPacket(nullptr, 5, len), nullptr);
    EXPECT_EQ(len, 0u);
    // The length 2 counts the type octet 27 and the one data octet 3, but not itself. The returned
    // pointer is therefore at the type, and 1 + 2 octets are needed.
    const u8 one[] = {2, 27, 3};
    EXPECT_EQ(ztParseSubPacket(one, 3, len), one + 1);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(ztGetSubPacketType(one + 1, critical), 27);
    EXPECT_FALSE(critical);
    // The top bit is the critical flag and the lower seven are the type: 0x82 is a critical type
    // 2.
    const u8 crit[] = {0x82};
    EXPECT_EQ(ztGetSubPacketType(crit, critical), 2);
    EXPECT_TRUE(critical);
    EXPECT_EQ(ztGetSubPacketType(nullptr, critical), 0);
    EXPECT_FALSE(critical);
    // Two-octet form: 192 octets; the data must hold them.
    std::vector<u8> two(2 + 192, 0);
    two[0] = 0xC0;
    two[1] = 0x00;
    EXPECT_EQ(ztParseSubPacket(two.data(), 194, len), two.data() + 2);
    EXPECT_EQ(len, 192u);
    // One octet short of 2 + 192. The result is null, yet the decoded length is still reported, so
    // callers must test the pointer and not the length.
    EXPECT_EQ(ztParseSubPacket(two.data(), 193, len), nullptr);
    EXPECT_EQ(len, 192u);
    // Here the length field itself is cut off, so no length can be reported and it becomes 0.
    EXPECT_EQ(ztParseSubPacket(two.data(), 1, len), nullptr);
    EXPECT_EQ(len, 0u);
    // Five-octet form with a length that overflows 32 bits when added: refused.
    const u8 five[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1};
    // In 32 bits, 5 + 0xFFFFFFFF wraps to 4, which would seem to fit into 6 octets. The bound has
    // to be checked without that sum.
    EXPECT_EQ(ztParseSubPacket(five, 6, len), nullptr);
    EXPECT_EQ(len, 0xFFFFFFFFu);
    EXPECT_EQ(ztParseSubPacket(five, 4, len), nullptr);
}

// Counts the bits from the highest one set. With the last argument true the octets are taken
// lowest first: 00 01 is then 0x0100 with 9 bits, and 80 00 is 0x0080 with 8.
TEST(PgpFraming, MpiBits) {
    const u8 one[] = {0x00, 0x01};
    const u8 top[] = {0x80, 0x00};
    const u8 zero[] = {0, 0, 0};
    EXPECT_EQ(ztCalcMPI(one, 2, false), 1);
    EXPECT_EQ(ztCalcMPI(top, 2, false), 16);
    EXPECT_EQ(ztCalcMPI(zero, 3, false), 0);
    EXPECT_EQ(ztCalcMPI(one, 2, true), 9);
    EXPECT_EQ(ztCalcMPI(top, 2, true), 8);
    EXPECT_EQ(ztCalcMPI(nullptr, 2, false), 0);
    std::vector<u8> big(8192, 0xFF);
    // 8192 octets of 0xFF have 65536 bits, one more than a 16-bit MPI count can hold, so the
    // result is 0, the same as for a zero value. One octet fewer gives 8191 * 8 = 65528.
    EXPECT_EQ(ztCalcMPI(big.data(), 8192, false), 0);
    EXPECT_EQ(ztCalcMPI(big.data(), 8191, false), 65528);
}

TEST(PgpFraming, MpiReadStaysInside) {
    // The count 0x0009 is nine bits, rounded up to two octets; the total adds the two octets of
    // the count. Three octets cut the value short, and one cannot hold the count.
    const u8 mpi[] = {0x00, 0x09, 0x01, 0xFF};
    ZtPGPMpi read;
    ASSERT_TRUE(ztReadPGPMpi(mpi, 4, read));
    EXPECT_EQ(read.length, 2u);
    EXPECT_EQ(read.total, 4u);
    EXPECT_FALSE(ztReadPGPMpi(mpi, 3, read));
    EXPECT_FALSE(ztReadPGPMpi(mpi, 1, read));
}

// Literal data packets behind each header form we write, listed by gpg and pgpdump.
TEST(PgpFramingPeers, WrittenHeadersReadBack) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("pgpdump");
    cvtest::TempDir tmp;
    struct Form {
        u32 bodyLength;
        bool forceNew;
    };
    // Body lengths chosen to reach one, two and four length octets in the old format, then one,
    // two and five in the new.
    const Form forms[] = {{20, false}, {300, false}, {70000, false},
                          {150, true}, {5000, true}, {9000, true}};
    int index = 0;
    for (const Form& form : forms) {
        // The literal packet's own fields come first: format, name length, name and a four-octet
        // date, 1 + 1 + 4 + 4 = 10 octets.
        std::string body = "b";
        body += '\x04';
        body += "name";
        // The explicit count is needed, as a plain C string would end at the first zero octet.
        body += std::string("\x00\x00\x00\x00", 4);
        // Fills up to the declared length. A form must have at least 10 octets, or this
        // subtraction would wrap.
        body += std::string(form.bodyLength - body.size(), 'x');
        u8 header[6];
        const u32 n = ztMakePGPPacketHeader(header, 6, form.bodyLength, 11, form.forceNew);
        const std::string file = tmp.file("lit" + std::to_string(index++) + ".pgp");
        cvtest::writeFile(file, std::string(reinterpret_cast<char*>(header), n) + body);

        cvtest::GpgHome home;
        auto listed = home.gpg({"--list-packets", file});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find(":literal data packet:"), std::string::npos) << listed.out;
        // gpg counts the data without the 10 octets of fields: a body of 20 is listed as 10 bytes.
        EXPECT_NE(listed.out.find("raw data: " + std::to_string(form.bodyLength - 10) + " bytes"),
                  std::string::npos)
            << listed.out;
        auto dumped = cvtest::run({"pgpdump", file});
        EXPECT_EQ(dumped.status, 0) << dumped.err;
        // pgpdump names the header format and the whole body length, so this also shows that the
        // intended format was written.
        EXPECT_NE(dumped.out.find(std::string(form.forceNew ? "New" : "Old") +
                                  ": Literal Data Packet(tag 11)(" +
                                  std::to_string(form.bodyLength) + " bytes)"),
                  std::string::npos)
            << dumped.out;
    }
}

}  // namespace

}  // namespace pgp_framing_test
}  // namespace
