// Key material of real keys: gpg's keys (RSA 2048 and 3072, DSA 2048 with an Elgamal 3072
// subkey) as gpg lists them, their secret parts unlocked with the passphrase (or refused), and
// the keys gpg 2.2 no longer makes (version 3, legacy protection, MD5 S2K, a modulus that is not
// a whole number of octets) from tests/fixtures/openpgp/make_legacy.py.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>

#include "openpgp/pgp_cert.h"
#include "support/pgp_test_keys.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {

using cvtest::loadPgpKey;
using cvtest::pgpFixtures;

// Keys read from fixture files are compared with gpg's listing, then used to sign and verify
// through one session per test. Secret parts stay locked until a signature needs them; the session
// then asks its password listener, which answers from a script in order and records the calls. The
// script must therefore follow the order in which the keys are first used. Later tests cover
// refused passphrases, refused DSA and Elgamal operations, and older key formats with stored
// expected values.
std::string hexUpper(const ZtBuffer& b) {
    std::string hex = cvtest::toHex(b.bytes(), b.getLength());
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

// A failed read is recorded as a test failure but does not stop the test; the hex of whatever the
// buffer holds is still returned.
std::string blobHex(PGPCert* cert, u32 kind) {
    ZtBuffer b;
    EXPECT_TRUE(cert->getBlob(b, kind));
    return hexUpper(b);
}

// Reads a four-octet blob as a number in the machine's own byte order. A blob of another size
// gives 0, which then fails the caller's comparison.
u32 blobWord(PGPCert* cert, u32 kind) {
    ZtBuffer b;
    EXPECT_TRUE(cert->getBlob(b, kind));
    u32 value = 0;
    if (b.getLength() == 4) std::memcpy(&value, b.bytes(), 4);
    return value;
}

// The framework builds a new fixture for each test, so the session, the listener and the
// passphrases already given do not carry over.
class PgpKeyMaterial : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PEER("gpg");
        listener = ztNew<cvtest::ScriptedPasswordListener>();
        session->setKeyPasswordListener(listener.get());
    }
    // The listener is declared after the session and so is released first. Detaching it here means
    // the session no longer refers to it by then.
    void TearDown() override { session->setKeyPasswordListener(nullptr); }

    // Hashes the data in one call and returns the hash object, since signHash and verifyHash take
    // the object and not the digest octets.
    ZtPtr<ZtHash> hashOf(u32 id, const std::string& data) {
        ZtPtr<ZtHash> hash = ztCreateHash(session.get(), id);
        hash->calculate(data.data(), static_cast<u32>(data.size()));
        return hash;
    }
    // Signs and verifies a digest with the key; the tampered signature must fail.
    void signsAndVerifies(PGPCert* cert, u32 hashId) {
        ZtPtr<ZtHash> hash = hashOf(hashId, "data to sign");
        ZtBuffer signature;
        // An assertion leaves only this helper; the calling test goes on, with the failure
        // recorded.
        ASSERT_TRUE(cert->signHash(session.get(), hash.get(), signature, 0));
        EXPECT_TRUE(cert->verifyHash(session.get(), hash.get(), signature.bytes(),
                                     signature.getLength(), 0));
        // Flips one bit in the last octet but one, which belongs to the value of the last MPI and
        // not to a bit count. The signature stays well formed, so verification has to return false
        // instead of raising a format error.
        signature.bytes()[signature.getLength() - 2] ^= 0x10;
        EXPECT_FALSE(cert->verifyHash(session.get(), hash.get(), signature.bytes(),
                                      signature.getLength(), 0));
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<cvtest::ScriptedPasswordListener> listener;
};

TEST_F(PgpKeyMaterial, KeysMatchWhatGpgLists) {
    const auto listed = cvtest::parseGpgColons(cvtest::readFile(pgpFixtures() + "/colons.txt"));
    // Alice and carol have a primary key and a subkey, bob a primary key alone: 2 + 1 + 2.
    ASSERT_EQ(listed.size(), 5u);
    // The map points into the listing, which must stay alive and unchanged while the map is used.
    std::map<std::string, const cvtest::GpgColonKey*> byId;
    for (const auto& key : listed) byId[key.keyId] = &key;
    size_t seen = 0;
    for (const char* name : {"alice", "bob", "carol"}) {
        SCOPED_TRACE(name);
        for (const char* suffix : {".pub", ".sec"}) {
            cvtest::PgpTestKey key = loadPgpKey(session.get(), std::string(name) + suffix);
            ASSERT_TRUE(key.primary);
            std::vector<PGPCert*> certs = {key.primary.get()};
            for (auto& sub : key.subkeys) certs.push_back(sub.get());
            for (PGPCert* cert : certs) {
                const std::string id = blobHex(cert, ZT_CERT_PGP_KEY_ID);
                // Must come before the lookup: indexing the map with an unknown id would insert a
                // null pointer, and the next line follows it.
                ASSERT_TRUE(byId.count(id)) << id;
                const cvtest::GpgColonKey& gpg = *byId[id];
                // Counts keys compared, so the total at the end proves that the loops did not pass
                // over a key.
                ++seen;
                ZtBuffer fingerprint;
                ASSERT_TRUE(cert->key().getFingerprint(fingerprint));
                EXPECT_EQ(hexUpper(fingerprint), gpg.fingerprint);
                EXPECT_EQ(blobWord(cert, ZT_CERT_KEY_BITS), gpg.bits);
                EXPECT_EQ(cert->key().getAlgorithm(), gpg.algorithm);
                ZtDate date;
                ASSERT_TRUE(cert->getDate(date, ZT_CERT_NOT_BEFORE));
                EXPECT_EQ(u64(date.getStdTime64()), gpg.created);
                // For a key that does not expire, getDate returns false; the date is therefore
                // read only when gpg lists an expiry.
                EXPECT_EQ(cert->getDate(date, ZT_CERT_NOT_AFTER), gpg.expires != 0);
                if (gpg.expires) {
                    EXPECT_EQ(u64(date.getStdTime64()), gpg.expires);
                }
                // The key's own capabilities are gpg's lower-case letters.
                EXPECT_EQ(cert->isSigningKey(), gpg.capabilities.find('s') != std::string::npos);
                EXPECT_EQ(cert->isEncryptionKey(), gpg.capabilities.find('e') != std::string::npos);
                EXPECT_EQ(cert->hasPrivateKey(), std::string(suffix) == ".sec");
            }
            // The primary key's serial number has to be its key id, or this lookup would not find
            // gpg's entry.
            const cvtest::GpgColonKey& gpg = *byId[blobHex(key.primary.get(), ZT_CERT_SERIAL)];
            // Equal counts and the search below work together: a missing user id fails here, a
            // changed one fails there. Their order is not compared.
            ASSERT_EQ(key.primary->userIds().size(), gpg.userIds.size());
            for (const auto& uid : key.primary->userIds()) {
                const std::string text(reinterpret_cast<const char*>(uid->body().bytes()),
                                       uid->body().getLength());
                EXPECT_NE(std::find(gpg.userIds.begin(), gpg.userIds.end(), text),
                          gpg.userIds.end())
                    << text;
            }
            ZtString out;
            ASSERT_TRUE(key.primary->getText(out, ZT_CERT_EMAIL));
            EXPECT_EQ(out.toUtf8(), std::string(name) + "@example.org");
            // Kind 0 gives the name without the address, while ZT_CERT_EMAIL gives the address
            // alone.
            ASSERT_TRUE(key.primary->getText(out, 0));
            EXPECT_EQ(out.toUtf8(), std::string(name) == "alice" ? "Alice Example"
                                    : std::string(name) == "bob" ? "Bob Builder"
                                                                 : "Carol");
            EXPECT_TRUE(key.primary->hasName(
                ZtString((std::string(name) + "@example.org").c_str(), ZT_ALL, 65001).c_str(),
                ZT_CERT_NAME_EMAIL));
            ASSERT_TRUE(key.primary->getText(out, ZT_CERT_KEY_ALGORITHM));
            EXPECT_EQ(out, std::string(name) == "carol" ? L"DSA" : L"RSA");
            // A subkey also reports the id of the primary key it belongs to, under
            // ZT_CERT_PGP_KEY_ID2.
            for (auto& sub : key.subkeys) {
                ZtBuffer primary;
                ASSERT_TRUE(sub->getBlob(primary, ZT_CERT_PGP_KEY_ID2));
                EXPECT_EQ(hexUpper(primary), blobHex(key.primary.get(), ZT_CERT_PGP_KEY_ID));
            }
        }
    }
    // Five keys, read once from the public and once from the secret file.
    EXPECT_EQ(seen, 10u);
    // Loading the secret files and reading their properties must not ask for a passphrase.
    EXPECT_TRUE(listener->requests.empty());
}

TEST_F(PgpKeyMaterial, SecretPartsUnlockWithTheirPassphrase) {
    // Answers in the order the keys are first used for signing: alice, then carol. Bob signs
    // between them and takes no answer.
    listener->script = {{"alice-pw"}, {"carol-pw"}};
    cvtest::PgpTestKey alice = loadPgpKey(session.get(), "alice.sec");
    cvtest::PgpTestKey bob = loadPgpKey(session.get(), "bob.sec");
    cvtest::PgpTestKey carol = loadPgpKey(session.get(), "carol.sec");
    ASSERT_TRUE(alice.primary && bob.primary && carol.primary);
    // Three signatures with different hashes use up one answer, as the unlocked key is kept after
    // the first.
    for (u32 hashId : {0x8004u, 0x800Cu, 0x800Eu}) signsAndVerifies(alice.primary.get(), hashId);
    signsAndVerifies(bob.primary.get(), 0x800D);
    signsAndVerifies(carol.primary.get(), 0x800C);
    signsAndVerifies(carol.primary.get(), 0x800E);
    // Asked once per key, named by its user id; bob's key has no passphrase.
    ASSERT_EQ(listener->calls.size(), 2u);
    EXPECT_EQ(listener->calls[0].request, 0x601u);
    EXPECT_EQ(listener->calls[0].item, "Alice Example <alice@example.org>");
    EXPECT_EQ(listener->calls[1].item, "Carol <carol@example.org>");
    // Forgotten, it is asked again.
    alice.primary->clearPrivateKey();
    // The two scripted answers are used up, so the new question needs a third.
    listener->script.push_back({"alice-pw"});
    signsAndVerifies(alice.primary.get(), 0x800C);
    EXPECT_EQ(listener->calls.size(), 3u);
}

TEST_F(PgpKeyMaterial, WrongOrNoPassphrase) {
    // The first answer is wrong, the second declines to give one.
    listener->script = {{"not-it"}, {"", 1}};
    cvtest::PgpTestKey alice = loadPgpKey(session.get(), "alice.sec");
    ASSERT_TRUE(alice.primary);
    ZtPtr<ZtHash> hash = hashOf(0x800C, "x");
    ZtBuffer signature;
    // A wrong passphrase raises 500 and leaves the key locked, which is why the next attempt asks
    // again and takes the second answer.
    EXPECT_EQ(cvtest::errorCode(
                  [&] { alice.primary->signHash(session.get(), hash.get(), signature, 0); }),
              500u);
    // Skipped: nothing is loaded, signing fails the same way.
    EXPECT_EQ(cvtest::errorCode(
                  [&] { alice.primary->signHash(session.get(), hash.get(), signature, 0); }),
              500u);
    // Without a listener nobody can be asked.
    session->setKeyPasswordListener(nullptr);
    // Called directly, unlocking reports failure by returning false, where signHash raises an
    // error.
    EXPECT_FALSE(alice.primary->key().cachePrivateKey(session.get(), nullptr));
    // Still the two calls from before: the detached listener was not asked.
    EXPECT_EQ(listener->calls.size(), 2u);
}

TEST_F(PgpKeyMaterial, DsaAndElgamalRefusals) {
    cvtest::PgpTestKey carol = loadPgpKey(session.get(), "carol.pub");
    ASSERT_TRUE(carol.primary);
    ASSERT_EQ(carol.subkeys.size(), 1u);
    PGPCert* dsa = carol.primary.get();
    PGPCert* elgamal = carol.subkeys[0].get();
    // The size of the DSA subgroup order q. The Elgamal key has none and reports 0.
    EXPECT_EQ(dsa->key().getQbitsDSA(), 256u);
    EXPECT_EQ(elgamal->key().getQbitsDSA(), 0u);
    ZtPtr<ZtHash> hash = hashOf(0x800C, "x");
    ZtBuffer signature;
    // Two well-formed MPIs, r and s, of eight bits with the value 0xFF. The framing is right, so
    // the plain verification further down returns false instead of raising an error.
    const u8 sig[] = {0x00, 0x08, 0xFF, 0x00, 0x08, 0xFF};
    // A last argument of 1 is refused for DSA, although the same signature is accepted for
    // checking with 0.
    EXPECT_EQ(cvtest::errorCode([&] { dsa->verifyHash(session.get(), hash.get(), sig, 6, 1); }),
              104u);
    // The Elgamal subkey is for encryption: verifying and signing with it both raise 104.
    EXPECT_EQ(cvtest::errorCode([&] { elgamal->verifyHash(session.get(), hash.get(), sig, 6, 0); }),
              104u);
    EXPECT_EQ(
        cvtest::errorCode([&] { elgamal->signHash(session.get(), hash.get(), signature, 0); }),
        104u);
    // r of 128 octets, and a second MPI cut short.
    std::string wide = std::string("\x04\x00", 2) + std::string(128, '\x7F') + "\x00\x08\x01";
    EXPECT_EQ(cvtest::errorCode([&] {
                  dsa->verifyHash(session.get(), hash.get(),
                                  reinterpret_cast<const u8*>(wide.data()),
                                  static_cast<u32>(wide.size()), 0);
              }),
              500u);
    // The second count, 0x0010, is 16 bits and so needs two octets, but one follows.
    const u8 cut[] = {0x00, 0x08, 0x01, 0x00, 0x10, 0x01};
    EXPECT_EQ(cvtest::errorCode([&] { dsa->verifyHash(session.get(), hash.get(), cut, 6, 0); }),
              500u);
    EXPECT_FALSE(dsa->verifyHash(session.get(), hash.get(), sig, 6, 0));
    // A signature of two octets or none raises 104, unlike the MPI cut short above, which raises
    // 500.
    EXPECT_EQ(cvtest::errorCode([&] { dsa->verifyHash(session.get(), hash.get(), sig, 2, 0); }),
              104u);
    EXPECT_EQ(cvtest::errorCode([&] { dsa->verifyHash(session.get(), hash.get(), sig, 0, 0); }),
              104u);
    // The key came from the public file, so there is no private data to return.
    EXPECT_EQ(dsa->getPrivateData(session.get(), 1), nullptr);
    ZtBuffer der;
    // For Elgamal the public key blob is as long as the public part of the key packet's body.
    ASSERT_TRUE(elgamal->getBlob(der, ZT_CERT_PUBLIC_KEY));
    EXPECT_EQ(der.getLength(), elgamal->keyPackets()[0]->getPublicKeyBodyLength());
}

// Replaces the base set-up instead of calling it, because these tests need python3 and not gpg. It
// must therefore attach the listener itself; the base tear-down still detaches it.
class PgpLegacyKeys : public PgpKeyMaterial {
protected:
    void SetUp() override {
        REQUIRE_PEER("python3");
        listener = ztNew<cvtest::ScriptedPasswordListener>();
        session->setKeyPasswordListener(listener.get());
    }
};

TEST_F(PgpLegacyKeys, Version3KeyWithLegacyTripleDes) {
    listener->script = {{"legacy-pw"}};
    cvtest::PgpTestKey key = loadPgpKey(session.get(), "legacy/v3.sec");
    ASSERT_TRUE(key.primary);
    // The info file starts with 16 hex digits of key id and one separator, so the creation time in
    // seconds begins at offset 17.
    const std::string info = cvtest::readFile(pgpFixtures() + "/legacy/v3.info");
    std::string idHex;
    // The file's digits are raised to upper case to match what blobHex returns.
    for (size_t i = 0; i < 16; ++i) idHex += static_cast<char>(std::toupper(info[i]));
    EXPECT_EQ(blobHex(key.primary.get(), ZT_CERT_PGP_KEY_ID), idHex);
    const u64 created = std::stoull(info.substr(17));
    ZtDate until;
    ASSERT_TRUE(key.primary->getDate(until, ZT_CERT_NOT_AFTER));
    // The key is valid for 30 days, 30 * 86400 = 2592000 seconds, counted from its creation.
    EXPECT_EQ(u64(until.getStdTime64()), created + 30 * 86400);
    EXPECT_EQ(blobWord(key.primary.get(), ZT_CERT_KEY_BITS), 1032u);
    EXPECT_FALSE(key.primary->key().isVersion4());
    ASSERT_EQ(key.primary->userIds().size(), 1u);  // its version 3 self-signature verified
    // p and q have 65 octets: without the feedback resynchronised at each MPI they would not
    // decrypt.
    signsAndVerifies(key.primary.get(), 0x8003);
    signsAndVerifies(key.primary.get(), 0x800C);
    // Two rounds of signing, one question: the unlocked key was kept.
    ASSERT_EQ(listener->calls.size(), 1u);
    EXPECT_EQ(listener->calls[0].item, "Old Timer <old@example.org>");
}

TEST_F(PgpLegacyKeys, OddModulusSignsTheStandardSignature) {
    listener->script = {{"legacy-pw"}};
    cvtest::PgpTestKey key = loadPgpKey(session.get(), "legacy/v4-odd.sec");
    ASSERT_TRUE(key.primary);
    ASSERT_EQ(key.primary->userIds().size(), 1u);
    EXPECT_TRUE(key.primary->isSigningKey());
    EXPECT_FALSE(key.primary->isEncryptionKey());  // key flags 0x03
    EXPECT_EQ(blobWord(key.primary.get(), ZT_CERT_KEY_BITS), 1032u);
    const std::string expected = cvtest::readFile(pgpFixtures() + "/legacy/v4-odd.sign");
    const std::string digest = expected.substr(0, 64);
    // The first line is 64 hex digits of digest, a separator at offset 64, then the signature
    // value from 65 to the line end; the count is the newline's position less 65.
    const std::string value = expected.substr(65, expected.find('\n') - 65);
    ZtPtr<ZtHash> hash = hashOf(0x800C, "abc");
    ZtBuffer d;
    hash->getHashValue(d);
    // Checks the digest first, so that a later mismatch points to the signature and not to the
    // hash.
    ASSERT_EQ(cvtest::toHex(d.bytes(), d.getLength()), digest);
    ZtBuffer signature;
    ASSERT_TRUE(key.primary->signHash(session.get(), hash.get(), signature, 0));
    // Our MPI: the bit count, then the value without leading zero octets.
    std::string ours = cvtest::toHex(signature.bytes() + 2, signature.getLength() - 2);
    // The stored value may have leading zero octets, which an MPI leaves out. They are removed two
    // hex digits at a time, keeping at least one octet: "0012" becomes "12".
    std::string theirs = value;
    while (theirs.size() > 2 && theirs.compare(0, 2, "00") == 0) theirs.erase(0, 2);
    EXPECT_EQ(ours, theirs);
}

TEST_F(PgpLegacyKeys, Md5StringToKey) {
    // The wrong passphrase comes first, to show that a failed attempt does not spoil the key for
    // the next one.
    listener->script = {{"wrong"}, {"md5-pw"}};
    cvtest::PgpTestKey key = loadPgpKey(session.get(), "legacy/v4-md5.sec");
    ASSERT_TRUE(key.primary);
    ZtPtr<ZtHash> hash = hashOf(0x8004, "x");
    ZtBuffer signature;
    EXPECT_EQ(
        cvtest::errorCode([&] { key.primary->signHash(session.get(), hash.get(), signature, 0); }),
        500u);
    // Takes the second answer. It succeeds only if the failed attempt above left no wrong key
    // material behind.
    signsAndVerifies(key.primary.get(), 0x8004);
}

}  // namespace
