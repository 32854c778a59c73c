/*
 * Lets a second launch hand its command line to an instance the same user already runs, and gives
 * that launch the exit status of the work. A private per-user folder holds a lock file and a Unix
 * socket. The launching side encodes its request, sends it, and waits for an acknowledgement and
 * then a status line; the listening side gathers bytes per connection until a request decodes,
 * acknowledges it, and passes the handler a callback that sends the status. The lock must be held
 * from the failed attempt to reach an instance until the socket listens, since listening removes
 * whatever lies at its path.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/app_log.h"
#include "app/request_outcome.h"

namespace {

const QByteArray kMagic = "cindervox-request 1\n";
const QByteArray kAcknowledged = "ok\n";
const QByteArray kStatus = "status ";
// Exit statuses run from 0 to 255.
constexpr int kMaxStatus = 255;
// 16 MiB. Encoding checks none of these limits: a request that exceeds one is rejected by the
// decoder, the connection is dropped, and the launch gets -1.
constexpr size_t kMaxRequestBytes = 16 << 20;
constexpr size_t kMaxPaths = 100000;
constexpr size_t kMaxPathBytes = 65536;
constexpr int kConnectionTimeout = 10000;  // ms a client may take to send its request
constexpr int kAcknowledgeTimeout = 30000;
constexpr int kReplyWriteTimeout = 1000;  // ms the status may take to leave a quitting instance

// These words travel in the request. A new verb needs a case here and an entry in verbOf's list,
// or it goes out as "none" and arrives as None.
const char* verbName(CommandLine::Verb verb) {
    switch (verb) {
        case CommandLine::Compress: return "compress";
        case CommandLine::Extract: return "extract";
        case CommandLine::ExtractHere: return "extract-here";
        case CommandLine::Open: return "open";
        default: return "none";
    }
}

bool verbOf(const QByteArray& name, CommandLine::Verb& verb) {
    for (CommandLine::Verb v : {CommandLine::Compress, CommandLine::Extract,
                                CommandLine::ExtractHere, CommandLine::Open, CommandLine::None}) {
        if (name == verbName(v)) {
            verb = v;
            return true;
        }
    }
    return false;
}

// A line of decimal digits ending at '\n' from `at`; false when it is not one (yet).
enum class Field { Done, More, Bad };
// On Done, `at` moves past the newline; otherwise it stays. From "12\n" the value goes 1, 12. The
// limit is checked after each digit, so a long run of digits is refused before it can overflow.
// More than 20 bytes without a newline is Bad, so a peer cannot keep the reader waiting on an
// endless number.
Field readNumber(const QByteArray& bytes, size_t& at, size_t& value, size_t limit) {
    const qsizetype end = bytes.indexOf('\n', static_cast<qsizetype>(at));
    if (end < 0) return bytes.size() - static_cast<qsizetype>(at) > 20 ? Field::Bad : Field::More;
    value = 0;
    if (static_cast<size_t>(end) == at) return Field::Bad;
    for (size_t i = at; i < static_cast<size_t>(end); ++i) {
        const char c = bytes[static_cast<qsizetype>(i)];
        if (c < '0' || c > '9') return Field::Bad;
        value = value * 10 + static_cast<size_t>(c - '0');
        if (value > limit) return Field::Bad;
    }
    at = static_cast<size_t>(end) + 1;
    return Field::Done;
}

// The kernel supplies the peer's user id, so the peer cannot state a false one. Both ends check
// it, and a failed query counts as another user.
bool sameUser(int fd) {
    struct ucred cred {};
    socklen_t length = sizeof(cred);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
}

// One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has gone
// into an error return, where SIGPIPE would end the process.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Returns an empty string when no private folder can be had. A folder that already exists is
// accepted only after the checks below.
std::string instanceFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime && *runtime ? std::string(runtime) + "/cindervox"
                                                   : "/tmp/cindervox-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    struct stat st;
    // lstat does not follow a symbolic link, so a link planted under this name fails the directory
    // test. The mode must give group and others nothing: 0700 & 077 is 0 and passes, 0750 & 077 is
    // 050 and does not.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        appLog(QStringLiteral("Not sharing an instance: %1 is not a private folder")
                   .arg(QString::fromLocal8Bit(folder.c_str())));
        return std::string();
    }
    return folder;
}

std::string instanceSocketPath(const std::string& folder) { return folder + "/instance"; }

// Blocks until no other process holds the lock. When the folder is empty or the file cannot be
// opened or locked, fd_ stays negative and nothing is held. O_CLOEXEC matters because a flock
// belongs to the open file: a program started from here would otherwise inherit it and keep the
// lock alive.
InstanceLock::InstanceLock(const std::string& folder) {
    if (folder.empty()) return;
    fd_ = ::open((folder + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

// May be called again: fd_ is -1 after the first call. The lock file itself stays in the folder.
void InstanceLock::release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

// Compressing "/a" gives the magic line, then "compress\n1\n2\n/a". Paths carry their length in
// bytes and no terminator, so a newline inside a name does no harm.
QByteArray encodeRequest(const CommandLine& request) {
    QByteArray out = kMagic;
    out += verbName(request.verb);
    out += '\n';
    out += QByteArray::number(static_cast<qulonglong>(request.paths.size())) + '\n';
    for (const std::string& path : request.paths) {
        out += QByteArray::number(static_cast<qulonglong>(path.size())) + '\n';
        out += QByteArray(path.data(), static_cast<qsizetype>(path.size()));
    }
    return out;
}

// Has three outcomes, told apart by `used`: true with the number of bytes consumed; false with 0
// when the bytes are a valid beginning and more must come; false with the largest size_t when no
// further bytes could make them valid. Decoding restarts from the first byte at each call, and
// `request` is written only on success.
bool decodeRequest(const QByteArray& bytes, CommandLine& request, size_t& used) {
    const size_t bad = static_cast<size_t>(-1);
    used = 0;
    if (static_cast<size_t>(bytes.size()) > kMaxRequestBytes) {
        used = bad;
        return false;
    }
    // Compares as much of the magic as has arrived, so a foreign client is refused at its first
    // wrong byte.
    const qsizetype head = std::min<qsizetype>(bytes.size(), kMagic.size());
    if (bytes.left(head) != kMagic.left(head)) {
        used = bad;
        return false;
    }
    if (bytes.size() < kMagic.size()) return false;
    size_t at = static_cast<size_t>(kMagic.size());
    const qsizetype verbEnd = bytes.indexOf('\n', static_cast<qsizetype>(at));
    if (verbEnd < 0) {
        if (bytes.size() - static_cast<qsizetype>(at) > 20) used = bad;
        return false;
    }
    CommandLine out;
    if (!verbOf(bytes.mid(static_cast<qsizetype>(at), verbEnd - static_cast<qsizetype>(at)),
                out.verb)) {
        used = bad;
        return false;
    }
    at = static_cast<size_t>(verbEnd) + 1;
    size_t count = 0;
    Field f = readNumber(bytes, at, count, kMaxPaths);
    if (f != Field::Done) {
        if (f == Field::Bad) used = bad;
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        size_t length = 0;
        f = readNumber(bytes, at, length, kMaxPathBytes);
        if (f != Field::Done) {
            if (f == Field::Bad) used = bad;
            return false;
        }
        // `at` never passes the end of the bytes, so the subtraction cannot wrap.
        if (static_cast<size_t>(bytes.size()) - at < length) return false;
        std::string path(bytes.constData() + at, length);
        // A path is absolute and has no zero byte.
        if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
            used = bad;
            return false;
        }
        out.paths.push_back(std::move(path));
        at += length;
    }
    request = std::move(out);
    used = at;
    return true;
}

// Statuses outside the range are clamped: 300 goes out as "status 255\n".
QByteArray encodeStatus(int status) {
    return kStatus + QByteArray::number(std::clamp(status, 0, kMaxStatus)) + '\n';
}

// The bytes must be exactly one status line. For "status 3\n" the number starts at 7 and `at` ends
// at 9, the full size; anything after the newline makes it fail.
bool decodeStatus(const QByteArray& bytes, int& status) {
    if (!bytes.startsWith(kStatus)) return false;
    size_t at = static_cast<size_t>(kStatus.size());
    size_t value = 0;
    if (readNumber(bytes, at, value, kMaxStatus) != Field::Done ||
        at != static_cast<size_t>(bytes.size()))
        return false;
    status = static_cast<int>(value);
    return true;
}

// Returns -1 as long as the request has not been acknowledged, whatever the reason: no instance,
// another user's socket, a failed write or no answer. Once acknowledged, it returns the instance's
// status, or kExitFailure when none arrives.
int forwardToInstance(const std::string& socketPath, const CommandLine& request,
                      const std::function<void()>& taken) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, which comes from the zeroed address, as the
    // copy below leaves it out.
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // What the instance sent so far; false at its end (or a time-out, while `ms` is not -1).
    QByteArray reply;
    auto receive = [&](int ms) {
        char buffer[64];
        pollfd p{fd, POLLIN, 0};
        while (true) {
            const int ready = ::poll(&p, 1, ms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            reply.append(buffer, n);
            return true;
        }
    };
    int status = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        sameUser(fd)) {
        const QByteArray bytes = encodeRequest(request);
        if (writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()))) {
            // The time-out applies to each wait for bytes, not to the loop as a whole.
            while (reply.size() < kAcknowledged.size() && receive(kAcknowledgeTimeout)) {
            }
            if (reply.startsWith(kAcknowledged)) {
                // The status may arrive in the same read as the acknowledgement, so what follows
                // it is kept.
                reply.remove(0, kAcknowledged.size());
                if (taken) taken();
                // The request's jobs may take as long as they need (and ask their questions).
                status = kExitFailure;
                while (true) {
                    const qsizetype end = reply.indexOf('\n');
                    if (end >= 0) {
                        if (!decodeStatus(reply.left(end + 1), status)) status = kExitFailure;
                        break;
                    }
                    // The longest valid line, "status 255\n", has 11 bytes; more than 32 without a
                    // newline is no status. The wait has no time-out, but ends when the instance
                    // closes the connection or dies.
                    if (reply.size() > 32 || !receive(-1)) {
                        appLog(
                            QStringLiteral("The running instance ended without the outcome "
                                           "of this request"));
                        break;
                    }
                }
            }
        }
    }
    ::close(fd);
    return status;
}

InstanceServer::InstanceServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

InstanceServer::~InstanceServer() { close(); }

bool InstanceServer::listen(const std::string& socketPath) {
    close();
    const QString path = QString::fromLocal8Bit(socketPath.c_str());
    // The caller holds the instance lock and could not reach an instance: whatever is at the
    // path is a dead instance's socket.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        appLog(QStringLiteral("Cannot listen at %1: %2").arg(path, server_->errorString()));
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &InstanceServer::onConnection);
    return true;
}

// Ends listening only. Accepted connections were given this object as parent, so they survive and
// can still get their status.
void InstanceServer::close() {
    if (!server_) return;
    server_->close();
    delete server_;
    server_ = nullptr;
}

bool InstanceServer::isListening() const { return server_ && server_->isListening(); }

void InstanceServer::onConnection() {
    // One signal may stand for several pending connections. server_ is tested again each round
    // because onData can run the handler, which may close the server.
    while (QLocalSocket* socket = server_ ? server_->nextPendingConnection() : nullptr) {
        if (!sameUser(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The connection outlives the listening socket: a launch waits on it for its status.
        socket->setParent(this);
        // An entry in buffers_ means that the connection's request is still incomplete; onData
        // ignores a socket without one.
        buffers_[socket];
        connect(socket, &QObject::destroyed, this, [this, socket] { buffers_.erase(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Until its request has come whole.
        auto* deadline = new QTimer(socket);
        deadline->setObjectName(QStringLiteral("deadline"));
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
        deadline->start(kConnectionTimeout);
        // Bytes that came before readyRead was connected would raise no new signal, so they are
        // read here.
        onData(socket);
    }
}

void InstanceServer::onData(QLocalSocket* socket) {
    auto found = buffers_.find(socket);
    if (found == buffers_.end()) return;
    QByteArray* buffer = &found->second;
    buffer->append(socket->readAll());
    CommandLine request;
    size_t used = 0;
    if (!decodeRequest(*buffer, request, used)) {
        // Zero means wait for more bytes; otherwise the request can never become valid.
        if (used != 0) socket->abort();
        return;
    }
    // One request per connection: nothing more is read, and the connection stays for the status.
    buffers_.erase(found);
    // Left running, the timer would abort the connection while the request's job is still at work.
    if (auto* deadline = socket->findChild<QTimer*>(QStringLiteral("deadline"))) deadline->stop();
    // The acknowledgement is queued before the handler runs, so a status it settles at once
    // follows it; the request is taken (and counted) before that launch hears of it.
    socket->write(kAcknowledged);
    QPointer<QLocalSocket> client(socket);
    // Copies of the callback share this flag, so only the first status is sent. The QPointer makes
    // a late reply do nothing when the launch has gone and its socket was deleted.
    auto replied = std::make_shared<bool>(false);
    Reply reply = [client, replied](int status) {
        if (*replied || !client) return;
        *replied = true;
        client->write(encodeStatus(status));
        // The instance may be about to quit: the few bytes go now.
        client->flush();
        if (client->bytesToWrite() > 0) client->waitForBytesWritten(kReplyWriteTimeout);
        client->disconnectFromServer();
    };
    if (handler_) {
        handler_(request, reply);
    } else {
        reply(kExitSuccess);
    }
    // The handler may have replied or let the socket go, hence the check. Flushing sends the
    // acknowledgement now, without waiting for the event loop.
    if (client) client->flush();
}
