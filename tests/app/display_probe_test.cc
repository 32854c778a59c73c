// The display check made before Qt starts: where each X11 display name leads, where a Wayland
// display's socket is, that a socket answers only while something listens at it, that an X11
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

#include <cstring>
#include <optional>
#include <string>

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

// A socket file answers while its listener lives; the file its listener left behind (a server
// that died) answers no more, nor does a name with no file.
class DisplayProbeSocket : public cvtest::TempDirTest {};

TEST_F(DisplayProbeSocket, AnswersOnlyWhileSomethingListens) {
    const std::string path = tmp.file("wayland-7");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    EXPECT_TRUE(waylandDisplayAnswers(path));
    ::close(listener);
    EXPECT_TRUE(cvtest::fileExists(path));
    EXPECT_FALSE(waylandDisplayAnswers(path));
    EXPECT_FALSE(waylandDisplayAnswers(tmp.file("none")));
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
// the session type "wayland") without its Wayland plugin, the check asks Qt for X11; never when
// the user names the platform, where Qt would not try Wayland, or where the plugin is there.
TEST_F(DisplayProbeSocket, AsksForX11WhereQtWouldLookForAMissingWaylandPluginFirst) {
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
    // (The tests' machines have no Wayland plugin of their own; where one has, only the rows with
    // the plugin can be told apart.)
    const bool elsewhere = waylandPluginInstalled();
    const std::optional<std::string> unset;
    const struct Row {
        std::optional<std::string> platform, wayland, session;
        bool plugin;
        const char* asked;
    } rows[] = {
        {unset, "wayland-0", unset, false, "xcb"}, {unset, "", unset, false, "xcb"},
        {unset, unset, "wayland", false, "xcb"},   {"", "wayland-0", "wayland", false, "xcb"},
        {unset, unset, unset, false, ""},          {unset, unset, "x11", false, ""},
        {"xcb", "wayland-0", unset, false, ""},    {"wayland;xcb", "wayland-0", unset, false, ""},
        {unset, "wayland-0", "wayland", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.platform) + " " +
                     ::testing::PrintToString(row.wayland) + " " +
                     ::testing::PrintToString(row.session) + (row.plugin ? " plugin" : ""));
        if (elsewhere && !row.plugin) continue;
        const cvtest::ScopedEnv platform("QT_QPA_PLATFORM", row.platform);
        const cvtest::ScopedEnv wayland("WAYLAND_DISPLAY", row.wayland);
        const cvtest::ScopedEnv session("XDG_SESSION_TYPE", row.session);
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
