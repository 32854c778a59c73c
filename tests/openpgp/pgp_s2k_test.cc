// String-to-key: the octets each specifier type hashes, the contexts of long keys, the legacy
// MD5 form, the prompt, and the specifiers refused.
#include "openpgp/pgp_s2k.h"

#include <openssl/evp.h>

#include <string>

#include "crypto/base_crypto_key.h"
#include "engine/archive_context.h"
#include "openpgp/key_pass_prompt.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace pgp_s2k_test {
namespace {

// Computes the expected values directly with OpenSSL, so they don't depend on the derivation under
// test. The output array has room for the largest digest and is cut to the length reported.
std::string digest(const EVP_MD* md, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), length);
}

// A key that lacks the BaseCryptoKey interface gives an empty string, so a comparison fails
// instead of a null pointer being followed.
std::string keyOctets(ZtCryptoKey* key) {
    auto* base = ztGetInterface<BaseCryptoKey>(key, ZT_CID_BASE_CRYPTO_KEY);
    if (!base) return {};
    const ZtBuffer& data = base->getKeyData();
    return std::string(reinterpret_cast<const char*>(data.bytes()), data.getLength());
}

class PgpS2K : public ::testing::Test {
protected:
    // Members are initialised in the order declared, and the context is created from the session,
    // so the session must stay first.
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
    const std::string salt = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

    // Returns exactly keyLength derived octets and, through s2kLength, how many octets of the
    // specifier were read. The passphrase is passed as a C string, so one with an embedded zero
    // would be cut there.
    std::string derive(const std::string& spec, u32 keyLength, const std::string& passphrase,
                       u32* s2kLength = nullptr) {
        std::string key(keyLength, '\0');
        u32 length = 0;
        EXPECT_TRUE(ztDecodeS2K(session.get(), reinterpret_cast<u8*>(key.data()), length, keyLength,
                                reinterpret_cast<const u8*>(spec.data()),
                                static_cast<u32>(spec.size()), nullptr, passphrase.c_str()));
        if (s2kLength) *s2kLength = length;
        return key;
    }
    // Gives 0 when the derivation raises nothing. For a key length of 0 the string still has one
    // octet, so a real buffer is passed and only the length is at fault.
    u32 refusal(const std::string& spec, u32 keyLength) {
        return cvtest::errorCode([&] {
            std::string key(keyLength ? keyLength : 1, '\0');
            u32 length = 0;
            ztDecodeS2K(session.get(), reinterpret_cast<u8*>(key.data()), length, keyLength,
                        reinterpret_cast<const u8*>(spec.data()), static_cast<u32>(spec.size()),
                        nullptr, "pw");
        });
    }
};

TEST_F(PgpS2K, CountsOfTheCodedOctet) {
    EXPECT_EQ(ztPGPS2KCount(0x00), 1024u);
    EXPECT_EQ(ztPGPS2KCount(0x60), 65536u);
    // The counts follow (16 + low four bits) << (high four bits + 6). For 0xA8 that is 24 << 16 =
    // 1572864, and for 0xFF it is 31 << 21 = 65011712.
    EXPECT_EQ(ztPGPS2KCount(0xA8), 1572864u);
    EXPECT_EQ(ztPGPS2KCount(0xFF), 65011712u);
}

TEST_F(PgpS2K, SimpleAndSalted) {
    u32 length = 0;
    // Type 0 with digest 2 (SHA-1) hashes the bare passphrase and takes two octets of specifier.
    // Type 1 adds eight octets of salt in front, so it takes ten.
    EXPECT_EQ(derive(std::string("\x00\x02", 2), 20, "secret", &length),
              digest(EVP_sha1(), "secret"));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(derive(std::string("\x01\x08", 2) + salt, 32, "secret", &length),
              digest(EVP_sha256(), salt + "secret"));
    EXPECT_EQ(length, 10u);
}

TEST_F(PgpS2K, IteratedFeedsSaltAndPassphraseOnceWhenTheCountIsSmaller) {
    const std::string pass(2000, 'p');
    u32 length = 0;
    // The coded octet 0 means 1024, but salt and passphrase are 2008 octets. They are hashed once
    // in full rather than cut at the count. The specifier takes 2 + 8 + 1 = 11 octets.
    EXPECT_EQ(derive(std::string("\x03\x02", 2) + salt + '\x00', 20, pass, &length),
              digest(EVP_sha1(), salt + pass));
    EXPECT_EQ(length, 11u);
}

TEST_F(PgpS2K, IteratedStopsAtTheCount) {
    // 1024 octets: salt, 1000 passphrase octets, salt, the first 8 passphrase octets.
    std::string pass(1000, '\0');
    // The letters change with their position, so a repeat resumed at the wrong place would change
    // the digest.
    for (size_t i = 0; i < pass.size(); ++i) pass[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(derive(std::string("\x03\x02", 2) + salt + '\x00', 20, pass),
              digest(EVP_sha1(), salt + pass + salt + pass.substr(0, 8)));
}

TEST_F(PgpS2K, IteratedOverManyBlocks) {
    const std::string pass = "correct horse";
    std::string fed;
    while (fed.size() < 65536) fed += salt + pass;
    // Salt and passphrase make 21 octets and 65536 = 3120 * 21 + 16, so the last repeat is cut
    // after the salt and eight letters.
    fed.resize(65536);
    EXPECT_EQ(derive(std::string("\x03\x08", 2) + salt + '\x60', 32, pass),
              digest(EVP_sha256(), fed));
}

TEST_F(PgpS2K, LongKeysUsePreloadedContexts) {
    // SHA-1 gives 20 octets and the key needs 32, so a second context, started with one zero
    // octet, supplies the other 12.
    const std::string spec = std::string("\x01\x02", 2) + salt;
    const std::string data = salt + "pw";
    EXPECT_EQ(
        derive(spec, 32, "pw"),
        digest(EVP_sha1(), data) + digest(EVP_sha1(), std::string(1, '\0') + data).substr(0, 12));
    const std::string md5 = std::string("\x01\x01", 2) + salt;
    EXPECT_EQ(derive(md5, 32, "pw"),
              digest(EVP_md5(), data) + digest(EVP_md5(), std::string(1, '\0') + data));
    // Eight MD5 contexts give 128 octets; 129 need nine.
    EXPECT_EQ(refusal(md5, 128), 0u);
    EXPECT_EQ(refusal(md5, 129), 104u);
    EXPECT_EQ(refusal(md5, 0), 104u);
}

TEST_F(PgpS2K, RefusedSpecifiers) {
    EXPECT_EQ(refusal(std::string("\x01\x02", 2) + salt.substr(0, 7), 16), 104u);  // 9 octets
    EXPECT_EQ(refusal(std::string("\x03\x02", 2) + salt, 16), 104u);               // 10 octets
    EXPECT_EQ(refusal(std::string("\x00", 1), 16), 104u);
    EXPECT_EQ(refusal(std::string("\x02\x02", 2) + salt + '\x00', 16), 104u);  // reserved
    // Types above 3 are refused, not hashed as a simple specifier.
    for (const char type : {'\x04', '\x64', '\x65', '\xFF'})
        EXPECT_EQ(refusal(std::string(1, type) + '\x02' + salt + '\x00', 16), 104u) << int(type);
    // The specifier is well formed but its digest is not supported, which gives 509; the malformed
    // ones above give 104.
    EXPECT_EQ(refusal(std::string("\x00\x03", 2), 16), 509u);  // RIPEMD-160
    EXPECT_EQ(refusal(std::string("\x00\x0B", 2), 16), 509u);  // SHA-224
    std::string key(16, '\0');
    u32 length = 0;
    // A null session is refused with 102 even though the passphrase is given and no prompt would
    // be needed.
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztDecodeS2K(nullptr, reinterpret_cast<u8*>(key.data()), length, 16,
                              reinterpret_cast<const u8*>("\x00\x02"), 2, nullptr, "pw");
              }),
              102u);
}

TEST_F(PgpS2K, PromptsWhenNoPassphraseIsGiven) {
    ZtPtr<cvtest::ScriptedPasswordListener> listener(ztNew<cvtest::ScriptedPasswordListener>());
    // The second answer carries 1, which makes ztDecodeS2K return false instead of raising an
    // error.
    listener->script = {{"typed"}, {"", 1}};
    session->setKeyPasswordListener(listener.get());
    std::string key(20, '\0');
    u32 length = 0;
    const u8 spec[] = {0, 2};
    ASSERT_TRUE(ztDecodeS2K(session.get(), reinterpret_cast<u8*>(key.data()), length, 20, spec, 2,
                            "Key Owner", nullptr));
    EXPECT_EQ(key, digest(EVP_sha1(), "typed"));
    EXPECT_FALSE(ztDecodeS2K(session.get(), reinterpret_cast<u8*>(key.data()), length, 20, spec, 2,
                             nullptr, nullptr));
    ASSERT_EQ(listener->calls.size(), 2u);
    // The request is 0x601 when the caller names the key's owner and 0x1 when the name is null.
    EXPECT_EQ(listener->calls[0].request, 0x601u);
    EXPECT_EQ(listener->calls[0].item, "Key Owner");
    EXPECT_EQ(listener->calls[1].request, 0x1u);
    // The session is a fixture member and outlives this local listener, so the listener is
    // detached before the test ends.
    session->setKeyPasswordListener(nullptr);
}

TEST_F(PgpS2K, PromptWithoutListenerAnswers3) {
    KeyPassPrompt prompt(session.get(), ZtString(L"PGP Key"), 0x600);
    ZtSimpleSecureBuffer out;
    // Without a listener, or without a session as below, getPW returns 3 and leaves the buffer
    // empty rather than raising an error.
    EXPECT_EQ(prompt.getPW(out, 0, true), 3u);
    EXPECT_TRUE(out.isEmpty());
    KeyPassPrompt none(nullptr, ZtString(L"PGP Key"), 0x600);
    EXPECT_EQ(none.getPW(out, 0, true), 3u);
}

TEST_F(PgpS2K, PromptTerminatesThePassphrase) {
    ZtPtr<cvtest::ScriptedPasswordListener> listener(ztNew<cvtest::ScriptedPasswordListener>());
    listener->script = {{"abc"}, {"abc"}};
    session->setKeyPasswordListener(listener.get());
    KeyPassPrompt prompt(session.get(), ZtString(L"k"), KeyPassPrompt::kKeyPassphrase);
    ZtSimpleSecureBuffer out;
    // With true as the last argument a zero octet follows the passphrase and counts in the length,
    // so "abc" gives four octets. With false it gives three.
    ASSERT_EQ(prompt.getPW(out, 0, true), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.bytes()), out.getLength()),
              std::string("abc\0", 4));
    ASSERT_EQ(prompt.getPW(out, 1, false), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.bytes()), out.getLength()), "abc");
    EXPECT_EQ(listener->calls[1].request, 0x602u);
    session->setKeyPasswordListener(nullptr);
}

// One input of ztGetPGPPassKey and what it must give. secretKeyForm says whether the first octet
// is a secret key's protection octet or a packet's version, and consumed is how many octets of
// spec are read.
struct PassKey {
    const char* name;
    std::string spec;
    bool secretKeyForm;
    u32 consumed;
    u32 algId;
    std::string expected;  // filled by the test from the passphrase "pw"
};

TEST_F(PgpS2K, PassKeysOfEachForm) {
    const std::string pw = "pw";
    const std::string md5 = digest(EVP_md5(), pw);
    // The second context begins with a zero octet, before the salt if there is one. It matters
    // only where the key is longer than one digest.
    const std::string md5b = digest(EVP_md5(), std::string(1, '\0') + pw);
    const std::string sha1 = digest(EVP_sha1(), salt + pw);
    const std::string sha1b = digest(EVP_sha1(), std::string(1, '\0') + salt + pw);
    // In the legacy form the one octet is the cipher itself and the key is unsalted MD5: 3DES
    // needs 24 octets, 16 + 8. The other forms take 12 octets: the leading one, cipher, S2K type,
    // digest and eight of salt.
    const PassKey cases[] = {
        // Secret-key protection octets.
        {"Legacy3DES", std::string("\x02", 1), true, 1, 0x6603, md5 + md5b.substr(0, 8)},
        {"LegacyCAST5", std::string("\x03", 1), true, 1, 0x6706, md5},
        {"LegacyAES256", std::string("\x09", 1), true, 1, 0x6610, md5 + md5b},
        {"Checksum255", std::string("\xFF\x07\x01\x02", 4) + salt, true, 12, 0x660E,
         sha1.substr(0, 16)},
        {"Sha1Check254", std::string("\xFE\x09\x01\x02", 4) + salt, true, 12, 0x6610,
         sha1 + sha1b.substr(0, 12)},
        // A session-key packet body: the first octet is its version.
        {"Packet", std::string("\x04\x08\x01\x02", 4) + salt, false, 12, 0x660F,
         sha1 + sha1b.substr(0, 4)},
    };
    for (const PassKey& c : cases) {
        SCOPED_TRACE(c.name);
        u32 consumed = 0;
        ZtPtr<ZtCryptoKey> key =
            ztGetPGPPassKey(ctx.get(), reinterpret_cast<const u8*>(c.spec.data()),
                            static_cast<u32>(c.spec.size()), pw.c_str(), consumed, c.secretKeyForm);
        ASSERT_TRUE(key);
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(key->getAlgorithm()->id(), c.algId);
        EXPECT_EQ(key->getMode(), ZT_MODE_CFB);
        EXPECT_EQ(keyOctets(key.get()), c.expected);
    }
}

TEST_F(PgpS2K, PassKeyRefusals) {
    // Starts at 7 so that the 0 checked after the failed attempts shows that the count is cleared
    // even when a specifier is refused.
    u32 consumed = 7;
    auto attempt = [&](const std::string& spec, bool secretKeyForm) {
        return cvtest::errorCode([&] {
            ztGetPGPPassKey(ctx.get(), reinterpret_cast<const u8*>(spec.data()),
                            static_cast<u32>(spec.size()), "pw", consumed, secretKeyForm);
        });
    };
    EXPECT_EQ(attempt(std::string("\x04", 1), true), 509u);               // Blowfish, legacy form
    EXPECT_EQ(attempt(std::string("\x04\x04\x00\x02", 4), false), 509u);  // Blowfish
    EXPECT_EQ(attempt(std::string("\xFF", 1), true), 104u);               // cut short
    EXPECT_EQ(attempt(std::string("\x04\x09\x04\x02", 4), false), 104u);  // S2K type 4
    EXPECT_EQ(consumed, 0u);
    // A null passphrase is an error here, whereas ztDecodeS2K prompts for one.
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztGetPGPPassKey(ctx.get(), reinterpret_cast<const u8*>("\x02"), 1, nullptr,
                                  consumed, true);
              }),
              102u);
}

}  // namespace

}  // namespace pgp_s2k_test
}  // namespace
