// The tests' time-stamp authority: tests/support/tsa_server.py (`openssl ts -reply` behind a
// python3 HTTP handler on 127.0.0.1, signing with the test PKI's tsa certificate) in its own
// temporary folder, for as long as the object lives. See the script for the paths it answers.
#pragma once

#include <string>

#include "support/child_process.h"
#include "support/test_support.h"

namespace cvtest {

class TsaServer {
public:
    // Starts the handler; port() is 0 when it did not start.
    TsaServer();
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path, as the engine takes URLs.
    std::wstring url(const std::string& path, const std::string& userInfo = {}) const;
    // The request log, one line per request.
    std::string log() const;
    // The file holding the last query the handler received.
    std::string lastQuery() const { return dir_.file("last.tsq"); }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
};

}  // namespace cvtest
