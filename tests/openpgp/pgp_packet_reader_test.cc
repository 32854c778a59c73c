// PGPPacketReader's packets: what a packet object keeps of its body (small bodies whole, a literal
// packet only its header), the bound on a body read into memory from both sides, and the cap on
// the packets a container lists. The literal data it hands out says it can rewind only where it
// can.
#include "openpgp/pgp_packet_reader.h"

#include <string>
#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_session.h"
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

// gpg's messages of `data` with `args` (alice's passphrase given), made from a file or, with
// `pipe`, from a pipe (the literal data then comes in partial lengths).
std::string gpgMessage(cvtest::GpgHome& home, const cvtest::TempDir& dir, const std::string& data,
                       std::vector<std::string> args, bool pipe) {
    const std::string out = dir.file("m.gpg");
    std::remove(out.c_str());
    std::vector<std::string> all = {"--passphrase", "alice-pw", "--output", out};
    all.insert(all.end(), args.begin(), args.end());
    cvtest::writeFile(dir.file("data"), data);
    if (!pipe) all.push_back(dir.file("data"));
    cvtest::RunResult r = pipe ? home.gpg(all, data) : home.gpg(all);
    EXPECT_EQ(r.status, 0) << r.err;
    return cvtest::readFile(out);
}

// The literal data of a message as extraction gets it: a stream that reports ZT_CAP_REWIND gives
// the same octets again after seek(0, begin). The data of a signed message feeds the signatures'
// hashes, each octet once: it reports neither ZT_CAP_REWIND nor ZT_CAP_RANDOM, nor does literal
// data of a definite length (read up to that length once), nor literal data inside compressed data
// (the decompressor goes back only to its own start, before the literal packet's header); literal
// data of partial lengths in the file itself rewinds.
TEST(PgpPacketReader, TheDataReportsARewindExactlyWhereItCanRewind) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    ASSERT_TRUE(home.import(cvtest::pgpFixtures() + "/alice.sec", "alice-pw"));
    cvtest::TempDir dir;
    const std::string data = cvtest::randomString(100000, 4);
    struct Case {
        const char* name;
        std::string message;
        bool rewinds;
    };
    const std::vector<std::string> none = {"--compress-algo", "none"};
    auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::vector<std::string> sign = {"-u", "alice", "-s"};
    // gpg --store compresses unless told not to: from a pipe, the literal data of partial lengths
    // is then inside compressed data of no stated length.
    const std::vector<Case> cases = {
        {"signed", gpgMessage(home, dir, data, sign, false), false},
        {"signed from a pipe", gpgMessage(home, dir, data, sign, true), false},
        {"signed, not compressed", gpgMessage(home, dir, data, with(none, sign), false), false},
        {"signed from a pipe, not compressed", gpgMessage(home, dir, data, with(none, sign), true),
         false},
        {"compressed", gpgMessage(home, dir, data, {"--store"}, false), false},
        {"compressed, from a pipe", gpgMessage(home, dir, data, {"--store"}, true), false},
        {"literal data", gpgMessage(home, dir, data, with(none, {"--store"}), false), false},
        {"literal data from a pipe", gpgMessage(home, dir, data, with(none, {"--store"}), true),
         true},
    };
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZtPtr<PGPExtractArchive> reader = PGPExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        ZtPtr<cvtest::ChunkedStream> file = cvtest::ChunkedStream::create(c.message);
        const u32 code = cvtest::errorCode([&] {
            ASSERT_TRUE(reader->initializeStream(file.get()));
            reader->loadDirectory(ctx.get());
            ZtPtr<ZtStream> stream = reader->extractStream(ctx.get(), reader->messageItem(), 0);
            ASSERT_TRUE(stream);
            const u32 caps = stream->getStat(nullptr);
            EXPECT_EQ((caps & ZT_CAP_REWIND) != 0, c.rewinds);
            if (!c.rewinds) {
                EXPECT_EQ(caps & (ZT_CAP_REWIND | ZT_CAP_RANDOM), 0u);
            }
            EXPECT_TRUE(cvtest::readAll(stream.get()) == data);
            if (!(caps & ZT_CAP_REWIND)) return;
            EXPECT_EQ(stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT), 0);
            EXPECT_TRUE(cvtest::readAll(stream.get()) == data);
        });
        EXPECT_EQ(code, 0u);
    }
}

}  // namespace
