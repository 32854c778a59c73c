// An X server of a test's own (Xvfb, screen 0 of 1280x1024 at depth 24, no TCP) for as long as
// the object lives. It picks a display number nobody holds (-displayfd: Xvfb takes the first
// number whose lock file, socket file and abstract socket are all free, so it never meets a server
// of another test, of the desktop, or of another root or container in the same network
// namespace), and admits only the clients that show the cookie of its own authority file.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

namespace cvtest {

class XServer {
public:
    XServer() = default;
    ~XServer() { stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Starts the server with its authority file at `authority` (a random cookie, written by xauth
    // before the server starts), its standard error in `errPath` (or /dev/null), and `extra`
    // arguments ("-noreset"). The server is ready for clients when this returns true; false when
    // it did not start. Callers check REQUIRE_PEER("Xvfb") and REQUIRE_PEER("xauth").
    bool start(const std::string& authority, const std::string& errPath = {},
               const std::vector<std::string>& extra = {});
    // Ends the server with SIGTERM, which removes its lock and socket files; harmless when it is
    // not running.
    void stop();

    // ":N", empty before start.
    const std::string& display() const { return display_; }
    const std::string& authority() const { return authority_; }
    // "DISPLAY=:N" and "XAUTHORITY=FILE", for env.
    std::vector<std::string> environment() const {
        return {"DISPLAY=" + display_, "XAUTHORITY=" + authority_};
    }

private:
    ChildProcess process_;
    std::string display_;
    std::string authority_;
};

}  // namespace cvtest
