/*
 * Turns a passphrase request into one question to the session's key-password listener and hands
 * back the answer as a number.
 */
#include "openpgp/key_pass_prompt.h"

#include <cstring>

#include "core/zt_stat.h"
#include "engine/passphrase_prompt.h"
#include "engine/session.h"

KeyPassPrompt::KeyPassPrompt(ZtSession* session, const ZtString& name, u32 flags)
    : name_(name), flags_(flags) {
    if (ztSessionOf(session)) session_ = session;
}

u32 KeyPassPrompt::getPW(ZtSimpleSecureBuffer& out, int encrypt, bool terminate) {
    if (!session_) return 3;
    // The session returns its listener without a reference; the prompt holds one for the call.
    PassphrasePrompt prompt(session_->getKeyPasswordListener(), nullptr,
                            flags_ | (encrypt == 0 ? 1u : 2u), 0);
    if (!prompt.canAsk()) return 3;
    ZtStat stat;
    stat.init(name_.c_str(), 0);
    // A local buffer takes the answer, so out stays as it was unless the answer is OK.
    ZtSimpleSecureBuffer answered;
    const ZtPasswordAnswer answer = prompt.ask(stat, answered);
    if (answer != ZtPasswordAnswer::OK) return static_cast<u32>(answer);
    if (!terminate) {
        out = std::move(answered);
        return 0;
    }
    const u32 length = answered.isEmpty() ? 0 : answered.getLength();
    // The copy below leaves the last octet alone, so its zero has to come from this allocation; an
    // empty passphrase gives just that octet.
    out.allocate(length + 1, true);
    if (length) std::memcpy(out.bytes(), answered.bytes(), length);
    return 0;
}
