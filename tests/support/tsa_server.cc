/*
 * Runs a Python time-stamp handler as a child process, takes its port from the first line it
 * prints, and leaves the port at 0 when a program is missing or no line comes.
 */
#include "support/tsa_server.h"

#include "support/test_pki.h"

namespace cvtest {

TsaServer::TsaServer() {
    if (findProgram("/usr/bin/python3").empty() || findProgram("openssl").empty()) return;
    if (!process_.start({"/usr/bin/python3", sourceDir() + "/tests/support/tsa_server.py",
                         dir_.path(), testPkiDir()},
                        dir_.file("server.err"))) {
        return;
    }
    const std::string line = process_.firstLine();
    port_ = line.empty() ? 0 : std::stoi(line);
}

std::wstring TsaServer::url(const std::string& path, const std::string& userInfo) const {
    const std::string u = "http://" + userInfo + "127.0.0.1:" + std::to_string(port_) + path;
    return std::wstring(u.begin(), u.end());
}

std::string TsaServer::log() const {
    return fileExists(dir_.file("requests.log")) ? readFile(dir_.file("requests.log")) : "";
}

}  // namespace cvtest
