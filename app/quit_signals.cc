/*
 * Carries a signal out of handler context into Qt's event loop: the byte written makes the pipe
 * readable, and a socket notifier then runs the quit.
 */
#include "app/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace {

int quitPipe[2] = {-1, -1};
std::atomic<int> received{0};

void onSignal(int number) {
    // The first signal sees 0 and goes on; a second, say SIGINT (2), exits with 130.
    if (received.fetch_add(1) > 0) ::_exit(128 + number);
    const unsigned char byte = static_cast<unsigned char>(number);
    // write may change errno under the code the signal interrupted.
    const int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(quitPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void installQuitSignals(std::function<void(int signal)> onQuit) {
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier =
        new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, onQuit] {
        unsigned char byte = 0;
        unsigned char first = 0;
        // Drains the non-blocking pipe until read finds nothing more, keeping the first number.
        while (::read(quitPipe[0], &byte, 1) > 0)
            if (!first) first = byte;
        notifier->setEnabled(false);
        onQuit(first);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}
