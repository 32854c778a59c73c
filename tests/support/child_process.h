// A helper process that serves the tests (a python3 HTTP handler, slapd) for as long as the
// object lives: started without a shell, optionally with its standard error in a file, and
// killed and reaped when the object goes (or killed by the kernel when the test process dies), so
// no server outlives its test. freeLoopbackPort and waitForPort help with servers that cannot pick
// their own port.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cvtest {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `argv`. Its standard output is kept for firstLine(); its standard error goes to
    // `errPath` (or /dev/null). False when it could not be started.
    bool start(const std::vector<std::string>& argv, const std::string& errPath = {});
    // The first line the process prints (without the line end), waiting at most `seconds`;
    // empty when none came.
    std::string firstLine(int seconds = 20);
    // Kills the process (SIGKILL) and reaps it; harmless when it is not running.
    void stop();
    // Asks the process to end (SIGTERM) and reaps it, killing it as stop() does when it has not
    // ended within `seconds`; harmless when it is not running.
    void terminate(int seconds = 20);
    bool running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, then closed).
int freeLoopbackPort();
// Waits until something accepts connections on 127.0.0.1:`port`, at most `seconds`.
bool waitForPort(int port, int seconds = 20);

}  // namespace cvtest
