// The reader's checks of message signatures, fed the packets of messages gpg signed (-s,
// --textmode, two signers, a signature before its data): good signatures are reported verified, a
// changed octet is reported as data that does not match (1120), an unknown signer, a one-pass
// packet of a kind not handled and a missing signature as not verified (5), and nested one-pass
// packets pair with signatures last in, first out.
#include "openpgp/pgp_message_signatures.h"

#include <gtest/gtest.h>

#include "api/zt_certificate_factories.h"
#include "api/zt_session.h"
#include "support/pgp_test_keys.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace pgp_message_signatures_test {
namespace {

class PgpMessageSignaturesTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("gpg");
        listener = ztNew<cvtest::RecordingProgressListener>();
        ctx->addProgressListener(listener.get());
        ASSERT_TRUE(home.import(cvtest::pgpFixtures() + "/alice.sec", "alice-pw"));
        ASSERT_TRUE(home.import(cvtest::pgpFixtures() + "/bob.sec", ""));
        useStore({"alice", "bob", "carol"});
        cvtest::writeFile(tmp.file("data"), data);
    }
    void useStore(const std::vector<std::string>& names) {
        ZtPtr<ZtCertificateStore> store = ztCreateCertificateMemStore(session.get(), nullptr, 32);
        for (const std::string& name : names) {
            cvtest::PgpTestKey key = cvtest::loadPgpKey(session.get(), name + ".pub");
            ASSERT_TRUE(key.primary);
            store->add(key.primary.get(), 6, nullptr);
            for (auto& sub : key.subkeys) store->add(sub.get(), 6, nullptr);
        }
        ctx->setObject(L"zt_MyStore", store.get());
        ctx->setObject(L"ZtAddressBook",
                       ztCreateCertificateMemStore(session.get(), nullptr, 32).get());
    }
    // gpg -s (uncompressed) of the data file with the given extra arguments.
    std::string gpgSigned(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--passphrase", "alice-pw", "--compress-algo",
                                        "none",         "--output", tmp.file("m.gpg")};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(tmp.file("data"));
        std::remove(tmp.file("m.gpg").c_str());
        cvtest::RunResult r = home.gpg(all);
        EXPECT_EQ(r.status, 0) << r.err;
        return cvtest::readFile(tmp.file("m.gpg"));
    }
    // Feeds the packets as the reader's loop does; `flipData` changes one data octet. The count
    // of signatures whose data did not match.
    u32 feed(const std::string& message, bool flipData = false) {
        PGPMessageSignatures signatures(ctx.get(), nullptr);
        for (const cvtest::PgpPacket& packet : cvtest::splitPgpPackets(message)) {
            const u8* body = reinterpret_cast<const u8*>(packet.body.data());
            const u32 length = static_cast<u32>(packet.body.size());
            if (packet.tag == 4) signatures.readSignature1(body, length);
            if (packet.tag == 2) signatures.readSignature(body, length);
            if (packet.tag == 11) {
                std::string literal = packet.body.substr(2 + static_cast<u8>(packet.body[1]) + 4);
                if (flipData) literal[literal.size() / 2] ^= 1;
                signatures.update(literal.data(), static_cast<u32>(literal.size()));
                signatures.verifySignatures();
            }
        }
        signatures.reportMissingSignatures();
        return signatures.mismatchCount();
    }
    // The results of phases 20 and 21 in order.
    std::vector<std::string> results() const {
        std::vector<std::string> out;
        for (const std::string& line : listener->lines) {
            if (line[0] != 'E') continue;
            if (line.rfind("E20 ", 0) == 0 || line.rfind("E21 ", 0) == 0) out.push_back(line);
        }
        return out;
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
    ZtPtr<cvtest::RecordingProgressListener> listener;
    cvtest::GpgHome home;
    const std::string data = "first line\nsecond line  \nlast line without end";
};

const char kAlice[] = "Alice Example <alice@example.org>";
const char kBob[] = "Bob Builder <bob@example.org>";

std::vector<std::string> good(const char* name) {
    return {std::string("E21 ") + name + " 0", std::string("E20 ") + name + " 0"};
}

TEST_F(PgpMessageSignaturesTest, SignedBinaryVerifies) {
    feed(gpgSigned({"-u", "alice", "-s"}));
    EXPECT_EQ(results(), good(kAlice));
}

TEST_F(PgpMessageSignaturesTest, SignedTextVerifies) {
    feed(gpgSigned({"-u", "alice", "--textmode", "-s"}));
    EXPECT_EQ(results(), good(kAlice));
}

TEST_F(PgpMessageSignaturesTest, TwoSignersPairLastInFirstOut) {
    const std::string message = gpgSigned({"-u", "alice", "-u", "bob", "-s"});
    std::vector<u8> tags;
    for (const cvtest::PgpPacket& p : cvtest::splitPgpPackets(message)) tags.push_back(p.tag);
    EXPECT_EQ(tags, std::vector<u8>({4, 4, 11, 2, 2}));
    feed(message);
    std::vector<std::string> expected = good(kBob);
    for (const std::string& line : good(kAlice)) expected.push_back(line);
    std::vector<std::string> got = results();
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(listener->phase(0x104).size(), 2u);
}

TEST_F(PgpMessageSignaturesTest, ChangedOctetIsDataThatDoesNotMatch) {
    // The digest's first two octets already differ: the check ends before a key is looked at,
    // and the data is known not to match what was signed.
    EXPECT_EQ(feed(gpgSigned({"-u", "alice", "-s"}), true), 1u);
    EXPECT_EQ(results(), std::vector<std::string>({"E20 - 1105", "E21 - 1120"}));
}

TEST_F(PgpMessageSignaturesTest, UnknownSignerIsNotVerified) {
    const std::string message = gpgSigned({"-u", "alice", "-s"});
    useStore({"bob"});
    feed(message);
    EXPECT_EQ(results(), std::vector<std::string>({"E20 - 1105", "E21 - 5"}));
}

TEST_F(PgpMessageSignaturesTest, SignatureBeforeItsDataIsCheckedAfterIt) {
    std::remove(tmp.file("data.sig").c_str());
    cvtest::RunResult r = home.gpg({"--passphrase", "alice-pw", "-u", "alice", "--output",
                                    tmp.file("data.sig"), "--detach-sign", tmp.file("data")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string literal = std::string("b") + '\x04' + "data" + std::string(4, '\0') + data;
    const std::string message =
        cvtest::readFile(tmp.file("data.sig")) + cvtest::pgpPacket(11, literal);
    feed(message);
    EXPECT_EQ(results(), good(kAlice));
    EXPECT_EQ(listener->phase(0x102).size(), 1u);
}

TEST_F(PgpMessageSignaturesTest, IgnoredOnePassLeavesItsSignatureUnverifiable) {
    std::string message = gpgSigned({"-u", "alice", "-s"});
    std::vector<cvtest::PgpPacket> packets = cvtest::splitPgpPackets(message);
    ASSERT_EQ(packets[0].tag, 4);
    std::string onePass = packets[0].body;
    onePass[1] = 0x13;  // a certification: not a type the data is hashed for
    std::string rebuilt = cvtest::pgpPacket(4, onePass);
    for (size_t i = 1; i < packets.size(); ++i) rebuilt += packets[i].whole;
    EXPECT_NO_THROW(feed(rebuilt));
    EXPECT_EQ(results(), std::vector<std::string>({"E20 - 1105", "E21 - 5"}));
}

TEST_F(PgpMessageSignaturesTest, MissingSignatureIsReported) {
    std::string message = gpgSigned({"-u", "alice", "-s"});
    std::vector<cvtest::PgpPacket> packets = cvtest::splitPgpPackets(message);
    std::string cut;
    for (const cvtest::PgpPacket& p : packets) {
        if (p.tag != 2) cut += p.whole;
    }
    feed(cut);
    EXPECT_EQ(results(), std::vector<std::string>({"E20 - 1105", "E21 - 5"}));
}

TEST_F(PgpMessageSignaturesTest, ShortBodiesAreRefused) {
    PGPMessageSignatures signatures(ctx.get(), nullptr);
    const u8 body[20] = {3};
    EXPECT_EQ(cvtest::errorCode([&] { signatures.readSignature1(body, 12); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { signatures.readSignature(body, 19); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { signatures.verifySignature(body, 19); }), 104u);
    PGPMessageSignatures without(nullptr, nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { without.readSignature1(body, 13); }), 102u);
}

}  // namespace

}  // namespace pgp_message_signatures_test
}  // namespace
