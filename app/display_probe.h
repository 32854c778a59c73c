// The display check made before Qt starts: Qt's platform plugins abort the process (status 134,
// with a message about reinstalling the application) when the display they are given does not
// answer, so the program first connects to the display the environment names itself and, when
// none answers, says so in one line and ends with 1.
//
// It connects to the display's socket and nothing more, without any library of its own: the X
// server's local socket or TCP port that DISPLAY names, or the Wayland compositor's socket that
// WAYLAND_DISPLAY names under XDG_RUNTIME_DIR. That tells a display that is there from one that is
// not (no server at that number, a variable left over from a closed ssh session, a server that
// died and left its socket); whether the server then accepts the program (its authorisation) is
// left to Qt, which asks it anyway.
#pragma once

#include <optional>
#include <string>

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

// Whether something accepts a connection at the address (a TCP connection is waited for a few
// seconds at most).
bool xDisplayAnswers(const XDisplayAddress& address);
bool waylandDisplayAnswers(const std::string& socketPath);

// What the process environment offers: nothing when a display answers (or QT_QPA_PLATFORM names a
// platform that needs none, such as "offscreen"), else why not, for the line the program prints:
// "neither DISPLAY nor WAYLAND_DISPLAY is set", "DISPLAY is empty" or "no display answers at
// DISPLAY=:99". A variable that is set but empty names no display, and is said to be empty.
std::optional<std::string> missingDisplay();
