// The process entry. The command line is read first (a usage error needs no display); a running
// instance gets the request and this launch ends; otherwise this launch becomes the instance,
// serves its own request and every forwarded one, and quits when the last job has reported.
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/app_log.h"
#include "app/command_line.h"
#include "app/quit_signals.h"
#include "app/single_instance.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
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
        appLog(QString::fromStdString(request.error));
        std::fputs(commandLineUsage(), stderr);
        return 2;
    }

    const std::string folder = instanceFolder();
    const std::string socket = folder.empty() ? std::string() : instanceSocketPath(folder);
    InstanceLock lock(folder);
    if (!socket.empty() && forwardToInstance(socket, request)) return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cindervox"));
    QApplication::setApplicationDisplayName(QStringLiteral("Cindervox"));
    QApplication::setDesktopFileName(QStringLiteral("cindervox"));
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate;
    installQuitSignals([&delegate] { delegate.quitNow(); });
    if (!socket.empty()) delegate.listen(socket);
    lock.release();
    delegate.applicationDidFinishLaunching();
    QTimer::singleShot(0, &delegate, [&delegate, request] { delegate.takeRequest(request); });
    return QApplication::exec();
}
