// Signature checks over gpg's detached signatures (RSA and DSA, version 4, SHA-1, SHA-256 and
// SHA-512, binary and text) and a version 3 signature: the trailer, the issuer's key id, the
// signer found in the operation's stores or given, and what fails.
#include "openpgp/pgp_signature_check.h"

#include <string>

#include "api/zt_archive_context.h"
#include "api/zt_certificate_factories.h"
#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_cert.h"
#include "support/pgp_test_keys.h"
#include "support/test_support.h"

namespace {

using cvtest::pgpFixtures;

// Puts a CR before every LF, so "a\nb" becomes "a\r\nb". The input must have bare LF line ends: an
// existing CR LF would come out as CR CR LF.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// What one run of check() yields. The defaults stand for failure, so a signature that splits into
// no packets reports false, false and no signer.
struct Checked {
    bool verified = false;
    bool quick = false;
    ZtPtr<ZtCertificate> signer;
};

// GoogleTest builds a new fixture object for each test, so a test may replace a store in ctx
// without affecting the others.
class PgpSignatureCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PEER("gpg");
        ZtPtr<ZtCertificateStore> store = ztCreateCertificateMemStore(session.get(), nullptr, 32);
        for (const char* name : {"alice", "bob", "carol"}) {
            cvtest::PgpTestKey key = cvtest::loadPgpKey(session.get(), std::string(name) + ".pub");
            // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test
            // runs with a half-filled key map.
            ASSERT_TRUE(key.primary);
            store->add(key.primary.get(), 6, nullptr);
            for (auto& sub : key.subkeys) store->add(sub.get(), 6, nullptr);
            keys[name] = key;
        }
        ctx->setObject(L"zt_MyStore", store.get());
        // An empty address book, so that nothing outside the test is looked at.
        ctx->setObject(L"ZtAddressBook",
                       ztCreateCertificateMemStore(session.get(), nullptr, 32).get());
    }

    // Runs the whole path for one detached signature: split off the packet, hash the data, add the
    // trailer, verify. With a null cert the signer has to be found through the stores set in ctx;
    // otherwise cert is the candidate.
    Checked check(const std::string& signaturePacket, const std::string& data, PGPCert* cert) {
        Checked result;
        auto packets = cvtest::splitPgpPackets(signaturePacket);
        EXPECT_EQ(packets.size(), 1u);
        if (packets.empty()) return result;
        // b points into packets[0], so packets has to outlive the calls below.
        const std::string& body = packets[0].body;
        const u8* b = reinterpret_cast<const u8*>(body.data());
        // The hash must exist before the body is parsed, so its algorithm is read straight from
        // the packet. Version 4 has it at offset 3, after version, type and key algorithm. Version
        // 3 has it at offset 16: 1 version + 1 length + 1 type + 4 time + 8 key id + 1 key
        // algorithm.
        ZtPtr<ZtHash> hash =
            ztCreateHash(session.get(), ztPGPHash2CALG(b[0] == 4 ? b[3] : b[16], nullptr));
        // The data goes in before the trailer, because the signature covers them in that order;
        // swapping the two calls would give another digest.
        hash->calculate(data.data(), static_cast<u32>(data.size()));
        const u8* keyId = nullptr;
        const u8* value = nullptr;
        u32 keyAlg = 0, valueLength = 0, hashAlg = 0;
        PGPSignatureCheck::calculateTrailer(hash.get(), nullptr, b, static_cast<u32>(body.size()),
                                            keyId, keyAlg, value, valueLength, hashAlg);
        // The algorithm parsed by calculateTrailer must agree with the one picked by offset above.
        EXPECT_EQ(hashAlg, hash->getAlgorithmID());
        result.verified = PGPSignatureCheck::verifySignature(result.signer, result.quick, ctx.get(),
                                                             session.get(), hash.get(), keyId, 8,
                                                             value, valueLength, cert);
        return result;
    }

    // Members are initialised in the order of declaration and ctx is created from session, so
    // session has to stay first.
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
    // Keyed by the names loaded in SetUp. Indexing with an unknown name adds an empty entry
    // instead of failing.
    std::map<std::string, cvtest::PgpTestKey> keys;
};

// file is the signature's name without ".sig", and "-txt" in it selects the text data; signer is a
// key of the fixture's map.
struct SignatureCase {
    const char* file;
    const char* signer;
};

class PgpDetachedSignatures : public PgpSignatureCheckTest,
                              public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(PgpDetachedSignatures, VerifyAndFailOnAChangedOctet) {
    const SignatureCase& c = GetParam();
    const std::string name = c.file;
    const bool text = name.find("-txt") != std::string::npos;
    std::string data = cvtest::readFile(pgpFixtures() + (text ? "/data.txt" : "/data.bin"));
    if (text) data = crlf(data);  // text signatures cover the data with CR LF line ends
    const std::string signature = cvtest::readFile(pgpFixtures() + "/sig/" + name + ".sig");
    ASSERT_FALSE(signature.empty());

    Checked good = check(signature, data, nullptr);
    EXPECT_TRUE(good.verified);
    EXPECT_TRUE(good.quick);
    ASSERT_TRUE(good.signer);
    EXPECT_TRUE(good.signer->isEqual(keys[c.signer].primary.get()));

    // The signer given, as a key ring checks its own keys.
    Checked given = check(signature, data, keys[c.signer].primary.get());
    EXPECT_TRUE(given.verified);
    EXPECT_TRUE(given.signer);

    // A changed octet of the data fails (the quick check already, as a rule).
    std::string changed = data;
    // An XOR with a nonzero mask is sure to change the octet. Only verified is tested afterwards,
    // since the short digest prefix behind the quick check could still match by chance.
    changed[changed.size() / 2] ^= 0x01;
    EXPECT_FALSE(check(signature, changed, nullptr).verified);
    // So does a changed octet of the signature value.
    std::string broken = signature;
    // The third octet from the end lies within the signature value, which closes the packet. Key
    // id and digest prefix stay intact, so the signer is still found and the quick check still
    // passes; only the full verification fails.
    broken[broken.size() - 3] ^= 0x40;
    Checked bad = check(broken, data, nullptr);
    EXPECT_FALSE(bad.verified);
    EXPECT_TRUE(bad.quick);
    EXPECT_TRUE(bad.signer);
}

INSTANTIATE_TEST_SUITE_P(Gpg, PgpDetachedSignatures,
                         ::testing::Values(SignatureCase{"alice-SHA1-bin", "alice"},
                                           SignatureCase{"alice-SHA256-bin", "alice"},
                                           SignatureCase{"alice-SHA512-bin", "alice"},
                                           SignatureCase{"alice-SHA1-txt", "alice"},
                                           SignatureCase{"alice-SHA256-txt", "alice"},
                                           SignatureCase{"alice-SHA512-txt", "alice"},
                                           SignatureCase{"bob-SHA256-bin", "bob"},
                                           SignatureCase{"carol-SHA256-bin", "carol"},
                                           SignatureCase{"carol-SHA512-bin", "carol"},
                                           SignatureCase{"carol-SHA256-txt", "carol"},
                                           SignatureCase{"carol-SHA512-txt", "carol"}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in parameter
                             // names, so "alice-SHA1-bin" becomes "alice_SHA1_bin".
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

TEST_F(PgpSignatureCheckTest, UnknownSignerIsNotVerified) {
    // Replaces the store filled by SetUp with an empty one, so alice's key can't be found.
    ctx->setObject(L"zt_MyStore", ztCreateCertificateMemStore(session.get(), nullptr, 32).get());
    const std::string data = cvtest::readFile(pgpFixtures() + "/data.bin");
    Checked result =
        check(cvtest::readFile(pgpFixtures() + "/sig/alice-SHA256-bin.sig"), data, nullptr);
    EXPECT_FALSE(result.verified);
    // The quick check needs the digest but no key, so it passes even without a signer.
    EXPECT_TRUE(result.quick);
    EXPECT_FALSE(result.signer);
    // A certificate of another key is no signer either.
    result = check(cvtest::readFile(pgpFixtures() + "/sig/alice-SHA256-bin.sig"), data,
                   keys["bob"].primary.get());
    EXPECT_FALSE(result.verified);
    EXPECT_FALSE(result.signer);
}

TEST_F(PgpSignatureCheckTest, Version3Signature) {
    REQUIRE_PEER("python3");
    cvtest::PgpTestKey old = cvtest::loadPgpKey(session.get(), "legacy/v3.pub");
    ASSERT_TRUE(old.primary);
    const std::string data = cvtest::readFile(pgpFixtures() + "/legacy/data.bin");
    const std::string signature = cvtest::readFile(pgpFixtures() + "/legacy/v3-data.sig");
    // This key isn't among those SetUp stored, so it is handed over directly.
    Checked result = check(signature, data, old.primary.get());
    EXPECT_TRUE(result.verified);
    std::string changed = data;
    changed[0] ^= 1;
    EXPECT_FALSE(check(signature, changed, old.primary.get()).verified);
}

// Feeds hand-built packet bodies to calculateTrailer and compares error codes, with 0 for success.
// The cases share one hash object, which is fine because no digest is looked at.
TEST(PgpSignatureTrailer, BodiesThatCannotBeRead) {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtHash> hash = ztCreateHash(session.get(), 0x8004);
    auto trailer = [&](const std::string& body, bool withHash = true) {
        return cvtest::errorCode([&] {
            const u8* keyId = nullptr;
            const u8* value = nullptr;
            u32 keyAlg = 0, valueLength = 0, hashAlg = 0;
            PGPSignatureCheck::calculateTrailer(
                withHash ? hash.get() : nullptr, nullptr, reinterpret_cast<const u8*>(body.data()),
                static_cast<u32>(body.size()), keyId, keyAlg, value, valueLength, hashAlg);
        });
    };
    // A subpacket: the length 9 counts the type octet and the eight key id octets, 10 octets in
    // all.
    const std::string issuer = std::string("\x09\x10", 2) + "ABCDEFGH";
    // Builds a version 4 body: four fixed octets, the two areas each behind a two-octet big-endian
    // length, then the digest prefix and an 8-bit number. With created and issuer that is 4 + 2 +
    // 6 + 2 + 10 + 5 = 29 octets.
    auto v4 = [&](const std::string& hashed, const std::string& unhashed, u8 pk = 1, u8 h = 2) {
        std::string body = std::string("\x04\x00", 2) + char(pk) + char(h);
        body += char(hashed.size() >> 8);
        body += char(hashed.size());
        body += hashed;
        body += char(unhashed.size() >> 8);
        body += char(unhashed.size());
        body += unhashed;
        return body + std::string("\xAB\xCD\x00\x08\xFF", 5);
    };
    // The explicit count keeps the zero octets, at which a plain C string would end.
    const std::string created = std::string("\x05\x02\x00\x00\x00\x01", 6);
    EXPECT_EQ(trailer(v4(created, issuer)), 0u);
    // The issuer is accepted from the hashed area as well as from the unhashed one.
    EXPECT_EQ(trailer(v4(created + issuer, "")), 0u);
    EXPECT_EQ(trailer(v4(created, issuer), false), 104u);         // version 4 needs a hash
    EXPECT_EQ(trailer(v4(created, "")), 104u);                    // no issuer
    EXPECT_EQ(trailer(v4(created, issuer, 16)), 509u);            // Elgamal signs nothing
    EXPECT_EQ(trailer(v4(created, issuer, 1, 3)), 509u);          // RIPEMD-160
    EXPECT_EQ(trailer(v4(created, issuer).substr(0, 19)), 104u);  // below 20 octets
    std::string past = v4(created, issuer);
    // Octet 4 is the high half of the hashed length, which grows from 6 to 0x7F06 = 32518 in a
    // body of 29 octets.
    past[4] = 0x7F;  // a hashed area longer than the body
    EXPECT_EQ(trailer(past), 104u);
    past = v4(created, issuer);
    // Six octets precede the hashed area, so this index, 12, is the high half of the unhashed
    // length.
    past[6 + created.size()] = 0x7F;  // an unhashed area longer than the body
    EXPECT_EQ(trailer(past), 104u);
    std::string v3 = std::string("\x03\x05\x00\x00\x00\x00\x01", 7) + "ABCDEFGH" +
                     std::string("\x01\x02\xAB\xCD\x00\x01\x01", 7);
    EXPECT_EQ(trailer(v3), 0u);
    // The length octet of a version 3 body must be 5, for the type and the four time octets.
    v3[1] = 6;
    EXPECT_EQ(trailer(v3), 104u);
    v3[0] = 5;
    EXPECT_EQ(trailer(v3), 104u);
    // Written out because the trailer helper always passes a string's data pointer. The length 30
    // is above the minimum of 20, and a null body has its own code, 102 instead of 104.
    EXPECT_EQ(cvtest::errorCode([&] {
                  const u8 *k, *v;
                  u32 a, l, h;
                  PGPSignatureCheck::calculateTrailer(hash.get(), nullptr, nullptr, 30, k, a, v, l,
                                                      h);
              }),
              102u);
}

}  // namespace
