// The message writer: the packets it writes (golden prefixes, gpg's listing), what gpg recovers
// from them (every cipher, passphrase and recipients, armour, compression, content types, sizes
// around the partial-length part), signatures gpg verifies, and the failures that must leave
// nothing behind (refused recipients, no listener, Skip, cancel, a name too long, a full disk).
#include "openpgp/pgp_create_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "api/stream_factories.h"
#include "api/zt_archive_context.h"
#include "api/zt_archive_factory.h"
#include "api/zt_certificate_factories.h"
#include "api/zt_security_information.h"
#include "api/zt_session.h"
#include "openpgp/pgp_message_signatures.h"
#include "support/pgp_test_keys.h"
#include "support/pgp_write_driver.h"
#include "support/scoped_tmpfs.h"
#include "support/test_support.h"

namespace {
namespace pgp_create_archive_test {
namespace {

using cvtest::PgpWriteRow;

// These are the ids that callers of the library pass as the cipher. They differ from the OpenPGP
// algorithm numbers written into packets; kCiphers pairs the two.
constexpr u32 kAes128 = 0x660E;
constexpr u32 kAes192 = 0x660F;
constexpr u32 kAes256 = 0x6610;
constexpr u32 k3Des = 0x6603;
constexpr u32 kIdea = 0x6705;
constexpr u32 kCast5 = 0x6706;

struct Cipher {
    u32 id;
    const char* name;  // as gpg --list-packets names the algorithm number
    u8 pgp;
};
// The OpenPGP numbers from 7 upwards are the AES ciphers, which the passphrase test uses to decide
// the expected hash. The order matters there too: the message listed at its end is the one written
// for the last row.
const Cipher kCiphers[] = {{kAes128, "AES-128", 7}, {kAes192, "AES-192", 8},
                           {kAes256, "AES-256", 9}, {k3Des, "3DES", 2},
                           {kCast5, "CAST5", 3},    {kIdea, "IDEA", 1}};

// The body of the new-format packet at `pos` (partial parts joined); `pos` moves past it.
std::string packetBody(const std::string& bytes, size_t& pos) {
    // Reads with at(), so a length octet beyond the end throws instead of reading outside the
    // string. The loop ends at the first part that is not partial, as a partial part must be
    // followed by another length.
    std::string body;
    ++pos;  // the tag
    for (;;) {
        const u8 first = static_cast<u8>(bytes.at(pos));
        size_t length = 0;
        bool partial = false;
        if (first < 192) {
            length = first;
            pos += 1;
        } else if (first < 224) {
            // The two-octet form covers 192 to 8383. For example C5 FB gives (197 - 192) * 256 +
            // 251 + 192 = 1723.
            length = ((first - 192) << 8) + static_cast<u8>(bytes.at(pos + 1)) + 192;
            pos += 2;
        } else if (first < 255) {
            // A partial part's length is a power of two given by the low five bits: 0xEC gives 1
            // << 12 = 4096, the part size the writer uses.
            length = size_t{1} << (first & 0x1F);
            partial = true;
            pos += 1;
        } else {
            length = (size_t{static_cast<u8>(bytes.at(pos + 1))} << 24) |
                     (size_t{static_cast<u8>(bytes.at(pos + 2))} << 16) |
                     (size_t{static_cast<u8>(bytes.at(pos + 3))} << 8) |
                     static_cast<u8>(bytes.at(pos + 4));
            pos += 5;
        }
        body += bytes.substr(pos, length);
        pos += length;
        if (!partial) return body;
    }
}

// The packets inside the compressed packet of an unencrypted message we wrote.
std::string compressedContent(const std::string& message) {
    // 0xC8 is a new-format header for tag 8. The first body octet is the algorithm, 1 for ZIP,
    // which is deflate data without a zlib header; hence the raw inflate of what follows. EXPECT
    // is used because ASSERT cannot return from a function with a result.
    size_t pos = 0;
    EXPECT_EQ(static_cast<u8>(message.at(0)), 0xC8);
    const std::string body = packetBody(message, pos);
    EXPECT_EQ(body.at(0), 1);
    return cvtest::pgpInflateRaw(body.substr(1));
}

// The literal data of an unencrypted message we wrote (after a one-pass packet, if any).
std::string literalData(const std::string& message) {
    // A one-pass packet (0xC4) takes 15 octets: two of header and 13 of body. The literal packet
    // (0xCB) has a format octet, a name length, the name and a four-octet date before its data,
    // which explains 2 + nameLength + 4.
    const std::string content = compressedContent(message);
    size_t pos = static_cast<u8>(content.at(0)) == 0xC4 ? 15 : 0;
    EXPECT_EQ(static_cast<u8>(content.at(pos)), 0xCB);
    const std::string body = packetBody(content, pos);
    const size_t nameLength = static_cast<u8>(body.at(1));
    return body.substr(2 + nameLength + 4);
}

// Files in `dir`: the test's target must be alone there at the end or gone.
std::vector<std::string> filesIn(const std::string& dir) {
    // Sorted because a directory iterator gives no fixed order. Tests compare the complete list,
    // so a temporary file left behind also counts as a failure.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class PgpWriterTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        keyListener = ztNew<cvtest::ScriptedPasswordListener>();
        session->setKeyPasswordListener(keyListener.get());
    }
    // Detaches the listener while both objects are alive. keyListener is declared after session
    // and is therefore destroyed before it.
    void TearDown() override { session->setKeyPasswordListener(nullptr); }

    // Writes to the same name by default, so a test that loops over cases replaces its previous
    // message each time and always reads back the latest one.
    cvtest::PgpWriteResult write(const PgpWriteRow& row, const std::string& data,
                                 const std::string& name = "m.gpg") {
        return cvtest::writePgpMessage(session.get(), row, data, tmp.file(name));
    }
    // gpg -d with the passphrase "pw"; the plaintext, or "FAILED: ..." with gpg's words.
    std::string gpgDecrypt(cvtest::GpgHome& home, const std::string& file,
                           const std::string& passphrase = "pw") {
        const std::string out = file + ".out";
        // An output file left by an earlier case would make gpg ask before overwriting, or could
        // be read as the result of this one.
        std::remove(out.c_str());
        cvtest::RunResult r =
            home.gpg({"--passphrase", passphrase, "--output", out, "--decrypt", file});
        if (r.status != 0) return "FAILED: " + r.err;
        return cvtest::readFile(out);
    }
    // Joins both output streams and ignores the exit status. The tests search the text for what
    // they need, and gpg's complaints then show up in the failure message.
    std::string listPackets(cvtest::GpgHome& home, const std::string& file,
                            const std::string& passphrase = "pw") {
        cvtest::RunResult r = home.gpg({"--passphrase", passphrase, "--list-packets", file});
        return r.out + r.err;
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<cvtest::ScriptedPasswordListener> keyListener;
};

// An item name wins and loses its folders. With an empty or null one, the archive's own name is
// used with its extension replaced by .tar, or archive.tar if there is none either. A literal
// packet stores the name length in one octet, so 300 letters are cut to 251, leaving room for the
// four of ".tar".
TEST(PgpWriterNames, LiteralNames) {
    EXPECT_EQ(PGPCreateArchive::literalName(L"dir/sub/Report.txt", L"/x/backup.pgp"),
              ZtString(L"Report.txt"));
    EXPECT_EQ(PGPCreateArchive::literalName(L"", L"/x/backup.pgp"), ZtString(L"backup.tar"));
    EXPECT_EQ(PGPCreateArchive::literalName(nullptr, L"/x/message"), ZtString(L"message.tar"));
    EXPECT_EQ(PGPCreateArchive::literalName(nullptr, nullptr), ZtString(L"archive.tar"));
    const std::wstring longName(300, L'a');
    EXPECT_EQ(PGPCreateArchive::literalName(nullptr, (longName + L".gpg").c_str()),
              ZtString((std::wstring(251, L'a') + L".tar").c_str()));
}

// The body is the format octet ('t' is 74), the name length, the name and the date with its
// highest octet first. With a null name just the fixed parts remain: 1 + 1 + 0 + 4 = 6 octets.
TEST(PgpWriterNames, LiteralHeader) {
    ZtBuffer body;
    PGPCreateArchive::literalHeader(L"nine.char", ZT_CONTENT_TEXT, 0x01020304, body);
    EXPECT_EQ(cvtest::toHex(body.bytes(), body.getLength()),
              "74"
              "09" +
                  cvtest::toHex(std::string("nine.char")) + "01020304");
    PGPCreateArchive::literalHeader(L"x", ZT_CONTENT_BINARY, 0, body);
    EXPECT_EQ(body.bytes()[0], 'b');
    PGPCreateArchive::literalHeader(nullptr, ZT_CONTENT_BINARY, 0, body);
    EXPECT_EQ(body.getLength(), 6u);
    // 200 CJK characters are 600 octets.
    const std::wstring cjk(200, L'\u4e2d');
    // The limit applies to the UTF-8 octets and not to the characters: 200 characters fail here
    // while 255 ASCII letters pass below. Unlike literalName, this function raises 104 instead of
    // shortening the name.
    EXPECT_EQ(cvtest::errorCode([&] {
                  PGPCreateArchive::literalHeader(cjk.c_str(), ZT_CONTENT_BINARY, 0, body);
              }),
              104u);
    const std::wstring max(255, L'n');
    PGPCreateArchive::literalHeader(max.c_str(), ZT_CONTENT_BINARY, 0, body);
    EXPECT_EQ(body.bytes()[1], 255);
}

TEST_F(PgpWriterTest, PlainMessageIsCompressedLiteralData) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    // Random octets hardly compress and the run of one letter compresses very well, so one message
    // takes the compressor through both kinds of input.
    const std::string data = cvtest::randomString(10000, 1) + std::string(20000, 'z');
    PgpWriteRow row;
    ASSERT_EQ(write(row, data).code, 0u);
    const std::string bytes = cvtest::readFile(tmp.file("m.gpg"));
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(static_cast<u8>(bytes[0]), 0xC8);
    EXPECT_EQ(gpgDecrypt(home, tmp.file("m.gpg")), data);
    const std::string listing = listPackets(home, tmp.file("m.gpg"));
    EXPECT_NE(listing.find(":compressed packet: algo=1"), std::string::npos) << listing;
    EXPECT_NE(listing.find("mode b (62)"), std::string::npos) << listing;
    EXPECT_NE(listing.find("name=\"data.bin\""), std::string::npos) << listing;
    // The only other file may be gpg's own output, so the writer must have cleaned up or renamed
    // whatever it worked with.
    EXPECT_EQ(filesIn(tmp.path()), std::vector<std::string>({"m.gpg", "m.gpg.out"}));
}

TEST_F(PgpWriterTest, CompressedBodyAbove4096StartsWithAPartialPart) {
    PgpWriteRow row;
    ASSERT_EQ(write(row, cvtest::randomString(20000, 2)).code, 0u);
    const std::string bytes = cvtest::readFile(tmp.file("m.gpg"));
    // C8 is tag 8, EC a partial part of 4096 octets, and 01 the compression algorithm, which is
    // the first octet of the body. 20000 random octets stay far above 4096 after compression, so a
    // partial part is certain.
    EXPECT_EQ(cvtest::toHex(bytes.substr(0, 4)), "c8ec01" + cvtest::toHex(bytes.substr(3, 1)));
}

TEST_F(PgpWriterTest, PassphraseMessagesEveryCipherAndSize) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    // The sizes lie on each side of the 4096-octet part, with an empty message and one of several
    // MiB that needs many parts.
    const size_t sizes[] = {0, 1, 4095, 4096, 4097, 3 * 1024 * 1024 + 5};
    size_t n = 0;
    for (const Cipher& cipher : kCiphers) {
        for (bool armour : {false, true}) {
            // Every size with AES-256, the small ones with the others.
            for (size_t size : sizes) {
                if (cipher.id != kAes256 && size > 5000) continue;
                // With the other ciphers armour is tried at one size only, as it wraps the
                // finished octets and does not depend on the cipher.
                if (cipher.id != kAes256 && armour && size != 4097) continue;
                SCOPED_TRACE(std::string(cipher.name) + (armour ? " armoured " : " ") +
                             std::to_string(size));
                // Random data does not compress: the encrypted body crosses its 4096-octet part
                // where the data does.
                const std::string data = cvtest::randomString(size, static_cast<u32>(++n));
                PgpWriteRow row;
                row.cipher = cipher.id;
                row.passphrase = "pw";
                row.armour = armour;
                ASSERT_EQ(write(row, data).code, 0u);
                const std::string file = tmp.file("m.gpg");
                std::string bytes = cvtest::readFile(file);
                if (armour) {
                    EXPECT_EQ(bytes.rfind("-----BEGIN PGP MESSAGE-----\nVersion: ", 0), 0u);
                    // Armoured messages are turned back into binary by gpg, so the packet checks
                    // below apply to both forms. The .bin file is deleted again because gpg would
                    // not simply overwrite it in the next armoured round.
                    cvtest::RunResult r = home.gpg({"--output", file + ".bin", "--dearmor", file});
                    ASSERT_EQ(r.status, 0) << r.err;
                    bytes = cvtest::readFile(file + ".bin");
                    std::remove((file + ".bin").c_str());
                }
                // The key length in octets: 32 for AES-256, 24 for AES-192 and 3DES, 16 for the
                // others. All offsets below depend on it.
                const u32 k = cipher.id == kAes256 || cipher.id == kAes192
                                  ? (cipher.id == kAes256 ? 32 : 24)
                                  : (cipher.id == k3Des ? 24 : 16);
                ASSERT_GE(bytes.size(), k + 16 + 2);
                // The passphrase packet: C3, K + 14, version 4, the cipher, S2K 3, its hash
                // (SHA-1 below AES), eight salt octets, 0xA8, K + 1 encrypted octets.
                EXPECT_EQ(static_cast<u8>(bytes[0]), 0xC3);
                // The fixed fields take 1 + 1 + 1 + 1 + 8 + 1 = 13 octets, and the encrypted
                // session key has one more octet than the key, for its cipher number. That makes K
                // + 14.
                EXPECT_EQ(static_cast<u8>(bytes[1]), k + 14);
                EXPECT_EQ(static_cast<u8>(bytes[2]), 4);
                EXPECT_EQ(static_cast<u8>(bytes[3]), cipher.pgp);
                EXPECT_EQ(static_cast<u8>(bytes[4]), 3);
                EXPECT_EQ(static_cast<u8>(bytes[5]), cipher.pgp >= 7 ? 8 : 2);
                EXPECT_EQ(static_cast<u8>(bytes[14]), 0xA8);
                // Then always tag 18 with version 1, never tag 9.
                const size_t at = k + 16;
                // The passphrase packet has two header octets and K + 14 of body, so the data
                // packet starts at K + 16. 0xD2 is the new-format header of tag 18, the encrypted
                // data with an integrity check.
                EXPECT_EQ(static_cast<u8>(bytes[at]), 0xD2);
                if (size > 4096) {
                    // EC announces a first part of 4096 octets, and the 01 after it is already
                    // body, the packet's version.
                    EXPECT_EQ(static_cast<u8>(bytes[at + 1]), 0xEC);
                    EXPECT_EQ(static_cast<u8>(bytes[at + 2]), 0x01);
                }
                EXPECT_EQ(gpgDecrypt(home, file), data);
                std::remove((file + ".out").c_str());
            }
        }
    }
    // The file still holds the last message of the loops, the armoured IDEA one. gpg's mdc_method
    // 2 is the SHA-1 integrity check, so even the oldest cipher must not lose it.
    const std::string listing = listPackets(home, tmp.file("m.gpg"));
    EXPECT_NE(listing.find(":encrypted data packet:"), std::string::npos) << listing;
    EXPECT_NE(listing.find("mdc_method: 2"), std::string::npos) << listing;
}

TEST_F(PgpWriterTest, Aes256PassphrasePacketIs48Octets) {
    PgpWriteRow row;
    row.cipher = kAes256;
    row.passphrase = "pw";
    ASSERT_EQ(write(row, "x").code, 0u);
    const std::string bytes = cvtest::readFile(tmp.file("m.gpg"));
    // 2E is 46 = 32 + 14, so the packet with its two header octets has 48. For 3DES the length is
    // 26, or 38 = 24 + 14, and the next packet begins at octet 40. The hash changes from 08 to 02
    // along with the cipher.
    EXPECT_EQ(cvtest::toHex(bytes.substr(0, 6)), "c32e04090308");
    ASSERT_EQ(cvtest::splitPgpPackets(bytes.substr(0, 48)).size(), 1u);
    row.cipher = k3Des;
    ASSERT_EQ(write(row, "x").code, 0u);
    const std::string des = cvtest::readFile(tmp.file("m.gpg"));
    EXPECT_EQ(cvtest::toHex(des.substr(0, 6)),
              "c3260402030"
              "2");
    EXPECT_EQ(static_cast<u8>(des[40]), 0xD2);
}

TEST_F(PgpWriterTest, RecipientsRsaElgamalAndSeveralTogether) {
    REQUIRE_PEER("gpg");
    cvtest::PgpTestKey alice = cvtest::loadPgpKey(session.get(), "alice.pub");
    cvtest::PgpTestKey bob = cvtest::loadPgpKey(session.get(), "bob.pub");
    cvtest::PgpTestKey carol = cvtest::loadPgpKey(session.get(), "carol.pub");
    ASSERT_TRUE(alice.primary && bob.primary && carol.primary);
    ASSERT_EQ(alice.subkeys.size(), 1u);
    ASSERT_EQ(carol.subkeys.size(), 1u);
    // Each secret key gets a keyring of its own. A successful decryption then shows that this one
    // recipient is enough, and a failing one that the others cannot read the message.
    struct Home {
        std::string name;
        std::unique_ptr<cvtest::GpgHome> home;
    };
    std::vector<Home> homes;
    for (const char* name : {"alice", "bob", "carol"}) {
        homes.push_back({name, std::make_unique<cvtest::GpgHome>()});
        ASSERT_TRUE(homes.back().home->import(cvtest::pgpFixtures() + "/" + name + ".sec",
                                              cvtest::pgpPassphrase(name)));
    }
    struct Case {
        const char* name;
        std::vector<ZtPtr<ZtCertificate>> recipients;
        std::vector<std::string> readers;
        u32 cipher;
        std::string passphrase;
    };
    // Covers RSA and Elgamal, a primary key and subkeys, and a message with all three recipients
    // plus a passphrase, any one of which must open it.
    const std::vector<Case> cases = {
        {"RSA subkey", {alice.subkeys[0]}, {"alice"}, kAes256, ""},
        {"RSA primary", {bob.primary}, {"bob"}, kAes128, ""},
        {"Elgamal subkey", {carol.subkeys[0]}, {"carol"}, kCast5, ""},
        {"three and a passphrase",
         {alice.subkeys[0], bob.primary, carol.subkeys[0]},
         {"alice", "bob", "carol"},
         k3Des,
         "pw"},
    };
    const std::string data = cvtest::randomString(9000, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PgpWriteRow row;
        row.cipher = c.cipher;
        row.recipients = c.recipients;
        row.passphrase = c.passphrase;
        cvtest::PgpWriteResult result = write(row, data);
        ASSERT_EQ(result.code, 0u);
        EXPECT_TRUE(result.refusedRecipients.empty());
        const std::string bytes = cvtest::readFile(tmp.file("m.gpg"));
        std::vector<cvtest::PgpPacket> packets = cvtest::splitPgpPackets(bytes);
        size_t pkesk = 0;
        for (const cvtest::PgpPacket& p : packets) {
            if (p.tag == 1) {
                ++pkesk;
                // 0x85 is an old-format header for tag 1 with a two-octet length, unlike the
                // new-format headers of the packets that follow.
                EXPECT_EQ(static_cast<u8>(p.whole[0]), 0x85);
            }
        }
        EXPECT_EQ(pkesk, c.recipients.size());
        for (const Home& h : homes) {
            const bool reader =
                std::find(c.readers.begin(), c.readers.end(), h.name) != c.readers.end();
            // gpg takes --passphrase for the secret key as well.
            const std::string got =
                gpgDecrypt(*h.home, tmp.file("m.gpg"), cvtest::pgpPassphrase(h.name));
            if (reader) {
                // Compares with == inside EXPECT_TRUE so that a mismatch does not print 9000
                // random octets; the first 400 characters are enough to see gpg's error.
                EXPECT_TRUE(got == data) << h.name << ": " << got.substr(0, 400);
            } else if (c.passphrase.empty()) {
                EXPECT_EQ(got.rfind("FAILED", 0), 0u) << h.name;
            }
        }
        if (!c.passphrase.empty()) {
            // A keyring without keys can open the message only through its passphrase packet,
            // which proves that this packet works beside the recipients.
            cvtest::GpgHome bare;
            EXPECT_TRUE(gpgDecrypt(bare, tmp.file("m.gpg"), c.passphrase) == data);
        }
    }
}

TEST_F(PgpWriterTest, RefusedRecipientsAreReportedAndNeverUsed) {
    cvtest::PgpTestKey alice = cvtest::loadPgpKey(session.get(), "alice.pub");
    cvtest::PgpTestKey carol = cvtest::loadPgpKey(session.get(), "carol.pub");
    ASSERT_TRUE(alice.primary && carol.primary && !alice.subkeys.empty());
    // A signing key, and an encryption key marked revoked.
    ZtPtr<PGPCert> revoked = alice.subkeys[0]->clone(session.get(), PGPCert::kPartKey);
    revoked->init(session.get());
    revoked->setTrustFlags(0x04, 0);
    PgpWriteRow row;
    row.cipher = kAes256;
    // Neither certificate can be used, and there is no passphrase. The writer must then fail with
    // 505, report both, and leave no file, rather than write a message that nobody can read or
    // that is not encrypted.
    row.recipients = {carol.primary, ZtPtr<ZtCertificate>(revoked.get())};
    cvtest::PgpWriteResult result = write(row, "data");
    EXPECT_EQ(result.code, 505u);
    EXPECT_EQ(result.refusedRecipients.size(), 2u);
    EXPECT_TRUE(filesIn(tmp.path()).empty());
    // Beside a usable one, the refused ones are only reported.
    row.recipients.push_back(carol.subkeys[0]);
    result = write(row, "data");
    EXPECT_EQ(result.code, 0u);
    EXPECT_EQ(result.refusedRecipients.size(), 2u);
    size_t pkesk = 0;
    // Adds the comparison's result as 0 or 1. One tag 1 packet means that only the usable key
    // received the session key.
    for (const cvtest::PgpPacket& p : cvtest::splitPgpPackets(cvtest::readFile(tmp.file("m.gpg"))))
        pkesk += p.tag == 1;
    EXPECT_EQ(pkesk, 1u);
}

// Encryption is requested in every case but no key can be had. The writer must stop with an error
// and must not fall back to a plain message. The codes differ: a missing listener gives 8, a
// cancel gives 4, and a skipped or absent passphrase without recipients gives 505.
TEST_F(PgpWriterTest, EncryptionAskedForIsNeverDroppedSilently) {
    struct Case {
        const char* name;
        u32 answer;
        bool noListener;
        std::string passphrase;
        u32 code;
    };
    const Case cases[] = {
        {"no password listener", 0, true, "pw", 8},
        {"skip", 1, false, "pw", 505},
        {"skip all", 2, false, "pw", 505},
        {"cancel", 4, false, "pw", 4},
        {"no passphrase and no recipient", 0, false, "", 505},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PgpWriteRow row;
        row.cipher = kAes128;
        row.passphrase = c.passphrase;
        row.listenerAnswer = c.answer;
        row.noPasswordListener = c.noListener;
        EXPECT_EQ(write(row, cvtest::randomString(5000, 3)).code, c.code);
        EXPECT_TRUE(filesIn(tmp.path()).empty());
    }
}

// The name takes 600 octets in UTF-8, over the limit of 255. The directory is checked before the
// second write, because the name of exactly 255 octets then succeeds and creates the file.
TEST_F(PgpWriterTest, NameTooLongWritesNothing) {
    PgpWriteRow row;
    row.itemName = std::wstring(200, L'\u4e2d');
    EXPECT_EQ(write(row, "data").code, 104u);
    EXPECT_TRUE(filesIn(tmp.path()).empty());
    row.itemName = std::wstring(255, L'n');
    EXPECT_EQ(write(row, "data").code, 0u);
}

TEST_F(PgpWriterTest, CancelAtEachPhaseLeavesNothing) {
    const std::string data = cvtest::randomString(600000, 9);
    for (const char* kind : {"B", "P"}) {
        SCOPED_TRACE(kind);
        ZtPtr<cvtest::RecordingProgressListener> canceller(
            ztNew<cvtest::RecordingProgressListener>());
        // Answers 4, cancel, to every event of the chosen kind and 0 to the rest, so each pass
        // stops the writer at a different point. The same 4 must come back as the result code.
        canceller->answerWith = [&](const std::string& k, u32, const std::string&) {
            return k == kind ? 4u : 0u;
        };
        PgpWriteRow row;
        row.cipher = kAes256;
        row.passphrase = "pw";
        EXPECT_EQ(
            cvtest::writePgpMessage(session.get(), row, data, tmp.file("m.gpg"), canceller.get())
                .code,
            4u);
        EXPECT_TRUE(filesIn(tmp.path()).empty());
    }
}

TEST_F(PgpWriterTest, ContentTypes) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    // Mixes a bare LF with a CR LF. Conversion must add the missing CR without doubling the
    // existing one, as the expected text in crlf shows.
    const std::string text = "line one\nline two\r\nline three\n";
    const std::string crlf = "line one\r\nline two\r\nline three\r\n";
    std::string binary = cvtest::randomString(40000, 4);
    // Places a NUL near the start, so the detection of binary data does not depend on what the
    // random generator happens to give.
    binary[100] = 0;
    // Text in the first 32 KiB, a NUL after it: decided as text.
    const std::string lateBinary = std::string(40000, 'a') + '\0' + "\n";
    struct Case {
        const char* name;
        ZT_CONTENT_TYPE type;
        std::string data;
        std::string expected;
        const char* mode;
    };
    const Case cases[] = {
        {"text", ZT_CONTENT_TEXT, text, crlf, "mode t (74)"},
        {"binary", ZT_CONTENT_BINARY, text, text, "mode b (62)"},
        {"detected text", ZT_CONTENT_AUTO, text, crlf, "mode t (74)"},
        {"detected binary", ZT_CONTENT_AUTO, binary, binary, "mode b (62)"},
        {"text beyond the first 32 KiB", ZT_CONTENT_AUTO, lateBinary,
         std::string(40000, 'a') + '\0' + "\r\n", "mode t (74)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PgpWriteRow row;
        row.content = c.type;
        ASSERT_EQ(write(row, c.data).code, 0u);
        // Looks at the stored octets themselves, because gpg's output could hide a wrong
        // conversion: it changes the line ends of text data on its own.
        EXPECT_TRUE(literalData(cvtest::readFile(tmp.file("m.gpg"))) == c.expected);
        // gpg itself gives text data with its local line ends.
        std::string local = c.expected;
        if (listPackets(home, tmp.file("m.gpg")).find("mode t") != std::string::npos) {
            // Removes the CR of each CR LF and searches again from the start until none is left,
            // which turns the expected text into what gpg writes for mode t. Binary messages are
            // compared unchanged.
            for (size_t at; (at = local.find("\r\n")) != std::string::npos;) local.erase(at, 1);
        }
        EXPECT_TRUE(gpgDecrypt(home, tmp.file("m.gpg")) == local);
        const std::string listing = listPackets(home, tmp.file("m.gpg"));
        EXPECT_NE(listing.find(c.mode), std::string::npos) << listing;
    }
}

TEST_F(PgpWriterTest, CommentBringsArmour) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    PgpWriteRow row;
    // Armour is not asked for in the row. A comment has no place in the binary packets, so setting
    // one must switch the armour on.
    row.comment = L"notes about the data";
    ASSERT_EQ(write(row, "hello").code, 0u);
    const std::string bytes = cvtest::readFile(tmp.file("m.gpg"));
    // The blank line after the comment is part of the check, as it separates the armour headers
    // from the data.
    EXPECT_NE(bytes.find("\nComment: notes about the data\n\n"), std::string::npos) << bytes;
    // The closing line has 25 characters and a line end, 26 in all. Nothing may follow it.
    EXPECT_EQ(bytes.substr(bytes.size() - 26), "-----END PGP MESSAGE-----\n");
    EXPECT_EQ(gpgDecrypt(home, tmp.file("m.gpg")), "hello");
}

TEST_F(PgpWriterTest, SignedMessagesVerifyInGpg) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    for (const char* name : {"alice", "carol"})
        ASSERT_TRUE(home.import(cvtest::pgpFixtures() + "/" + name + ".pub"));
    cvtest::GpgHome secret;
    ASSERT_TRUE(secret.import(cvtest::pgpFixtures() + "/alice.sec", "alice-pw"));
    struct Case {
        const char* key;
        u16 hashAlg;
        u8 pgpHash;  // the hash the one-pass packet names
        u8 keyAlg;
        u32 cipher;
        ZT_CONTENT_TYPE content;
        size_t size;
        bool armour;
    };
    const Case cases[] = {
        {"alice", 0x800C, 8, 1, 0, ZT_CONTENT_BINARY, 5000, false},
        {"alice", 0x8004, 2, 1, kAes256, ZT_CONTENT_BINARY, 0, true},
        {"alice", 0x800E, 10, 1, kCast5, ZT_CONTENT_TEXT, 4096, false},
        // A DSA key with a 256-bit q signs with SHA-256 at least.
        {"carol", 0x8004, 8, 17, 0, ZT_CONTENT_BINARY, 4097, false},
        {"carol", 0x800D, 9, 17, kAes128, ZT_CONTENT_TEXT, 70000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.hashAlg) + " " +
                     std::to_string(c.size));
        cvtest::PgpTestKey key = cvtest::loadPgpKey(session.get(), std::string(c.key) + ".sec");
        ASSERT_TRUE(key.primary);
        // Each case loads its key anew and has its own passphrase, so the script is replaced and
        // its position set back to the first answer.
        keyListener->script = {{cvtest::pgpPassphrase(c.key), 0}};
        keyListener->next = 0;
        PgpWriteRow row;
        row.signer = key.primary;
        row.hashAlg = c.hashAlg;
        row.cipher = c.cipher;
        row.passphrase = "pw";
        row.content = c.content;
        row.armour = c.armour;
        std::string data;
        // Builds readable lines until the size is reached and then cuts to exactly that size, so
        // the last line may end without a line break. For size 0 the loop does not run and the
        // signature covers no data.
        for (size_t i = 0; data.size() < c.size; ++i)
            data += "text line " + std::to_string(i) + "\n";
        data.resize(c.size);
        ASSERT_EQ(write(row, data).code, 0u);
        const std::string file = tmp.file("m.gpg");
        // Status lines go to descriptor 1, so they arrive in r.out, while the decrypted data goes
        // to a file and cannot mix with them.
        cvtest::RunResult r = home.gpg({"--status-fd", "1", "--passphrase", "pw", "--output",
                                        file + ".out", "--decrypt", file});
        EXPECT_EQ(r.status, 0) << r.err;
        ZtBuffer keyId;
        ASSERT_TRUE(key.primary->getBlob(keyId, ZT_CERT_PGP_KEY_ID));
        std::string id = cvtest::toHex(keyId.bytes(), keyId.getLength());
        // gpg prints key ids with upper-case letters, so the hex text is converted before the
        // search.
        for (char& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_NE(r.out.find("[GNUPG:] GOODSIG " + id), std::string::npos) << r.out << r.err;
        // Text data was signed with CR LF; gpg gives it back with its own line ends.
        EXPECT_TRUE(cvtest::readFile(file + ".out") == data);
        std::remove((file + ".out").c_str());
        if (c.cipher == 0 && !c.armour) {
            // The one-pass packet and the version 3 signature packet, golden where fixed.
            const std::string content = compressedContent(cvtest::readFile(file));
            ASSERT_GE(content.size(), 15u);
            // C4 0D is the one-pass header with a 13-octet body; then come version 3, signature
            // type 0, the hash and the key algorithm. The key id fills octets 6 to 13, and the
            // last octet, 1, says that no further one-pass packet follows.
            EXPECT_EQ(cvtest::toHex(content.substr(0, 6)),
                      "c40d0300" + cvtest::toHex(std::string(1, static_cast<char>(c.pgpHash))) +
                          cvtest::toHex(std::string(1, static_cast<char>(c.keyAlg))));
            EXPECT_EQ(cvtest::toHex(content.substr(6, 8)), cvtest::toHex(keyId.bytes(), 8));
            EXPECT_EQ(content[14], 1);
            size_t pos = 15;
            packetBody(content, pos);  // the literal packet
            ASSERT_LT(pos, content.size());
            // 0x89 is an old-format header for tag 2 with a two-octet length. The packet must
            // reach exactly to the end of the content, so nothing may come after the signature.
            EXPECT_EQ(static_cast<u8>(content[pos]), 0x89);
            const size_t length =
                (static_cast<u8>(content[pos + 1]) << 8) | static_cast<u8>(content[pos + 2]);
            EXPECT_EQ(pos + 3 + length, content.size());
            EXPECT_EQ(cvtest::toHex(content.substr(pos + 3, 3)), "030500");
            // The signature body starts at pos + 3: three octets checked above, a four-octet time
            // and an eight-octet key id come first, which puts the key algorithm at body octet 15
            // and the hash at 16.
            EXPECT_EQ(static_cast<u8>(content[pos + 18]), c.keyAlg);
            EXPECT_EQ(static_cast<u8>(content[pos + 19]), c.pgpHash);
            // Our own checks, fed as the reader feeds them, report a good signature.
            ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
            ZtPtr<ZtCertificateStore> store =
                ztCreateCertificateMemStore(session.get(), nullptr, 32);
            // The checks need the signer's certificate to verify anything, so it goes into the
            // store registered under the name below.
            store->add(key.primary.get(), 6, nullptr);
            ctx->setObject(L"zt_MyStore", store.get());
            ctx->setObject(L"ZtAddressBook",
                           ztCreateCertificateMemStore(session.get(), nullptr, 32).get());
            ZtPtr<cvtest::RecordingProgressListener> recorder(
                ztNew<cvtest::RecordingProgressListener>());
            ctx->addProgressListener(recorder.get());
            PGPMessageSignatures checks(ctx.get(), nullptr);
            // The calls follow the order of the packets: one-pass data first, so that hashing can
            // begin, then the content, then the signature. The + 2 and the 13 skip the packet
            // header.
            checks.readSignature1(reinterpret_cast<const u8*>(content.data()) + 2, 13);
            size_t at = 15;
            const std::string literal = packetBody(content, at);
            // A version 3 signature covers only the literal data. The format octet, name and date
            // in front of it must be cut off, or the hash would not match.
            const std::string payload = literal.substr(2 + static_cast<u8>(literal[1]) + 4);
            checks.update(payload.data(), static_cast<u32>(payload.size()));
            checks.readSignature(reinterpret_cast<const u8*>(content.data()) + pos + 3,
                                 static_cast<u32>(length));
            EXPECT_EQ(recorder->ends(ZT_PROGRESS_SIGNATURE_STATUS).size(), 1u);
            EXPECT_NE(recorder->ends(ZT_PROGRESS_SIGNATURE_STATUS)[0].find(" 0"),
                      std::string::npos);
        }
        // A changed octet inside the signed data fails the check.
        if (c.cipher == 0 && !c.armour && c.size > 0) {
            std::string text = compressedContent(cvtest::readFile(file));
            // Octet 40 lies beyond the 15 octets of the one-pass packet and beyond the literal
            // header and name, so the change hits signed data and not the packet structure.
            text[40] ^= 1;
            // Rebuilt as an uncompressed message: gpg reads the packets as they stand.
            cvtest::writeFile(file + ".bad", text);
            cvtest::RunResult bad = home.gpg({"--status-fd", "1", "--verify", file + ".bad"});
            EXPECT_NE(bad.status, 0);
            EXPECT_NE(bad.out.find("BADSIG"), std::string::npos) << bad.out << bad.err;
            std::remove((file + ".bad").c_str());
        }
    }
}

TEST_F(PgpWriterTest, EncryptionAndSignatureAreReportedWhenAsked) {
    cvtest::PgpTestKey alice = cvtest::loadPgpKey(session.get(), "alice.sec");
    ASSERT_TRUE(alice.primary && !alice.subkeys.empty());
    keyListener->script = {{"alice-pw", 0}};
    ZtPtr<cvtest::RecordingProgressListener> recorder(ztNew<cvtest::RecordingProgressListener>());
    recorder->extended = true;
    std::vector<std::string> lent;
    recorder->onLend = [&](const cvtest::RecordingProgressListener::Lent& l) {
        std::string line = std::to_string(l.phase) + " " + std::to_string(l.id);
        // Returns null for an object that gives no encryption details, so the line recorded for a
        // signature has just the phase and the id.
        if (auto* info =
                ztGetInterface<ZtEncryptionInformation>(l.object, ZT_IID_ENCRYPTION_INFORMATION)) {
            u32 bits = 0;
            const u32 method = info->getEncryptMethod(&bits, nullptr);
            ZtPtr<ZtCertificateStore> recipients = info->getRecipientList(0);
            // Counts certificates only. The message also has a passphrase, yet the expected count
            // is 1, since a passphrase is no recipient.
            u32 count = 0;
            if (recipients) {
                ZtPtr<ZtCertificateIterator> it = recipients->getIterator(0);
                while (it && it->next()) ++count;
            }
            line += " " + std::to_string(method) + " " + std::to_string(count);
        }
        lent.push_back(line);
    };
    PgpWriteRow row;
    row.cipher = kAes256;
    row.passphrase = "pw";
    row.recipients = {alice.subkeys[0]};
    row.signer = alice.primary;
    row.reportSecurity = true;
    ASSERT_EQ(
        cvtest::writePgpMessage(session.get(), row, "data", tmp.file("m.gpg"), recorder.get()).code,
        0u);
    const std::string encryption = "51 " + std::to_string(ZT_IID_ENCRYPTION_INFORMATION) + " " +
                                   std::to_string(kAes256) + " 1";
    const std::string signature = "51 " + std::to_string(ZT_IID_AUTHENTICATION_INFORMATION);
    // Comparing the whole list also fixes the order and the number: encryption is reported once,
    // then the signature once.
    EXPECT_EQ(lent, std::vector<std::string>({encryption, signature}));
}

TEST_F(PgpWriterTest, FactoryWriterNamesAndSingleItem) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    struct Case {
        const char* file;
        std::wstring item;
        const char* literal;
    };
    // An empty item name takes the archive's name with .tar, whatever the extension. A given one
    // loses its folder and is stored as it is, without an extension being added.
    const Case cases[] = {
        {"backup.pgp", L"", "backup.tar"},
        {"Report.GPG", L"folder/Report", "Report"},
        {"message.asc", L"", "message.tar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
        const ZtString name(tmp.file(c.file).c_str(), ZT_ALL, 0);
        ZtPtr<ZtCreateArchiveFile> writer = ztCreateArchiveFile(
            session.get(), ctx.get(), name.c_str(), ZT_ARCHIVE_OPENPGP, nullptr, nullptr);
        ASSERT_NE(writer, nullptr);
        ZtStat stat;
        if (!c.item.empty()) stat.setName(c.item.c_str());
        std::string data = "first item";
        ZtPtr<ZtStream> source =
            ztCreateMemoryStream(reinterpret_cast<u8*>(data.data()), static_cast<u32>(data.size()));
        ASSERT_NE(writer->addItem(ctx.get(), stat, nullptr, source.get(), nullptr), nullptr);
        std::string second = "second item";
        ZtPtr<ZtStream> again = ztCreateMemoryStream(reinterpret_cast<u8*>(second.data()),
                                                     static_cast<u32>(second.size()));
        // A message holds one item, so a second one raises 1005. The failed call must not spoil
        // the first item, which is still saved and decrypted below. A folder is turned down with
        // null and no exception.
        EXPECT_EQ(cvtest::errorCode(
                      [&] { writer->addItem(ctx.get(), stat, nullptr, again.get(), nullptr); }),
                  1005u);
        EXPECT_EQ(writer->addFolder(ctx.get(), stat, nullptr, nullptr), nullptr);
        writer->save(ctx.get());
        writer.reset();
        EXPECT_EQ(gpgDecrypt(home, tmp.file(c.file)), data);
        const std::string listing = listPackets(home, tmp.file(c.file));
        EXPECT_NE(listing.find(std::string("name=\"") + c.literal + "\""), std::string::npos)
            << listing;
    }
}

TEST_F(PgpWriterTest, SaveWithoutItemLeavesNothing) {
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
    const ZtString name(tmp.file("empty.gpg").c_str(), ZT_ALL, 0);
    ZtPtr<ZtCreateArchiveFile> writer = ztCreateArchiveFile(session.get(), ctx.get(), name.c_str(),
                                                            ZT_ARCHIVE_OPENPGP, nullptr, nullptr);
    ASSERT_NE(writer, nullptr);
    // Saving with no item is not an error: it gives null, and no empty message may stay on disk.
    EXPECT_EQ(writer->save(ctx.get()), nullptr);
    writer.reset();
    EXPECT_TRUE(filesIn(tmp.path()).empty());
}

TEST_F(PgpWriterTest, SavedMessageReopensAndListsItsItem) {
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
        ZtPtr<cvtest::ScriptedPasswordListener> listener(ztNew<cvtest::ScriptedPasswordListener>());
        // Two answers are scripted because the same context, and with it the listener, serves both
        // the writing and the reading of the message.
        listener->script = {{"pw", 0}, {"pw", 0}};
        ctx->setPasswordListener(listener.get());
        ZtPtr<ZtArchiveOptions3> options = ztCreateArchiveOptions(ZT_ARCHIVE_OPENPGP);
        if (encrypted) options->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(kAes256), 0, 3);
        const std::string file = tmp.file(encrypted ? "saved-e.gpg" : "saved.gpg");
        const ZtString name(file.c_str(), ZT_ALL, 0);
        ZtPtr<ZtCreateArchiveFile> writer = ztCreateArchiveFileEx(
            session.get(), ctx.get(), name.c_str(), ZT_ARCHIVE_OPENPGP, nullptr, options.get(), 0);
        ASSERT_NE(writer, nullptr);
        ZtStat stat;
        stat.setName(L"report.txt");
        std::string data = cvtest::randomString(7000, 5);
        ZtPtr<ZtStream> source =
            ztCreateMemoryStream(reinterpret_cast<u8*>(data.data()), static_cast<u32>(data.size()));
        ASSERT_NE(writer->addItem(ctx.get(), stat, nullptr, source.get(), nullptr), nullptr);
        // save() returns a reader for the message just written. The writer is released first to
        // show that the reader does not depend on it.
        ZtPtr<ZtExtractArchive> reader = writer->save(ctx.get());
        writer.reset();
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->getArchiveType(), ZT_ARCHIVE_OPENPGP);
        ASSERT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 1u);
        ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_ALL);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(ZtString(item->getName()).toUtf8(), "report.txt");
        EXPECT_EQ(item->getSize(), data.size());
        ZtPtr<cvtest::StringSink> sink(ztNew<cvtest::StringSink>());
        EXPECT_EQ(
            cvtest::errorCode([&] { reader->extractToStream(ctx.get(), item, sink.get(), 0); }),
            0u);
        EXPECT_TRUE(sink->bytes == data) << sink->bytes.size() << " octets";
        // The reader is released before its file is deleted, so that the next pass starts with
        // nothing open.
        reader.reset();
        std::remove(file.c_str());
    }
}

TEST_F(PgpWriterTest, FullDiskLeavesNothing) {
    cvtest::ScopedTmpfs small(tmp.file("small"), "64k");
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs mount here (needs root)";
    for (u32 cipher : {0u, kAes256}) {
        SCOPED_TRACE(cipher);
        PgpWriteRow row;
        row.cipher = cipher;
        row.passphrase = "pw";
        const u32 code =
            cvtest::writePgpMessage(session.get(), row, cvtest::randomString(300000, 12),
                                    small.path() + "/m.gpg")
                .code;
        EXPECT_NE(code, 0u);
        EXPECT_TRUE(filesIn(small.path()).empty()) << code;
    }
}

TEST_F(PgpWriterTest, ItemWrittenThroughItsStream) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    // The first pass completes the item and the second takes it back through the same calls, with
    // only the argument of addItemEnd differing.
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
        const ZtString name(tmp.file("s.gpg").c_str(), ZT_ALL, 0);
        ZtPtr<ZtCreateArchiveFile> writer = ztCreateArchiveFile(
            session.get(), ctx.get(), name.c_str(), ZT_ARCHIVE_OPENPGP, nullptr, nullptr);
        ASSERT_NE(writer, nullptr);
        ZtStat stat;
        stat.setName(L"parts.bin");
        ZtPtr<ZtStream> out;
        ASSERT_NE(writer->addItemBegin(ctx.get(), stat, nullptr, out, nullptr), nullptr);
        std::string data;
        for (u32 i = 0; i < 3; ++i) {
            // Three writes of 5000, 5001 and 5002 octets do not line up with the 4096-octet parts,
            // so data has to be carried over from one write to the next.
            const std::string part = cvtest::randomString(5000 + i, i);
            ztStreamWriteAll(out.get(), part.data(), static_cast<u32>(part.size()));
            data += part;
        }
        writer->addItemEnd(ctx.get(), keep);
        out.reset();
        if (keep) {
            writer->save(ctx.get());
            writer.reset();
            EXPECT_TRUE(gpgDecrypt(home, tmp.file("s.gpg")) == data);
            // Both files are deleted because the second pass expects an empty directory.
            std::remove(tmp.file("s.gpg").c_str());
            std::remove(tmp.file("s.gpg.out").c_str());
        } else {
            // Taken back: the message is gone and nothing more is added to it.
            EXPECT_TRUE(filesIn(tmp.path()).empty());
            EXPECT_EQ(cvtest::errorCode(
                          [&] { writer->addItemBegin(ctx.get(), stat, nullptr, out, nullptr); }),
                      201u);
            // After the item was taken back, adding another raises 201, but save() only returns
            // null, as it does for a message that never had an item.
            EXPECT_EQ(writer->save(ctx.get()), nullptr);
            writer.reset();
            EXPECT_TRUE(filesIn(tmp.path()).empty());
        }
    }
}

}  // namespace

}  // namespace pgp_create_archive_test
}  // namespace
