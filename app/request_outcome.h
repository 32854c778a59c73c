// RequestOutcome: what one request (a launch's command line, served here or forwarded by a later
// launch) comes to, as the exit status of the launch that made it. The request is open until it
// has started all its jobs and every one of them has reported; then `done` runs once with 0 when
// every job succeeded (and when it started none), else 1. A quit that ends the application before
// that settles the request with the quit's status (128 + the signal's number after SIGTERM or
// SIGINT).
//
// GUI thread only.
#pragma once

#include <functional>
#include <utility>

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
// The exit status of a launch ended by `signal`, as the shell reports a process it killed.
inline constexpr int exitStatusForSignal(int signal) { return 128 + signal; }

class RequestOutcome {
public:
    using Done = std::function<void(int status)>;

    explicit RequestOutcome(Done done) : done_(std::move(done)) {}

    // One more job of this request runs.
    void jobStarted() { ++pending_; }
    // One of its jobs has reported (its result was delivered).
    void jobReported(bool succeeded);
    // The request has started every job it will start.
    void requestTaken();
    // The application quits: an open request is settled with `status`.
    void abandon(int status);

    bool settled() const { return settled_; }
    int status() const { return status_; }

private:
    void settle(int status);

    // The request itself counts until it has started its jobs.
    int pending_ = 1;
    bool failed_ = false;
    bool settled_ = false;
    int status_ = kExitSuccess;
    Done done_;
};
