// Updating OpenPGP archives that gpg made (and one the engine wrote): an encrypted message stays
// encrypted the same way, its passphrase or recipients asked for again through the password
// listener, and gpg reads the update with the passphrase or the key and not without; a save that
// cannot encrypt fails and leaves the file byte for byte. A tar inside OpenPGP updates with every
// member it had; one whose integrity check fails is not updated. A signed message whose data does
// not match its signature is not updated either; one whose signature cannot be checked is.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_archive_options.h"
#include "api/zt_certificate_factories.h"
#include "api/zt_delay_archive.h"
#include "api/zt_item_options.h"
#include "engine/archive_context.h"
#include "engine/session.h"
#include "support/format_reader.h"
#include "support/pgp_test_keys.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace delay_archive_pgp_save_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

constexpr u32 kAes256 = 0x6610;

// The tags of the top-level packets of a binary message, up to and with the first packet of
// partial lengths (the encrypted or compressed data).
std::vector<int> topTags(const std::string& bytes) {
    std::vector<int> tags;
    size_t at = 0;
    for (const cvtest::PgpPacket& packet : cvtest::splitPgpPackets(bytes)) {
        tags.push_back(packet.tag);
        at += packet.whole.size();
    }
    if (at < bytes.size()) {
        const u8 head = static_cast<u8>(bytes[at]);
        if (head & 0x80) tags.push_back((head & 0x40) ? (head & 0x3F) : ((head >> 2) & 0x0F));
    }
    return tags;
}
bool has(const std::vector<int>& tags, int tag) {
    for (int t : tags)
        if (t == tag) return true;
    return false;
}

class PgpSaveTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        cvtest::writeFile(tmp.file("a.txt"), "alpha\n");
        cvtest::writeFile(tmp.file("b.txt"), cvtest::randomString(70000, 9));
        cvtest::writeFile(tmp.file("new.txt"), "added by the update\n");
        context->setPasswordListener(passwords.get());
    }

    // gpg in `home` (batch, loopback pinentry).
    std::string gpg(const cvtest::GpgHome& home) const {
        return "gpg --homedir " + home.path() +
               " --batch --yes --no-tty --pinentry-mode loopback --trust-model always ";
    }
    // A shell command run in the test's folder.
    std::string inTmp(const std::string& command) const {
        return "cd " + tmp.path() + " && " + command;
    }
    // The message decrypted by gpg in `home` with `passphrase` (none when empty): its data, or
    // "FAILED".
    std::string decrypt(const cvtest::GpgHome& home, const std::string& path,
                        const std::string& passphrase) const {
        std::string command = gpg(home);
        if (!passphrase.empty()) command += "--passphrase " + passphrase + " ";
        cvtest::RunResult result = cvtest::runShell(command + "-d " + path + " 2>/dev/null");
        return result.status == 0 ? result.out : "FAILED";
    }

    ZtPtr<ZtDelayArchive> open(const std::string& path) {
        return ztOpenDelayFile(session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT,
                               nullptr);
    }
    void addNew(ZtDelayArchive* archive) {
        ASSERT_NE(archive->addFile(context.get(), wide(tmp.file("new.txt")).c_str(), nullptr,
                                   nullptr, nullptr, nullptr, 0),
                  nullptr);
    }
    u32 saveInPlace(ZtDelayArchive* archive) {
        return cvtest::errorCode([&] {
            archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
        });
    }
    // The members gpg and tar find in a tar inside a message, one "name size" line each.
    std::string members(const cvtest::GpgHome& home, const std::string& path,
                        const std::string& passphrase) const {
        std::string command = gpg(home);
        if (!passphrase.empty()) command += "--passphrase " + passphrase + " ";
        const std::string out = tmp.file("out");
        cvtest::RunResult result =
            cvtest::runShell("rm -rf " + out + " && mkdir " + out + " && " + command + "-d " +
                             path + " 2>/dev/null | tar -xf - -C " + out + " && cd " + out +
                             " && for f in $(ls); do echo $f $(cksum < $f); done");
        return result.status == 0 ? result.out : "FAILED";
    }
    std::string membersOf(const std::vector<std::string>& names) const {
        std::string out;
        for (const std::string& name : names)
            out += name + " " + cvtest::runShell("cksum < " + tmp.file(name)).out;
        return out;
    }

    // A store holding `key` and its subkeys, as the context's store `name`.
    ZtPtr<ZtCertificateStore> keep(const wchar_t* name, const cvtest::PgpTestKey& key) {
        ZtPtr<ZtCertificateStore> store = ztCreateCertificateMemStore(session.get(), nullptr, 32);
        store->add(key.primary.get(), 6, nullptr);
        for (auto& sub : key.subkeys) store->add(sub.get(), 6, nullptr);
        context->setObject(name, store.get());
        return store;
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::ScriptedPasswordListener> passwords{ztNew<cvtest::ScriptedPasswordListener>()};
};

TEST_F(PgpSaveTest, AnEncryptedArchiveStaysEncryptedTheSameWayOrTheSaveFails) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("tar");
    cvtest::GpgHome maker;
    ASSERT_TRUE(maker.import(cvtest::pgpFixtures() + "/bob.pub"));
    cvtest::GpgHome bobHome;
    ASSERT_TRUE(bobHome.import(cvtest::pgpFixtures() + "/bob.sec"));
    cvtest::GpgHome bare;
    cvtest::PgpTestKey bobPublic = cvtest::loadPgpKey(session.get(), "bob.pub");
    cvtest::PgpTestKey bobSecret = cvtest::loadPgpKey(session.get(), "bob.sec");
    ASSERT_TRUE(bobPublic.primary && bobSecret.primary);
    // Bob's secret key is the user's own: it opens what was encrypted to him.
    keep(L"zt_MyStore", bobSecret);
    ZtPtr<ZtCertificateStore> recipients = ztCreateCertificateMemStore(session.get(), nullptr, 32);
    recipients->add(bobPublic.primary.get(), 6, nullptr);

    enum Save { ENCRYPTS, NO_LISTENER, DECLINED };
    struct Case {
        const char* name;
        std::string make;  // gpg's arguments after the common ones, making m.gpg
        bool tarInside;
        u32 kind;  // 1 passphrase, 2 recipients
        Save save;
    };
    const std::vector<Case> cases = {
        {"passphrase, one file", "--passphrase pw -o m.gpg -c a.txt", false, 1, ENCRYPTS},
        {"recipient, one file", "-r bob@example.org -o m.gpg -e a.txt", false, 2, ENCRYPTS},
        {"passphrase, tar inside", "", true, 1, ENCRYPTS},
        {"passphrase, nobody to ask at the save", "--passphrase pw -o m.gpg -c a.txt", false, 1,
         NO_LISTENER},
        {"passphrase, the listener declines", "--passphrase pw -o m.gpg -c a.txt", false, 1,
         DECLINED},
    };
    const std::string path = tmp.file("m.gpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        const std::string made = c.tarInside
                                     ? "tar --format=gnu -cf - a.txt b.txt | " + gpg(maker) +
                                           "--passphrase pw --set-filename m.tar -o m.gpg -c"
                                     : gpg(maker) + c.make;
        ASSERT_EQ(cvtest::runShell(inTmp(made)).status, 0) << made;
        const std::string before = cvtest::readFile(path);
        const std::string secret = c.kind == 1 ? "pw" : "";
        // Every question answered alike: the passphrase (the recipients where the writer asks).
        passwords->script.assign(8, {secret, 0});
        if (c.save == DECLINED) passwords->script.assign(8, {"", 1});
        passwords->recipients = c.kind == 2 ? recipients : nullptr;
        passwords->calls.clear();
        passwords->next = 0;
        context->setPasswordListener(passwords.get());
        if (c.save == DECLINED) {
            // The load's question is answered; the save's is declined.
            passwords->script[0] = {secret, 0};
        }

        ZtPtr<ZtDelayArchive> archive = open(path);
        ASSERT_NE(archive, nullptr);
        if (c.tarInside) {
            addNew(archive.get());
        } else {
            ZtArchiveItem* item = archive->getItem(0, ZT_QUERY_FILES);
            ASSERT_NE(item, nullptr);
            ASSERT_NE(archive->renameItem(context.get(), item, nullptr, L"renamed.txt"), nullptr);
        }
        if (c.save == NO_LISTENER) context->setPasswordListener(nullptr);
        const u32 code = saveInPlace(archive.get());
        archive.reset();
        context->setPasswordListener(passwords.get());
        if (c.save != ENCRYPTS) {
            EXPECT_EQ(code, c.save == NO_LISTENER ? u32(ZT_E_NO_PASSWORD_LISTENER)
                                                  : u32(ZT_E_KEY_EXPORT));
            EXPECT_TRUE(cvtest::readFile(path) == before);
            EXPECT_EQ(decrypt(bare, path, "pw"), "alpha\n");
            continue;
        }
        ASSERT_EQ(code, 0u);
        // The writer asked once, told what the source was encrypted with.
        u32 asked = 0;
        for (const auto& call : passwords->calls) {
            if (call.request != ZT_PASSWORD_ENCRYPT) continue;
            ++asked;
            EXPECT_EQ(call.method, (kAes256 << 16) | c.kind);
        }
        EXPECT_EQ(asked, 1u);
        const std::vector<int> tags = topTags(cvtest::readFile(path));
        EXPECT_EQ(has(tags, 3), c.kind == 1);  // a passphrase packet
        EXPECT_EQ(has(tags, 1), c.kind == 2);  // a public-key packet
        EXPECT_TRUE(has(tags, 18));
        EXPECT_FALSE(has(tags, 8) || has(tags, 11));  // nothing in the clear
        // Read with the passphrase or the key, and not without.
        const cvtest::GpgHome& reader = c.kind == 2 ? bobHome : bare;
        if (c.tarInside) {
            EXPECT_EQ(members(reader, path, secret), membersOf({"a.txt", "b.txt", "new.txt"}));
        } else {
            EXPECT_EQ(decrypt(reader, path, secret), "alpha\n");
        }
        EXPECT_EQ(decrypt(bare, path, ""), "FAILED");
        if (c.kind == 1) {
            EXPECT_EQ(decrypt(bare, path, "not-pw"), "FAILED");
        }
    }
}

// Members the update did not touch come through with their data; the engine's own and gpg's.
TEST_F(PgpSaveTest, ATarInsideOpenPgpUpdatesWithEveryMember) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("tar");
    cvtest::GpgHome home;
    const std::string path = tmp.file("m.tar.gpg");
    for (const bool byGpg : {false, true}) {
        SCOPED_TRACE(byGpg ? "made by gpg" : "written by the engine");
        ::unlink(path.c_str());
        if (byGpg) {
            ASSERT_EQ(cvtest::runShell(inTmp("tar --format=gnu -cf - a.txt b.txt | " + gpg(home) +
                                             "--set-filename m.tar -o m.tar.gpg --store"))
                          .status,
                      0);
        } else {
            ZtPtr<ZtDelayArchive> made =
                ztOpenDelayFile(session.get(), context.get(), nullptr, ZT_ARCHIVE_OPENPGP, nullptr);
            for (const char* name : {"a.txt", "b.txt"})
                ASSERT_NE(made->addFile(context.get(), wide(tmp.file(name)).c_str(), nullptr,
                                        nullptr, nullptr, nullptr, 0),
                          nullptr);
            ASSERT_EQ(cvtest::errorCode([&] {
                          made->save(context.get(), wide(path).c_str(), nullptr, nullptr, nullptr,
                                     ZT_SORT_NONE);
                      }),
                      0u);
        }
        ASSERT_EQ(members(home, path, ""), membersOf({"a.txt", "b.txt"}));
        ZtPtr<ZtDelayArchive> archive = open(path);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive->itemCount(ZT_QUERY_FILES, true), 2u);
        addNew(archive.get());
        ASSERT_EQ(saveInPlace(archive.get()), 0u);
        EXPECT_EQ(members(home, path, ""), membersOf({"a.txt", "b.txt", "new.txt"}));
        // Saved again, as it now is, less a member.
        ZtArchiveItem* first = archive->findItem(L"a.txt", ZT_QUERY_FILES);
        ASSERT_NE(first, nullptr);
        archive->modifyItemFlags(context.get(), first, ZT_ITEM_REMOVED, ZT_ITEM_REMOVED, false);
        ASSERT_EQ(saveInPlace(archive.get()), 0u);
        EXPECT_EQ(members(home, path, ""), membersOf({"b.txt", "new.txt"}));
    }
}

// The members are read one by one, without the rest of the message: a message whose integrity
// check fails is refused before any member goes into an update (its load fails), even where the
// damage changes only a member's data.
TEST_F(PgpSaveTest, AnEncryptedTarInsideThatFailsItsIntegrityCheckIsNotUpdated) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("tar");
    cvtest::GpgHome home;
    const std::string path = tmp.file("m.gpg");
    // Not compressed: the damage changes a member's data and nothing else can see it.
    ASSERT_EQ(cvtest::runShell(inTmp("tar --format=gnu -cf - a.txt b.txt | " + gpg(home) +
                                     "--compress-algo none --passphrase pw --set-filename m.tar "
                                     "-o m.gpg -c"))
                  .status,
              0);
    std::string bytes = cvtest::readFile(path);
    bytes[bytes.size() / 2] ^= 0x01;  // inside b.txt's data
    cvtest::writeFile(path, bytes);
    passwords->script.assign(8, {"pw", 0});
    u32 code = 0;
    try {
        ZtPtr<ZtDelayArchive> archive = open(path);
        ASSERT_NE(archive, nullptr);
        addNew(archive.get());
        archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
    } catch (const ZtException& e) {
        code = e.code;
    }
    EXPECT_EQ(code, u32(ZT_E_PASSWORD_WRONG_EITHER));  // the failed integrity check
    EXPECT_TRUE(cvtest::readFile(path) == bytes);
}

// The packets of a message, put inside integrity-protected data whose modification-detection
// code is sound (or, without `withIntegrityPacket`, missing): the session key and its passphrase
// packet are those of a message gpg makes with `passphrase`, the data is encrypted again by
// openssl in the cipher-feedback mode OpenPGP uses.
std::string encryptPackets(cvtest::GpgHome& home, const cvtest::TempDir& dir,
                           const std::string& packets, const std::string& passphrase,
                           bool withIntegrityPacket = true) {
    const std::string seed = dir.file("seed");
    cvtest::writeFile(seed, "seed\n");
    cvtest::RunResult made = home.gpg(
        {"--passphrase", passphrase, "--cipher-algo", "AES256", "-o", seed + ".gpg", "-c", seed});
    EXPECT_EQ(made.status, 0) << made.err;
    cvtest::RunResult shown = home.gpg(
        {"--passphrase", passphrase, "--show-session-key", "-o", "/dev/null", "-d", seed + ".gpg"});
    const size_t at = shown.err.find("session key: '9:");
    EXPECT_NE(at, std::string::npos) << shown.err;
    if (at == std::string::npos) return "";
    const std::string key = shown.err.substr(at + 16, 64);
    const std::vector<cvtest::PgpPacket> seedPackets =
        cvtest::splitPgpPackets(cvtest::readFile(seed + ".gpg"));
    EXPECT_FALSE(seedPackets.empty());
    if (seedPackets.empty() || seedPackets[0].tag != 3) return "";
    std::string plain = cvtest::randomString(16, 77);
    plain += plain.substr(14, 2);
    plain += packets;
    if (withIntegrityPacket) {
        plain += "\xD3\x14";
        cvtest::writeFile(dir.file("plain"), plain);
        plain += cvtest::runShell("openssl dgst -sha1 -binary " + dir.file("plain")).out;
    }
    cvtest::writeFile(dir.file("plain"), plain);
    cvtest::RunResult cipher =
        cvtest::runShell("openssl enc -aes-256-cfb -nopad -K " + key + " -iv " +
                         std::string(32, '0') + " -in " + dir.file("plain"));
    EXPECT_EQ(cipher.status, 0) << cipher.err;
    EXPECT_EQ(cipher.out.size(), plain.size());
    return seedPackets[0].whole + cvtest::pgpPacket(18, std::string(1, '\x01') + cipher.out);
}

// gpg signs with alice's key, whose public half stands in the address book. An update (a rename)
// of a message whose data does not match its signature, a data octet or the signature's last octet
// changed, fails with 1120 and leaves the file as it was, in the clear or inside encryption, and
// so does one of a tar inside such a message (the load reads it whole and finds it); one
// whose signature cannot be checked (a signer whose key is not there, an Ed25519 or a SHA-224
// signature whose quick check passes) updates as before, and the listeners hear the two apart (21
// with 1120 or with 5). The quick check finds a changed data octet whatever the key: under an
// Ed25519 signature (GnuPG's default key, which no key of the engine's checks) or a SHA-224 one
// too.
TEST_F(PgpSaveTest, ASignedMessageWhoseDataDoesNotMatchItsSignatureIsNotUpdated) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("openssl");
    cvtest::GpgHome maker;
    ASSERT_TRUE(maker.import(cvtest::pgpFixtures() + "/alice.sec", "alice-pw"));
    ASSERT_TRUE(maker.import(cvtest::pgpFixtures() + "/bob.sec", ""));
    cvtest::RunResult ed = maker.gpg({"--passphrase", "alice-pw", "--quick-gen-key",
                                      "Ed <ed@example.org>", "ed25519", "sign", "never"});
    ASSERT_EQ(ed.status, 0) << ed.err;
    cvtest::PgpTestKey alice = cvtest::loadPgpKey(session.get(), "alice.pub");
    ASSERT_TRUE(alice.primary);
    keep(L"ZtAddressBook", alice);
    ZtPtr<ZtCertificateStore> own = ztCreateCertificateMemStore(session.get(), nullptr, 32);
    context->setObject(L"zt_MyStore", own.get());
    ZtPtr<cvtest::RecordingProgressListener> listener(ztNew<cvtest::RecordingProgressListener>());
    context->addProgressListener(listener.get());
    // Random data: the Deflate of the compressed messages stores it, so that a changed octet
    // there is a changed octet of the data.
    const std::string data = cvtest::randomString(100000, 21);
    cvtest::writeFile(tmp.file("d.bin"), data);

    enum Flip { NONE, DATA, SIGNATURE };
    struct Case {
        const char* name;
        std::vector<std::string> sign;  // gpg's arguments
        bool encrypted;                 // the signed packets inside passphrase encryption
        Flip flip;
        u32 code;                // of the update
        bool tarInside = false;  // the data a tar archive of a.txt and b.txt (read whole at load)
    };
    const std::vector<std::string> compressed = {"--compress-algo", "zip", "-u", "alice", "-s"};
    const std::vector<std::string> bare = {"--compress-algo", "none", "-u", "alice", "-s"};
    const std::vector<std::string> sha224 = {
        "--compress-algo", "none", "--digest-algo", "SHA224", "-u", "alice", "-s"};
    const std::vector<std::string> ed25519 = {"--compress-algo", "none", "-u", "ed@example.org",
                                              "-s"};
    const std::vector<std::string> ed25519Compressed = {"--compress-algo", "zip", "-u",
                                                        "ed@example.org", "-s"};
    const std::vector<Case> cases = {
        {"compressed, a data octet", compressed, false, DATA, ZT_E_ZIP_HASH_MISMATCH},
        {"compressed, the signature", compressed, false, SIGNATURE, ZT_E_ZIP_HASH_MISMATCH},
        {"bare, a data octet", bare, false, DATA, ZT_E_ZIP_HASH_MISMATCH},
        {"bare, the signature", bare, false, SIGNATURE, ZT_E_ZIP_HASH_MISMATCH},
        {"encrypted, a data octet", bare, true, DATA, ZT_E_ZIP_HASH_MISMATCH},
        {"encrypted, the signature", bare, true, SIGNATURE, ZT_E_ZIP_HASH_MISMATCH},
        {"encrypted, sound", bare, true, NONE, 0},
        {"SHA-224, a data octet", sha224, false, DATA, ZT_E_ZIP_HASH_MISMATCH},
        {"SHA-224, sound", sha224, false, NONE, 0},
        {"Ed25519, a data octet", ed25519, false, DATA, ZT_E_ZIP_HASH_MISMATCH},
        {"Ed25519 compressed, a data octet", ed25519Compressed, false, DATA,
         ZT_E_ZIP_HASH_MISMATCH},
        {"Ed25519, a data octet, inside encryption", ed25519, true, DATA, ZT_E_ZIP_HASH_MISMATCH},
        {"Ed25519, sound", ed25519, false, NONE, 0},
        {"a signer whose key is not there", {"-u", "bob", "-s"}, false, NONE, 0},
        {"tar inside, a data octet", bare, false, DATA, ZT_E_ZIP_HASH_MISMATCH, true},
        {"tar inside, sound", bare, false, NONE, 0, true},
    };
    const std::string path = tmp.file("m.gpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        std::vector<std::string> args = {"--passphrase", "alice-pw", "-o", path};
        args.insert(args.end(), c.sign.begin(), c.sign.end());
        if (c.tarInside) {
            std::string command =
                "tar --format=gnu -cf - a.txt b.txt | " + gpg(maker) + "--set-filename m.tar";
            for (const std::string& arg : args) command += " " + arg;
            ASSERT_EQ(cvtest::runShell(inTmp(command)).status, 0) << command;
        } else {
            args.push_back(tmp.file("d.bin"));
            cvtest::RunResult signedBy = maker.gpg(args);
            ASSERT_EQ(signedBy.status, 0) << signedBy.err;
        }
        std::string bytes = cvtest::readFile(path);
        if (c.flip == DATA) bytes[bytes.size() / 2] ^= 0x01;
        if (c.flip == SIGNATURE) bytes[bytes.size() - 1] ^= 0x01;
        if (c.encrypted) bytes = encryptPackets(maker, tmp, bytes, "pw");
        ASSERT_FALSE(bytes.empty());
        cvtest::writeFile(path, bytes);
        // gpg sees what the case says: a bad signature, or none that is bad.
        cvtest::RunResult checked =
            maker.gpg({"--passphrase", "pw", "-o", "/dev/null", "-d", path});
        EXPECT_EQ(checked.err.find("BAD signature") != std::string::npos, c.flip != NONE)
            << checked.err;
        EXPECT_EQ(checked.err.find("manipulated"), std::string::npos) << checked.err;

        passwords->script.assign(8, {"pw", 0});
        passwords->next = 0;
        listener->lines.clear();
        ZtPtr<ZtDelayArchive> archive = open(path);
        ASSERT_NE(archive, nullptr);
        if (c.tarInside) {
            addNew(archive.get());
        } else {
            ZtArchiveItem* item = archive->getItem(0, ZT_QUERY_FILES);
            ASSERT_NE(item, nullptr);
            ASSERT_NE(archive->renameItem(context.get(), item, nullptr, L"renamed.bin"), nullptr);
        }
        EXPECT_EQ(saveInPlace(archive.get()), c.code);
        archive.reset();
        bool mismatchHeard = false;
        for (const std::string& line : listener->ends(ZT_PROGRESS_SIGNATURE_STATUS))
            mismatchHeard = mismatchHeard || line.substr(line.rfind(' ') + 1) == "1120";
        EXPECT_EQ(mismatchHeard, c.code != 0);
        if (c.code != 0) {
            EXPECT_TRUE(cvtest::readFile(path) == bytes);
        } else {
            cvtest::RunResult read =
                maker.gpg({"--passphrase", "pw", "-o", tmp.file("out.bin"), "-d", path});
            EXPECT_EQ(read.status, 0) << read.err;
            if (c.flip == NONE && !c.tarInside) {
                EXPECT_TRUE(cvtest::readFile(tmp.file("out.bin")) == data);
            }
        }
    }
    context->removeProgressListener(listener.get());
}

// A message copied into another type (ZIP, tar) over a file that existed: the rest of the message
// decides as it does for an update. Data that does not match its signature (a data octet or the
// signature's last octet changed; compressed, bare, inside passphrase encryption) fails with 1120;
// encrypted data whose integrity check fails (an encrypted octet or the integrity packet changed,
// the integrity packet missing) or whose ZLIB stream fails its checksum fails with the code its
// extraction gives; the file stays as it was. The sound messages copy with their data. The copies
// of encrypted messages go in the clear, as the options allow (flag 0x08).
TEST_F(PgpSaveTest, ACopyIntoAnotherTypeFailsWhereTheMessageFailsItsChecks) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("python3");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("tar");
    cvtest::GpgHome maker;
    ASSERT_TRUE(maker.import(cvtest::pgpFixtures() + "/alice.sec", "alice-pw"));
    cvtest::PgpTestKey alice = cvtest::loadPgpKey(session.get(), "alice.pub");
    ASSERT_TRUE(alice.primary);
    keep(L"ZtAddressBook", alice);
    ZtPtr<ZtCertificateStore> own = ztCreateCertificateMemStore(session.get(), nullptr, 32);
    context->setObject(L"zt_MyStore", own.get());
    // Random data: Deflate stores it, so that a changed octet there is a changed octet of the data.
    const std::string data = cvtest::randomString(100000, 31);
    cvtest::writeFile(tmp.file("d.bin"), data);
    auto signedBy = [&](const std::vector<std::string>& how) {
        const std::string out = tmp.file("s.gpg");
        ::unlink(out.c_str());
        std::vector<std::string> args = {"--passphrase", "alice-pw", "-u", "alice", "-o", out};
        args.insert(args.end(), how.begin(), how.end());
        args.insert(args.end(), {"-s", tmp.file("d.bin")});
        cvtest::RunResult made = maker.gpg(args);
        EXPECT_EQ(made.status, 0) << made.err;
        return cvtest::readFile(out);
    };
    auto flipped = [](std::string bytes, size_t at) {
        bytes[at] ^= 0x01;
        return bytes;
    };
    const std::string compressed = signedBy({"--compress-algo", "zip"});
    const std::string bare = signedBy({"--compress-algo", "none"});
    ASSERT_EQ(cvtest::runShell(
                  inTmp(gpg(maker) + "--compress-algo none --passphrase pw -o c.gpg -c d.bin"))
                  .status,
              0);
    const std::string sealed = cvtest::readFile(tmp.file("c.gpg"));
    // The literal packet of d.bin, and a ZLIB stream of it whose checksum's last octet is changed.
    const std::string literal =
        cvtest::pgpPacket(11, std::string("b\x05", 2) + "d.bin" + std::string(4, '\0') + data);
    cvtest::writeFile(tmp.file("literal"), literal);
    const cvtest::RunResult zlib = cvtest::runShell(
        "python3 -c \"import sys, zlib; d = bytearray(zlib.compress(open(sys.argv[1], 'rb')"
        ".read())); d[-1] ^= 1; sys.stdout.buffer.write(bytes(d))\" " +
        tmp.file("literal"));
    ASSERT_EQ(zlib.status, 0) << zlib.err;
    const std::string badChecksum = cvtest::pgpPacket(8, "\x02" + zlib.out);

    struct Case {
        const char* what;
        std::string bytes;
        u32 code;  // 0: the extraction's (not 0 unless the case is sound)
        bool sound = false;
    };
    const std::vector<Case> cases = {
        {"signed, compressed, a data octet", flipped(compressed, compressed.size() / 2),
         ZT_E_ZIP_HASH_MISMATCH},
        {"signed, compressed, the signature", flipped(compressed, compressed.size() - 1),
         ZT_E_ZIP_HASH_MISMATCH},
        {"signed, bare, a data octet", flipped(bare, bare.size() / 2), ZT_E_ZIP_HASH_MISMATCH},
        {"signed, bare, the signature", flipped(bare, bare.size() - 1), ZT_E_ZIP_HASH_MISMATCH},
        {"signed inside encryption, a data octet",
         encryptPackets(maker, tmp, flipped(bare, bare.size() / 2), "pw"), ZT_E_ZIP_HASH_MISMATCH},
        {"signed inside encryption, the signature",
         encryptPackets(maker, tmp, flipped(bare, bare.size() - 1), "pw"), ZT_E_ZIP_HASH_MISMATCH},
        {"signed, sound", bare, 0, true},
        {"gpg -c, an encrypted octet", flipped(sealed, sealed.size() / 2), 0},
        {"gpg -c, the integrity packet", flipped(sealed, sealed.size() - 1), 0},
        {"the integrity packet missing", encryptPackets(maker, tmp, literal, "pw", false), 0},
        {"a ZLIB checksum", encryptPackets(maker, tmp, badChecksum, "pw"), 0},
        {"gpg -c, sound", sealed, 0, true},
    };
    const std::string path = tmp.file("m.gpg");
    const std::string kept = "a file of the user's own\n";
    // The data may go without the message's encryption.
    ZtPtr<ZtArchiveOptions3> zipOptions = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
    ZtPtr<ZtArchiveOptions3> tarOptions = ztCreateArchiveOptions(ZT_ARCHIVE_TAR_USTAR);
    for (ZtArchiveOptions3* options : {zipOptions.get(), tarOptions.get()})
        options->setFlags(options->getFlags() | ZT_AOPT_NO_CD_CRYPT_COPY);
    struct Target {
        const char* what;
        ZT_ARCHIVE_TYPE type;
        ZtArchiveOptions* options;
        const char* unpack;
    };
    const Target targets[] = {
        {"ZIP", ZT_ARCHIVE_ZIP, zipOptions.get(), "unzip -p "},
        {"tar", ZT_ARCHIVE_TAR_USTAR, tarOptions.get(), "tar -xOf "},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.what;
        cvtest::writeFile(path, c.bytes);
        passwords->script.assign(16, {"pw", 0});
        passwords->next = 0;
        const u32 extracted = cvtest::errorCode([&] {
            ZtPtr<ZtDelayArchive> archive = open(path);
            if (!archive) throw ZtException(ZT_E_NO_OBJECT);
            cvtest::itemData(archive.get(), context.get());
        });
        const u32 expected = c.code ? c.code : extracted;
        SCOPED_TRACE(std::string(c.what) + ", extracted: " + std::to_string(extracted));
        EXPECT_EQ(expected == 0, c.sound);
        for (const Target& target : targets) {
            SCOPED_TRACE(std::string("into ") + target.what);
            const std::string out = tmp.file("out");
            cvtest::writeFile(out, kept);
            passwords->script.assign(16, {"pw", 0});
            passwords->next = 0;
            ZtPtr<ZtDelayArchive> archive = open(path);
            ASSERT_NE(archive, nullptr);
            EXPECT_EQ(cvtest::errorCode([&] {
                          archive->saveCopy(context.get(), wide(out).c_str(), nullptr, target.type,
                                            target.options, nullptr, ZT_SORT_NONE);
                      }),
                      expected);
            archive.reset();
            if (expected != 0) {
                EXPECT_TRUE(cvtest::readFile(out) == kept);
            } else {
                const cvtest::RunResult read = cvtest::runShell(target.unpack + out);
                EXPECT_EQ(read.status, 0) << read.err;
                EXPECT_TRUE(read.out == data) << read.out.size();
            }
            EXPECT_TRUE(cvtest::readFile(path) == c.bytes);
        }
    }
}

// The session-key packets of a message as gpg lists them: one "pubkey KEYID" line per public-key
// packet and one "symkey" line per passphrase packet, sorted.
std::vector<std::string> sessionKeyPackets(const cvtest::GpgHome& home, const std::string& path) {
    cvtest::RunResult listed =
        cvtest::runShell("gpg --homedir " + home.path() + " --batch --no-tty --list-packets " +
                         path + " 2>/dev/null");
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = listed.out.find(":pubkey enc packet:", at)) != std::string::npos) {
        const size_t id = listed.out.find("keyid ", at);
        if (id == std::string::npos) break;
        out.push_back("pubkey " + listed.out.substr(id + 6, 16));
        at = id;
    }
    for (at = 0; (at = listed.out.find(":symkey enc packet:", at)) != std::string::npos; ++at)
        out.push_back("symkey");
    std::sort(out.begin(), out.end());
    return out;
}

// A message encrypted to keys (gpg -e), or to keys and a passphrase (gpg -e -c), updated while the
// password listener answers the save's question with a passphrase alone: the same public-key
// packets come out (and the passphrase packet where there was one), and bob's key opens it. A
// recipient whose key is in none of the stores fails the save, naming the key, and leaves the file;
// a message that hides its recipients (gpg --throw-keyids) fails it, saying so.
TEST_F(PgpSaveTest, AnUpdateKeepsTheRecipientsOfTheMessage) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome maker;
    ASSERT_TRUE(maker.import(cvtest::pgpFixtures() + "/bob.pub"));
    ASSERT_TRUE(maker.import(cvtest::pgpFixtures() + "/alice.pub"));
    cvtest::GpgHome bobHome;
    ASSERT_TRUE(bobHome.import(cvtest::pgpFixtures() + "/bob.sec"));
    cvtest::GpgHome bare;
    cvtest::PgpTestKey bobSecret = cvtest::loadPgpKey(session.get(), "bob.sec");
    cvtest::PgpTestKey bobPublic = cvtest::loadPgpKey(session.get(), "bob.pub");
    ASSERT_TRUE(bobSecret.primary && bobPublic.primary);
    // Bob's secret key opens the message; his public key stands in the address book.
    keep(L"zt_MyStore", bobSecret);
    keep(L"ZtAddressBook", bobPublic);

    struct Case {
        const char* name;
        std::string make;  // gpg's arguments after the common ones, making m.gpg
        bool passphrase;   // a passphrase packet too
        bool aliceToo;     // alice, whose key is in no store, is a recipient too
        bool hidden;       // its key ids are hidden (bob's key opens it all the same)
    };
    const std::vector<Case> cases = {
        {"to bob", "-r bob@example.org -o m.gpg -e a.txt", false, false, false},
        {"to bob and a passphrase", "--passphrase pw -r bob@example.org -o m.gpg -e -c a.txt", true,
         false, false},
        {"to bob and alice", "-r bob@example.org -r alice@example.org -o m.gpg -e a.txt", false,
         true, false},
        {"to bob, hidden", "--throw-keyids -r bob@example.org -o m.gpg -e a.txt", false, false,
         true},
    };
    const std::string path = tmp.file("m.gpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        ASSERT_EQ(cvtest::runShell(inTmp(gpg(maker) + c.make)).status, 0) << c.make;
        const std::string before = cvtest::readFile(path);
        const std::vector<std::string> packets = sessionKeyPackets(bare, path);
        ASSERT_EQ(packets.size(), (c.aliceToo ? 2u : 1u) + (c.passphrase ? 1u : 0u));
        // The passphrase alone, every time it is asked; never a recipient.
        passwords->script.assign(8, {"pw", 0});
        passwords->recipients = nullptr;
        passwords->next = 0;

        ZtPtr<ZtDelayArchive> archive = open(path);
        ASSERT_NE(archive, nullptr);
        ZtArchiveItem* item = archive->getItem(0, ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr);
        ASSERT_NE(archive->renameItem(context.get(), item, nullptr, L"renamed.txt"), nullptr);
        u32 code = 0;
        std::string message;
        try {
            archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
        } catch (const ZtException& e) {
            code = e.code;
            message = e.message.toUtf8();
        }
        archive.reset();
        if (c.hidden) {
            // Refused, saying why: the message cannot be encrypted to keys it does not name.
            EXPECT_EQ(code, u32(ZT_E_KEY_EXPORT));
            EXPECT_NE(message.find("hides its recipients"), std::string::npos) << message;
            EXPECT_TRUE(cvtest::readFile(path) == before);
            continue;
        }
        if (c.aliceToo) {
            EXPECT_EQ(code, u32(ZT_E_KEY_EXPORT));
            // The message names the key id gpg lists that is not bob's.
            bool named = false;
            for (const std::string& line : packets)
                named =
                    named || (line.size() > 7 && message.find(line.substr(7)) != std::string::npos);
            EXPECT_TRUE(named) << message;
            EXPECT_TRUE(cvtest::readFile(path) == before);
            continue;
        }
        ASSERT_EQ(code, 0u) << message;
        EXPECT_FALSE(cvtest::readFile(path) == before);
        EXPECT_EQ(sessionKeyPackets(bare, path), packets);
        EXPECT_EQ(decrypt(bobHome, path, ""), "alpha\n");
        if (c.passphrase) {
            EXPECT_EQ(decrypt(bare, path, "pw"), "alpha\n");
        }
        EXPECT_EQ(decrypt(bare, path, "not-pw"), "FAILED");
    }
}

// A copy of a passphrase-encrypted message into another type: refused with 1008 unless the
// options ask for ZIP's own encryption (the archive options' traditional method, or AE-2 in the
// item options given to the copy), which every entry of the copy then has (the peers test it with
// the passphrase the listener gave, and refuse it without); never written in the clear. A type
// that cannot encrypt, or cannot encrypt as asked, refuses the copy whatever the options ask, and
// leaves an existing target byte for byte.
TEST_F(PgpSaveTest, ACopyOfAnEncryptedMessageIntoAnotherTypeIsEncryptedOrRefused) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("unzip");
    cvtest::GpgHome maker;
    const std::string path = tmp.file("m.gpg");
    ASSERT_EQ(cvtest::runShell(inTmp(gpg(maker) + "--passphrase pw -o m.gpg -c b.txt")).status, 0);
    const std::string target = tmp.file("copy.out");
    const std::string existing = "an existing file the copy must leave as it is\n";
    enum Asked { NOTHING, TRADITIONAL, AES_256, AE_2 };
    struct Case {
        const char* name;
        ZT_ARCHIVE_TYPE type;
        Asked asked;   // traditional and AES-256 by the archive options, AE-2 by the item options
        bool renamed;  // the entry changed, or left as it was
        bool written;
    };
    const std::vector<Case> cases = {
        {"ZIP, no encryption asked for", ZT_ARCHIVE_ZIP, NOTHING, false, false},
        {"ZIP, traditional encryption asked for", ZT_ARCHIVE_ZIP, TRADITIONAL, false, true},
        {"ZIP, traditional encryption asked for, the entry renamed", ZT_ARCHIVE_ZIP, TRADITIONAL,
         true, true},
        {"ZIP, AE-2 asked for", ZT_ARCHIVE_ZIP, AE_2, false, true},
        {"ZIP, AE-2 asked for, the entry renamed", ZT_ARCHIVE_ZIP, AE_2, true, true},
        {"tar, AES-256 asked for", ZT_ARCHIVE_TAR_PAX, AES_256, false, false},
        {"tar, traditional encryption asked for", ZT_ARCHIVE_TAR_PAX, TRADITIONAL, false, false},
        {".tar.gz, no encryption asked for", ZT_ARCHIVE_TAR_IN_GZIP, NOTHING, false, false},
        {".tar.gz, AES-256 asked for", ZT_ARCHIVE_TAR_IN_GZIP, AES_256, false, false},
        {"OpenPGP, traditional encryption asked for", ZT_ARCHIVE_OPENPGP, TRADITIONAL, false,
         false},
        {"OpenPGP, AE-2 asked for", ZT_ARCHIVE_OPENPGP, AE_2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cvtest::writeFile(target, existing);
        // The source's passphrase, then the copy's.
        passwords->script = {{"pw", 0}, {"zip-pw", 0}, {"zip-pw", 0}, {"zip-pw", 0}};
        passwords->next = 0;
        ZtPtr<ZtDelayArchive> archive = open(path);
        ASSERT_NE(archive, nullptr);
        if (c.renamed) {
            ZtArchiveItem* item = archive->getItem(0, ZT_QUERY_FILES);
            ASSERT_NE(item, nullptr);
            ASSERT_NE(archive->renameItem(context.get(), item, nullptr, L"renamed.txt"), nullptr);
        }
        ZtPtr<ZtArchiveOptions3> options = ztCreateArchiveOptions(c.type);
        auto* directory =
            ztGetInterface<ZtArchiveOptionsCD>(options.get(), ZT_IID_ARCHIVE_OPTIONS_CD);
        ASSERT_NE(directory, nullptr);
        if (c.asked == TRADITIONAL) directory->setEncryptMethod(ZT_ENCRYPT_TRADITIONAL, 0, 1);
        if (c.asked == AES_256) directory->setEncryptMethod(ZT_ENCRYPT_METHOD(kAes256), 0, 1);
        ZtPtr<ZtItemOptions> itemOptions;
        if (c.asked == AE_2) {
            itemOptions = ztCreateItemOptions(c.type);
            itemOptions->setEncryptMethod(ZT_ENCRYPT_AE2, 256, 0);
        }
        const u32 code = cvtest::errorCode([&] {
            archive->saveCopy(context.get(), wide(target).c_str(), nullptr, c.type, options.get(),
                              itemOptions.get(), ZT_SORT_NONE);
        });
        archive.reset();
        if (!c.written) {
            EXPECT_EQ(code, u32(ZT_E_CANNOT_SAVE));
            EXPECT_EQ(cvtest::readFile(target), existing);
            continue;
        }
        EXPECT_EQ(code, 0u);
        if (code != 0) continue;
        const std::string listing = cvtest::runShell("7zz l -slt -pzip-pw " + target).out;
        EXPECT_NE(listing.find("Encrypted = +"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("Encrypted = -"), std::string::npos) << listing;
        if (c.asked == AE_2) {
            EXPECT_NE(listing.find("Method = AES-256"), std::string::npos) << listing;
            EXPECT_EQ(cvtest::runShell("7zz t -pzip-pw " + target + " >/dev/null 2>&1").status, 0);
            EXPECT_NE(cvtest::runShell("7zz t -pnot-pw " + target + " >/dev/null 2>&1").status, 0);
            EXPECT_EQ(cvtest::runShell("7zz e -so -pzip-pw " + target + " 2>/dev/null | cksum").out,
                      cvtest::runShell("cksum < " + tmp.file("b.txt")).out);
            continue;
        }
        EXPECT_EQ(cvtest::runShell("unzip -t -P zip-pw " + target + " >/dev/null 2>&1").status, 0);
        EXPECT_NE(cvtest::runShell("unzip -t -P not-pw " + target + " >/dev/null 2>&1").status, 0);
        EXPECT_EQ(cvtest::runShell("unzip -p -P zip-pw " + target + " | cksum").out,
                  cvtest::runShell("cksum < " + tmp.file("b.txt")).out);
    }
}

}  // namespace
}  // namespace delay_archive_pgp_save_test
}  // namespace
