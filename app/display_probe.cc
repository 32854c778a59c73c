#include "app/display_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// X11's TCP ports start here; the display number is added.
constexpr int kXTcpPortBase = 6000;
// How long a TCP connection to a display's host is waited for, in all: a host that drops the
// packets would otherwise hold the start for minutes.
constexpr int kConnectWaitMs = 5000;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A display number ("0", "10") with its optional screen (".0"); -1 when it is none.
int displayNumber(const std::string& text) {
    const size_t dot = text.find('.');
    const std::string number = text.substr(0, dot);
    if (!allDigits(number) || number.size() > 5) return -1;
    if (dot != std::string::npos && !allDigits(text.substr(dot + 1))) return -1;
    const int value = std::atoi(number.c_str());
    return value <= 65535 - kXTcpPortBase ? value : -1;
}

// Connects `fd` (non-blocking) to `address` and waits until `deadline` for the connection.
bool connectUntil(int fd, const sockaddr* address, socklen_t length,
                  std::chrono::steady_clock::time_point deadline) {
    if (::connect(fd, address, length) == 0) return true;
    // A local listener whose queue is full is there, only busy.
    if (errno == EAGAIN) return true;
    if (errno != EINPROGRESS && errno != EINTR) return false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wait{fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        int error = 0;
        socklen_t size = sizeof error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
}

// A local socket by its file name, or by its abstract name.
bool localAnswers(const std::string& name, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;  // an abstract name starts with a 0 byte
    if (name.empty() || name.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                    name.size() + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const bool answers =
        connectUntil(fd, reinterpret_cast<const sockaddr*>(&address), length,
                     std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectWaitMs));
    ::close(fd);
    return answers;
}

bool tcpAnswers(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectWaitMs);
    bool answers = false;
    for (addrinfo* at = found; at && !answers; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                at->ai_protocol);
        if (fd < 0) continue;
        answers = connectUntil(fd, at->ai_addr, at->ai_addrlen, deadline);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return answers;
}

}  // namespace

XDisplayAddress xDisplayAddress(const std::string& display) {
    XDisplayAddress out;
    if (display.empty()) return out;
    if (display[0] == '/') {
        // The socket's own path; a ".screen" after it is not part of the file's name.
        out.kind = XDisplayAddress::Local;
        out.path = display;
        struct stat st;
        const size_t dot = display.rfind('.');
        if (::stat(display.c_str(), &st) != 0 && dot != std::string::npos &&
            dot > display.rfind('/') && allDigits(display.substr(dot + 1)))
            out.path = display.substr(0, dot);
        return out;
    }
    std::string rest = display;
    std::string protocol;
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return out;
    const size_t slash = rest.find('/');
    if (slash != std::string::npos && slash < colon) {
        protocol = rest.substr(0, slash);
        rest = rest.substr(slash + 1);
        colon = rest.rfind(':');
    }
    std::string host = rest.substr(0, colon);
    const int number = displayNumber(rest.substr(colon + 1));
    // "host::0" is a DECnet address, which nothing here speaks.
    if (number < 0 || (!host.empty() && host.back() == ':')) return out;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix"))) {
        out.kind = XDisplayAddress::Local;
        out.path = "/tmp/.X11-unix/X" + std::to_string(number);
        out.abstractPath = out.path;
        return out;
    }
    if (!protocol.empty() && protocol != "tcp" && protocol != "inet" && protocol != "inet6")
        return out;
    out.kind = XDisplayAddress::Tcp;
    out.host = host.empty() ? "localhost" : host;
    out.port = kXTcpPortBase + number;
    return out;
}

std::string waylandSocketPath(const std::string& waylandDisplay, const std::string& runtimeDir) {
    if (waylandDisplay.empty()) return std::string();
    if (waylandDisplay[0] == '/') return waylandDisplay;
    if (runtimeDir.empty()) return std::string();
    return runtimeDir + "/" + waylandDisplay;
}

bool xDisplayAnswers(const XDisplayAddress& address) {
    switch (address.kind) {
        case XDisplayAddress::Local:
            return localAnswers(address.path, false) ||
                   (!address.abstractPath.empty() && localAnswers(address.abstractPath, true));
        case XDisplayAddress::Tcp: return tcpAnswers(address.host, address.port);
        default: return false;
    }
}

bool waylandDisplayAnswers(const std::string& socketPath) {
    return localAnswers(socketPath, false);
}

std::optional<std::string> missingDisplay() {
    const std::string platform = environment("QT_QPA_PLATFORM");
    const std::string display = environment("DISPLAY");
    const std::string wayland = environment("WAYLAND_DISPLAY");
    // Qt's platforms, as QT_QPA_PLATFORM lists them ("wayland;xcb", "xcb:option"): X11's and
    // Wayland's are checked here, any other (tests use "offscreen") is Qt's own business.
    bool wantX = true;
    bool wantWayland = true;
    if (!platform.empty()) {
        wantX = wantWayland = false;
        size_t at = 0;
        while (at <= platform.size()) {
            size_t end = platform.find(';', at);
            if (end == std::string::npos) end = platform.size();
            const std::string entry = platform.substr(at, end - at);
            const std::string name = entry.substr(0, entry.find(':'));
            if (name == "xcb") {
                wantX = true;
            } else if (name.rfind("wayland", 0) == 0) {
                wantWayland = true;
            } else if (!name.empty()) {
                return std::nullopt;
            }
            at = end + 1;
        }
    }
    std::vector<std::string> tried;
    if (wantX && !display.empty()) {
        if (xDisplayAnswers(xDisplayAddress(display))) return std::nullopt;
        tried.push_back("DISPLAY=" + display);
    }
    if (wantWayland && !wayland.empty()) {
        if (waylandDisplayAnswers(waylandSocketPath(wayland, environment("XDG_RUNTIME_DIR"))))
            return std::nullopt;
        tried.push_back("WAYLAND_DISPLAY=" + wayland);
    }
    if (tried.empty()) {
        // A variable that is there but empty is said to be empty, one that is not there unset.
        auto state = [](const char* name) {
            return std::string(name) + (std::getenv(name) ? " is empty" : " is not set");
        };
        if (wantX && wantWayland) {
            if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
                return std::string("neither DISPLAY nor WAYLAND_DISPLAY is set");
            return state("DISPLAY") + " and " + state("WAYLAND_DISPLAY");
        }
        return state(wantX ? "DISPLAY" : "WAYLAND_DISPLAY");
    }
    std::string line = "no display answers at " + tried[0];
    if (tried.size() > 1) line += " or " + tried[1];
    return line;
}
