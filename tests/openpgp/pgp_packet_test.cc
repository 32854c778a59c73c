// The packet objects: plain and container packets, their iterators, and what a certificate packet
// reads from a key or a self-signature and feeds to a hash.
#include "openpgp/pgp_packet.h"

#include <openssl/evp.h>

#include <string>

#include "openpgp/pgp_cert_packet.h"
#include "support/pgp_test_keys.h"
#include "support/test_support.h"

namespace {
namespace pgp_packet_test {
namespace {

// An empty string skips assign and gives a default-constructed buffer. Otherwise the length is
// passed explicitly, so bodies with embedded zero octets arrive whole.
ZtBuffer buffer(const std::string& bytes) {
    ZtBuffer out;
    if (!bytes.empty()) out.assign(bytes.data(), static_cast<u32>(bytes.size()));
    return out;
}

// Records what is fed to it.
class RecordingHash : public ZtObjectImpl<ZtHash> {
public:
    ZtObject* getInterface(u32) override { return nullptr; }
    u32 getAlgorithmID() override { return 0; }
    // Appends, so the pieces a packet feeds in several calls join into one string in call order.
    // Without a reset between packets the earlier octets would stay in front of the later ones.
    void calculate(const void* data, u32 length) override {
        fed.append(static_cast<const char*>(data), length);
    }
    void getHashValue(ZtBuffer&) override {}
    void setHashValue(const void*, u32) override {}
    void reset() override { fed.clear(); }
    std::string fed;
};

TEST(PgpPacket, PlainPacketTakesOrCopiesItsBody) {
    ZtBuffer body = buffer("abc");
    // The last argument chooses between copying the body (true) and taking it (false). The copy
    // must come first here, because taking leaves the caller's buffer empty.
    ZtPtr<PGPPacket> copied = PGPPacket::create(2, body, true);
    EXPECT_FALSE(body.isEmpty());
    ZtPtr<PGPPacket> taken = PGPPacket::create(2, body, false);
    EXPECT_TRUE(body.isEmpty());
    EXPECT_EQ(taken->getSize(), 3u);
    EXPECT_EQ(copied->getType(), 2u);
    EXPECT_TRUE(taken->isFinal());
    // A plain packet has neither a list nor an iterator, unlike a container, which gives an
    // iterator even while it lists nothing.
    EXPECT_EQ(taken->getList(), nullptr);
    EXPECT_FALSE(taken->getIterator());
    EXPECT_EQ(taken->getInterface(ZT_IID_PGP_PACKET), static_cast<ZtPGPPacket*>(taken.get()));
    EXPECT_EQ(taken->getInterface(ZT_IID_STREAM), nullptr);
}

TEST(PgpPacket, ContainerListsItsPacketsInOrder) {
    ZtBuffer none;
    ZtPtr<PGPPartialPacket> container = PGPPartialPacket::create(8, 0xFFFFFFFF, true, none, false);
    // The size reported is the one passed to create, not the length of the body, which is empty
    // here.
    EXPECT_EQ(container->getSize(), 0xFFFFFFFFu);
    ZtPtr<PGPPartialPacket> partial = PGPPartialPacket::create(11, 512, false, none, false);
    EXPECT_FALSE(partial->isFinal());
    ZtPtr<ZtPGPPacketIterator> empty = container->getIterator();
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->next());
    ZtPtr<ZtPGPPacket> inner[3];
    for (u8 tag = 0; tag < 3; ++tag) {
        // The body is built anew in each round because create with false empties it. The loop's 0
        // to 2 become packet types 1 to 3.
        ZtBuffer body = buffer("x");
        inner[tag] = PGPPacket::create(static_cast<u8>(tag + 1), body, false);
        container->append(inner[tag].get());
    }
    ZtPtr<ZtPGPPacketIterator> iterator = container->getIterator();
    ASSERT_TRUE(iterator);
    // The second round shows that reset returns to the first packet after next has run out and
    // given null.
    for (int round = 0; round < 2; ++round) {
        for (const ZtPtr<ZtPGPPacket>& expected : inner) EXPECT_EQ(iterator->next(), expected);
        EXPECT_FALSE(iterator->next());
        iterator->reset();
    }
    // The iterator holds a snapshot: packets appended later are not in it.
    ZtBuffer body = buffer("y");
    ZtPtr<ZtPGPPacket> late = PGPPacket::create(4, body, false);
    container->append(late.get());
    // The last round above ended in a reset, so these three calls walk the original packets and
    // the fourth finds the end, though the container's list now has four.
    for (int i = 0; i < 3; ++i) iterator->next();
    EXPECT_FALSE(iterator->next());
    EXPECT_EQ(container->getList()->size(), 4u);
}

TEST(PgpCertPacket, PublicPartOfKeyPackets) {
    const std::string n(128, '\x81'), e("\x01\x00\x01", 3);
    const std::string v4 = cvtest::pgpKeyBody(4, 1000, 1, {n, e});
    ZtBuffer body = buffer(v4 + std::string("\x00\x00\x01", 3));  // a secret tail after it
    ZtPtr<PGPCertPacket> key = PGPCertPacket::create(5, body, false);
    // Six octets of version, time and algorithm, then each number behind a two-octet bit count: 6
    // + 2 + 128 + 2 + 3 = 141. The three octets of the tail are not counted.
    EXPECT_EQ(key->getPublicKeyBodyLength(), 6u + 2 + 128 + 2 + 3);
    // A certificate packet does not answer to the packet interface, although a PGPPacket does.
    EXPECT_EQ(key->getInterface(ZT_IID_PGP_PACKET), nullptr);

    const std::string v3 = cvtest::pgpKeyBody(3, 1000, 1, {n, e}, 30);
    body = buffer(v3);
    // A version 3 key has two more octets, the days it is valid, before its numbers: 8 instead of
    // 6, then 130 + 5 = 135 for n and e.
    EXPECT_EQ(PGPCertPacket::create(6, body, false)->getPublicKeyBodyLength(), 8u + 135);

    struct Bad {
        const char* name;
        std::string body;
    };
    std::string v5 = v4;
    v5[0] = 5;
    std::string ecc = v4;
    // The algorithm is octet 5, after one version octet and four of creation time.
    ecc[5] = 22;
    // Each body breaks one rule. Without its last octet, e claims three octets where two are left;
    // the eight-octet body ends right after the bit count of n.
    const Bad bad[] = {{"Version5", v5},
                       {"EdDSA", ecc},
                       {"MpiPastTheEnd", v4.substr(0, v4.size() - 1)},
                       {"EightOctets", v4.substr(0, 8)}};
    for (const Bad& c : bad) {
        body = buffer(c.body);
        // Creating the packet stands outside the checked call: a bad body is accepted here and
        // refused only when its public part is measured.
        ZtPtr<PGPCertPacket> packet = PGPCertPacket::create(14, body, false);
        EXPECT_EQ(cvtest::errorCode([&] { packet->getPublicKeyBodyLength(); }), 104u) << c.name;
    }
    body = buffer(v4);
    // A user ID packet has no public key part, so the answer is 0 and not an error, even though
    // this body would parse as a key.
    EXPECT_EQ(PGPCertPacket::create(13, body, false)->getPublicKeyBodyLength(), 0u);
}

TEST(PgpCertPacket, FeedsHashesInTheSignedForms) {
    const std::string key = cvtest::pgpKeyBody(4, 7, 17, {"\x05", "\x03", "\x02", "\x04"});
    ZtBuffer body = buffer(key);
    ZtPtr<PGPCertPacket> keyPacket = PGPCertPacket::create(6, body, false);
    ZtPtr<RecordingHash> hash(ztNew<RecordingHash>());
    keyPacket->calculate(hash.get(), true);
    // A key is fed as 0x99, a two-octet length and the body. The body is 6 + 4 * 3 = 18 octets, so
    // the high length octet is zero and one char holds the low one.
    EXPECT_EQ(hash->fed, std::string("\x99\x00", 2) + char(key.size()) + key);

    body = buffer("Alice");
    ZtPtr<PGPCertPacket> userId = PGPCertPacket::create(13, body, false);
    hash->reset();
    userId->calculate(hash.get(), true);
    // With true, a user ID gets the prefix 0xB4 and a four-octet length; with false only the bare
    // text is fed. The attribute packet below has the same form with 0xD1.
    EXPECT_EQ(hash->fed, std::string("\xB4\x00\x00\x00\x05", 5) + "Alice");
    hash->reset();
    userId->calculate(hash.get(), false);
    EXPECT_EQ(hash->fed, "Alice");

    body = buffer("\x01\x02");
    ZtPtr<PGPCertPacket> attribute = PGPCertPacket::create(17, body, false);
    hash->reset();
    attribute->calculate(hash.get(), true);
    EXPECT_EQ(hash->fed, std::string("\xD1\x00\x00\x00\x02\x01\x02", 7));

    body = buffer("\x04\x10\x01\x02\x00\x00");
    ZtPtr<PGPCertPacket> signature = PGPCertPacket::create(2, body, false);
    hash->reset();
    signature->calculate(hash.get(), true);
    // A signature packet feeds nothing, yet a null hash is still refused with 102.
    EXPECT_EQ(hash->fed, "");
    EXPECT_EQ(cvtest::errorCode([&] { signature->calculate(nullptr, true); }), 102u);
}

// The length octet counts the type octet as well, hence the + 1. This one-octet form holds only
// for lengths below 192.
std::string subpacket(u8 type, const std::string& data) {
    return std::string(1, static_cast<char>(data.size() + 1)) + static_cast<char>(type) + data;
}

// Builds a version 4 signature body with key algorithm 1 and digest 8. After the hashed area come
// an empty unhashed area (00 00), two octets of the digest (AB CD) and a one-bit number (00 01
// 01).
std::string signatureBody(u8 type, const std::string& hashed) {
    std::string body = std::string("\x04", 1) + static_cast<char>(type) + "\x01\x08";
    body += static_cast<char>(hashed.size() >> 8);
    body += static_cast<char>(hashed.size());
    return body + hashed + std::string("\x00\x00\xAB\xCD\x00\x01\x01", 7);
}

TEST(PgpCertPacket, SelfSignatureTimesAndFlags) {
    // Creation time 0x1000, key expiry 0x00015180 = 86400 seconds (one day), and key flags 0x2C,
    // which come back as usage 0xB0.
    const std::string hashed = subpacket(2, std::string("\x00\x00\x10\x00", 4)) +
                               subpacket(9, std::string("\x00\x01\x51\x80", 4)) +
                               subpacket(27, "\x2C");
    ZtBuffer body = buffer(signatureBody(0x13, hashed));
    ZtPtr<PGPCertPacket> signature = PGPCertPacket::create(2, body, false);
    u32 expiry = 0, usage = 0, created = 0;
    ASSERT_TRUE(signature->getTimeAndFlags(expiry, usage, &created));
    EXPECT_EQ(expiry, 86400u);
    EXPECT_EQ(usage, 0xB0u);
    EXPECT_EQ(created, 0x1000u);

    // Certify only: no usage bits; a casual certification (0x12) is not read.
    const std::string when = subpacket(2, std::string("\x00\x00\x10\x00", 4));
    body = buffer(signatureBody(0x10, when + subpacket(27, "\x01")));
    // The 7 is a marker: it shows whether the call wrote 0 to usage or left it untouched, as it
    // does for type 0x12 below.
    usage = 7;
    EXPECT_TRUE(PGPCertPacket::create(2, body, false)->getTimeAndFlags(expiry, usage));
    EXPECT_EQ(usage, 0u);
    body = buffer(signatureBody(0x12, hashed));
    usage = 7;
    EXPECT_FALSE(PGPCertPacket::create(2, body, false)->getTimeAndFlags(expiry, usage));
    EXPECT_EQ(usage, 7u);

    // A subpacket that runs past the area ends the walk; what came before it counts.
    std::string cut = when + subpacket(27, "\x0C") + std::string("\x09\x09\x00", 3);
    body = buffer(signatureBody(0x18, cut));
    // The cut subpacket says it has nine octets where two are left, so its expiry is not read and
    // this 5 must survive, while the flags 0x0C before it give 0x30.
    expiry = 5;
    ASSERT_TRUE(PGPCertPacket::create(2, body, false)->getTimeAndFlags(expiry, usage));
    EXPECT_EQ(usage, 0x30u);
    EXPECT_EQ(expiry, 5u);

    body = buffer(std::string("\x04\x13\x01", 3));
    ZtPtr<PGPCertPacket> tiny = PGPCertPacket::create(2, body, false);
    // Three octets end before the length of the hashed area, which is an error, whereas the area
    // length 0xFFFF below is tolerated.
    EXPECT_EQ(cvtest::errorCode([&] { tiny->getTimeAndFlags(expiry, usage); }), 104u);
    body = buffer("\x04\x13\x01\x08\xFF\xFF");  // an area longer than the body
    EXPECT_TRUE(PGPCertPacket::create(2, body, false)->getTimeAndFlags(expiry, usage));
}

}  // namespace

}  // namespace pgp_packet_test
}  // namespace
