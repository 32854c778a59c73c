#include "support/x_server.h"

#include <cstdio>
#include <random>

#include "support/test_support.h"

namespace cvtest {

namespace {

std::string hex(const std::string& bytes) {
    std::string out;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        out += digits;
    }
    return out;
}

}  // namespace

bool XServer::start(const std::string& authority, const std::string& errPath,
                    const std::vector<std::string>& extra) {
    stop();
    // One entry of the wildcard family (0xffff) without a display number, which clients take for
    // any address and display: the number is not known before the server picks it, and the server
    // reads the cookie alone. xauth's "nmerge" lines: family, then each field as its length and
    // its bytes in hex.
    std::random_device random;
    std::string cookie;
    for (int i = 0; i < 16; ++i) cookie += static_cast<char>(random() & 0xff);
    const std::string protocol = "MIT-MAGIC-COOKIE-1";
    char line[200];
    std::snprintf(line, sizeof line, "ffff 0000  0000  %04zx %s %04zx %s\n", protocol.size(),
                  hex(protocol).c_str(), cookie.size(), hex(cookie).c_str());
    ::remove(authority.c_str());
    if (run({"xauth", "-q", "-f", authority, "nmerge", "-"}, line).status != 0) return false;
    std::vector<std::string> argv = {"Xvfb",      "-displayfd", "1",       "-auth", authority,
                                     "-nolisten", "tcp",        "-screen", "0",     "1280x1024x24"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!process_.start(argv, errPath)) return false;
    // The number is written once the server listens; a start under load takes seconds.
    const std::string number = process_.firstLine(120);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        process_.stop();
        return false;
    }
    display_ = ":" + number;
    authority_ = authority;
    return true;
}

void XServer::stop() {
    process_.terminate();
    display_.clear();
}

}  // namespace cvtest
