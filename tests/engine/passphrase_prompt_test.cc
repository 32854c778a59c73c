/*
 * Scripted listeners stand in for the user here, and each test compares what PassphrasePrompt
 * returns, what it leaves in the output buffer and which request texts the listener logged. A
 * prompt is built on a raw listener pointer, asked one question per script step, and told through
 * rejected() when a passphrase did not fit. Remembered passphrases take another path: remember()
 * names a cache and nextRemembered() walks it, with no listener involved. Helpers build the
 * listeners and items and turn buffers into strings for comparison.
 */
#include "engine/passphrase_prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zt_stat.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace passphrase_prompt_test {
namespace {

using Step = cvtest::ScriptedPasswordListener::Step;

// An empty buffer is answered before getData() is called, so the string is not built from its
// pointer.
std::string text(const ZtBuffer& b) {
    return b.isEmpty() ? std::string()
                       : std::string(static_cast<const char*>(b.getData()), b.getLength());
}

// The returned ZtPtr has to outlive the prompt's questions, since the tests hand the prompt
// listener.get().
ZtPtr<cvtest::ScriptedPasswordListener> scripted(std::vector<Step> script) {
    ZtPtr<cvtest::ScriptedPasswordListener> listener(ztNew<cvtest::ScriptedPasswordListener>());
    listener->script = std::move(script);
    return listener;
}

ZtStat named(const wchar_t* name) {
    ZtStat stat;
    stat.setName(name);
    return stat;
}

// Answers from its script, but leaves something typed in the buffer whatever it answers.
class TypesThenAnswers : public cvtest::ScriptedPasswordListener {
public:
    u32 onNeedPassword(ZtArchiveRootFolder* root, const ZtStat& item, u32 request, u32 method,
                       u32 attempt, ZtBuffer& passphrase,
                       ZtPtr<ZtCertificateStore>* store) override {
        // The base class goes first, so the step is consumed as usual; the assign below then
        // replaces whatever it put in the buffer.
        const u32 answer = ScriptedPasswordListener::onNeedPassword(root, item, request, method,
                                                                    attempt, passphrase, store);
        passphrase.assign("half typed", 10);
        return answer;
    }
};

TEST(PassphrasePrompt, EveryAnswerComesBackNamedWithThePassphraseOnlyOnOk) {
    struct Case {
        Step step;
        ZtPasswordAnswer answer;
        std::string passphrase;
        bool skippedAll;
    };
    const Case cases[] = {
        {{"secret", 0}, ZtPasswordAnswer::OK, "secret", false},
        {{"", 0}, ZtPasswordAnswer::OK, "", false},
        {{"", 1}, ZtPasswordAnswer::SKIP, "", false},
        {{"", 2}, ZtPasswordAnswer::SKIP_ALL, "", true},
        {{"", 3}, static_cast<ZtPasswordAnswer>(3), "", false},  // unnamed, passed on
        {{"", 4}, ZtPasswordAnswer::CANCEL, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step.answer);
        auto listener = scripted({c.step});
        PassphrasePrompt prompt(listener.get(), nullptr, ZT_PASSWORD_DECRYPT_ITEM, 0x10001);
        // Starting with nine bytes in the buffer proves that ask() empties it on a decline: steps
        // 1 to 4 expect an empty text.
        ZtSimpleSecureBuffer out("left over", 9);
        EXPECT_EQ(prompt.ask(named(L"a.txt"), out), c.answer);
        EXPECT_EQ(text(out), c.passphrase);
        EXPECT_EQ(prompt.skippedAll(), c.skippedAll);
    }
    // A listener that typed something and then declined hands nothing on.
    for (u32 answer : {1u, 2u, 4u, 7u}) {
        ZtPtr<TypesThenAnswers> listener(ztNew<TypesThenAnswers>());
        listener->script = {{"", answer}};
        PassphrasePrompt prompt(listener.get(), nullptr, ZT_PASSWORD_DECRYPT_ITEM, 0);
        ZtSimpleSecureBuffer out;
        // 7 has no row in the table above and still comes back unchanged as a cast value.
        EXPECT_EQ(prompt.ask(named(L"a.txt"), out), static_cast<ZtPasswordAnswer>(answer));
        EXPECT_TRUE(out.isEmpty()) << answer;
    }
}

TEST(PassphrasePrompt, AsksWithRequestKindAndTheRejectedCount) {
    // Steps without a number answer OK, as 0 does in the table above.
    auto listener = scripted({{"one"}, {"two"}, {"", 1}, {"three"}});
    PassphrasePrompt prompt(listener.get(), nullptr, ZT_PASSWORD_OPEN_ARCHIVE, 0x660E0003);
    ZtSimpleSecureBuffer out;
    EXPECT_EQ(prompt.ask(named(L"x.zip"), out), ZtPasswordAnswer::OK);
    // The count moves here and not inside ask(): the four requests below carry 0, 1, 1, 1.
    prompt.rejected();
    EXPECT_EQ(prompt.ask(named(L"x.zip"), out), ZtPasswordAnswer::OK);
    // A decline is no rejected passphrase: the next question keeps the count.
    EXPECT_EQ(prompt.ask(named(L"x.zip"), out), ZtPasswordAnswer::SKIP);
    EXPECT_EQ(prompt.ask(named(L"x.zip"), out), ZtPasswordAnswer::OK);
    EXPECT_EQ(prompt.attempt(), 1u);
    // Each logged text reads request, method, count, item name, so 17 is the open request and the
    // third field is the count under test.
    EXPECT_EQ(listener->requests,
              (std::vector<std::string>{"17 0x660e0003 0 x.zip", "17 0x660e0003 1 x.zip",
                                        "17 0x660e0003 1 x.zip", "17 0x660e0003 1 x.zip"}));
    // A count carried over from earlier questions is where the prompt starts.
    auto later = scripted({{"four"}});
    // The last argument is the starting count; the prompts built without it start at 0.
    PassphrasePrompt again(later.get(), nullptr, ZT_PASSWORD_DECRYPT_ITEM, 0, 5);
    EXPECT_EQ(again.ask(named(L"y"), out), ZtPasswordAnswer::OK);
    EXPECT_EQ(later->requests, (std::vector<std::string>{"1 0 5 y"}));
}

TEST(PassphrasePrompt, NobodyToAskIsEightAndAsksNothing) {
    PassphrasePrompt prompt(nullptr, nullptr, ZT_PASSWORD_DECRYPT_ITEM, 0);
    EXPECT_FALSE(prompt.canAsk());
    ZtSimpleSecureBuffer out("left over", 9);
    // The error leaves ask() as an exception that errorCode turns into a number, and the buffer
    // has been emptied by then.
    EXPECT_EQ(cvtest::errorCode([&] { prompt.ask(named(L"a"), out); }), ZT_E_NO_PASSWORD_LISTENER);
    EXPECT_TRUE(out.isEmpty());
}

TEST(PassphrasePrompt, RememberedPassphrasesComeFirstEveryOneOrTheNewest) {
    auto cache = PasswordCache::create();
    for (const std::string p : {"old", "middle", "new"})
        cache->addItem(ZtSimpleSecureBuffer(p.data(), static_cast<u32>(p.size())));
    auto walk = [&](PasswordCache* from, PassphrasePrompt::Remembered which) {
        // No listener is needed, because remembered passphrases come from the cache alone.
        PassphrasePrompt prompt(nullptr, nullptr, ZT_PASSWORD_DECRYPT_ITEM, 0);
        prompt.remember(from, which);
        // What is added during the walk (a passphrase the listener gave) is not offered again.
        if (from) from->addItem(ZtSimpleSecureBuffer("added", 5));
        std::vector<std::string> offered;
        ZtSimpleSecureBuffer out;
        while (prompt.nextRemembered(out)) offered.push_back(text(out));
        // The call that reports the end also clears the last passphrase from the buffer, and
        // asking once more still reports the end.
        EXPECT_TRUE(out.isEmpty());
        EXPECT_FALSE(prompt.nextRemembered(out));
        return offered;
    };
    using R = PassphrasePrompt::Remembered;
    // The order of these two walks matters: each one leaves "added" in the shared cache. EVERY
    // runs while it holds three entries at remember(); by the NEWEST walk "added" is already the
    // fourth and newest.
    EXPECT_EQ(walk(cache.get(), R::EVERY), (std::vector<std::string>{"old", "middle", "new"}));
    EXPECT_EQ(walk(cache.get(), R::NEWEST), (std::vector<std::string>{"added"}));
    EXPECT_TRUE(walk(nullptr, R::EVERY).empty());
    // The cache is empty at remember() and gains "added" right after, yet nothing is offered.
    EXPECT_TRUE(walk(PasswordCache::create().get(), R::NEWEST).empty());
}

}  // namespace

}  // namespace passphrase_prompt_test
}  // namespace
