// The security policy's document and files: hand-written policy.xml texts read into the lock and
// flag words and the held desktop set, the policy's text and the option file of its set checked
// by xmllint and xmlstarlet, and the policy folder.
#include <gtest/gtest.h>

#include <string>

#include "options/policy_data.h"
#include "support/common_option_set.h"

namespace {

// Written by hand from the lock-word and flag tables.
const char* const kGolden = R"(<?xml version="1.0" encoding="UTF-8"?>
<policy version="2.0" lock_flags="0x3001" lock_flags1="128" partial_lock_flags="0x2000"
        partial_lock_flags1="0x20" contingency_flags="0x3" strict_flags="0x7" crl_flags="0x18">
  <orbikw mru="5"/>
</policy>
)";

class PolicyXmlTest : public cvtest::CommonOptionSetTest {
protected:
    ZtPtr<PolicyData> policy = PolicyData::create(session.get(), ZT_OPTION_TYPE_GUI, 0, 0);
    cvtest::TempDir dir;

    std::string memoryText(u32 flags) {
        const u32 size = policy->sizeMax(flags);
        if (size == 0) return {};
        std::string text(size, '\0');
        EXPECT_EQ(policy->save(text.data(), size, flags), size);
        text.resize(size - 1);
        return text;
    }
    // xmlstarlet's value of `xpath` in `text`, after xmllint accepted the text.
    std::string select(const std::string& text, const std::string& xpath) {
        const std::string path = dir.path() + "/doc.xml";
        cvtest::writeFile(path, text);
        EXPECT_EQ(cvtest::run({"xmllint", "--noout", path}).status, 0) << text;
        return cvtest::run({"xmlstarlet", "sel", "-t", "-v", xpath, path}).out;
    }
};

TEST_F(PolicyXmlTest, LoadsHandWrittenPolicy) {
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(kGolden);
    ASSERT_TRUE(document);
    ASSERT_TRUE(policy->loadXML(document.get(), 0));
    EXPECT_EQ(policy->getLockGroupFlags(0), 0x3001u);
    EXPECT_EQ(policy->getLockGroupFlags(1), 128u);
    EXPECT_EQ(policy->getContingencyKeyFlags(), 3u);
    EXPECT_EQ(policy->getStrictCheckFlags(), 7u);
    EXPECT_EQ(policy->getCrlFlags(), 0x18u);
    EXPECT_EQ(policy->getLockStatus(20), ZT_OPTION_LOCKED);
    EXPECT_EQ(policy->getLockStatus(161), ZT_OPTION_LOCKED);
    EXPECT_EQ(policy->getLockStatus(162), ZT_OPTION_LOCKED | ZT_OPTION_PARTLY_LOCKED);
    EXPECT_EQ(policy->getLockStatus(179), ZT_OPTION_LOCKED);
    EXPECT_EQ(policy->getLockStatus(173), ZT_OPTION_PARTLY_LOCKED);
    // The held set read its element below `policy`.
    EXPECT_EQ(select(memoryText(0x10000000), "/orbik/orbikw/@mru"), "5");
}

TEST_F(PolicyXmlTest, MissingPolicyOrAttributesKeepDefaults) {
    policy->setLockFlags(0xFF);
    policy->setStrictCheckFlags(1);
    ZtPtr<ZtXMLElement> none = ztCreateXMLDocument("<orbik version=\"7.0\"/>");
    EXPECT_FALSE(policy->loadXML(none.get(), 0));
    EXPECT_EQ(policy->getLockFlags(), 0u);
    EXPECT_EQ(policy->getStrictCheckFlags(), 0xFFu);

    ZtPtr<ZtXMLElement> bare = ztCreateXMLDocument("<policy lock_flags=\"zz\" crl_flags=\"8\"/>");
    EXPECT_TRUE(policy->loadXML(bare.get(), 0));
    EXPECT_EQ(policy->getLockFlags(), 0u);
    EXPECT_EQ(policy->getContingencyKeyFlags(), 1u);
    EXPECT_EQ(policy->getCrlFlags(), 8u);

    EXPECT_EQ(cvtest::errorCode([&] { policy->loadXML(nullptr, 0); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { policy->saveXML(nullptr, 0); }), 104u);
}

TEST_F(PolicyXmlTest, SavedTextReadsBackAndPeersAgree) {
    policy->setLockGroupFlags(0, 0x80001000);
    policy->setLockGroupFlags(1, 0x10002);
    policy->setLockStatus(165, ZT_OPTION_PARTLY_LOCKED, 0);
    policy->setContingencyKeyFlags(2);
    policy->setStrictCheckFlags(0x5);
    policy->setCrlFlags(0x1A);
    const std::string text = memoryText(0);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(select(text, "/policy/@version"), "2.0");
    EXPECT_EQ(select(text, "/policy/@lock_flags"), "0x80001000");
    EXPECT_EQ(select(text, "/policy/@lock_flags1"), "0x10002");
    EXPECT_EQ(select(text, "/policy/@partial_lock_flags"), "0x10000");
    EXPECT_EQ(select(text, "/policy/@partial_lock_flags1"), "0x0");
    EXPECT_EQ(select(text, "/policy/@contingency_flags"), "0x2");
    EXPECT_EQ(select(text, "/policy/@strict_flags"), "0x5");
    EXPECT_EQ(select(text, "/policy/@crl_flags"), "0x1a");
    EXPECT_EQ(select(text, "count(/policy/orbikw)"), "1");
    EXPECT_EQ(select(text, "count(/policy/common)"), "1");

    auto again = PolicyData::create(session.get(), ZT_OPTION_TYPE_GUI, 0, 0);
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(text.c_str());
    ASSERT_TRUE(again->loadXML(document.get(), 0));
    for (u32 word = 0; word < 2; ++word)
        EXPECT_EQ(again->getLockGroupFlags(word), policy->getLockGroupFlags(word));
    EXPECT_EQ(again->getLockStatus(165), ZT_OPTION_PARTLY_LOCKED);
    EXPECT_EQ(again->getContingencyKeyFlags(), 2u);
    EXPECT_EQ(again->getStrictCheckFlags(), 5u);
    EXPECT_EQ(again->getCrlFlags(), 0x1Au);
}

TEST_F(PolicyXmlTest, OptionFileFormsAndOthers) {
    // Top bits 1 and 2: the held set's elements under `orbik`, without the policy words.
    for (u32 form : {0x10000000u, 0x20000000u}) {
        const std::string text = memoryText(form);
        EXPECT_EQ(select(text, "count(/orbik/orbikw)"), "1");
        EXPECT_EQ(select(text, "count(/orbik/common)"), "1");
        EXPECT_EQ(select(text, "count(//@lock_flags)"), "0");
    }
    EXPECT_EQ(policy->sizeMax(0x30000000), 0u);
    EXPECT_EQ(policy->load("x", 1, 0), 0u);
    // The command-line policy writes its own set.
    auto cli = PolicyData::create(session.get(), ZT_OPTION_TYPE_CLI, 0, 0);
    const u32 size = cli->sizeMax(0);
    std::string text(size, '\0');
    cli->save(text.data(), size, 0);
    text.resize(size - 1);
    EXPECT_EQ(select(text, "count(/policy/orbikc)"), "1");
}

TEST_F(PolicyXmlTest, PolicyFolderMovesOnlyForTests) {
    EXPECT_EQ(PolicyData::folder(), L"/etc/cindervox/");
    EXPECT_EQ(PolicyData::policyPath(), L"/etc/cindervox/policy.cvp");
    EXPECT_EQ(PolicyData::signerListPath(), L"/etc/cindervox/policy_cert.dat");
    cvtest::ScopedEnv env("CINDERVOX_POLICY_DIR", std::string("/tmp/x/"));
    EXPECT_EQ(PolicyData::folder(), L"/etc/cindervox/");
    PolicyData::setFolderForTesting(L"/tmp/moved/");
    EXPECT_EQ(PolicyData::policyPath(), L"/tmp/moved/policy.cvp");
    PolicyData::setFolderForTesting(nullptr);
    EXPECT_EQ(PolicyData::folder(), L"/etc/cindervox/");
}

}  // namespace
