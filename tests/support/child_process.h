// A helper process that serves the tests (a python3 HTTP handler, slapd) for as long as the
// object lives: started without a shell, optionally with its standard error in a file, and
// killed and reaped when the object goes (or killed by the kernel when the test process dies), so
// no server outlives its test. freeLoopbackPort and waitForPort help with servers that cannot pick
// their own port. extractInProbe runs one extraction in a process of its own, for a bound on the
// memory an extraction takes.
#pragma once

#include <sys/types.h>

#include <cstdint>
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

// What extractInProbe's extraction answered, and the peak resident memory of its process.
struct ProbePeak {
    bool ran = false;     // the probe ended normally and said what it has to say
    uint32_t answer = 0;  // the code the open or the extraction threw (0: none; 1: a failed item)
    long peakKiB = 0;     // the most the probe's own memory held (the kernel's VmHWM)
    // The bytes the engine's own blocks (strings, buffers) held in all, each counted once when it
    // was freed: a text built again and again shows here however briefly each copy lived.
    uint64_t freedBytes = 0;
};
// Who hears the probe's extraction: nobody, or the listeners the desktop application sets
// (desktop_listeners.h).
enum class ProbeListeners { None, Desktop };
// Extracts the archive at `archive` whole into `target` as the extract job does, in extract_probe:
// a program of its own that does nothing else, so its peak is that extraction's (and the few MiB
// any program of the engine starts with), whatever the test process held or peaked at. Built with
// AddressSanitizer, the probe runs with the sanitizer's quarantine of freed blocks off (its other
// checks stay on): freed blocks held back there (256 MiB by default) would count as the
// extraction's memory. Its standard error stays the test's.
ProbePeak extractInProbe(const std::string& archive, const std::string& target,
                         ProbeListeners listeners = ProbeListeners::None);

}  // namespace cvtest
