// The security policy's lock words: the lock state of every option id generated from the table
// of ids per lock bit (shared bits, partial states, signing's combined lock), the words'
// defaults and bounds, the interfaces one policy answers and the factory.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "options/policy_data.h"
#include "support/common_option_set.h"

namespace {

// One lock bit with the ids it governs. The tests build their expected states from these rows.
struct Group {
    // Index of the lock word, as setLockGroupFlags() takes it: 0 or 1 in this table.
    u32 word;
    u32 bit;
    std::vector<u32> ids;
    // True if the ids can report a partly locked state. For 162 this holds only together with the
    // lock itself, so the tests treat that id apart.
    bool partial;
};

// Written from the administrator's documentation of the lock words, independently of the table
// in the code.
const std::vector<Group> kGroups = {
    {0, 0x1, {20}, false},
    {0, 0x2, {26, 27}, false},
    {0, 0x4, {28}, false},
    {0, 0x8, {49}, false},
    {0, 0x10, {48}, false},
    {0, 0x20, {130}, false},
    {0, 0x40, {163}, false},
    {0, 0x80, {6}, false},
    {0, 0x100, {32}, false},
    {0, 0x200, {51}, false},
    {0, 0x400, {128}, false},
    {0, 0x800, {33}, false},
    {0, 0x1000, {161}, true},
    {0, 0x2000, {162}, true},
    {0, 0x4000, {52}, false},
    {0, 0x8000, {57}, false},
    {0, 0x10000, {165}, true},
    {0, 0x20000, {167}, true},
    {0, 0x40000, {172}, true},
    {0, 0x80000, {164}, true},
    {0, 0x100000, {146, 149, 150}, false},
    {0, 0x200000, {158}, false},
    {0, 0x400000, {168}, true},
    {0, 0x800000, {171}, true},
    {0, 0x1000000, {88}, false},
    {0, 0x2000000, {170}, true},
    {0, 0x4000000, {8, 189}, false},
    {0, 0x8000000, {87}, false},
    {0, 0x10000000, {166}, true},
    {0, 0x20000000, {169}, false},
    {0, 0x40000000, {135, 198}, false},
    {0, 0x80000000, {138, 139}, false},
    {1, 0x2, {140}, false},
    {1, 0x4, {31}, false},
    {1, 0x8, {151}, false},
    {1, 0x10, {147}, false},
    {1, 0x20, {173}, true},
    {1, 0x40, {174}, true},
    {1, 0x80, {179, 180}, false},
    {1, 0x100, {181}, false},
    {1, 0x200, {185}, false},
    {1, 0x400, {187}, false},
    {1, 0x800, {178}, false},
    {1, 0x1000, {196}, false},
    {1, 0x2000, {197}, false},
    {1, 0x10000, {203, 204}, false},
};

// Well above 204, the highest id in the table, so the scans also cover the gaps between the ids
// and a stretch beyond them.
constexpr u32 kMaxId = 300;

class PolicyLockTest : public cvtest::CommonOptionSetTest {
protected:
    ZtPtr<PolicyData> makePolicy(ZT_OPTION_TYPE type = ZT_OPTION_TYPE_GUI) {
        return PolicyData::create(session.get(), type, 0x62000010, 0x64);
    }
    // Every id's lock status.
    static std::map<u32, u32> statuses(PolicyData& policy) {
        // Holds just the ids with a nonzero status. Comparing it with an expected map therefore
        // checks two things at once: the named ids have the right state, and no other id up to
        // kMaxId reports one.
        std::map<u32, u32> out;
        for (u32 id = 0; id <= kMaxId; ++id)
            if (u32 s = policy.getLockStatus(id)) out[id] = s;
        return out;
    }
};

TEST_F(PolicyLockTest, FreshPolicyHasDefaults) {
    auto policy = makePolicy();
    EXPECT_TRUE(statuses(*policy).empty());
    EXPECT_EQ(policy->getContingencyKeyFlags(), 1u);
    EXPECT_EQ(policy->getStrictCheckFlags(), 0xFFu);
    EXPECT_EQ(policy->getCrlFlags(), 2u);
    EXPECT_EQ(policy->getSignatureCount(), 0u);
    // An index outside the count gives null and not an error.
    EXPECT_EQ(policy->getSignature(0), nullptr);
    EXPECT_EQ(policy->getComment(), nullptr);
    EXPECT_EQ(policy->getContingencyKeyStore(), nullptr);
}

// Each lock bit alone locks exactly its group; its partial bit (set through one id) marks exactly
// the ids with a partial state.
TEST_F(PolicyLockTest, EveryBitLocksExactlyItsGroup) {
    // Collects the ids of all groups first, for the check after the loop that the remaining ids
    // stay unlocked.
    std::set<u32> known;
    for (const Group& g : kGroups) known.insert(g.ids.begin(), g.ids.end());
    for (const Group& g : kGroups) {
        SCOPED_TRACE(testing::Message() << "word " << g.word << " bit 0x" << std::hex << g.bit);
        // A new policy for each row, so a partial bit set for an earlier group cannot show up in
        // this one.
        auto policy = makePolicy();
        policy->setLockGroupFlags(g.word, g.bit);
        std::map<u32, u32> expected;
        for (u32 id : g.ids) expected[id] = ZT_OPTION_LOCKED;
        EXPECT_EQ(statuses(*policy), expected);

        // The lock is taken away before the partial bit is set, so the second comparison sees the
        // partial state by itself.
        policy->setLockGroupFlags(g.word, 0);
        policy->setLockStatus(g.ids.front(), ZT_OPTION_PARTLY_LOCKED, 0);
        expected.clear();
        // Where the group has no partial state, and for 162, expected stays empty: setting the
        // partial bit must then have no visible effect.
        if (g.partial && g.ids.front() != 162)
            for (u32 id : g.ids) expected[id] = ZT_OPTION_PARTLY_LOCKED;
        EXPECT_EQ(statuses(*policy), expected);

        // Locking through any id of the group locks the whole group, and unlocking undoes it.
        auto other = makePolicy();
        // Locks through the last id and unlocks through the first. For 146, 149 and 150, locking
        // 150 must give 0x100000 in word 0, and clearing 146 must release all three.
        other->setLockStatus(g.ids.back(), ZT_OPTION_LOCKED, 0);
        EXPECT_EQ(other->getLockGroupFlags(g.word), g.bit);
        // Tests the lock bit alone because 162 may report the partly locked bit beside it.
        for (u32 id : g.ids) EXPECT_NE(other->getLockStatus(id) & ZT_OPTION_LOCKED, 0u) << id;
        other->setLockStatus(g.ids.front(), 0, ZT_OPTION_LOCKED | ZT_OPTION_PARTLY_LOCKED);
        EXPECT_TRUE(statuses(*other).empty());
    }
    // Ids that no bit names never report a lock, whatever the words hold.
    auto all = makePolicy();
    all->setLockGroupFlags(0, 0xFFFFFFFF);
    all->setLockGroupFlags(1, 0xFFFFFFFF);
    for (u32 id = 0; id <= kMaxId; ++id) {
        all->setLockStatus(id, ZT_OPTION_PARTLY_LOCKED, 0);
        // With both words full and the partial bit set for the id, a status must appear exactly
        // when the table names it. Its value is left open, since it differs between groups.
        EXPECT_EQ(all->getLockStatus(id) != 0, known.count(id) == 1) << id;
    }
}

TEST_F(PolicyLockTest, SharedAndPartialExamples) {
    auto policy = makePolicy();
    EXPECT_EQ(policy->setLockStatus(26, ZT_OPTION_LOCKED, 0), 0u);
    // 26 and 27 share bit 0x2 of word 0, so a lock on one is a lock on the other.
    EXPECT_EQ(policy->getLockStatus(27), ZT_OPTION_LOCKED);

    policy->setLockStatus(161, ZT_OPTION_PARTLY_LOCKED, 0);
    EXPECT_EQ(policy->getLockStatus(161), ZT_OPTION_PARTLY_LOCKED);
    // The partial state of 161 must not reach 162, whose lock is the next bit in the same word.
    EXPECT_EQ(policy->getLockStatus(162), 0u);

    // Signing: its lock carries the partial state; the partial bit alone does nothing.
    policy->setLockStatus(162, ZT_OPTION_PARTLY_LOCKED, 0);
    EXPECT_EQ(policy->getLockStatus(162), 0u);
    policy->setLockStatus(162, ZT_OPTION_LOCKED, 0);
    EXPECT_EQ(policy->getLockStatus(162), ZT_OPTION_LOCKED | ZT_OPTION_PARTLY_LOCKED);
    // Taking away the partial bit changes nothing while the lock is on: both bits are still
    // reported until the lock itself is cleared.
    policy->setLockStatus(162, 0, ZT_OPTION_PARTLY_LOCKED);
    EXPECT_EQ(policy->getLockStatus(162), ZT_OPTION_LOCKED | ZT_OPTION_PARTLY_LOCKED);
    policy->setLockStatus(162, 0, ZT_OPTION_LOCKED);
    EXPECT_EQ(policy->getLockStatus(162), 0u);

    // A non-partial id ignores the partial bit.
    policy->setLockStatus(20, ZT_OPTION_PARTLY_LOCKED, 0);
    EXPECT_EQ(policy->getLockStatus(20), 0u);
    // Unknown ids change nothing.
    const u32 before0 = policy->getLockGroupFlags(0);
    // An unknown id is not an error: the call returns 0, as it does for a known one.
    EXPECT_EQ(policy->setLockStatus(9999, ZT_OPTION_LOCKED, 0), 0u);
    EXPECT_EQ(policy->getLockGroupFlags(0), before0);
}

TEST_F(PolicyLockTest, GroupWordsAndFlagWords) {
    auto policy = makePolicy();
    // There is no word 2. Writing it is ignored in both forms, and the checks on words 0 and 1
    // show that the value does not land in a neighbour.
    policy->setLockGroupFlags(2, 0xFF);
    policy->setLockGroupFlags(2, 0xFF, 0);
    EXPECT_EQ(policy->getLockGroupFlags(2), 0u);
    EXPECT_EQ(policy->getLockGroupFlags(0), 0u);
    EXPECT_EQ(policy->getLockGroupFlags(1), 0u);

    policy->setLockFlags(0xF0);
    // The second argument names bits to clear and the first names bits to set: 0xF0 without 0x30
    // is 0xC0, and adding 0x1 gives 0xC1.
    policy->setLockFlags(0x1, 0x30);
    EXPECT_EQ(policy->getLockFlags(), 0xC1u);
    EXPECT_EQ(policy->getLockGroupFlags(0), 0xC1u);
    policy->setLockGroupFlags(1, 0x6, 0);
    // The same rule with nothing to set: 0x6 without 0x2 leaves 0x4.
    policy->setLockGroupFlags(1, 0, 0x2);
    EXPECT_EQ(policy->getLockGroupFlags(1), 0x4u);

    // The default 0x1 is cleared while 0x6 is set, so the result is 0x6 and not 0x7.
    policy->setContingencyKeyFlags(0x6, 0x1);
    EXPECT_EQ(policy->getContingencyKeyFlags(), 0x6u);
    // These values differ from the defaults 0xFF and 2, so the checks after reset() can tell
    // whether it restored them.
    policy->setStrictCheckFlags(3);
    policy->setCrlFlags(0x18);
    policy->setComment(L"admin");
    EXPECT_STREQ(policy->getComment(), L"admin");

    policy->reset();
    EXPECT_EQ(policy->getLockFlags(), 0u);
    EXPECT_EQ(policy->getLockGroupFlags(1), 0u);
    EXPECT_EQ(policy->getContingencyKeyFlags(), 1u);
    EXPECT_EQ(policy->getStrictCheckFlags(), 0xFFu);
    EXPECT_EQ(policy->getCrlFlags(), 2u);
}

TEST_F(PolicyLockTest, FactoryAndInterfaces) {
    // The factory reports a missing session as error 104 instead of handing back an empty pointer.
    EXPECT_EQ(cvtest::errorCode([] { ztCreatePolicyData(nullptr, ZT_OPTION_TYPE_GUI, 0, 0); }),
              104u);
    ZtPtr<ZtPolicyData> made =
        ztCreatePolicyData(session.get(), ZT_OPTION_TYPE_GUI, 0x62000010, 0x64);
    ASSERT_TRUE(made);
    auto* level3 = static_cast<ZtPolicyData3*>(made->getInterface(ZT_IID_POLICY_DATA3));
    ASSERT_NE(level3, nullptr);
    // Both ids must lead to the same pointer, so a caller may use either one.
    EXPECT_EQ(made->getInterface(ZT_IID_POLICY_DATA), made->getInterface(ZT_CID_POLICY_DATA));
    // The dynamic_cast checks the type of the object returned, which a static_cast would take on
    // faith.
    EXPECT_NE(dynamic_cast<ZtPersistMemory*>(made->getInterface(ZT_IID_PERSIST_MEMORY)), nullptr);

    // The desktop policy hands out its desktop set and, through it, the common set.
    auto* desktop = static_cast<ZtGUIOptionData*>(made->getInterface(ZT_IID_GUI_OPTION_DATA));
    ASSERT_NE(desktop, nullptr);
    // Product id and flags given to the factory must arrive in the option set that the policy
    // hands out.
    EXPECT_EQ(desktop->getProductID(), 0x62000010u);
    EXPECT_EQ(desktop->getProductFlags(), 0x64u);
    EXPECT_NE(made->getInterface(ZT_IID_COMMON_OPTION_DATA), nullptr);
    // A policy carries the option set of its own type and denies the other; the command line
    // policy below shows the reverse.
    EXPECT_EQ(made->getInterface(ZT_IID_CLI_OPTION_DATA), nullptr);

    auto cli = makePolicy(ZT_OPTION_TYPE_CLI);
    EXPECT_NE(cli->getInterface(ZT_IID_CLI_OPTION_DATA), nullptr);
    EXPECT_EQ(cli->getInterface(ZT_IID_GUI_OPTION_DATA), nullptr);

    // Type 7 selects neither option set. The policy is still created and answers for its own
    // interfaces, but has no common set to give.
    auto none = PolicyData::create(session.get(), static_cast<ZT_OPTION_TYPE>(7), 0, 0);
    EXPECT_EQ(none->getInterface(ZT_IID_COMMON_OPTION_DATA), nullptr);
    // The cast goes by way of ZtPolicyData3 because the object has several interfaces: the
    // ZtObject reached through another one could have a different address, and the comparison
    // would fail.
    EXPECT_EQ(none->getInterface(ZT_IID_POLICY_DATA3),
              static_cast<ZtObject*>(static_cast<ZtPolicyData3*>(none.get())));
}

}  // namespace
