// KeyPasswordListener: the session's key-password listener. The key store asks it for the
// passphrase of an identity (a certificate with its private key, stored protected) when a key is
// first needed to sign or to decrypt; OpenPGP secret keys ask it the same way.
//
// A question asked on a job's thread goes to that job's own password listener (JobPasswordScope):
// the prompt appears on the job's progress window and counts with the job's Skip All. A question
// asked elsewhere (the GUI thread, say) shows the prompt on its own: on the GUI thread at once,
// from another thread through the hop.
#pragma once

#include "api/zt_password_listener.h"

class KeyPasswordListener : public ZtObjectImpl<ZtPasswordListener> {
public:
    KeyPasswordListener() = default;

    ZtObject* getInterface(u32 id) override;
    u32 onNeedPassword(ZtArchiveRootFolder* root, const ZtStat& item, u32 request, u32 kind,
                       u32 attempt, ZtBuffer& passphrase,
                       ZtPtr<ZtCertificateStore>* recipients) override;

private:
    ~KeyPasswordListener() override = default;
};

// While it lives, key passphrases asked on this thread go to `listener` (a job's password
// listener, which outlives the scope). Scopes nest.
class JobPasswordScope {
public:
    explicit JobPasswordScope(ZtPasswordListener* listener);
    ~JobPasswordScope();
    JobPasswordScope(const JobPasswordScope&) = delete;
    JobPasswordScope& operator=(const JobPasswordScope&) = delete;

    // The listener of the innermost scope on this thread, or null.
    static ZtPasswordListener* current();

private:
    ZtPasswordListener* previous_;
};
