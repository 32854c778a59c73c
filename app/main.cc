// The process entry. The command line is read first (a usage error needs no display); a running
// instance gets the request and this launch ends when its jobs have; otherwise this launch becomes
// the instance, serves its own request and every forwarded one, and quits when the last job has
// reported. The exit status is the launch's own request's: 0 when all its jobs succeeded, 1 when
// one did not, 128 + the signal's number when SIGTERM or SIGINT ended it; 2 for a command line it
// cannot read. A launch that would have to open windows where no display answers says so and ends
// with 1.
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app_delegate.h"
#include "app/command_line.h"
#include "app/display_probe.h"
#include "app/quit_signals.h"
#include "app/single_instance.h"

namespace {

// While Qt's platform starts: a fatal message (Qt's platform plugin did not start, which Qt would
// end with an abort) gives the one line and status 1, and so does the word of Qt's Wayland
// platform that its connection broke, after which it ends the process itself without another;
// any other message waits until the start is over, so that the line is all a failed start prints.
class PlatformStartGuard {
public:
    explicit PlatformStartGuard(std::string reason) {
        reason_ = std::move(reason);
        previous_ = qInstallMessageHandler(&PlatformStartGuard::handle);
    }
    ~PlatformStartGuard() {
        qInstallMessageHandler(previous_);
        std::vector<Held> held;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            held.swap(held_);
        }
        for (const Held& message : held) {
            const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
            if (previous_) previous_(message.type, context, message.text);
        }
    }
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;

private:
    struct Held {
        QtMsgType type;
        QByteArray category;
        QString text;
    };
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtFatalMsg || text.startsWith(QStringLiteral("The Wayland connection"))) {
            std::fprintf(stderr, "cindervox: needs a graphical session (%s)\n", reason_.c_str());
            ::_exit(1);
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back({type, QByteArray(context.category ? context.category : "default"), text});
    }

    static inline std::string reason_;
    static inline QtMessageHandler previous_ = nullptr;
    static inline std::mutex mutex_;
    static inline std::vector<Held> held_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    if (argc > 1) args.assign(argv + 1, argv + argc);
    std::string cwd;
    if (char* here = ::getcwd(nullptr, 0)) {
        cwd = here;
        ::free(here);
    }
    const CommandLine request = parseCommandLine(args, cwd);
    if (request.verb == CommandLine::Help) {
        std::fputs(commandLineHelp(), stdout);
        return 0;
    }
    if (request.verb == CommandLine::Version) {
        std::fputs(commandLineVersion(), stdout);
        return 0;
    }
    if (request.verb == CommandLine::Invalid) {
        // The terminal's convention: the program's name, then what is wrong with the line.
        std::fprintf(stderr, "cindervox: %s\n", request.error.c_str());
        std::fputs(commandLineUsage(), stderr);
        return 2;
    }

    const std::string folder = instanceFolder();
    const std::string socket = folder.empty() ? std::string() : instanceSocketPath(folder);
    InstanceLock lock(folder);
    // A running instance serves the request; this launch waits for its jobs and exits with their
    // status, letting other launches through once the request is taken.
    if (!socket.empty()) {
        const int forwarded = forwardToInstance(socket, request, [&lock] { lock.release(); });
        if (forwarded >= 0) return forwarded;
    }

    // Qt would abort where no display answers; a user gets one line saying what is missing.
    DisplayCheck display = checkDisplay();
    if (display.missing) {
        std::fprintf(stderr, "cindervox: needs a graphical session (%s)\n",
                     display.missing->c_str());
        return 1;
    }
    // Qt gets the program's name and the platform the check chose, never the user's arguments:
    // those are the program's own, read above, and a file named like one of Qt's options
    // ("-platform", "-style") is a file. The platform goes on Qt's command line, which Qt reads
    // before its environment; the environment that programs started from here inherit stays the
    // user's.
    std::string programName = argc > 0 && argv[0] ? argv[0] : "cindervox";
    std::vector<char*> qtArgs = {programName.data()};
    std::string platformOption = "-platform";
    if (!display.platform.empty()) {
        qtArgs.push_back(platformOption.data());
        qtArgs.push_back(display.platform.data());
    }
    int qtArgc = static_cast<int>(qtArgs.size());
    qtArgs.push_back(nullptr);
    auto starting = std::make_unique<PlatformStartGuard>(display.failed);
    QApplication app(qtArgc, qtArgs.data());
    starting.reset();
    // Qt has its own connection now: the check's may go without leaving the server clientless.
    display.held.close();
    QApplication::setApplicationName(QStringLiteral("cindervox"));
    QApplication::setApplicationDisplayName(QStringLiteral("Cindervox"));
    QApplication::setDesktopFileName(QStringLiteral("cindervox"));
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate;
    installQuitSignals([&delegate](int signal) { delegate.quitNow(signal); });
    if (!socket.empty()) delegate.listen(socket);
    lock.release();
    delegate.applicationDidFinishLaunching();
    QTimer::singleShot(0, &delegate, [&delegate, request] { delegate.takeLaunchRequest(request); });
    QApplication::exec();
    return delegate.exitStatus();
}
