// The policy's signer list: lists made by shell from openssl's PKCS#7 bundles in the registry
// export form, the parse of hostile texts, the ownership and permission checks of the list and its
// folder, signers accepted only when byte-for-byte listed (a forged certificate with a listed
// issuer and serial is refused), expired signers and contingency keys with check flags 1 and 3,
// restored session flags.
#include "support/policy_signer_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/zt_certificate_factories.h"
#include "options/policy_cert_data.h"
#include "platform/key_store.h"
#include "support/test_pki.h"

namespace {
namespace policy_signer_list_test {
namespace {

using cvtest::kSignerListHeader;
using cvtest::PolicySignerListTest;

const std::string kHeader = kSignerListHeader;

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool parse(const std::string& text, u32& flags, u32& strict, std::vector<u8>& bytes) {
    return PolicyCertData::parse(reinterpret_cast<const u8*>(text.data()), text.size(), flags,
                                 strict, bytes);
}

TEST_F(PolicySignerListTest, ParsesTheExportForm) {
    u32 flags = 0, strict = 0xFF;
    std::vector<u8> bytes;
    const std::string good = "junk\r\n" + kHeader +
                             "\r\n\"Flags\"=dword:00000003\r\n\"StrictCheckFlags\"=dword:7\r\n"
                             "\"Certificates\"=hex:30,82,\\\r\n  01,ff, 0x41,\\\r\n";
    ASSERT_TRUE(parse(good, flags, strict, bytes));
    EXPECT_EQ(flags, 3u);
    EXPECT_EQ(strict, 7u);
    EXPECT_EQ(bytes, (std::vector<u8>{0x30, 0x82, 0x01, 0xFF, 0x41}));

    // Without StrictCheckFlags the value stays; a zero byte ends the list.
    strict = 0xFF;
    std::string zero = kHeader + "\"Flags\"=dword:1\"Certificates\"=hex:30,31";
    zero += '\0';
    zero += ",zz,";
    ASSERT_TRUE(parse(zero, flags, strict, bytes));
    EXPECT_EQ(strict, 0xFFu);
    EXPECT_EQ(bytes, (std::vector<u8>{0x30, 0x31}));

    struct Bad {
        const char* why;
        std::string text;
    };
    const Bad bad[] = {
        {"no header", "\"Flags\"=dword:1\"Certificates\"=hex:30,31"},
        {"header after a zero byte",
         std::string("x\0", 2) + kHeader + "\"Flags\"=dword:1\"Certificates\"=hex:30,31"},
        {"no flags", kHeader + "\"Certificates\"=hex:30,31"},
        {"flags without digits", kHeader + "\"Flags\"=dword:\r\n\"Certificates\"=hex:30,31"},
        {"strict without digits",
         kHeader + "\"Flags\"=dword:1\"StrictCheckFlags\"=dword:\"Certificates\"=hex:30"},
        {"no certificates", kHeader + "\"Flags\"=dword:1\r\n"},
        {"one-digit byte", kHeader + "\"Flags\"=dword:1\"Certificates\"=hex:30,1,31"},
        {"not hex", kHeader + "\"Flags\"=dword:1\"Certificates\"=hex:30,zz"},
        // "-0" reads as a number of two characters, so more than a third of the file decodes.
        {"more bytes than a third of the file", kHeader + "\"Flags\"=dword:1\"Certificates\"=hex:" +
                                                    [] {
                                                        std::string t;
                                                        for (int i = 0; i < 300; ++i) t += "-0";
                                                        return t;
                                                    }()},
    };
    for (const Bad& b : bad) {
        u32 f = 0, s = 0;
        EXPECT_FALSE(parse(b.text, f, s, bytes)) << b.why;
        EXPECT_TRUE(bytes.empty()) << b.why;
    }
    EXPECT_FALSE(PolicyCertData::parse(nullptr, 0, flags, strict, bytes));
}

TEST_F(PolicySignerListTest, ShellMadeListLoads) {
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("xxd");
    const std::string path =
        signerList({"alice", "bob"}, "00000003", "\"StrictCheckFlags\"=dword:00000006\\r\\n");
    ZtPtr<PolicyCertData> list = loaded(path);
    EXPECT_EQ(list->getFlags(), 3u);
    EXPECT_EQ(list->getStrictFlags(), 6u);
    ZtPtr<ZtCertificateIterator> it = list->getSignerStore()->getIterator(0);
    u32 n = 0;
    while (it->next()) ++n;
    EXPECT_EQ(n, 2u);

    ZtPtr<PolicyCertData> plain = loaded(signerList({"alice"}, "1"));
    EXPECT_EQ(plain->getStrictFlags(), 0xFFu);
}

TEST_F(PolicySignerListTest, ListMustBeProtected) {
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("xxd");
    const std::string path = signerList({"alice"}, "1");
    ZtPtr<PolicyCertData> list = PolicyCertData::create(session.get());
    ASSERT_EQ(list->load(wide(path).c_str()), 0u);

    ::chmod(path.c_str(), 0664);
    EXPECT_EQ(list->load(wide(path).c_str()), 5u);
    ::chmod(path.c_str(), 0646);
    EXPECT_EQ(list->load(wide(path).c_str()), 5u);
    ::chmod(path.c_str(), 0644);
    ::chmod(dir.path().c_str(), 0775);
    EXPECT_EQ(list->load(wide(path).c_str()), 5u);
    ::chmod(dir.path().c_str(), 0755);
    PolicyCertData::setExpectedOwnerForTesting(getuid() + 4242);
    EXPECT_EQ(list->load(wide(path).c_str()), 5u);
    PolicyCertData::setExpectedOwnerForTesting(getuid());
    // A link is not followed, however well kept its target.
    const std::string link = dir.path() + "/link.dat";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    EXPECT_EQ(list->load(wide(link).c_str()), 5u);
    // Oversized lists are refused unread.
    const std::string big = dir.path() + "/big.dat";
    cvtest::writeFile(big, cvtest::readFile(path));
    ASSERT_EQ(::truncate(big.c_str(), PolicyCertData::kMaxFileSize + 1), 0);
    EXPECT_EQ(list->load(wide(big).c_str()), 5u);
    EXPECT_EQ(list->load(L"/nonexistent/policy_cert.dat"), 5u);
    EXPECT_EQ(list->load(nullptr), 5u);
    EXPECT_FALSE(PolicyCertData::isProtected(nullptr));
}

TEST_F(PolicySignerListTest, SignersMustBeListedByteForByte) {
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("xxd");
    trustTestRoot();
    ZtPtr<PolicyCertData> list = loaded(signerList({"alice", "twinold"}, "1"));
    EXPECT_EQ(list->checkPolicyCert(pki("alice").get()), 0u);
    // Listed, so it reaches the strict check, which refuses its key usage (encipherment only).
    EXPECT_EQ(list->checkPolicyCert(pki("twinold").get()), ZT_POLICY_SIGNER_STRICT);
    EXPECT_EQ(list->checkPolicyCert(pki("bob").get()), ZT_POLICY_SIGNER_UNLISTED);
    // The same issuer and serial as a listed signer, but another certificate.
    EXPECT_EQ(list->checkPolicyCert(pki("twinforged").get()), ZT_POLICY_SIGNER_UNLISTED);
    EXPECT_EQ(list->checkPolicyCert(pki("twinnew").get()), ZT_POLICY_SIGNER_UNLISTED);
    EXPECT_EQ(cvtest::errorCode([&] { list->checkPolicyCert(nullptr); }), 104u);
}

TEST_F(PolicySignerListTest, ExpiredSignersAndKeys) {
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("xxd");
    trustTestRoot();
    const u32 sessionBefore = session->getFlags();
    for (const char* flags : {"1", "3"}) {
        SCOPED_TRACE(flags);
        ZtPtr<PolicyCertData> list = loaded(signerList({"expired", "alice"}, flags));
        list->setCrlFlags(0x18);
        // Refused by the strict check (this certificate layer reports the expired chain as
        // untrusted, so the answer may be either strict-check code).
        const u32 signer = list->checkPolicyCert(pki("expired").get());
        EXPECT_TRUE(signer == ZT_POLICY_SIGNER_STRICT || signer == ZT_POLICY_SIGNER_STRICT_TIME)
            << signer;
        EXPECT_EQ(session->getFlags(), sessionBefore);

        ZtPtr<ZtCertificateStore> keys = ztCreateCertificateStore(session.get(), 32, nullptr);
        keys->add(pki("bob").get(), 6, nullptr);
        EXPECT_EQ(list->checkContingencyKeys(keys.get(), std::stoul(flags)), 0u);
        keys->add(pki("expired").get(), 6, nullptr);
        const u32 key = list->checkContingencyKeys(keys.get(), std::stoul(flags));
        EXPECT_TRUE(key == ZT_POLICY_KEY_STRICT || key == ZT_POLICY_KEY_STRICT_TIME) << key;
        EXPECT_EQ(list->checkContingencyKeys(keys.get(), 0), 0u);
        EXPECT_EQ(session->getFlags(), sessionBefore);
    }
    // Without the test root the signer is not trusted.
    for (const char* name : {"root.der", "inter.der"}) {
        const std::string der = cvtest::testPkiBytes(name);
        KeyStore::user().removeAnchor(der.data(), static_cast<u32>(der.size()));
    }
    ZtPtr<PolicyCertData> list = loaded(signerList({"alice"}, "1"));
    EXPECT_EQ(list->checkPolicyCert(pki("alice").get()), ZT_POLICY_SIGNER_STRICT);
    // Flags 0 check nothing beyond the list.
    ZtPtr<PolicyCertData> lax = loaded(signerList({"alice"}, "0"));
    EXPECT_EQ(lax->checkPolicyCert(pki("alice").get()), 0u);
}

}  // namespace

}  // namespace policy_signer_list_test
}  // namespace
