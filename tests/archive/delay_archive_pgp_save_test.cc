// Updating OpenPGP archives that gpg made (and one the engine wrote): an encrypted message stays
// encrypted the same way, its passphrase or recipients asked for again through the password
// listener, and gpg reads the update with the passphrase or the key and not without; a save that
// cannot encrypt fails and leaves the file byte for byte. A tar inside OpenPGP updates with every
// member it had; one whose integrity check fails is not updated.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_certificate_factories.h"
#include "api/zt_delay_archive.h"
#include "engine/archive_context.h"
#include "engine/session.h"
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
    ZtPtr<ZtCertificateStore> own = ztCreateCertificateMemStore(session.get(), nullptr, 32);
    own->add(bobSecret.primary.get(), 6, nullptr);
    for (auto& sub : bobSecret.subkeys) own->add(sub.get(), 6, nullptr);
    context->setObject(L"zt_MyStore", own.get());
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

}  // namespace
}  // namespace delay_archive_pgp_save_test
}  // namespace
