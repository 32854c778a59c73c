// PassphrasePrompt: how a reader gets a passphrase. It offers the passphrases the job remembered
// (a password cache) first, then asks the password listener with the reader's request and kind
// word and the number of passphrases rejected so far, and names the listener's answer. What a
// decline means to the reader (this item fails, every later one is skipped, the load ends) and
// how a passphrase's bytes are cut for its format stay with the reader.
#pragma once

#include "api/zt_listeners.h"
#include "api/zt_password_listener.h"
#include "core/zt_buffer.h"
#include "engine/password_cache.h"

struct ZtStat;
class ZtArchiveRootFolder;

class PassphrasePrompt {
public:
    // Which remembered passphrases are offered: every one, oldest first, or only the newest.
    enum class Remembered { EVERY, NEWEST };

    // `listener` may be null (then nobody can be asked); `asker` is the archive named to it.
    // `attempt` is the number of passphrases already rejected for what is asked about.
    PassphrasePrompt(ZtPasswordListener* listener, ZtArchiveRootFolder* asker, u32 request,
                     u32 kind, u32 attempt = 0);

    // The passphrases `cache` (may be null) holds now are offered by nextRemembered, from the
    // start; passphrases added to it later are not.
    void remember(PasswordCache* cache, Remembered which = Remembered::EVERY);
    // The next remembered passphrase into `out`; false (and `out` emptied) when none is left.
    bool nextRemembered(ZtSimpleSecureBuffer& out);

    bool canAsk() const noexcept { return listener_ != nullptr; }
    // Asks the listener about `item` with the current attempt number. `out` is wiped first and
    // holds the passphrase only on OK (which may be empty); any other answer leaves it empty. An
    // answer outside the named ones is passed on as it is. Nobody to ask: 8.
    ZtPasswordAnswer ask(const ZtStat& item, ZtBuffer& out);
    // The passphrase given last opened nothing: the next question counts one attempt more.
    void rejected() noexcept { ++attempt_; }
    u32 attempt() const noexcept { return attempt_; }
    // The listener answered SKIP_ALL to a question of this prompt.
    bool skippedAll() const noexcept { return skippedAll_; }

private:
    ZtPtr<ZtPasswordListener> listener_;
    ZtArchiveRootFolder* asker_;
    u32 request_;
    u32 kind_;
    u32 attempt_;
    bool skippedAll_ = false;
    ZtPtr<PasswordCache> cache_;
    u32 next_ = 0;  // the cache's next entry to offer
    u32 end_ = 0;   // and the end of those to offer
};
