// Applying a security policy to a user's desktop set (and to a command-line set, which only
// keeps it): the encryption switch, the mail masks
// (named bits, bits named always, the 0x1A000 group), contingency keys forcing AES-256 with
// compatibility mode off, copies of locked values only, and ztRequirePersonal.
#include <gtest/gtest.h>

#include "api/zt_certificate_factories.h"
#include "options/policy_data.h"
#include "support/common_option_set.h"
#include "support/test_pki.h"

namespace {

class PolicyApplyTest : public cvtest::CommonOptionSetTest {
protected:
    ZtPtr<PolicyData> policy = PolicyData::create(session.get(), ZT_OPTION_TYPE_GUI, 0, 0);
    ZtPtr<GUIOptionData> target = GUIOptionData::create(session.get(), 0, 0);

    ZtCommonOptionData* policySet() { return policy->getOptionSet(); }
    static u32 get(ZtCommonOptionData* set, u32 id, u32* status = nullptr) {
        u32 value = 0;
        const u32 s = set->getInt32(id, &value);
        if (status) *status = s;
        return value;
    }
    static bool encryptionOn(ZtCommonOptionData* set) {
        u32 status = 0;
        get(set, 26, &status);
        return status & ZT_OPTION_ON;
    }
};

TEST_F(PolicyApplyTest, NullTargetAndNonOptionSets) {
    EXPECT_EQ(cvtest::errorCode([&] { policy->apply(nullptr, 0); }), 104u);
    // A policy is no option set of its own kind; one without a set cannot apply anything.
    auto none = PolicyData::create(session.get(), static_cast<ZT_OPTION_TYPE>(9), 0, 0);
    EXPECT_EQ(none->apply(target.get(), 0), 5u);
    auto other = PolicyData::create(session.get(), static_cast<ZT_OPTION_TYPE>(9), 0, 0);
    EXPECT_EQ(policy->apply(other.get(), 0), 5u);
}

TEST_F(PolicyApplyTest, AttachesItselfToTheDesktopSet) {
    ASSERT_EQ(policy->apply(target.get(), 0), 0u);
    EXPECT_EQ(target->getPolicy(), static_cast<ZtPolicyData3*>(policy.get()));
    // The lock state shows through the set's status words.
    policy->setLockStatus(49, ZT_OPTION_LOCKED, 0);
    u32 status = 0;
    get(target.get(), 49, &status);
    EXPECT_NE(status & ZT_OPTION_LOCKED, 0u);
    target->setPolicy(nullptr);
}

TEST_F(PolicyApplyTest, ACommandLineSetKeepsThePolicyAndHandsItOut) {
    auto cliPolicy = PolicyData::create(session.get(), ZT_OPTION_TYPE_CLI, 0, 0);
    ZtPtr<CLIOptionData> cli = CLIOptionData::create(session.get(), 0, 0);
    for (u32 id : {2022u, 2029u, 2030u}) EXPECT_EQ(cli->getInterface(id), nullptr) << id;
    cliPolicy->setLockFlags(0x2, 0);
    ASSERT_EQ(cliPolicy->apply(static_cast<ZtCLIOptionData*>(cli.get()), 0), 0u);
    EXPECT_EQ(cli->getPolicy(), static_cast<ZtPolicyData3*>(cliPolicy.get()));
    for (u32 id : {2022u, 2029u, 2030u})
        EXPECT_EQ(cli->getInterface(id), cliPolicy->getInterface(id)) << id;
    // Only kept: the set's status words do not show the locks.
    u32 status = 0;
    get(cli.get(), 26, &status);
    EXPECT_EQ(status & ZT_OPTION_LOCKED, 0u);
    // A desktop policy attaches itself to a command-line set as well.
    ASSERT_EQ(policy->apply(static_cast<ZtCLIOptionData*>(cli.get()), 0), 0u);
    EXPECT_EQ(cli->getPolicy(), static_cast<ZtPolicyData3*>(policy.get()));
    cli->setPolicy(nullptr);
}

TEST_F(PolicyApplyTest, EncryptionSwitchFollowsThePolicy) {
    target->setStatus(26, ZT_OPTION_ON, 0);
    ASSERT_TRUE(encryptionOn(target.get()));
    ASSERT_FALSE(encryptionOn(policySet()));
    // Without the lock bit the user's switch stays.
    policy->apply(target.get(), 0);
    EXPECT_TRUE(encryptionOn(target.get()));
    policy->setLockFlags(0x1000);
    policy->apply(target.get(), 0);
    EXPECT_FALSE(encryptionOn(target.get()));
    // And the other way round.
    policySet()->setStatus(26, ZT_OPTION_ON, 0);
    policy->apply(target.get(), 0);
    EXPECT_TRUE(encryptionOn(target.get()));
    target->setPolicy(nullptr);
}

TEST_F(PolicyApplyTest, MailMasks) {
    struct Case {
        u32 word0;
        u32 word1;
        u32 policyMail;
        u32 targetMail;
        u32 flags;
        u32 expected;
    };
    // Bits 0x1000, 0x20000, 0x40000, 0x80000 always come from the policy.
    const u32 always = 0x1000 | 0x20000 | 0x40000 | 0x80000;
    const Case cases[] = {
        // Only 0x10000 names mail bit 0x1: cleared, the always-named bits from the policy, the
        // rest of the user's bits stay.
        {0x10000, 0, 0x20000, 0x1 | 0x2 | 0x1000 | 0x400, 0, 0x2 | 0x400 | 0x20000},
        {0x10000, 0, 0x1, 0x0, 0, 0x1},
        // Word 1 bits 0x20 and 0x40 name 0x2 and 0x40.
        {0, 0x60, 0x40, 0x2, 0, 0x40},
        // 0x10000000 names 0x200 and 0x400 together.
        {0x10000000, 0, 0x200, 0x400, 0, 0x200},
        // The 0x1A000 group: taken from apply's flags when the policy has any of it...
        {0x20000000, 0, 0x8000, 0x0, 0x12000, 0x12000},
        // ...cleared when the policy has none of it...
        {0x20000000, 0, 0x0, 0x1A000 | 0x4000 | 0x1, 0x1A000, 0x1},
        // ...and left alone without the lock bit (0x2000, 0x8000, 0x10000 are not always named).
        {0, 0, 0x0, 0xA000 | 0x10000, 0, 0xA000 | 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word0 << " " << c.policyMail);
        policy->setLockGroupFlags(0, c.word0);
        policy->setLockGroupFlags(1, c.word1);
        policySet()->setInt32(145, c.policyMail);
        target->setInt32(145, c.targetMail);
        ASSERT_EQ(policy->apply(target.get(), c.flags), 0u);
        EXPECT_EQ(get(target.get(), 145), c.expected);
        EXPECT_EQ(get(target.get(), 145) & always, c.policyMail & always);
    }
    target->setPolicy(nullptr);
}

TEST_F(PolicyApplyTest, ContingencyKeysForceAes256AndCompatibilityOff) {
    REQUIRE_PEER("openssl");
    const std::string path = cvtest::testPki("bob.pem");
    ZtPtr<ZtCertificateStore> keys = ztCreateCertificateFromFile(
        session.get(), std::wstring(path.begin(), path.end()).c_str(), nullptr);
    ASSERT_TRUE(keys);
    ZtPtr<ZtCertificateIterator> it = keys->getIterator(0);
    ZtPtr<ZtCertificate> bob = it->next();
    ASSERT_TRUE(bob);
    policy->addContingencyKey(bob.get());
    ZtPtr<ZtCertificateStore> held = policy->getContingencyKeyStore();
    ASSERT_TRUE(held);
    EXPECT_EQ(cvtest::errorCode([&] { policy->addContingencyKey(nullptr); }), 104u);

    target->setInt32(26, 1);
    target->setInt32(27, 128);
    target->setInt32(0, 1);
    ASSERT_EQ(policy->apply(target.get(), 0), 0u);
    EXPECT_EQ(get(target.get(), 26), 0x6610u);
    EXPECT_EQ(get(target.get(), 27), 256u);
    EXPECT_EQ(get(target.get(), 0), 0u);

    // A target already on AES keeps its method and key length.
    target->setInt32(26, 0x660E);
    target->setInt32(27, 128);
    policy->apply(target.get(), 0);
    EXPECT_EQ(get(target.get(), 26), 0x660Eu);
    EXPECT_EQ(get(target.get(), 27), 128u);

    // Copying the store keeps the keys; a null store drops them.
    auto second = PolicyData::create(session.get(), ZT_OPTION_TYPE_GUI, 0, 0);
    second->setContingencyKeyStore(held.get());
    EXPECT_TRUE(second->getContingencyKeyStore());
    second->setContingencyKeyStore(nullptr);
    EXPECT_FALSE(second->getContingencyKeyStore());
    target->setPolicy(nullptr);
}

TEST_F(PolicyApplyTest, CopiesOnlyLockedValues) {
    policySet()->setInt32(49, 1);
    policySet()->setInt32(57, 1);
    target->setInt32(49, 0);
    target->setInt32(57, 0);
    policy->setLockFlags(0x8);  // 49 only
    policy->apply(target.get(), 0);
    EXPECT_EQ(get(target.get(), 49), 1u);
    EXPECT_EQ(get(target.get(), 57), 0u);
    target->setPolicy(nullptr);
}

TEST_F(PolicyApplyTest, RequirePersonal) {
    struct Case {
        u32 method;
        u32 length;
        u32 options;
        u32 method2;
        u32 length2;
        u32 options2;
    };
    const Case cases[] = {
        {1, 128, 0, 0x660E, 128, 3},      {1, 192, 0x2, 0x660F, 192, 0x2},
        {2, 40, 0x3, 0x6610, 256, 0x3},   {3, 256, 0x100, 0x6610, 256, 3},
        {0x6801, 128, 0, 0x6801, 128, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        auto set = GUIOptionData::create(session.get(), 0, 0);
        set->setInt32(26, c.method);
        set->setInt32(27, c.length);
        set->setInt32(28, c.options);
        set->setInt32(0, 1);
        ztRequirePersonal(set.get(), false);
        EXPECT_EQ(get(set.get(), 26), c.method2);
        EXPECT_EQ(get(set.get(), 27), c.length2);
        EXPECT_EQ(get(set.get(), 28) & 0xFF, c.options2 & 0xFF);
        EXPECT_EQ(get(set.get(), 0), 0u);
    }
    ztRequirePersonal(nullptr, true);
}

}  // namespace
