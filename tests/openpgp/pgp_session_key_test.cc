// Session-key packets: gpg's passphrase packets (every S2K mode, digest and cipher) and public-key
// packets (RSA and Elgamal) unwrap to the key gpg --show-session-key printed, and fail when an
// octet is flipped; the packets we write have the layout RFC 4880 fixes and, put in front of
// gpg's encrypted data, decrypt with gpg -d.
#include "openpgp/pgp_session_key.h"

#include <string>

#include "api/zt_archive_context.h"
#include "api/zt_certificate_factories.h"
#include "crypto/base_crypto_key.h"
#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_cert.h"
#include "support/fake_certificate.h"
#include "support/pgp_test_keys.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace pgp_session_key_test {
namespace {

using cvtest::pgpFixtures;

// Gives an empty string when the key has no BaseCryptoKey interface, which no expected session key
// equals.
std::string keyOctets(ZtCryptoKey* key) {
    auto* base = ztGetInterface<BaseCryptoKey>(key, ZT_CID_BASE_CRYPTO_KEY);
    if (!base) return {};
    const ZtBuffer& data = base->getKeyData();
    return std::string(reinterpret_cast<const char*>(data.bytes()), data.getLength());
}

// The length is passed explicitly because packet bodies contain zero octets. An empty string gives
// an unassigned buffer, which is how the tests pass an empty passphrase.
ZtBuffer buffer(const std::string& bytes) {
    ZtBuffer out;
    if (!bytes.empty()) out.assign(bytes.data(), static_cast<u32>(bytes.size()));
    return out;
}

// The empty case is handled apart so that no string is built from the pointer of a buffer that
// holds nothing.
std::string text(const ZtBuffer& b) {
    return b.isEmpty() ? std::string()
                       : std::string(reinterpret_cast<const char*>(b.bytes()), b.getLength());
}

// "ALGO:HEX" as gpg prints a session key: the engine cipher id and the key octets.
struct SessionKey {
    // Zero stands for no key read: a file without a colon leaves it so, and the tests check it
    // before comparing.
    u32 algId = 0;
    std::string octets;
};
SessionKey readSessionKey(const std::string& file) {
    const std::string line = cvtest::readFile(file);
    SessionKey key;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return key;
    u32 length = 0;
    // The number before the colon is OpenPGP's cipher number and is mapped to the engine's id, for
    // example 9 to 0x6610. The key length also returned is not needed, as the hex digits give it.
    key.algId = ztPGPCrypt2CALG(static_cast<u32>(std::stoul(line.substr(0, colon))), length);
    const auto bytes = cvtest::fromHex(line.substr(colon + 1));
    key.octets.assign(bytes.begin(), bytes.end());
    return key;
}

// The packets of a gpg message: the first of `tag` and the rest of the message after the
// session-key packets.
struct Message {
    // The body without its packet header, which is the form the unwrapping calls take.
    std::string sessionPacketBody;
    std::string encrypted;  // every packet from the encrypted data on, as gpg wrote them
};
Message readMessage(const std::string& file, u8 tag) {
    Message m;
    for (const auto& packet : cvtest::splitPgpPackets(cvtest::readFile(file))) {
        // Only the first packet of the tag is kept, so a message with several recipients would
        // yield the first one's packet.
        if (packet.tag == tag && m.sessionPacketBody.empty()) m.sessionPacketBody = packet.body;
        // Tags 18 and 9 are the two kinds of encrypted data packet. Once one is seen the string is
        // no longer empty, so whatever follows is kept too, headers included, ready to be written
        // behind other session-key packets.
        if (packet.tag == 18 || packet.tag == 9 || !m.encrypted.empty())
            m.encrypted += packet.whole;
    }
    return m;
}

class PgpSessionKeyTest : public ::testing::Test {
protected:
    // Installs a fresh listener with an empty script. Tests add the answers they expect to be
    // asked for and read listener->calls to see how many prompts were made.
    void SetUp() override {
        listener = ztNew<cvtest::ScriptedPasswordListener>();
        session->setKeyPasswordListener(listener.get());
    }
    void TearDown() override { session->setKeyPasswordListener(nullptr); }

    // Takes the body without its packet header. The passphrase travels as a buffer, so an empty
    // one can be told from a missing one.
    ZtPtr<ZtCryptoKey> unwrapSym(const std::string& body, const std::string& passphrase) {
        return PGPSessionKeys::unwrapSymKeyPGP(ctx.get(), buffer(passphrase), buffer(body));
    }
    // A store of the keys' certificates (primary keys and subkeys).
    ZtPtr<ZtCertificateStore> storeOf(const std::vector<std::string>& files) {
        // Each subkey is added as a certificate of its own, because a session-key packet names the
        // key that opens it by id, and that may be a subkey.
        ZtPtr<ZtCertificateStore> store = ztCreateCertificateMemStore(session.get(), nullptr, 32);
        for (const std::string& file : files) {
            cvtest::PgpTestKey key = cvtest::loadPgpKey(session.get(), file);
            // A file that gives no primary key is skipped without a failure; a test that needed it
            // then fails when nothing opens its packet.
            if (!key.primary) continue;
            store->add(key.primary.get(), 6, nullptr);
            for (auto& sub : key.subkeys) store->add(sub.get(), 6, nullptr);
        }
        return store;
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
    ZtPtr<cvtest::ScriptedPasswordListener> listener;
};

class PgpGpgSymmetric : public PgpSessionKeyTest,
                        public ::testing::WithParamInterface<std::string> {};

TEST_P(PgpGpgSymmetric, UnwrapsToGpgsSessionKey) {
    REQUIRE_PEER("gpg");
    // The parameter is a file stem of S2K mode, digest and cipher: the .gpg file is the message
    // and the .key file the session key gpg printed for it.
    const std::string name = pgpFixtures() + "/skesk/" + GetParam();
    const SessionKey expected = readSessionKey(name + ".key");
    ASSERT_NE(expected.algId, 0u) << "no session key for " << GetParam();
    // Tag 3 is the packet of a session key under a passphrase.
    const Message message = readMessage(name + ".gpg", 3);
    ASSERT_FALSE(message.sessionPacketBody.empty());
    ZtPtr<ZtCryptoKey> key = unwrapSym(message.sessionPacketBody, "sk-pw");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->getAlgorithm()->id(), expected.algId);
    EXPECT_EQ(keyOctets(key.get()), expected.octets);
    EXPECT_EQ(key->getMode(), ZT_MODE_CFB);

    // Another passphrase, or any octet flipped, never gives that key.
    auto differs = [&](const std::string& body, const std::string& passphrase) {
        // A wrong passphrase need not raise an error, since a packet without an encrypted key
        // simply derives another key. An exception, a null key, another cipher and other octets
        // therefore count alike as different.
        try {
            ZtPtr<ZtCryptoKey> other = unwrapSym(body, passphrase);
            return !other || other->getAlgorithm()->id() != expected.algId ||
                   keyOctets(other.get()) != expected.octets;
        } catch (const ZtException&) {
            return true;
        }
    };
    EXPECT_TRUE(differs(message.sessionPacketBody, "sk-pX"));
    for (size_t i = 0; i < message.sessionPacketBody.size(); ++i) {
        std::string flipped = message.sessionPacketBody;
        // Octet 1 is the cipher number. There 0x02 is flipped instead of 0x01, which turns 9 into
        // 11 and 7 into 5.
        flipped[i] ^= (i == 1 ? 0x02 : 0x01);
        EXPECT_TRUE(differs(flipped, "sk-pw")) << "octet " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Gpg, PgpGpgSymmetric,
                         ::testing::Values("0-SHA1-IDEA", "0-SHA256-3DES", "0-SHA512-CAST5",
                                           "0-SHA1-AES", "0-SHA256-AES192", "0-SHA512-AES256",
                                           "1-SHA256-IDEA", "1-SHA512-3DES", "1-SHA1-CAST5",
                                           "1-SHA256-AES", "1-SHA512-AES192", "1-SHA1-AES256",
                                           "3-SHA512-IDEA", "3-SHA1-3DES", "3-SHA256-CAST5",
                                           "3-SHA512-AES", "3-SHA1-AES192", "3-SHA256-AES256",
                                           "esk-AES256"),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "3-SHA1-AES192" becomes "3_SHA1_AES192".
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

TEST_F(PgpSessionKeyTest, Md5StringToKey) {
    REQUIRE_PEER("python3");
    for (const char* name : {"md5-skesk", "md5-simple"}) {
        SCOPED_TRACE(name);
        const std::string base = pgpFixtures() + "/legacy/" + name;
        const SessionKey expected = readSessionKey(base + ".key");
        // These .bin files hold the bare packet body, so they are passed on without being split
        // into packets first.
        ZtPtr<ZtCryptoKey> key = unwrapSym(cvtest::readFile(base + ".bin"), "sk-pw");
        ASSERT_TRUE(key);
        EXPECT_EQ(key->getAlgorithm()->id(), expected.algId);
        EXPECT_EQ(keyOctets(key.get()), expected.octets);
    }
}

TEST_F(PgpSessionKeyTest, SymmetricRefusals) {
    const std::string simple = std::string("\x04\x09\x00\x02", 4);
    // Four octets are the shortest complete body: version, cipher, S2K type 0 and digest. No
    // encrypted key follows.
    EXPECT_TRUE(unwrapSym(simple, "pw"));  // the passphrase's key is the session key
    EXPECT_EQ(cvtest::errorCode([&] { unwrapSym(simple.substr(0, 3), "pw"); }), 104u);
    // An empty passphrase is refused with the same code as a malformed packet; it is not hashed.
    EXPECT_EQ(cvtest::errorCode([&] { unwrapSym(simple, ""); }), 104u);
    EXPECT_EQ(
        cvtest::errorCode([&] { unwrapSym(std::string("\x04\x09\x01\x02", 4) + "1234567", "pw"); }),
        104u);
    // The salt is complete here but the count octet that type 3 needs after it is absent. The case
    // above stops one octet short of a full salt.
    EXPECT_EQ(cvtest::errorCode(
                  [&] { unwrapSym(std::string("\x04\x09\x03\x02", 4) + "12345678", "pw"); }),
              104u);
    EXPECT_EQ(cvtest::errorCode([&] { unwrapSym(std::string("\x04\x09\x04\x02", 4), "pw"); }),
              104u);
    // An unknown version gives null and not an error, unlike the malformed bodies above.
    EXPECT_FALSE(unwrapSym(std::string("\x05\x09\x00\x02", 4), "pw"));  // version 5
    EXPECT_EQ(cvtest::errorCode(
                  [&] { PGPSessionKeys::unwrapSymKeyPGP(nullptr, buffer("pw"), buffer(simple)); }),
              102u);
}

TEST_F(PgpSessionKeyTest, OurSymmetricPacketsHaveTheFixedLayout) {
    struct Case {
        u32 algId;
        u32 length;
        u8 cipher;
        u8 hash;
    };
    // Two octets of header, four of version, cipher, S2K type and digest, eight of salt, one of
    // count, one of cipher and then the key: 16 + 32 = 48 for AES-256, 16 + 24 = 40 for 3DES and
    // 16 + 16 = 32 for the other two.
    for (const Case& c : {Case{0x6610, 48, 9, 8}, Case{0x6603, 40, 2, 2}, Case{0x6705, 32, 1, 2},
                          Case{0x660E, 32, 7, 8}}) {
        SCOPED_TRACE(c.algId);
        ZtPtr<ZtCryptoKey> key = PGPSessionKeys::createKey(ctx.get(), c.algId);
        ZtBuffer packet;
        PGPSessionKeys::buildSymKeyPacket(ctx.get(), buffer("our-pw"), key.get(), packet);
        const std::string p = text(packet);
        ASSERT_EQ(p.size(), c.length);
        // 0xC3 is tag 3 in the new packet format, and the length octet leaves out the two header
        // octets, so it is 46 for a packet of 48. The digest goes with the cipher: 8 (SHA-256) for
        // the AES cases, 2 (SHA-1) for the others.
        EXPECT_EQ(cvtest::toHex(p.substr(0, 6)),
                  cvtest::toHex(std::string{'\xC3', static_cast<char>(c.length - 2), '\x04',
                                            static_cast<char>(c.cipher), '\x03',
                                            static_cast<char>(c.hash)}));
        // The count octet follows the salt at 6 to 13. 0xA8 stands for 1572864 hashed octets.
        EXPECT_EQ(static_cast<u8>(p[14]), 0xA8);
        // The two header octets are dropped because unwrapping takes only the body.
        ZtPtr<ZtCryptoKey> back = unwrapSym(p.substr(2), "our-pw");
        ASSERT_TRUE(back);
        EXPECT_EQ(back->getAlgorithm()->id(), c.algId);
        EXPECT_EQ(keyOctets(back.get()), keyOctets(key.get()));
        cvtest::StringSink sink;
        // The return value is the number of packets written, so 1 here and 0 in the refusals
        // below.
        EXPECT_EQ(PGPSessionKeys::wrapSymKey(ctx.get(), &sink, buffer("our-pw"), key.get()), 1u);
        EXPECT_EQ(sink.bytes.size(), c.length);
        EXPECT_NE(sink.bytes.substr(6, 8), p.substr(6, 8));  // a fresh salt each time
    }
    ZtPtr<ZtCryptoKey> key = PGPSessionKeys::createKey(ctx.get(), 0x6610);
    cvtest::StringSink sink;
    // An empty passphrase or a null key writes nothing and returns 0 without raising an error, so
    // a caller has to look at the count.
    EXPECT_EQ(PGPSessionKeys::wrapSymKey(ctx.get(), &sink, buffer(""), key.get()), 0u);
    EXPECT_EQ(PGPSessionKeys::wrapSymKey(ctx.get(), &sink, buffer("pw"), nullptr), 0u);
    EXPECT_TRUE(sink.bytes.empty());
    // A cipher id that createKey does not support raises 509.
    EXPECT_EQ(cvtest::errorCode([&] { PGPSessionKeys::createKey(ctx.get(), 0x6601); }), 509u);
}

struct PublicCase {
    const char* message;
    std::vector<std::string> passphrases;  // asked for the private keys tried
};

class PgpGpgPublicKey : public PgpSessionKeyTest,
                        public ::testing::WithParamInterface<PublicCase> {};

TEST_P(PgpGpgPublicKey, UnwrapsToGpgsSessionKey) {
    REQUIRE_PEER("gpg");
    const PublicCase& c = GetParam();
    // One scripted answer for each prompt expected. The check on the number of calls further down
    // fails if a key is asked for twice or a key that does not match is tried.
    for (const std::string& passphrase : c.passphrases) listener->script.push_back({passphrase});
    const std::string name = pgpFixtures() + "/pkesk/" + c.message;
    const SessionKey expected = readSessionKey(name + ".key");
    const Message message = readMessage(name + ".gpg", 1);
    ASSERT_FALSE(message.sessionPacketBody.empty());
    const std::string& body = message.sessionPacketBody;
    // The store holds the keys of three owners, so the right one has to be found from the key id
    // in the packet.
    ZtPtr<ZtCertificateStore> store = storeOf({"alice.sec", "bob.sec", "carol.sec"});
    ZtPtr<ZtCertificate> opener;
    ZtPtr<ZtCryptoKey> key = PGPSessionKeys::unwrapKeyPGP(session.get(), store.get(),
                                                          reinterpret_cast<const u8*>(body.data()),
                                                          static_cast<u32>(body.size()), opener);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->getAlgorithm()->id(), expected.algId);
    EXPECT_EQ(keyOctets(key.get()), expected.octets);
    ASSERT_TRUE(opener);
    ZtBuffer id;
    ASSERT_TRUE(opener->getBlob(id, ZT_CERT_PGP_KEY_ID));
    // Octet 0 of the body is the version and octets 1 to 8 are the key id, which must be that of
    // the certificate reported as the opener.
    EXPECT_EQ(text(id), body.substr(1, 8));
    EXPECT_EQ(listener->calls.size(), c.passphrases.size());

    // A flipped octet of the encrypted key: no key, whichever check caught it.
    for (size_t at : {body.size() - 1, body.size() / 2, size_t(13)}) {
        // Version, key id, algorithm and the first bit count take octets 0 to 11, so 13 lies in
        // the first encrypted number. The other two positions are the middle and the end of the
        // body.
        std::string flipped = body;
        flipped[at] ^= 0x01;
        ZtPtr<ZtCertificate> none;
        // Searching the store turns the failure into a null key and leaves the opener null. The
        // same damage raises 506 when importKey is called directly below.
        EXPECT_FALSE(PGPSessionKeys::unwrapKeyPGP(session.get(), store.get(),
                                                  reinterpret_cast<const u8*>(flipped.data()),
                                                  static_cast<u32>(flipped.size()), none))
            << at;
        EXPECT_FALSE(none);
    }
    // Asked directly, the key that should open it fails with the one unwrapping error.
    PGPCert* owner = PGPCert::from(opener.get());
    ASSERT_NE(owner, nullptr);
    std::string flipped = body;
    flipped[body.size() - 1] ^= 0x01;
    EXPECT_EQ(cvtest::errorCode([&] {
                  owner->importKey(session.get(), reinterpret_cast<const u8*>(flipped.data()),
                                   static_cast<u32>(flipped.size()), PGPKeyMaterial::kOpenPgp);
              }),
              506u);
    // Only public keys: nothing opens it and no passphrase is asked.
    const size_t asked = listener->calls.size();
    ZtPtr<ZtCertificateStore> publicOnly = storeOf({"alice.pub", "bob.pub", "carol.pub"});
    EXPECT_FALSE(PGPSessionKeys::unwrapKeyPGP(session.get(), publicOnly.get(),
                                              reinterpret_cast<const u8*>(body.data()),
                                              static_cast<u32>(body.size()), opener));
    EXPECT_EQ(listener->calls.size(), asked);
}

// Bob's cases list no passphrase because his key is opened without a prompt, so they also check
// that none is made.
INSTANTIATE_TEST_SUITE_P(Gpg, PgpGpgPublicKey,
                         ::testing::Values(PublicCase{"alice-AES256", {"alice-pw"}},
                                           PublicCase{"alice-CAST5", {"alice-pw"}},
                                           PublicCase{"bob-AES256", {}},
                                           PublicCase{"bob-CAST5", {}},
                                           PublicCase{"carol-AES256", {"carol-pw"}},
                                           PublicCase{"carol-CAST5", {"carol-pw"}}),
                         [](const auto& info) {
                             // The dashes in the message names are not allowed in GoogleTest's
                             // test names, so "bob-CAST5" becomes "bob_CAST5".
                             std::string name = info.param.message;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// Our session-key packets in front of gpg's encrypted data packet: gpg decrypts the message.
TEST_F(PgpSessionKeyTest, GpgDecryptsWithOurPackets) {
    REQUIRE_PEER("gpg");
    const std::string data = cvtest::readFile(pgpFixtures() + "/data.txt");
    cvtest::TempDir tmp;
    cvtest::GpgHome home;
    // Only the owners of the two public-key cases are imported; the passphrase cases need no key
    // in the keyring.
    ASSERT_TRUE(home.import(pgpFixtures() + "/alice.sec", "alice-pw"));
    ASSERT_TRUE(home.import(pgpFixtures() + "/carol.sec", "carol-pw"));

    struct Splice {
        const char* message;
        const char* recipient;  // null: a passphrase packet
        // What gpg is given to decrypt with: the passphrase of our packet where there is no
        // recipient, otherwise the one that protects the recipient's secret key.
        const char* passphrase;
    };
    for (const Splice& s : {Splice{"skesk/3-SHA256-AES256", nullptr, "our-pw"},
                            Splice{"skesk/1-SHA1-CAST5", nullptr, "our-pw"},
                            Splice{"skesk/0-SHA1-IDEA", nullptr, "our-pw"},
                            Splice{"pkesk/alice-AES256", "alice.pub", "alice-pw"},
                            Splice{"pkesk/carol-CAST5", "carol.pub", "carol-pw"}}) {
        SCOPED_TRACE(s.message);
        const std::string base = pgpFixtures() + "/" + s.message;
        const SessionKey known = readSessionKey(base + ".key");
        // The tag only selects the session packet, which is not used here. The encrypted data
        // behind it is what gets spliced.
        const Message message = readMessage(base + ".gpg", s.recipient ? 1 : 3);
        ASSERT_FALSE(message.encrypted.empty());
        // The key must be the fixture's own session key, because gpg has already encrypted the
        // data with it. A new key from createKey would make a valid packet that opens nothing.
        ZtPtr<ZtCryptoKey> key =
            ztGetInterface<CryptoProvider>(session.get(), ZT_CID_CRYPTO_PROVIDER)
                ->createKey(known.algId, reinterpret_cast<const u8*>(known.octets.data()),
                            static_cast<u32>(known.octets.size()), 0, 1);
        cvtest::StringSink packets;
        if (s.recipient) {
            cvtest::PgpTestKey recipient = cvtest::loadPgpKey(session.get(), s.recipient);
            ZtPtr<ZtCertificateStore> store =
                ztCreateCertificateMemStore(session.get(), nullptr, 32);
            // Only the first subkey is stored, so exactly one packet is expected. Carol's primary
            // key, for one, is DSA and cannot take a session key.
            store->add(recipient.subkeys.at(0).get(), 6, nullptr);
            EXPECT_EQ(PGPSessionKeys::wrapKey(ctx.get(), &packets, store.get(), key.get()), 1u);
            // 0x85 is tag 1 in the old packet format with a two-octet length: 0x80 | 1 << 2 | 1.
            EXPECT_EQ(static_cast<u8>(packets.bytes[0]), 0x85);
        } else {
            EXPECT_EQ(
                PGPSessionKeys::wrapSymKey(ctx.get(), &packets, buffer(s.passphrase), key.get()),
                1u);
        }
        const std::string file = tmp.file("spliced.gpg");
        // An OpenPGP message is a plain sequence of packets, so putting our session-key packet in
        // front of the encrypted one makes a complete message.
        cvtest::writeFile(file, packets.bytes + message.encrypted);
        auto decrypted = home.gpg({"--passphrase", s.passphrase, "-d", file});
        EXPECT_EQ(decrypted.status, 0) << decrypted.err;
        EXPECT_TRUE(decrypted.out == data) << decrypted.err;
    }
}

TEST_F(PgpSessionKeyTest, RecipientsThatCannotTakeAKeyAreLeftOut) {
    REQUIRE_PEER("gpg");
    cvtest::PgpTestKey carol = cvtest::loadPgpKey(session.get(), "carol.pub");
    cvtest::PgpTestKey bob = cvtest::loadPgpKey(session.get(), "bob.pub");
    ZtPtr<ZtCertificateStore> store = ztCreateCertificateMemStore(session.get(), nullptr, 32);
    // A certificate that is not an OpenPGP one. It must be passed over and listed in skipped,
    // without stopping the wrapping for the others.
    ZtPtr<ZtBaseCert> x509(ztNew<cvtest::CertificateStub>());
    store->add(x509.get(), 4, nullptr);
    store->add(carol.primary.get(), 6, nullptr);  // DSA: signs only
    store->add(bob.primary.get(), 6, nullptr);
    ZtPtr<ZtCryptoKey> key = PGPSessionKeys::createKey(ctx.get(), 0x6610);
    cvtest::StringSink out;
    std::vector<ZtPtr<ZtCertificate>> skipped;
    // Three certificates go in and one packet comes out: the stub and Carol's DSA key end up in
    // skipped, and a recipient left out is not an error. A caller who needs each recipient served
    // must look at the count or the list.
    EXPECT_EQ(PGPSessionKeys::wrapKey(ctx.get(), &out, store.get(), key.get(), &skipped), 1u);
    EXPECT_EQ(skipped.size(), 2u);
    auto packets = cvtest::splitPgpPackets(out.bytes);
    ASSERT_EQ(packets.size(), 1u);
    ZtBuffer id;
    bob.primary->getBlob(id, ZT_CERT_PGP_KEY_ID);
    // The one packet must name Bob's primary key, the only one in the store able to take the key.
    EXPECT_EQ(packets[0].body.substr(1, 8), text(id));
    // A missing store just means no recipients and returns 0, while a missing output stream is
    // refused with 102.
    EXPECT_EQ(PGPSessionKeys::wrapKey(ctx.get(), &out, nullptr, key.get()), 0u);
    EXPECT_EQ(cvtest::errorCode(
                  [&] { PGPSessionKeys::wrapKey(ctx.get(), nullptr, store.get(), key.get()); }),
              102u);
}

// The unwrapping checks of a public-key packet, over a synthetic unprotected RSA key.
class PgpSessionBlocks : public PgpSessionKeyTest {
protected:
    void SetUp() override {
        // The base class's SetUp installs the listener, which the last check of the checksum test
        // reads to show that no prompt was made.
        PgpSessionKeyTest::SetUp();
        // Static, so the 1024-bit numbers are generated once and shared by the tests of this
        // fixture. The certificate is still built anew for each test.
        static const cvtest::RsaNumbers rsa = cvtest::makeRsaNumbers(1024);
        cert = PGPCert::create();
        ZtBuffer body = buffer(cvtest::pgpRsaSecretBody(1600000000, rsa));
        // Packet type 5 is a secret key. Its numbers are stored unprotected, so importing with it
        // asks for no passphrase.
        cert->addPacket(session.get(), 5, body, false, true);
    }
    // The packet body our key makes for a session-key block.
    std::string packetFor(const std::string& block) {
        // The block is enciphered as given, whatever its cipher octet or checksum, so a test can
        // make packets whose encryption is right and whose content is wrong.
        ZtSimpleSecureBuffer b;
        b.assign(block.data(), static_cast<u32>(block.size()));
        ZtBuffer packet;
        cert->exportKeyPGP(session.get(), b, packet);
        // Drops the tag octet and the two-octet length, leaving the body that importKey expects.
        return text(packet).substr(3);
    }
    // Gives 0 when importKey raises nothing, and that includes a null result. Cases that should
    // return null therefore call importKey themselves.
    u32 importCode(const std::string& body) {
        return cvtest::errorCode([&] {
            cert->importKey(session.get(), reinterpret_cast<const u8*>(body.data()),
                            static_cast<u32>(body.size()), PGPKeyMaterial::kOpenPgp);
        });
    }
    ZtPtr<PGPCert> cert;
};

TEST_F(PgpSessionBlocks, ChecksumLengthAndCipher) {
    const std::string key(32, '\x11');
    // A block is the cipher octet, the key and the sum of the key's octets modulo 65536 in two
    // octets: 32 * 0x11 = 544 = 0x0220. The cipher octet is not in the sum.
    const std::string good = std::string("\x09", 1) + key + std::string("\x02\x20", 2);
    // One packet for both the bytes and their length: every packet is enciphered afresh, and one
    // in 256 is an octet shorter (its MPI starts with a zero octet).
    const std::string packet = packetFor(good);
    ZtPtr<ZtCryptoKey> back =
        cert->importKey(session.get(), reinterpret_cast<const u8*>(packet.data()),
                        static_cast<u32>(packet.size()), PGPKeyMaterial::kOpenPgp);
    ASSERT_TRUE(back);
    EXPECT_EQ(keyOctets(back.get()), key);
    std::string offByOne = good;
    offByOne.back() = '\x21';
    EXPECT_EQ(importCode(packetFor(offByOne)), 506u);
    // The checksum is right for 33 octets (33 * 0x11 = 561 = 0x0231), so only the length check can
    // refuse this one: AES-256 takes 32.
    const std::string longer = std::string("\x09", 1) + key + "\x11" + std::string("\x02\x31", 2);
    EXPECT_EQ(importCode(packetFor(longer)), 506u);
    const std::string blowfish = std::string("\x04", 1) + key + std::string("\x02\x20", 2);
    // Length and checksum are those of the good block, so the unsupported cipher alone is
    // reported, with 509 rather than the 506 of a damaged block.
    EXPECT_EQ(importCode(packetFor(blowfish)), 509u);
    // Another key id: not for this key, nothing asked; id zero: tried.
    std::string other = packetFor(good);
    // Octet 1 is the first of the key id. A packet for another key gives null and not an error,
    // which lets a search go on to the next key.
    other[1] ^= 1;
    EXPECT_FALSE(cert->importKey(session.get(), reinterpret_cast<const u8*>(other.data()),
                                 static_cast<u32>(other.size()), PGPKeyMaterial::kOpenPgp));
    std::string anyKey = packetFor(good);
    // An id of eight zero octets hides the recipient, so any key may have to be tried, and this
    // one opens it.
    anyKey.replace(1, 8, std::string(8, '\0'));
    EXPECT_TRUE(cert->importKey(session.get(), reinterpret_cast<const u8*>(anyKey.data()),
                                static_cast<u32>(anyKey.size()), PGPKeyMaterial::kOpenPgp));
    std::string version = packetFor(good);
    version[0] = 5;
    EXPECT_FALSE(cert->importKey(session.get(), reinterpret_cast<const u8*>(version.data()),
                                 static_cast<u32>(version.size()), PGPKeyMaterial::kOpenPgp));
    std::string elgamal = packetFor(good);
    // Octet 9 is the algorithm, and 16 is Elgamal. A packet for another algorithm than this RSA
    // key's is not for it, so the answer is null, as for an unknown version.
    elgamal[9] = 16;
    EXPECT_FALSE(cert->importKey(session.get(), reinterpret_cast<const u8*>(elgamal.data()),
                                 static_cast<u32>(elgamal.size()), PGPKeyMaterial::kOpenPgp));
    // Eleven octets end in the middle of the number's bit count, which takes octets 10 and 11. A
    // body cut short raises 104 instead of giving null.
    EXPECT_EQ(importCode(packetFor(good).substr(0, 11)), 104u);
    EXPECT_EQ(importCode(packetFor(good).substr(0, 40)), 104u);  // the MPI cut short
    EXPECT_TRUE(listener->calls.empty());
}

TEST_F(PgpSessionBlocks, ExportedPacketsDropLeadingZeroOctets) {
    ZtPtr<ZtCryptoKey> key = PGPSessionKeys::createKey(ctx.get(), 0x6610);
    ZtSimpleSecureBuffer block;
    PGPKeyMaterial::prepKeyMaterial(key.get(), block);
    // One cipher octet, 32 key octets and two of checksum.
    ASSERT_EQ(block.getLength(), 35u);
    // One in 256 encryptions starts with a zero octet: its MPI is an octet shorter, and so is
    // the packet's length field.
    bool shorter = false;
    // The loop ends as soon as a short packet turns up. With about one chance in 256 for each
    // attempt, 5000 attempts nearly rule out a run that finds none.
    for (int attempt = 0; attempt < 5000 && !shorter; ++attempt) {
        ZtBuffer packet;
        // Alternates between the two ways to a packet, from a prepared block and from the key
        // itself, since both must write the short form correctly.
        if (attempt % 2)
            cert->exportKeyPGP(session.get(), block, packet);
        else
            cert->exportKey(session.get(), key.get(), packet, PGPKeyMaterial::kOpenPgp);
        const std::string p = text(packet);
        ASSERT_EQ(static_cast<u8>(p[0]), 0x85);
        // The two octets after the tag are the body length in big-endian order. They must follow
        // the shortened number, or a reader would run past the packet.
        const u32 length = (static_cast<u8>(p[1]) << 8) | static_cast<u8>(p[2]);
        ASSERT_EQ(length, p.size() - 3);
        ASSERT_EQ(p[3], 3);
        ASSERT_EQ(p[12], 1);
        const u32 bits = (static_cast<u8>(p[13]) << 8) | static_cast<u8>(p[14]);
        // Version, key id, algorithm and bit count take 1 + 8 + 1 + 2 = 12 octets of the body, and
        // the rest must be exactly the octets the bit count calls for.
        ASSERT_EQ((bits + 7) / 8, length - 12);
        // A 1024-bit key normally gives 128 octets, so 127 means that one leading zero octet was
        // dropped. Such a packet must still open to the same key.
        if (length == 12 + 127) {
            shorter = true;
            ZtPtr<ZtCryptoKey> back = cert->importKey(session.get(), packet.bytes() + 3, length,
                                                      PGPKeyMaterial::kOpenPgp);
            ASSERT_TRUE(back);
            EXPECT_EQ(keyOctets(back.get()), keyOctets(key.get()));
        }
    }
    EXPECT_TRUE(shorter);
}

TEST_F(PgpSessionBlocks, KeyBlobForm) {
    ZtPtr<ZtCryptoKey> key = PGPSessionKeys::createKey(ctx.get(), 0x660F);
    // The padding flag is not recorded in the header, which is the same for both values, so the
    // import must be given the flags of the export.
    for (u32 flags : {0u, PGPKeyMaterial::kOaep}) {
        ZtBuffer blob;
        cert->exportKey(session.get(), key.get(), blob, flags);
        // A header of 12 octets, then the block enciphered with the 1024-bit key, which is 128
        // octets. This form keeps its full length, unlike the OpenPGP one.
        ASSERT_EQ(blob.getLength(), 12u + 128);
        // The ids are little-endian: 0f660000 is the cipher 0x660F at octet 4 and 00a40000 is the
        // key-exchange algorithm 0xA400 at octet 8.
        EXPECT_EQ(cvtest::toHex(blob.bytes(), 12), "010200000f66000000a40000");
        ZtPtr<ZtCryptoKey> back =
            cert->importKey(session.get(), blob.bytes(), blob.getLength(), flags);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->getAlgorithm()->id(), 0x660Fu);
        EXPECT_EQ(keyOctets(back.get()), keyOctets(key.get()));
        // Octet 9 holds the 0xA4 of 0xA400, so clearing it leaves algorithm 0. The header is
        // refused with 104, although the enciphered part is intact.
        blob.bytes()[9] = 0;  // not the key-exchange id
        EXPECT_EQ(cvtest::errorCode([&] {
                      cert->importKey(session.get(), blob.bytes(), blob.getLength(), flags);
                  }),
                  104u);
    }
}

}  // namespace

}  // namespace pgp_session_key_test
}  // namespace
