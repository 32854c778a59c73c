/*
 * Offers passphrases from a range of cache entries fixed by remember, or from the listener; both
 * paths wipe the caller's buffer first.
 */
#include "engine/passphrase_prompt.h"

#include "core/zt_stat.h"

namespace {

void wipe(ZtBuffer& secret) noexcept {
    // Zero first: after the release the old bytes are out of reach.
    secret.zeroMemory();
    secret.release();
}

}  // namespace

PassphrasePrompt::PassphrasePrompt(ZtPasswordListener* listener, ZtArchiveRootFolder* asker,
                                   u32 request, u32 kind, u32 attempt)
    : listener_(listener), asker_(asker), request_(request), kind_(kind), attempt_(attempt) {}

void PassphrasePrompt::remember(PasswordCache* cache, Remembered which) {
    cache_ = cache;
    end_ = cache ? cache->getCount() : 0;
    // With three entries NEWEST offers only index 2, EVERY 0 to 2; an empty cache offers none.
    next_ = which == Remembered::NEWEST && end_ > 0 ? end_ - 1 : 0;
}

bool PassphrasePrompt::nextRemembered(ZtSimpleSecureBuffer& out) {
    wipe(out);
    if (!cache_ || next_ >= end_) return false;
    cache_->getItem(next_++, out);
    return true;
}

ZtPasswordAnswer PassphrasePrompt::ask(const ZtStat& item, ZtBuffer& out) {
    wipe(out);
    if (!listener_) throw ZtException(ZT_E_NO_PASSWORD_LISTENER);
    const auto answer = static_cast<ZtPasswordAnswer>(
        listener_->onNeedPassword(asker_, item, request_, kind_, attempt_, out, nullptr));
    if (answer == ZtPasswordAnswer::SKIP_ALL) skippedAll_ = true;
    // The listener may have filled the buffer before declining.
    if (answer != ZtPasswordAnswer::OK) wipe(out);
    return answer;
}
