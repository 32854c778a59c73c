/*
 * Runs other programs for the tests by fork and exec, with their standard output on a pipe. A
 * ChildProcess holds a pid and the read end of that pipe; start() fills both, firstLine() reads
 * from the pipe, and stop() clears both, so one object can be started again. The port helpers work
 * on loopback TCP sockets of their own. extractInProbe shares none of that state: it starts a
 * program, reads its whole output, reaps it and parses three numbers from the text.
 */
#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace cvtest {

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& errPath) {
    // A process this object started earlier is ended first, since pid_ and out_ can hold only one.
    stop();
    int fds[2];
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid_ == 0) {
        // The copy made by dup2 does not inherit close-on-exec, so descriptor 1 survives the exec
        // while both original pipe ends close there.
        dup2(fds[1], 1);
        int err = open(errPath.empty() ? "/dev/null" : errPath.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // If the file could not be opened, the child keeps the standard error it inherited.
        if (err >= 0) dup2(err, 2);
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0) dup2(null, 0);
        // Its own process group, so that stop() also ends the children it starts; and it dies
        // with the test process, also when that one ends without its destructors.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal only covers a parent that dies after prctl. One that died between fork
        // and prctl has left this child to process 1, which shows here.
        if (getppid() == 1) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // A failed exec comes too late for start() to return false; the caller sees it as an empty
        // firstLine(), because the pipe closes without a line.
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever runs first and stop() can signal
    // -pid_ straight away.
    setpgid(pid_, pid_);
    close(fds[1]);
    out_ = fds[0];
    return true;
}

std::string ChildProcess::firstLine(int seconds) {
    std::string line;
    if (out_ < 0) return line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // The budget covers the whole line, not each byte. On timeout, or at the end of output
        // without a line end, the part read so far is dropped.
        if (left.count() <= 0) return {};
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char c;
        // One byte at a time, so nothing after the line end is taken from the pipe.
        if (read(out_, &c, 1) != 1) return {};
        if (c == '\n') return line;
        line += c;
    }
}

void ChildProcess::stop() {
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (out_ >= 0) close(out_);
    out_ = -1;
}

void ChildProcess::terminate(int seconds) {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const pid_t ended = waitpid(pid_, nullptr, WNOHANG);
            if (ended != 0) {
                pid_ = -1;  // reaped (or not ours to wait for): nothing left to kill
                break;
            }
            // Still running at the deadline: pid_ stays set, so the stop() below kills it.
            if (std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    stop();
}

bool ChildProcess::running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

int freeLoopbackPort() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    // The zeroed address leaves the port at 0, which lets the kernel choose one; getsockname then
    // tells which. Any failure returns 0.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

bool waitForPort(int port, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // Each attempt takes a new socket, as one whose connect failed cannot portably be used
        // again.
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

ProbePeak extractInProbe(const std::string& archive, const std::string& target,
                         ProbeListeners listeners) {
    ProbePeak result;
    // The probe's environment: this one, with the sanitizer's quarantine off.
    std::vector<std::string> environment;
    std::string sanitizer = "ASAN_OPTIONS=quarantine_size_mb=0";
    for (char** at = environ; *at; ++at) {
        const std::string entry = *at;
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            // The last setting of an option wins, so appending keeps the caller's others:
            // "detect_leaks=0" becomes "detect_leaks=0:quarantine_size_mb=0".
            sanitizer = entry + ":quarantine_size_mb=0";
        } else {
            environment.push_back(entry);
        }
    }
    environment.push_back(sanitizer);
    std::vector<char*> envp;
    // These pointers lead into the strings of `environment`, which must not change from here until
    // the exec.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = CINDERVOX_EXTRACT_PROBE;
    std::string from = archive;
    std::string to = target;
    std::string mode = "listeners";
    // Without listeners the third argument is null and ends the list early, so the probe gets two
    // arguments instead of three.
    char* argv[] = {program.data(), from.data(), to.data(),
                    listeners == ProbeListeners::Desktop ? mode.data() : nullptr, nullptr};

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    // Without this close the read loop would never see the end of the output, as the parent itself
    // would hold a write end.
    close(fds[1]);
    std::string out;
    char buffer[64];
    ssize_t n;
    // Drained before waitpid, so the probe cannot block on a full pipe while the parent waits for
    // it.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return result;
    unsigned long answer = 0;
    long peak = -1;
    unsigned long long freed = 0;
    // "0 20480 4096" gives answer 0, a peak of 20480 KiB and 4096 freed bytes. Fewer than three
    // numbers leaves `ran` false.
    if (std::sscanf(out.c_str(), "%lu %ld %llu", &answer, &peak, &freed) != 3 || peak < 0)
        return result;
    result.ran = true;
    result.answer = static_cast<uint32_t>(answer);
    result.peakKiB = peak;
    result.freedBytes = freed;
    return result;
}

}  // namespace cvtest
