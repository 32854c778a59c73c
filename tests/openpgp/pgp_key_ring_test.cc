// Key rings through the OpenPGP reader: gpg's exports (binary and armoured) become one certificate
// per key or subkey and self-certified user id; revocations, failed signatures, user ids without
// self-certification, subkeys bound by other keys and keys of unknown algorithms; the certificate
// stores' seam on real keys.
#include "openpgp/pgp_key_ring.h"

#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "certificates/key_ring_reader.h"
#include "openpgp/pgp_extract_archive.h"
#include "openpgp/pgp_framing.h"
#include "openpgp/pgp_key_ring_load.h"
#include "support/chunked_stream.h"
#include "support/pgp_test_keys.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {

using cvtest::pgpFixtures;

class PgpKeyRingTest : public ::testing::Test {
protected:
    std::vector<ZtPtr<PGPCert>> load(const std::string& bytes) {
        std::vector<ZtPtr<BaseCert>> certs;
        ztLoadKeyRing(certs, session.get(), reinterpret_cast<const u8*>(bytes.data()),
                      static_cast<u32>(bytes.size()), 0);
        std::vector<ZtPtr<PGPCert>> out;
        for (auto& cert : certs) out.emplace_back(dynamic_cast<PGPCert*>(cert.get()));
        return out;
    }

    static std::string email(PGPCert* cert) {
        ZtString text;
        if (!cert->getText(text, 0x80)) cert->getText(text, 0);
        return text.toUtf8();
    }

    static std::string keyId(PGPCert* cert) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llX",
                      static_cast<unsigned long long>(cert->getKeyId()));
        return hex;
    }

    // Alice with a second user id: two user ids, one subkey.
    std::string aliceTwoIds(cvtest::GpgHome& home, bool armour) {
        EXPECT_TRUE(home.import(pgpFixtures() + "/alice.sec", "alice-pw"));
        cvtest::RunResult added = home.gpg({"--passphrase", "alice-pw", "--quick-add-uid",
                                            "alice@example.org", "Alice Second <a2@example.org>"});
        EXPECT_EQ(added.status, 0) << added.err;
        std::vector<std::string> args{"--export"};
        if (armour) args.insert(args.begin(), "-a");
        args.push_back("alice@example.org");
        return home.gpg(args).out;
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
};

TEST_F(PgpKeyRingTest, TwoUserIdsAndASubkeyGiveFourCertificates) {
    REQUIRE_PEER("gpg");
    for (bool armour : {false, true}) {
        cvtest::GpgHome home;
        const std::string ring = aliceTwoIds(home, armour);
        ASSERT_FALSE(ring.empty());
        std::vector<ZtPtr<PGPCert>> certs = load(ring);
        ASSERT_EQ(certs.size(), 4u) << (armour ? "armoured" : "binary");
        const std::vector<cvtest::GpgColonKey> listed =
            cvtest::parseGpgColons(home.gpg({"--with-colons", "--list-keys"}).out);
        ASSERT_EQ(listed.size(), 2u);
        // The primary with each user id, then the subkey with each, in file order.
        EXPECT_EQ(keyId(certs[0].get()), listed[0].keyId);
        EXPECT_EQ(keyId(certs[1].get()), listed[0].keyId);
        EXPECT_EQ(keyId(certs[2].get()), listed[1].keyId);
        EXPECT_EQ(keyId(certs[3].get()), listed[1].keyId);
        EXPECT_NE(email(certs[0].get()), email(certs[1].get()));
        EXPECT_EQ(email(certs[0].get()), email(certs[2].get()));
        for (auto& cert : certs)
            EXPECT_EQ(cert->getTrustStatus() & 0x1000C, 0u) << keyId(cert.get());
    }
}

TEST_F(PgpKeyRingTest, FixtureKeysLoadWithTheirSubkeys) {
    REQUIRE_PEER("gpg");
    const std::string ring = cvtest::readFile(pgpFixtures() + "/alice.pub") +
                             cvtest::readFile(pgpFixtures() + "/bob.pub") +
                             cvtest::readFile(pgpFixtures() + "/carol.pub");
    std::vector<ZtPtr<PGPCert>> certs = load(ring);
    // alice: primary and subkey; bob: two user ids; carol: DSA primary and Elgamal subkey.
    EXPECT_EQ(certs.size(), 6u);
    std::vector<ZtPtr<PGPCert>> secret = load(cvtest::readFile(pgpFixtures() + "/bob.sec"));
    ASSERT_EQ(secret.size(), 2u);
    EXPECT_TRUE(secret[0]->hasPrivateKey());
}

TEST_F(PgpKeyRingTest, RevokedUserIdAndRevokedKeySetFourBit) {
    REQUIRE_PEER("gpg");
    {
        cvtest::GpgHome home;
        aliceTwoIds(home, false);
        cvtest::RunResult revoked =
            home.gpg({"--passphrase", "alice-pw", "--quick-revoke-uid", "alice@example.org",
                      "Alice Second <a2@example.org>"});
        ASSERT_EQ(revoked.status, 0) << revoked.err;
        std::vector<ZtPtr<PGPCert>> certs = load(home.gpg({"--export", "alice@example.org"}).out);
        ASSERT_EQ(certs.size(), 4u);
        u32 marked = 0;
        for (auto& cert : certs)
            if (cert->getTrustStatus() & 0x04) ++marked;
        EXPECT_EQ(marked, 2u);  // the primary and the subkey with the revoked user id
    }
    {
        cvtest::GpgHome home;
        // gpg keeps a revocation for every key it makes; an imported one revokes the key.
        ASSERT_TRUE(home.import(pgpFixtures() + "/bob.pub"));
        const std::vector<cvtest::GpgColonKey> listed = cvtest::parseGpgColons(
            home.gpg({"--with-colons", "--list-keys", "bob@example.org"}).out);
        ASSERT_FALSE(listed.empty());
        std::string revocation = cvtest::readFile(pgpFixtures() + "/home/openpgp-revocs.d/" +
                                                  listed[0].fingerprint + ".rev");
        const size_t colon = revocation.find(":-----BEGIN");
        ASSERT_NE(colon, std::string::npos);
        revocation.erase(colon, 1);
        cvtest::RunResult imported = home.gpg({"--import"}, revocation);
        ASSERT_EQ(imported.status, 0) << imported.err;
        std::vector<ZtPtr<PGPCert>> certs = load(home.gpg({"--export", "bob@example.org"}).out);
        ASSERT_EQ(certs.size(), 2u);  // two user ids
        for (auto& cert : certs) EXPECT_NE(cert->getTrustStatus() & 0x04, 0u);
    }
}

TEST_F(PgpKeyRingTest, BrokenMissingAndForeignSignaturesLeaveThingsOut) {
    REQUIRE_PEER("gpg");
    const std::string bob = cvtest::readFile(pgpFixtures() + "/bob.pub");
    std::vector<cvtest::PgpPacket> packets = cvtest::splitPgpPackets(bob);
    // bob: key, uid, sig, uid, sig
    ASSERT_GE(packets.size(), 5u);
    ASSERT_EQ(packets[3].tag, 13);
    ASSERT_EQ(packets[4].tag, 2);
    auto join = [](const std::vector<cvtest::PgpPacket>& list) {
        std::string out;
        for (const auto& p : list) out += p.whole;
        return out;
    };
    // A tampered self-signature: that user id goes, the key shows 0x08.
    std::vector<cvtest::PgpPacket> tampered = packets;
    std::string body = tampered[4].body;
    body[body.size() - 5] ^= 0x01;
    tampered[4].whole = cvtest::pgpPacket(2, body);
    std::vector<ZtPtr<PGPCert>> certs = load(join(tampered));
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_NE(certs[0]->getTrustStatus() & 0x08, 0u);
    // A user id without any self-signature is left out.
    std::vector<cvtest::PgpPacket> unsigned_ = packets;
    unsigned_.erase(unsigned_.begin() + 4);
    EXPECT_EQ(load(join(unsigned_)).size(), 1u);
    // A key whose every user id is unsigned gives nothing.
    std::vector<cvtest::PgpPacket> bare{packets[0], packets[1], packets[3]};
    EXPECT_EQ(load(join(bare)).size(), 0u);
    // Carol's subkey with its binding (made by carol) spliced into bob's key: left out.
    std::vector<cvtest::PgpPacket> carol =
        cvtest::splitPgpPackets(cvtest::readFile(pgpFixtures() + "/carol.pub"));
    std::vector<cvtest::PgpPacket> spliced = packets;
    for (size_t i = 0; i + 1 < carol.size(); ++i)
        if (carol[i].tag == 14 && carol[i + 1].tag == 2) {
            spliced.push_back(carol[i]);
            spliced.push_back(carol[i + 1]);
        }
    ASSERT_GT(spliced.size(), packets.size());
    EXPECT_EQ(load(join(spliced)).size(), 2u);
}

TEST_F(PgpKeyRingTest, VersionThreeKeyFromTheLegacyScript) {
    REQUIRE_PEER("python3");
    const std::string ring = cvtest::readFile(pgpFixtures() + "/legacy/v3.pub");
    ASSERT_FALSE(ring.empty());
    std::vector<ZtPtr<PGPCert>> certs = load(ring);
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_EQ(certs[0]->getTrustStatus() & 0x0C, 0u);
}

TEST_F(PgpKeyRingTest, SigningSubkeyNeedsItsBackSignature) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    ASSERT_TRUE(home.import(pgpFixtures() + "/bob.sec"));
    const std::vector<cvtest::GpgColonKey> listed =
        cvtest::parseGpgColons(home.gpg({"--with-colons", "--list-keys", "bob@example.org"}).out);
    ASSERT_FALSE(listed.empty());
    cvtest::RunResult added =
        home.gpg({"--passphrase", "", "--quick-add-key", listed[0].fingerprint, "rsa2048", "sign"});
    ASSERT_EQ(added.status, 0) << added.err;
    const std::string ring = home.gpg({"--export", "bob@example.org"}).out;
    // Two user ids, each with the primary and the signing subkey.
    EXPECT_EQ(load(ring).size(), 4u);
    // The binding without its embedded back-signature: gpg puts it into the hashed area, so it
    // cannot be taken out without breaking the binding; the subkey goes either way.
    std::vector<cvtest::PgpPacket> packets = cvtest::splitPgpPackets(ring);
    ASSERT_EQ(packets.back().tag, 2);
    std::string binding = packets.back().body;
    binding[binding.size() - 3] ^= 0x01;
    std::string broken;
    for (size_t i = 0; i + 1 < packets.size(); ++i) broken += packets[i].whole;
    broken += cvtest::pgpPacket(2, binding);
    EXPECT_EQ(load(broken).size(), 2u);
}

TEST_F(PgpKeyRingTest, AnEccKeyDoesNotStopTheOthers) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    cvtest::RunResult made =
        home.gpg({"--passphrase", "", "--quick-gen-key", "Ed <ed@example.org>", "ed25519"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string ring =
        home.gpg({"--export", "ed@example.org"}).out + cvtest::readFile(pgpFixtures() + "/bob.pub");
    EXPECT_EQ(load(ring).size(), 2u);
    // The key left out is told to the listeners, by its key id, as one we do not read.
    ZtPtr<ZtArchiveContext> context = ztCreateArchiveContext(session.get());
    ZtPtr<cvtest::RecordingProgressListener> listener(ztNew<cvtest::RecordingProgressListener>());
    context->addProgressListener(listener.get());
    ZtPtr<PGPExtractArchive> reader = PGPExtractArchive::create();
    reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    ZtPtr<cvtest::ChunkedStream> stream = cvtest::ChunkedStream::create(ring);
    ASSERT_TRUE(reader->initializeStream(stream.get()));
    reader->loadDirectory(context.get());
    EXPECT_EQ(reader->getKeyRing().size(), 2u);
    // gpg's key ids of the key and its subkey (the fifth field of the "pub" and "sub" lines).
    const std::string colons = home.gpg({"--with-colons", "--list-keys", "ed@example.org"}).out;
    std::vector<std::string> expected;
    for (const char* kind : {"\npub:", "\nsub:"}) {
        size_t at = ("\n" + colons).find(kind);
        if (at == std::string::npos) continue;
        for (int field = 0; field < 4; ++field) at = colons.find(':', at) + 1;
        expected.push_back("E33 OpenPGP key " + colons.substr(at, colons.find(':', at) - at) +
                           " 509");
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(listener->ends(ZT_PROGRESS_RECIPIENT), expected);
}

TEST_F(PgpKeyRingTest, StoreSeamReadsRealKeys) {
    REQUIRE_PEER("gpg");
    const std::string ring = cvtest::readFile(pgpFixtures() + "/alice.pub");
    ZtPtr<ZtStream> stream = ztCreateMemoryStream(nullptr, static_cast<u32>(ring.size()));
    stream->write(ring.data(), static_cast<u32>(ring.size()));
    stream->seek(0, ZT_SEEK_BEGIN, 0);
    std::vector<ZtPtr<ZtCertificate>> keys = ztReadKeyRing(session.get(), stream.get());
    EXPECT_EQ(keys.size(), 2u);
    for (auto& key : keys) EXPECT_EQ(key->getType(), static_cast<u32>(ZT_CERT_OPENPGP));
}

TEST_F(PgpKeyRingTest, SavedPayloadLoadsBack) {
    REQUIRE_PEER("gpg");
    std::vector<ZtPtr<BaseCert>> certs;
    const std::string ring = cvtest::readFile(pgpFixtures() + "/bob.pub");
    ztLoadKeyRing(certs, session.get(), reinterpret_cast<const u8*>(ring.data()),
                  static_cast<u32>(ring.size()), 0);
    ASSERT_EQ(certs.size(), 2u);
    ZtBuffer payload;
    const u32 length = ztSavePayload(certs, payload);
    EXPECT_GT(length, 0u);
    std::vector<ZtPtr<BaseCert>> none;
    EXPECT_EQ(cvtest::errorCode([&] { ztSavePayload(none, payload); }),
              static_cast<u32>(ZT_E_BAD_ARGUMENT));
}

TEST_F(PgpKeyRingTest, NotOpenPgpAndTruncatedRings) {
    std::vector<ZtPtr<BaseCert>> certs;
    const std::string text = "no key here";
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztLoadKeyRing(certs, session.get(), reinterpret_cast<const u8*>(text.data()),
                                static_cast<u32>(text.size()), 0);
              }),
              static_cast<u32>(ZT_E_NO_STREAM));
    const std::string ring = cvtest::readFile(pgpFixtures() + "/bob.pub");
    if (ring.empty()) return;
    for (size_t cut : {3u, 50u, 300u, 700u}) {
        if (cut >= ring.size()) continue;
        std::vector<ZtPtr<BaseCert>> some;
        try {
            ztLoadKeyRing(some, session.get(), reinterpret_cast<const u8*>(ring.data()),
                          static_cast<u32>(cut), 0);
        } catch (const ZtException& e) {
            EXPECT_TRUE(e.code == ZT_E_WRONG_STREAM || e.code == ZT_E_NO_STREAM) << e.code;
        }
    }
}

// PGPKeyRing on its own, driven as the packet loop drives it: one run of key packets per primary
// key, the header after the keys left for the loop, the bound on a body read into memory, and the
// certificates made once.
class PgpKeyRingClass : public PgpKeyRingTest {
protected:
    struct Walk {
        u32 runs = 0;
        u8 stoppedAt = 0;
    };

    Walk readAll(PGPKeyRing& ring, const std::string& bytes, u32 maxBody) {
        ZtPtr<cvtest::ChunkedStream> stream = cvtest::ChunkedStream::create(bytes, {}, false);
        ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
        u32 bodyLen = 0;
        bool final = true;
        Walk walk;
        u8 tag = ztGetPGPPacketType(stream.get(), false, bodyLen, final);
        do {
            ++walk.runs;
        } while (ring.readKeys(ctx.get(), session.get(), nullptr, stream.get(), tag, bodyLen, final,
                               maxBody));
        walk.stoppedAt = tag;
        return walk;
    }
};

TEST_F(PgpKeyRingClass, EachPrimaryKeyIsOneRunAndTheHeaderAfterTheKeysIsLeft) {
    REQUIRE_PEER("gpg");
    const std::string keys = cvtest::readFile(pgpFixtures() + "/alice.pub") +
                             cvtest::readFile(pgpFixtures() + "/bob.pub");
    ASSERT_FALSE(keys.empty());
    PGPKeyRing ring;
    const Walk walk =
        readAll(ring, keys + cvtest::pgpPacket(ZT_PGP_TAG_LITERAL, std::string("b\0\0\0\0\0x", 7)),
                PGPExtractArchive::kMaxPacketBody);
    EXPECT_EQ(walk.runs, 2u);
    EXPECT_EQ(walk.stoppedAt, ZT_PGP_TAG_LITERAL);
    ASSERT_EQ(ring.keys().size(), 2u);
    const u64 bob = ring.keys()[1]->getKeyId();
    EXPECT_NE(ring.keys()[0]->getKeyId(), bob);
    EXPECT_EQ(ring.findKeyList(bob, true).size(), 1u);
    EXPECT_EQ(ring.keys().size(), 1u);
    EXPECT_TRUE(ring.findKeyList(bob, false).empty());
}

TEST_F(PgpKeyRingClass, CertificatesAreMadeOnceAndEmptyTheRing) {
    REQUIRE_PEER("gpg");
    PGPKeyRing ring;
    readAll(ring, cvtest::readFile(pgpFixtures() + "/alice.pub"),
            PGPExtractArchive::kMaxPacketBody);
    ASSERT_FALSE(ring.empty());
    std::vector<ZtPtr<PGPCert>>& certs = ring.certificates(session.get());
    // Alice: the primary key and its subkey, one user id.
    EXPECT_EQ(certs.size(), 2u);
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(&ring.certificates(session.get()), &certs);
    EXPECT_EQ(certs.size(), 2u);
}

TEST_F(PgpKeyRingClass, AKeyBodyIsBoundByTheLargestGiven) {
    REQUIRE_PEER("gpg");
    const std::string keys = cvtest::readFile(pgpFixtures() + "/alice.pub");
    ZtPtr<cvtest::ChunkedStream> head = cvtest::ChunkedStream::create(keys, {}, true);
    u32 bodyLen = 0;
    bool final = true;
    ASSERT_EQ(ztGetPGPPacketType(head.get(), false, bodyLen, final), ZT_PGP_TAG_PUBLIC_KEY);
    // The primary key's packet alone, its body exactly at the bound, then one octet over it.
    const std::string primary = keys.substr(0, static_cast<size_t>(head->tell()) + bodyLen);
    PGPKeyRing fits;
    readAll(fits, primary, bodyLen);
    EXPECT_EQ(fits.keys().size(), 1u);
    PGPKeyRing over;
    EXPECT_EQ(cvtest::errorCode([&] { readAll(over, primary, bodyLen - 1); }),
              static_cast<u32>(ZT_E_BAD_ARGUMENT));
    EXPECT_TRUE(over.empty());
}

}  // namespace
