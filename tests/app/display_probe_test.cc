// The display check made before Qt starts: where each X11 display name leads, where a Wayland
// display's socket is, that a socket answers only where a compositor answers there, that an X11
// connection is made only where a server takes the client, and where Qt's Wayland plugin is
// looked for. (The program's own line and status, with a display that answers and with none, are
// checked end to end.)
#include "app/display_probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/test_support.h"
#include "support/x_server.h"

namespace display_probe_test {
namespace {

TEST(DisplayProbe, WhereEachX11DisplayNameLeads) {
    using K = XDisplayAddress;
    const struct {
        const char* display;
        K::Kind kind;
        const char* where;  // the socket's path, or host:port
    } rows[] = {
        {":0", K::Local, "/tmp/.X11-unix/X0"},
        {":12.1", K::Local, "/tmp/.X11-unix/X12"},
        {"unix:3", K::Local, "/tmp/.X11-unix/X3"},
        {"unix/:4", K::Local, "/tmp/.X11-unix/X4"},
        {"localhost:10.0", K::Tcp, "localhost:6010"},
        {"tcp/remote.example:2", K::Tcp, "remote.example:6002"},
        {"tcp/:5", K::Tcp, "localhost:6005"},
        {"192.0.2.7:0", K::Tcp, "192.0.2.7:6000"},
        {"[::1]:1", K::Tcp, "::1:6001"},
        {"::1:1", K::Tcp, "::1:6001"},
        {"/no/such/socket", K::Local, "/no/such/socket"},
        {"/no/such/socket.0", K::Local, "/no/such/socket"},
        {"", K::None, ""},
        {"0", K::None, ""},
        {":", K::None, ""},
        {":x", K::None, ""},
        {":0.", K::None, ""},
        {"host::0", K::None, ""},  // DECnet
        {"decnet/host:0", K::None, ""},
        // The largest number that still has a TCP port, and the first past the last port.
        {"localhost:59535", K::Tcp, "localhost:65535"},
        {"localhost:59536", K::None, ""},
        {":59535", K::Local, "/tmp/.X11-unix/X59535"},
        {":59536", K::None, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.display);
        const XDisplayAddress address = xDisplayAddress(row.display);
        EXPECT_EQ(address.kind, row.kind);
        if (address.kind == K::Local) {
            EXPECT_EQ(address.path, row.where);
            // The abstract name Linux servers also listen on, for the numbered displays.
            EXPECT_EQ(address.abstractPath, row.display[0] == '/' ? "" : row.where);
        } else if (address.kind == K::Tcp) {
            EXPECT_EQ(address.host + ":" + std::to_string(address.port), row.where);
        }
    }
}

TEST(DisplayProbe, WhereAWaylandDisplaysSocketIs) {
    EXPECT_EQ(waylandSocketPath("wayland-0", "/run/user/1000"), "/run/user/1000/wayland-0");
    EXPECT_EQ(waylandSocketPath("/tmp/w/sock", "/run/user/1000"), "/tmp/w/sock");
    EXPECT_EQ(waylandSocketPath("/tmp/w/sock", ""), "/tmp/w/sock");
    EXPECT_EQ(waylandSocketPath("wayland-0", ""), "");
    EXPECT_EQ(waylandSocketPath("", "/run/user/1000"), "");
}

// A stand-in for a Wayland compositor at a socket, while the object lives: it answers each
// client's wl_display.sync with the callback's "done" event, never answers, or drops each client.
class FakeCompositor {
public:
    enum Kind { Answers, Silent, Drops };
    FakeCompositor(const std::string& path, Kind kind) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 8) == 0;
        if (!listening_) return;
        thread_ = std::thread([this, kind] {
            for (;;) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) return;  // shut down
                uint32_t request[3] = {};
                const bool sync = kind != Drops &&
                                  ::recv(client, request, sizeof request, MSG_WAITALL) ==
                                      static_cast<ssize_t>(sizeof request) &&
                                  request[0] == 1 && request[1] == (12u << 16) && request[2] == 2;
                if (sync && kind == Answers) {
                    const uint32_t done[3] = {2, 12u << 16, 1};
                    ::send(client, done, sizeof done, MSG_NOSIGNAL);
                }
                if (kind == Silent) {
                    char byte;
                    ::recv(client, &byte, 1, 0);  // until the client lets go
                }
                ::close(client);
            }
        });
    }
    ~FakeCompositor() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;
    bool listening() const { return listening_; }

private:
    std::string path_;
    int fd_ = -1;
    bool listening_ = false;
    std::thread thread_;
};

// A Wayland socket answers while a compositor there answers the client's first request; neither
// one that takes the connection and never answers, nor one that drops it (which would end Qt's
// start with no word), nor the file a listener left behind (a compositor that died), nor a name
// with no file.
class DisplayProbeSocket : public cvtest::TempDirTest {};

TEST_F(DisplayProbeSocket, AWaylandSocketAnswersOnlyWhereACompositorAnswers) {
    const std::string path = tmp.file("wayland-7");
    for (const auto kind :
         {FakeCompositor::Answers, FakeCompositor::Silent, FakeCompositor::Drops}) {
        SCOPED_TRACE(kind);
        const FakeCompositor compositor(path, kind);
        ASSERT_TRUE(compositor.listening());
        EXPECT_EQ(waylandDisplayAnswers(path, 1000), kind == FakeCompositor::Answers);
    }
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(left, 4), 0);
    ::close(left);
    EXPECT_TRUE(cvtest::fileExists(path));
    EXPECT_FALSE(waylandDisplayAnswers(path, 1000));
    EXPECT_FALSE(waylandDisplayAnswers(tmp.file("none"), 1000));
}

// An X11 connection is made where the server takes the client's cookie, and held; none where the
// server refuses a client without the cookie, where nothing listens, or for a name that is no X11
// display name.
TEST_F(DisplayProbeSocket, AnXConnectionOnlyWhereTheServerTakesTheClient) {
    REQUIRE_PEER("Xvfb");
    REQUIRE_PEER("xauth");
    cvtest::XServer server;
    ASSERT_TRUE(server.start(tmp.file("xauthority"), tmp.file("xvfb.err")))
        << cvtest::readFile(tmp.file("xvfb.err"));
    {
        const cvtest::ScopedEnv authority("XAUTHORITY", server.authority());
        XConnection held = connectX(server.display(), 60000);
        EXPECT_TRUE(held);
        held.close();
        EXPECT_FALSE(held);
        EXPECT_FALSE(connectX("", 60000));
        EXPECT_FALSE(connectX("host::0", 60000));
    }
    // A listener that takes the connection into its queue and never answers the handshake: none
    // once the wait is over.
    const int port = cvtest::freeLoopbackPort();
    ASSERT_GT(port, 6000);
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    EXPECT_FALSE(connectX("127.0.0.1:" + std::to_string(port - 6000), 300));
    ::close(silent);
    const cvtest::ScopedEnv noAuthority("XAUTHORITY", "/nonexistent");
    EXPECT_FALSE(connectX(server.display(), 60000));
    const std::string number = server.display().substr(1);
    server.stop();
    EXPECT_FALSE(connectX(":" + number, 60000));
}

// Qt's Wayland plugin is looked for among the platform plugins of the folders Qt loads them from.
TEST_F(DisplayProbeSocket, TheWaylandPluginIsLookedForWhereQtLoadsPlatforms) {
    const std::string folder = tmp.file("platforms");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    cvtest::writeFile(folder + "/libqwayland-generic.so.txt", "");
    const cvtest::ScopedEnv platforms("QT_QPA_PLATFORM_PLUGIN_PATH", folder);
    const bool elsewhere = waylandPluginInstalled();
    cvtest::writeFile(folder + "/libqwayland-generic.so", "");
    EXPECT_TRUE(waylandPluginInstalled());
    // Without it here, only the machine's own plugin counts (the tests' machines have none).
    ::unlink((folder + "/libqwayland-generic.so").c_str());
    EXPECT_EQ(waylandPluginInstalled(), elsewhere);
}

// Where an X display answers and Qt would try Wayland first (WAYLAND_DISPLAY set, even empty, or
// the session type "wayland") where Wayland would not serve, the check asks Qt for X11: without
// the Wayland plugin, or with it where no compositor answers at the socket Qt would try
// (WAYLAND_DISPLAY's, else "wayland-0"), or one there drops its clients. Never when the user names
// the platform, where Qt would not try Wayland, or where the plugin and an answering compositor
// are there.
TEST_F(DisplayProbeSocket, AsksForX11WhereQtWouldTryAWaylandThatCannotServeFirst) {
    REQUIRE_PEER("Xvfb");
    REQUIRE_PEER("xauth");
    cvtest::XServer server;
    // Without resets: each check's connection is the server's only client, and the next check
    // would otherwise meet the server resetting after it.
    ASSERT_TRUE(server.start(tmp.file("xauthority"), tmp.file("xvfb.err"), {"-noreset"}))
        << cvtest::readFile(tmp.file("xvfb.err"));
    const std::string plugins = tmp.file("platforms");
    ASSERT_EQ(::mkdir(plugins.c_str(), 0755), 0);
    const cvtest::ScopedEnv display("DISPLAY", server.display());
    const cvtest::ScopedEnv authority("XAUTHORITY", server.authority());
    const cvtest::ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path());
    const cvtest::ScopedEnv pluginPath("QT_QPA_PLATFORM_PLUGIN_PATH", plugins);
    // (Where the machine has the plugin of its own, a row without it cannot be told apart from
    // one with it.)
    const bool elsewhere = waylandPluginInstalled();
    const std::optional<std::string> unset;
    enum { None = -1, Answers = FakeCompositor::Answers, Drops = FakeCompositor::Drops };
    const struct Row {
        std::optional<std::string> platform, wayland, session;
        bool plugin;
        int compositor;  // at wayland-0
        const char* asked;
    } rows[] = {
        {unset, "wayland-0", unset, false, Answers, "xcb"},
        {unset, "", unset, false, None, "xcb"},
        {unset, unset, "wayland", false, None, "xcb"},
        {"", "wayland-0", "wayland", false, None, "xcb"},
        {unset, unset, unset, false, None, ""},
        {unset, unset, "x11", false, None, ""},
        {"xcb", "wayland-0", unset, false, None, ""},
        {"wayland;xcb", "wayland-0", unset, false, None, ""},
        {unset, "wayland-0", "wayland", true, Answers, ""},
        {unset, unset, "wayland", true, Answers, ""},
        {unset, "wayland-0", "wayland", true, None, "xcb"},
        {unset, "wayland-0", unset, true, Drops, "xcb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.platform) + " " +
                     ::testing::PrintToString(row.wayland) + " " +
                     ::testing::PrintToString(row.session) + (row.plugin ? " plugin " : " ") +
                     std::to_string(row.compositor));
        if (elsewhere && !row.plugin && row.compositor == Answers) continue;
        const cvtest::ScopedEnv platform("QT_QPA_PLATFORM", row.platform);
        const cvtest::ScopedEnv wayland("WAYLAND_DISPLAY", row.wayland);
        const cvtest::ScopedEnv session("XDG_SESSION_TYPE", row.session);
        std::optional<FakeCompositor> compositor;
        if (row.compositor != None)
            compositor.emplace(tmp.file("wayland-0"), FakeCompositor::Kind(row.compositor));
        if (row.plugin) cvtest::writeFile(plugins + "/libqwayland-generic.so", "");
        const DisplayCheck check = checkDisplay();
        ::unlink((plugins + "/libqwayland-generic.so").c_str());
        EXPECT_FALSE(check.missing);
        EXPECT_TRUE(check.held);
        EXPECT_EQ(check.platform, row.asked);
    }
}

}  // namespace
}  // namespace display_probe_test
