/*
 * Builds the signal mask for worker threads and keeps SIGPIPE from being delivered to a thread
 * while a guard object lives. The guard changes the calling thread's mask, so it must be destroyed
 * on the thread that made it.
 */
#include "platform/thread_signals.h"

#include <pthread.h>
#include <time.h>

#include <initializer_list>

void ztWorkerSignalMask(sigset_t& set) noexcept {
    sigfillset(&set);
    // Signals raised by a faulting instruction stay unblocked, because blocking them leaves the
    // outcome undefined.
    for (int fault : {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS}) {
        sigdelset(&set, fault);
    }
}

SigPipeBlock::SigPipeBlock() noexcept {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipe, &old_) != 0) return;
    active_ = true;
    wasBlocked_ = sigismember(&old_, SIGPIPE) == 1;
    sigset_t pending;
    sigemptyset(&pending);
    // Remembers a SIGPIPE that was already waiting, so the destructor does not swallow one that
    // arose before the guard.
    if (sigpending(&pending) == 0) wasPending_ = sigismember(&pending, SIGPIPE) == 1;
}

SigPipeBlock::~SigPipeBlock() {
    if (!active_) return;
    if (!wasBlocked_ && !wasPending_) {
        sigset_t pending;
        sigemptyset(&pending);
        // A SIGPIPE raised meanwhile is taken before the old mask returns, or unblocking would
        // deliver it. The zero timeout keeps this from waiting.
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec now{0, 0};
            (void)sigtimedwait(&pipe, nullptr, &now);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}
