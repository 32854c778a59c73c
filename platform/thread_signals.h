// Signals and the engine's own threads. Worker threads block every asynchronous signal, so that the
// process's handlers run on the application's threads; the synchronous fault signals stay open so a
// fault still ends the process as it should. SIGPIPE is blocked everywhere a save writes: a write
// into a pipe whose reader has gone fails with EPIPE (an engine error) instead of killing the
// process. Signals are named by name, never by number.
//
// Used by the update archive's threaded save for its workers and around every save.
#pragma once

#include <signal.h>

// The mask of a worker thread: every signal except SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS,
// SIGSEGV and SIGSYS (SIGPIPE included in the blocked ones).
void ztWorkerSignalMask(sigset_t& set) noexcept;

// Blocks SIGPIPE on the calling thread for its lifetime. A SIGPIPE raised meanwhile by this
// thread's own writes is taken off the thread again before the old mask comes back.
class SigPipeBlock {
public:
    SigPipeBlock() noexcept;
    ~SigPipeBlock();
    SigPipeBlock(const SigPipeBlock&) = delete;
    SigPipeBlock& operator=(const SigPipeBlock&) = delete;

private:
    sigset_t old_;
    bool wasBlocked_ = false;
    bool wasPending_ = false;
    bool active_ = false;
};
