#include "openpgp/key_pass_prompt.h"

#include <cstring>

#include "api/zt_password_listener.h"
#include "core/zt_stat.h"
#include "engine/session.h"

KeyPassPrompt::KeyPassPrompt(ZtSession* session, const ZtString& name, u32 flags)
    : name_(name), flags_(flags) {
    if (ztSessionOf(session)) session_ = session;
}

u32 KeyPassPrompt::getPW(ZtSimpleSecureBuffer& out, int encrypt, bool terminate) {
    if (!session_) return 3;
    // The session returns its listener without a reference; hold one for the call.
    ZtPtr<ZtPasswordListener> listener(session_->getKeyPasswordListener());
    if (!listener) return 3;
    ZtStat stat;
    stat.init(name_.c_str(), 0);
    ZtSimpleSecureBuffer answered;
    const u32 request = flags_ | (encrypt == 0 ? 1u : 2u);
    const u32 answer = listener->onNeedPassword(nullptr, stat, request, 0, 0, answered, nullptr);
    if (answer != 0) return answer;
    if (!terminate) {
        out = std::move(answered);
        return 0;
    }
    const u32 length = answered.isEmpty() ? 0 : answered.getLength();
    out.allocate(length + 1, true);
    if (length) std::memcpy(out.bytes(), answered.bytes(), length);
    return 0;
}
