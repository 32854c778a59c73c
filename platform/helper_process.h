// HelperProcess: a small program of Cindervox's own, started for one task that must not run in the
// calling process (code outside the project's control that may crash on what it reads), with a
// socket to it. The program is installed in libexec/cindervox/ beside the bin/ folder of the
// program that starts it and is found from the running program's own path, so an installed tree
// under any prefix (or a staging folder) finds its own copy; the build tree puts the helpers in
// the same place relative to its programs (<build>/libexec/cindervox/), so test binaries and
// benchmarks find the ones built with them.
//
// The helper is started with posix_spawn (safe in a process with threads, unlike a fork that does
// not exec): its end of a socket pair is its descriptor 3, standard input and output are
// /dev/null, standard error is shared; it gets no other descriptor, an empty signal mask with
// default dispositions, and a process group of its own, so a terminal's Ctrl-C or a signal to the
// program's group reaches the program, which ends its helpers itself.
//
// In the helper, ztRestrictHelper drops what such a program does not need, where Linux makes that
// cheap: it can gain no privileges (PR_SET_NO_NEW_PRIVS), writes no core file, and holds no
// descriptor beyond 0 to 3.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/zt_types.h"

class HelperProcess {
public:
    // The descriptor a helper finds its socket at.
    static constexpr int kSocket = 3;

    HelperProcess() = default;
    // Stops the helper (stop(0)) when it still runs.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Where the helper `name` is looked for: libexec/cindervox/<name> beside the folder of the
    // running program's own folder.
    static std::string pathOf(const char* name);

    // Starts the helper at `path` with `arguments` (after its name). False, with `error` set to
    // the reason (errno), when it cannot be started; the socket is then -1.
    bool start(const std::string& path, const std::vector<std::string>& arguments, int& error);

    // This side of the socket (close-on-exec), or -1 once stopped.
    int socket() const noexcept { return socket_; }
    pid_t pid() const noexcept { return pid_; }

    // Closes the socket, gives the helper up to `graceMs` milliseconds to end by itself (it ends
    // when its socket closes; one stopped by a signal is continued first), then kills it, and
    // reaps it. Answers how it ended: the wait status (waitpid's), or -1 when nothing ran.
    int stop(int graceMs) noexcept;

private:
    pid_t pid_ = -1;
    int socket_ = -1;
    int pidfd_ = -1;
};

// Called first thing in a helper: no new privileges, no core files, every descriptor above
// HelperProcess::kSocket closed. False when no new privileges could not be set.
bool ztRestrictHelper() noexcept;
