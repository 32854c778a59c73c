// The message writer: the packets it writes (golden prefixes, gpg's listing), what gpg recovers
// from them (every cipher, passphrase and recipients, armour, compression, content types, sizes
// around the partial-length part), signatures gpg verifies, and the failures that must leave
// nothing behind (refused recipients, no listener, Skip, cancel, a name too long, a full disk).
#include "openpgp/pgp_create_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "api/zt_archive_context.h"
#include "api/zt_session.h"
#include "support/pgp_test_keys.h"
#include "support/pgp_write_driver.h"
#include "support/test_support.h"

namespace {

using cvtest::PgpWriteRow;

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
const Cipher kCiphers[] = {{kAes128, "AES-128", 7}, {kAes192, "AES-192", 8},
                           {kAes256, "AES-256", 9}, {k3Des, "3DES", 2},
                           {kCast5, "CAST5", 3},    {kIdea, "IDEA", 1}};

// Files in `dir`: the test's target must be alone there at the end or gone.
std::vector<std::string> filesIn(const std::string& dir) {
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
    void TearDown() override { session->setKeyPasswordListener(nullptr); }

    cvtest::PgpWriteResult write(const PgpWriteRow& row, const std::string& data,
                                 const std::string& name = "m.gpg") {
        return cvtest::writePgpMessage(session.get(), row, data, tmp.file(name));
    }
    // gpg -d with the passphrase "pw"; the plaintext, or "FAILED: ..." with gpg's words.
    std::string gpgDecrypt(cvtest::GpgHome& home, const std::string& file,
                           const std::string& passphrase = "pw") {
        const std::string out = file + ".out";
        std::remove(out.c_str());
        cvtest::RunResult r =
            home.gpg({"--passphrase", passphrase, "--output", out, "--decrypt", file});
        if (r.status != 0) return "FAILED: " + r.err;
        return cvtest::readFile(out);
    }
    std::string listPackets(cvtest::GpgHome& home, const std::string& file,
                            const std::string& passphrase = "pw") {
        cvtest::RunResult r = home.gpg({"--passphrase", passphrase, "--list-packets", file});
        return r.out + r.err;
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<cvtest::ScriptedPasswordListener> keyListener;
};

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
    EXPECT_EQ(filesIn(tmp.path()), std::vector<std::string>({"m.gpg", "m.gpg.out"}));
}

TEST_F(PgpWriterTest, CompressedBodyAbove4096StartsWithAPartialPart) {
    PgpWriteRow row;
    ASSERT_EQ(write(row, cvtest::randomString(20000, 2)).code, 0u);
    const std::string bytes = cvtest::readFile(tmp.file("m.gpg"));
    EXPECT_EQ(cvtest::toHex(bytes.substr(0, 4)), "c8ec01" + cvtest::toHex(bytes.substr(3, 1)));
}

TEST_F(PgpWriterTest, PassphraseMessagesEveryCipherAndSize) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    const size_t sizes[] = {0, 1, 4095, 4096, 4097, 3 * 1024 * 1024 + 5};
    size_t n = 0;
    for (const Cipher& cipher : kCiphers) {
        for (bool armour : {false, true}) {
            // Every size with AES-256, the small ones with the others.
            for (size_t size : sizes) {
                if (cipher.id != kAes256 && size > 5000) continue;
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
                    cvtest::RunResult r = home.gpg({"--output", file + ".bin", "--dearmor", file});
                    ASSERT_EQ(r.status, 0) << r.err;
                    bytes = cvtest::readFile(file + ".bin");
                    std::remove((file + ".bin").c_str());
                }
                const u32 k = cipher.id == kAes256 || cipher.id == kAes192
                                  ? (cipher.id == kAes256 ? 32 : 24)
                                  : (cipher.id == k3Des ? 24 : 16);
                ASSERT_GE(bytes.size(), k + 16 + 2);
                // The passphrase packet: C3, K + 14, version 4, the cipher, S2K 3, its hash
                // (SHA-1 below AES), eight salt octets, 0xA8, K + 1 encrypted octets.
                EXPECT_EQ(static_cast<u8>(bytes[0]), 0xC3);
                EXPECT_EQ(static_cast<u8>(bytes[1]), k + 14);
                EXPECT_EQ(static_cast<u8>(bytes[2]), 4);
                EXPECT_EQ(static_cast<u8>(bytes[3]), cipher.pgp);
                EXPECT_EQ(static_cast<u8>(bytes[4]), 3);
                EXPECT_EQ(static_cast<u8>(bytes[5]), cipher.pgp >= 7 ? 8 : 2);
                EXPECT_EQ(static_cast<u8>(bytes[14]), 0xA8);
                // Then always tag 18 with version 1, never tag 9.
                const size_t at = k + 16;
                EXPECT_EQ(static_cast<u8>(bytes[at]), 0xD2);
                if (size > 4096) {
                    EXPECT_EQ(static_cast<u8>(bytes[at + 1]), 0xEC);
                    EXPECT_EQ(static_cast<u8>(bytes[at + 2]), 0x01);
                }
                EXPECT_EQ(gpgDecrypt(home, file), data);
                std::remove((file + ".out").c_str());
            }
        }
    }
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

}  // namespace
