#include "app/app_log.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>

namespace {

std::once_flag opened;

}  // namespace

void appLogOpen() {
    std::call_once(opened, [] { ::openlog("cindervox", LOG_PID, LOG_USER); });
}

void appLog(const QString& line) {
    appLogOpen();
    const QByteArray bytes = line.toUtf8();
    ::syslog(LOG_NOTICE, "%s", bytes.constData());
    // One write per line, so lines of jobs running at once do not interleave.
    const QByteArray withEnd = bytes + '\n';
    std::fwrite(withEnd.constData(), 1, static_cast<size_t>(withEnd.size()), stderr);
    std::fflush(stderr);
}
