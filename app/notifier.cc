/*
 * Hands each job result to the desktop's notification server over D-Bus, with standard error as
 * the fallback. notify first needs the server's capabilities, asked once with a blocking call and
 * kept: no answer means later notifications take the fallback too. Otherwise the message is sent
 * without waiting, and a watcher prints the text when the reply is an error. Both paths run the
 * caller's callback later, from the event loop.
 */
#include "app/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kReplyTimeout = 5000;  // ms
constexpr int kCapabilitiesTimeout = 2000;
// The Icon key and the name of cindervox.desktop.
const QString kIconName = QStringLiteral("cindervox");
const QString kDesktopEntry = QStringLiteral("cindervox");

}  // namespace

Notifier::Notifier(QObject* parent) : QObject(parent) {}

void Notifier::toStandardError(const ResultText& text) {
    const QByteArray line = (text.title + QStringLiteral(": ") + text.text + '\n').toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

// asked_ is set before the bus is tried, so a missing bus or a failed call is remembered and not
// tried again. An empty list still counts as an answer.
const std::optional<QStringList>& Notifier::capabilities() {
    if (asked_) return capabilities_;
    asked_ = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return capabilities_;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("GetCapabilities"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCapabilitiesTimeout);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        capabilities_ = reply.arguments().front().toStringList();
    return capabilities_;
}

void Notifier::notify(const ResultText& text, std::function<void()> done) {
    auto finish = [done = std::move(done)] {
        if (done) done();
    };
    const std::optional<QStringList>& caps = capabilities();
    if (!caps) {
        toStandardError(text);
        // Deferred so that done does not run inside notify, as on the D-Bus path.
        QTimer::singleShot(0, this, finish);
        return;
    }
    // Names in the text come from archives: a server that reads markup gets them escaped.
    const QString body =
        caps->contains(QStringLiteral("body-markup")) ? text.text.toHtmlEscaped() : text.text;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The icon and the desktop entry are the installed ones: servers show the program's icon and
    // group its messages under it.
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
    // 0 replaces no earlier notification; -1 leaves the display time to the server.
    call << QStringLiteral("Cindervox") << uint(0) << kIconName << text.title << body
         << QStringList() << hints << int(-1);
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, kReplyTimeout);
    auto* watcher = new QDBusPendingCallWatcher(pending, this);
    // text and finish are copied, since the reply comes after notify has returned.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [text, finish](QDBusPendingCallWatcher* w) {
                if (w->isError()) toStandardError(text);
                // deleteLater, because the watcher is still emitting finished.
                w->deleteLater();
                finish();
            });
}
