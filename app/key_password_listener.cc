/*
 * Passes a password request on to the listener of the job running on the same thread, or to a
 * temporary PasswordListener when no job has set one. JobPasswordScope installs that listener for
 * its own lifetime.
 */
#include "app/key_password_listener.h"

#include "app/password_listener.h"
#include "core/zt_ids.h"

namespace {

// Borrowed and separate for each thread: a scope opened on one thread is invisible to others.
thread_local ZtPasswordListener* jobListener = nullptr;

}  // namespace

ZtObject* KeyPasswordListener::getInterface(u32 id) {
    return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
}

u32 KeyPasswordListener::onNeedPassword(ZtArchiveRootFolder* root, const ZtStat& item, u32 request,
                                        u32 kind, u32 attempt, ZtBuffer& passphrase,
                                        ZtPtr<ZtCertificateStore>* recipients) {
    if (ZtPasswordListener* job = JobPasswordScope::current())
        return job->onNeedPassword(root, item, request, kind, attempt, passphrase, recipients);
    // No job: a prompt of its own, without a window to sit on and without a Skip All to keep.
    ZtPtr<PasswordListener> once(
        ztNew<PasswordListener>(nullptr, nullptr, nullptr, nullptr, nullptr));
    return once->onNeedPassword(root, item, request, kind, attempt, passphrase, recipients);
}

JobPasswordScope::JobPasswordScope(ZtPasswordListener* listener) : previous_(jobListener) {
    jobListener = listener;
}

// Restoring the previous listener lets scopes nest, provided they end in reverse order on the same
// thread.
JobPasswordScope::~JobPasswordScope() { jobListener = previous_; }

ZtPasswordListener* JobPasswordScope::current() { return jobListener; }
