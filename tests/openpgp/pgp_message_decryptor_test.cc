// PGPMessageDecryptor on the packets of gpg's passphrase messages: the plaintext after the prefix,
// the integrity check at the modification-detection packet (damage only it sees), a wrong
// passphrase, the key kept for the job, and what it tells the reader's face.
#include "openpgp/pgp_message_decryptor.h"

#include <string>
#include <vector>

#include "api/zt_algorithm_ids.h"
#include "openpgp/pgp_extract_archive.h"
#include "openpgp/pgp_framing.h"
#include "openpgp/pgp_packet.h"
#include "support/chunked_stream.h"
#include "support/pgp_test_keys.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {

class PgpMessageDecryptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener = ztNew<cvtest::ScriptedPasswordListener>();
        ctx->setPasswordListener(listener.get());
    }

    // gpg -c of `data` read from a file, uncompressed: the session-key packet and the body of
    // the tag 18 packet.
    void make(const std::string& data, const std::vector<std::string>& extra) {
        cvtest::TempDir dir;
        const std::string input = dir.path() + "/in.bin";
        cvtest::writeFile(input, data);
        std::vector<std::string> args{"--s2k-count", "65536",           "--passphrase",
                                      "sk-pw",       "--compress-algo", "none"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-c", "-o", "-", input});
        cvtest::RunResult made = home.gpg(args);
        ASSERT_EQ(made.status, 0) << made.err;
        std::vector<cvtest::PgpPacket> packets = cvtest::splitPgpPackets(made.out);
        ASSERT_EQ(packets.size(), 2u);
        ASSERT_EQ(packets[0].tag, ZT_PGP_TAG_SKESK);
        ASSERT_EQ(packets[1].tag, ZT_PGP_TAG_ENCRYPTED_MDC);
        skesk = packets[0].body;
        encrypted = packets[1].body;
    }

    // Decrypts `body` as tag 18 with a fresh message state holding the session-key packet, reads
    // the literal packet and the integrity check; the literal's data, or the code thrown.
    std::string decryptAndCheck(const std::string& body, u32& code) {
        code = 0;
        std::string data;
        PGPMessageState state;
        ZtBuffer wrap;
        wrap.assign(reinterpret_cast<const u8*>(skesk.data()), static_cast<u32>(skesk.size()));
        state.symmetricKeyWraps.push_back(ZtPtr<ZtPGPPacket>(PGPPacket::create(3, wrap, true)));
        try {
            ZtPtr<cvtest::ChunkedStream> in = cvtest::ChunkedStream::create(body, {}, false);
            ZtPtr<ZtStream> plain = PGPMessageDecryptor(reader.get(), stats, nullptr)
                                        .decrypt(ctx.get(), state, in.get(), true);
            u32 bodyLen = 0;
            bool final = true;
            EXPECT_EQ(ztGetPGPPacketType(plain.get(), false, bodyLen, final), ZT_PGP_TAG_LITERAL);
            data.resize(bodyLen);
            EXPECT_EQ(plain->read(data.data(), bodyLen), bodyLen);
            EXPECT_EQ(ztGetPGPPacketType(plain.get(), false, bodyLen, final), ZT_PGP_TAG_MDC);
            PGPMessageDecryptor::checkIntegrity(state, bodyLen, plain.get());
        } catch (const ZtException& e) {
            code = e.code;
        }
        // A literal's header: format, name length, name, four date octets.
        if (data.size() >= 6) data = data.substr(6 + static_cast<u8>(data[1]));
        return data;
    }

    cvtest::GpgHome home;
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
    ZtPtr<cvtest::ScriptedPasswordListener> listener;
    ZtPtr<PGPExtractArchive> reader = PGPExtractArchive::create();
    PGPMessageStats stats;
    std::string skesk;
    std::string encrypted;
};

TEST_F(PgpMessageDecryptorTest, PlaintextAfterThePrefixAndTheKeyKeptForTheJob) {
    REQUIRE_PEER("gpg");
    make("the data of the message", {"--cipher-algo", "AES256", "--set-filename", ""});
    listener->script = {{"sk-pw", 0}};
    u32 code = 0;
    EXPECT_EQ(decryptAndCheck(encrypted, code), "the data of the message");
    EXPECT_EQ(code, 0u);
    u32 keyBits = 0;
    u32 kind = 0;
    EXPECT_EQ(stats.getEncryptMethod(&keyBits, &kind), static_cast<u32>(ZT_ALG_AES_256));
    EXPECT_EQ(keyBits, 256u);
    EXPECT_EQ(listener->calls.size(), 1u);
    // The key found is kept on the context: the next message of the job is not asked for.
    EXPECT_EQ(decryptAndCheck(encrypted, code), "the data of the message");
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(listener->calls.size(), 1u);
}

TEST_F(PgpMessageDecryptorTest, DamageOnlyTheIntegrityCheckSeesAndAWrongPassphraseGiveNine) {
    REQUIRE_PEER("gpg");
    make(cvtest::randomString(5000, 3), {});
    std::string flipped = encrypted;
    flipped.back() ^= 0x01;  // the last octet of the modification-detection code
    listener->script = {{"sk-pw", 0}};
    u32 code = 0;
    decryptAndCheck(flipped, code);
    EXPECT_EQ(code, static_cast<u32>(ZT_E_PASSWORD_WRONG_EITHER));
    ZtPtr<ZtArchiveContext> fresh = ztCreateArchiveContext(session.get());
    fresh->setPasswordListener(listener.get());
    ctx = fresh;
    listener->script = {{"not-it", 0}};
    listener->next = 0;
    decryptAndCheck(encrypted, code);
    EXPECT_EQ(code, static_cast<u32>(ZT_E_PASSWORD_WRONG_EITHER));
}

TEST_F(PgpMessageDecryptorTest, AnIntegrityPacketWithoutProtectedDataFails) {
    PGPMessageState state;
    ZtPtr<cvtest::ChunkedStream> rest =
        cvtest::ChunkedStream::create(std::string(20, 'z'), {}, false);
    EXPECT_EQ(
        cvtest::errorCode([&] { PGPMessageDecryptor::checkIntegrity(state, 20, rest.get()); }),
        static_cast<u32>(ZT_E_PASSWORD_WRONG_EITHER));
}

}  // namespace
