// The display check made before Qt starts: Qt's platform plugins abort the process (status 134,
// with a message about reinstalling the application) when the display they are given does not
// answer, so the program first connects to the display the environment names itself and, when
// none answers, says so in one line and ends with 1.
//
// For X11 the check is a client of the server as Qt's is: libxcb's connection to what DISPLAY
// names, with the authority the environment gives (XAUTHORITY, else ~/.Xauthority), the server's
// handshake answered. A server that refuses the program or closes the connection answers no more
// than one that is not there. The connection is held until Qt has made its own: an X server whose
// last client leaves resets, and a connection made while it resets fails, so a check that let go
// first would make Qt fail on a server the launch is the first client of (xvfb-run, a kiosk).
// Wayland counts where Qt's Wayland platform plugin is installed and a compositor answers at the
// socket WAYLAND_DISPLAY names under XDG_RUNTIME_DIR; without the plugin Qt goes to X11, and the
// program asks Qt for X11 itself where Qt would try Wayland first (which would print a warning
// about the missing plugin on every launch, or, at a compositor that drops the connection, end
// the process with status 1 and no word).
#pragma once

#include <optional>
#include <string>

struct xcb_connection_t;

// Where an X11 display name leads: a local socket (`path`, with the abstract name Linux servers
// also listen on in `abstractPath`) or a TCP port on a host. None for a name that is empty or not
// an X11 display name.
struct XDisplayAddress {
    enum Kind { None, Local, Tcp };
    Kind kind = None;
    std::string path;          // Local: the socket file
    std::string abstractPath;  // Local: the abstract socket's name (without its leading 0 byte)
    std::string host;          // Tcp
    int port = 0;              // Tcp: 6000 + the display number
};

// "[protocol/][host]:display[.screen]" (":0", "unix:1", "localhost:10.0", "tcp/host:2",
// "[::1]:3") or the path of a socket ("/tmp/x/X0", optionally followed by ":display").
XDisplayAddress xDisplayAddress(const std::string& display);

// The socket a Wayland display name leads to: the name itself when it is a path, else the name
// under `runtimeDir`; empty without a runtime folder.
std::string waylandSocketPath(const std::string& waylandDisplay, const std::string& runtimeDir);

// An X11 connection the display check made, closed when the object goes (or by close()).
class XConnection {
public:
    XConnection() = default;
    explicit XConnection(xcb_connection_t* connection) : connection_(connection) {}
    XConnection(XConnection&& other) noexcept;
    XConnection& operator=(XConnection&& other) noexcept;
    ~XConnection() { close(); }
    explicit operator bool() const { return connection_ != nullptr; }
    void close();

private:
    xcb_connection_t* connection_ = nullptr;
};

// A connection to the X11 display `display` names, made as Qt's xcb platform makes its own (the
// environment's authority, the handshake answered); empty when the name is not an X11 display
// name, nothing accepts, the server refuses the client or closes, or the handshake has not ended
// within `waitMs` (a host that drops the packets would otherwise hold the start for minutes).
XConnection connectX(const std::string& display, int waitMs);

// Whether a compositor answers at the Wayland socket within `waitMs`: it takes the connection and
// answers a wl_display.sync request. A socket nothing listens at, a listener that never answers and
// one that drops its clients (which would end Qt's start with no word) do not answer.
bool waylandDisplayAnswers(const std::string& socketPath, int waitMs);
// Whether Qt's Wayland platform plugin is installed: a libqwayland*.so among the platform plugins
// of Qt's plugin folders (QT_PLUGIN_PATH's and Qt's own) or of QT_QPA_PLATFORM_PLUGIN_PATH.
bool waylandPluginInstalled();

// What the process environment offers, for the line the program prints ("cindervox: needs a
// graphical session (REASON)").
struct DisplayCheck {
    // Nothing when a display answers (or QT_QPA_PLATFORM names a platform that needs none, such
    // as "offscreen"), else why not: "neither DISPLAY nor WAYLAND_DISPLAY is set", "DISPLAY is
    // empty" or "no display answers at DISPLAY=:99". A variable that is set but empty names no
    // display, and is said to be empty.
    std::optional<std::string> missing;
    // The reason to give when Qt's platform does not start after all: "no display answers at"
    // the displays (or the platform QT_QPA_PLATFORM names) the check went by.
    std::string failed;
    // The check's connection to the X server that answered, to be held until Qt has its own.
    XConnection held;
    // The platform to ask Qt for, empty to leave the choice to Qt: "xcb" where an X display
    // answered, QT_QPA_PLATFORM is not set, Qt would try Wayland first (WAYLAND_DISPLAY is set, or
    // XDG_SESSION_TYPE is "wayland") and Qt's Wayland plugin is not installed or no compositor
    // answers (at WAYLAND_DISPLAY, else at "wayland-0" as Qt would try).
    std::string platform;
};
DisplayCheck checkDisplay();
