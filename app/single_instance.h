// One running instance per user serves every request. The instance listens on a local socket in
// a folder only the user can reach ($XDG_RUNTIME_DIR/cindervox, or /tmp/cindervox-UID without
// it); a later launch sends its verb and paths there, hears that the instance has taken the
// request, and waits on the connection for the request's exit status (its jobs have all
// reported, or the instance quit first), which becomes its own. A launch that cannot reach an
// instance (none runs, or one died and left its socket) serves the request itself and becomes the
// instance. The decision is made under a lock file, so two launches at once never both listen; the
// instance stops listening before it quits.
//
// The request's bytes come from another process: they are read with bounds, and only processes
// of the same user are served.
#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>
#include <map>
#include <string>

#include "app/command_line.h"

class QLocalServer;
class QLocalSocket;

// The socket's folder (made 0700 when missing); empty when it is not a folder of this user's
// that only this user can reach, and then no instance is shared.
std::string instanceFolder();
// The socket in `folder`.
std::string instanceSocketPath(const std::string& folder);

// Held from before a launch tries to reach the instance until it listens itself (or has
// forwarded its request). A lock that cannot be taken is not held (and nothing waits).
class InstanceLock {
public:
    explicit InstanceLock(const std::string& folder);
    ~InstanceLock() { release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    void release();

private:
    int fd_ = -1;
};

// The request as bytes, and back: false for bytes that are not a whole, valid request (`used`
// then 0 while more may come, or all ones for a request that can never be valid).
QByteArray encodeRequest(const CommandLine& request);
bool decodeRequest(const QByteArray& bytes, CommandLine& request, size_t& used);

// Hands `request` to the instance at `socket`: -1 when no instance took it. Otherwise `taken`
// runs once the instance has acknowledged it, and the request's exit status is returned when the
// instance sends it (1 when the instance goes without a word).
int forwardToInstance(const std::string& socket, const CommandLine& request,
                      const std::function<void()>& taken = {});
// The status line an instance sends, and back: false for bytes that are not one (yet).
QByteArray encodeStatus(int status);
bool decodeStatus(const QByteArray& bytes, int& status);

class InstanceServer : public QObject {
    Q_OBJECT

public:
    // `handler` runs on the GUI thread for each request, as it is acknowledged; it takes the
    // request and returns at once (the work is done later from the event loop). The launch that
    // sent it learns the request's exit status when the handler's `reply` runs (at most once, on
    // the GUI thread; nothing is sent once that launch has gone).
    using Reply = std::function<void(int status)>;
    using Handler = std::function<void(const CommandLine&, Reply reply)>;
    InstanceServer(Handler handler, QObject* parent = nullptr);
    ~InstanceServer() override;

    // Listens at `socket`, removing what a dead instance left there; false when it cannot.
    bool listen(const std::string& socket);
    // Stops listening (the socket file goes). Launches waiting for a status still get it.
    void close();
    bool isListening() const;

private:
    void onConnection();
    void onData(QLocalSocket* socket);

    Handler handler_;
    QLocalServer* server_ = nullptr;
    // What each connection has sent so far.
    std::map<QLocalSocket*, QByteArray> buffers_;
};
