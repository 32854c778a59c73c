#include "app/display_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// X11's TCP ports start here; the display number is added.
constexpr int kXTcpPortBase = 6000;
// How long a connection to a display is waited for, in all (for X11 with the server's handshake):
// a host that drops the packets would otherwise hold the start for minutes.
constexpr int kConnectWaitMs = 10000;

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

// Connects the non-blocking socket `fd` to a local socket by its file name, or by its abstract
// name, waiting until `deadline`.
bool localConnect(int fd, const std::string& name, bool abstract,
                  std::chrono::steady_clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;  // an abstract name starts with a 0 byte
    if (name.empty() || name.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                    name.size() + (abstract ? 0 : 1));
    return connectUntil(fd, reinterpret_cast<const sockaddr*>(&address), length, deadline);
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

bool waylandDisplayAnswers(const std::string& socketPath, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool answered = false;
    if (localConnect(fd, socketPath, false, deadline)) {
        // wl_display.sync (object 1, request 0, 12 bytes) with the new callback object 2: the
        // compositor answers with the callback's "done" event. The words are in the machine's
        // own byte order, as the protocol has them.
        const uint32_t sync[3] = {1, 12u << 16, 2};
        if (::send(fd, sync, sizeof sync, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof sync)) {
            uint32_t header[2];
            size_t got = 0;
            while (got < sizeof header) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                pollfd wait{fd, POLLIN, 0};
                const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
                if (ready < 0 && errno == EINTR) continue;
                if (ready <= 0) break;
                const ssize_t n =
                    ::recv(fd, reinterpret_cast<char*>(header) + got, sizeof header - got, 0);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n <= 0) break;  // closed or reset: a compositor that drops its clients
                got += static_cast<size_t>(n);
            }
            answered = got == sizeof header;
        }
    }
    ::close(fd);
    return answered;
}

XConnection::XConnection(XConnection&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

XConnection& XConnection::operator=(XConnection&& other) noexcept {
    if (this != &other) {
        close();
        connection_ = std::exchange(other.connection_, nullptr);
    }
    return *this;
}

void XConnection::close() {
    if (connection_) xcb_disconnect(std::exchange(connection_, nullptr));
}

XConnection connectX(const std::string& display, int waitMs) {
    if (xDisplayAddress(display).kind == XDisplayAddress::None) return {};
    // xcb_connect waits for the server as long as the system lets a connection wait, so it runs
    // on a thread of its own; one that has not ended in time is left to end by itself (its
    // connection is closed then), and the program ends anyway.
    struct Attempt {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        bool abandoned = false;
        xcb_connection_t* connection = nullptr;
    };
    // libxcb writes the reason a server gives for refusing the client to standard error itself;
    // the program's own line says what matters, so the reason goes nowhere.
    const struct Quiet {
        int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        Quiet() {
            if (saved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        }
        ~Quiet() {
            if (saved >= 0 && null >= 0) ::dup2(saved, STDERR_FILENO);
            if (saved >= 0) ::close(saved);
            if (null >= 0) ::close(null);
        }
    } quiet;
    const auto attempt = std::make_shared<Attempt>();
    std::thread([attempt, display] {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
        }
        const std::lock_guard<std::mutex> lock(attempt->mutex);
        if (attempt->abandoned) {
            if (connection) xcb_disconnect(connection);
            return;
        }
        attempt->connection = connection;
        attempt->done = true;
        attempt->ended.notify_one();
    }).detach();
    std::unique_lock<std::mutex> lock(attempt->mutex);
    if (!attempt->ended.wait_for(lock, std::chrono::milliseconds(waitMs),
                                 [&attempt] { return attempt->done; })) {
        attempt->abandoned = true;
        return {};
    }
    return XConnection(attempt->connection);
}

bool waylandPluginInstalled() {
    QStringList folders;
    for (const QString& plugins : QCoreApplication::libraryPaths())
        folders.append(plugins + QStringLiteral("/platforms"));
    const QByteArray platformPlugins = qgetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!platformPlugins.isEmpty()) folders.append(QString::fromLocal8Bit(platformPlugins));
    for (const QString& folder : folders) {
        if (!QDir(folder)
                 .entryList({QStringLiteral("libqwayland*.so")}, QDir::Files | QDir::Readable)
                 .isEmpty())
            return true;
    }
    return false;
}

DisplayCheck checkDisplay() {
    DisplayCheck check;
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
                check.failed = "no display answers at QT_QPA_PLATFORM=" + platform;
                return check;
            }
            at = end + 1;
        }
    }
    std::vector<std::string> named;
    if (wantX && !display.empty()) named.push_back("DISPLAY=" + display);
    if (wantWayland && !wayland.empty()) named.push_back("WAYLAND_DISPLAY=" + wayland);
    if (named.empty()) {
        // A variable that is there but empty is said to be empty, one that is not there unset.
        auto state = [](const char* name) {
            return std::string(name) + (std::getenv(name) ? " is empty" : " is not set");
        };
        if (!wantX || !wantWayland) {
            check.missing = state(wantX ? "DISPLAY" : "WAYLAND_DISPLAY");
        } else if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
            check.missing = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        } else {
            check.missing = state("DISPLAY") + " and " + state("WAYLAND_DISPLAY");
        }
        check.failed = *check.missing;
        return check;
    }
    check.failed = "no display answers at " + named[0];
    if (named.size() > 1) check.failed += " or " + named[1];
    if (wantX && !display.empty()) {
        check.held = connectX(display, kConnectWaitMs);
        if (check.held) {
            // Qt puts Wayland before X11 in a Wayland session, as the user's own choice leaves
            // it, and warns when its plugin is not there before it falls back; a compositor
            // that takes the connection and then drops it would end Qt's start with no word.
            // Where Wayland would not serve, the program asks for X11 itself.
            const bool waylandFirst =
                std::getenv("WAYLAND_DISPLAY") || environment("XDG_SESSION_TYPE") == "wayland";
            if (platform.empty() && waylandFirst &&
                !(waylandPluginInstalled() &&
                  waylandDisplayAnswers(
                      waylandSocketPath(std::getenv("WAYLAND_DISPLAY") ? wayland : "wayland-0",
                                        environment("XDG_RUNTIME_DIR")),
                      kConnectWaitMs)))
                check.platform = "xcb";
            return check;
        }
    }
    // Without its plugin Qt does not take Wayland, whatever answers there; a compositor that
    // drops the connection instead of answering does not answer.
    if (wantWayland && !wayland.empty() && waylandPluginInstalled() &&
        waylandDisplayAnswers(waylandSocketPath(wayland, environment("XDG_RUNTIME_DIR")),
                              kConnectWaitMs))
        return check;
    check.missing = check.failed;
    return check;
}
