// The display check made before Qt starts: where each X11 display name leads, where a Wayland
// display's socket is, and that a socket answers only while something listens at it. (The
// program's own line and status, with a display that answers and with none, are checked end to
// end.)
#include "app/display_probe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/test_support.h"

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
        {":59536", K::None, ""},  // past the last TCP port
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
    const std::string path = tmp.file("X7");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    EXPECT_TRUE(waylandDisplayAnswers(path));
    EXPECT_TRUE(xDisplayAnswers(xDisplayAddress(path)));
    EXPECT_TRUE(xDisplayAnswers(xDisplayAddress(path + ".0")));
    ::close(listener);
    EXPECT_TRUE(cvtest::fileExists(path));
    EXPECT_FALSE(waylandDisplayAnswers(path));
    EXPECT_FALSE(xDisplayAnswers(xDisplayAddress(path)));
    EXPECT_FALSE(waylandDisplayAnswers(tmp.file("none")));
    EXPECT_FALSE(xDisplayAnswers(xDisplayAddress("")));
}

}  // namespace
}  // namespace display_probe_test
