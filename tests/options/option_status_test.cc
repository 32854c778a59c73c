/*
 * Pins down the status words of option getters, using a small getter of its own. ztOptionAnswer
 * stores the value and reports whether it is the default or switched on, while ztOptionNotHandled
 * leaves the caller's variable alone. ztOptionChain builds on that difference to decide whether to
 * ask the next getter, and ztOptionWithLock to decide whether lock bits may join.
 */
#include "options/option_status.h"

#include <gtest/gtest.h>

namespace {

// A getter of the kind every option set has: handles ids 1 (a switch, default off) and 2 (a
// number, default 7) and nothing else.
u32 getter(u32 id, u32* value, bool on, u32 number) {
    switch (id) {
        case 1: return ztOptionAnswer<u32>(value, on ? 1 : 0, 0, on);
        case 2: return ztOptionAnswer<u32>(value, number, 7);
        default: return ztOptionNotHandled();
    }
}

TEST(OptionStatus, AnswersAndTheNotHandledRule) {
    struct Case {
        u32 id;
        bool on;
        u32 number;
        u32 status;
        u32 value;  // what the caller's variable holds afterwards (it starts at 0xAAAA)
    } cases[] = {
        {1, false, 7, ZT_OPTION_DEFAULT, 0},         {1, true, 7, ZT_OPTION_ON, 1},
        {2, false, 7, ZT_OPTION_DEFAULT, 7},         {2, false, 9, 0, 9},
        {3, true, 9, ZT_OPTION_NOT_HANDLED, 0xAAAA},
    };
    for (const Case& c : cases) {
        u32 value = 0xAAAA;
        EXPECT_EQ(getter(c.id, &value, c.on, c.number), c.status) << c.id;
        EXPECT_EQ(value, c.value) << c.id;
    }
    EXPECT_EQ(getter(2, nullptr, false, 7), ZT_OPTION_DEFAULT);
}

TEST(OptionStatus, ChainAsksTheNextOnlyForUnhandledIds) {
    int nextAsked = 0;
    auto next = [&] {
        ++nextAsked;
        return ztOptionNotHandled();
    };
    u32 value = 0xAAAA;
    // Status 0 is an answer too: 9 differs from the default 7 and no switch is on, so the chain
    // stops before `next`.
    EXPECT_EQ(ztOptionChain([&] { return getter(2, &value, false, 9); }, next), 0u);
    EXPECT_EQ(nextAsked, 0);
    EXPECT_EQ(ztOptionChain([&] { return getter(5, &value, false, 9); }, next),
              ZT_OPTION_NOT_HANDLED);
    EXPECT_EQ(nextAsked, 1);
    EXPECT_EQ(value, 9u);
}

TEST(OptionStatus, LockBitsJoinOnlyHandledAnswers) {
    // 0x100 does not get through, since lock bits alone are joined to the answer.
    EXPECT_EQ(ztOptionWithLock(ZT_OPTION_ON, ZT_OPTION_LOCKED | 0x100),
              ZT_OPTION_ON | ZT_OPTION_LOCKED);
    EXPECT_EQ(ztOptionWithLock(0, ZT_OPTION_PARTLY_LOCKED), ZT_OPTION_PARTLY_LOCKED);
    EXPECT_EQ(ztOptionWithLock(ZT_OPTION_NOT_HANDLED, ZT_OPTION_LOCKED), ZT_OPTION_NOT_HANDLED);
    EXPECT_EQ(ztOptionWithLock(ZT_OPTION_DEFAULT, 0), ZT_OPTION_DEFAULT);
}

}  // namespace
