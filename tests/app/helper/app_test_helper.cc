// The program the desktop application's end-to-end tests run beside it:
//
//   app_test_helper notify-server RECORD [--delay-ms N] [--no-markup] [--show]
//       A notification server on the session bus (org.freedesktop.Notifications) that answers
//       GetCapabilities ("body", and "body-markup" unless --no-markup) and Notify, replying to
//       Notify after N ms, and appends one line per event to RECORD (with --show it also shows
//       each notification on the display, as a desktop's server does, in a window titled
//       "Notification N" that stays until the server ends):
//         Notify<TAB>MS<TAB>SUMMARY<TAB>BODY<TAB>APP_ICON<TAB>DESKTOP_ENTRY
//                                                (tabs and line ends in texts as \t and \n;
//                                                 DESKTOP_ENTRY is that hint, empty without it)
//         Reply<TAB>MS<TAB>ID
//       where MS is the wall time in milliseconds. It prints "ready" once it owns the name.
//   app_test_helper grab WINDOW OUT.png
//       Saves a screenshot of the X window WINDOW (a decimal id, as xdotool prints it).
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

QString escaped(QString text) {
    return text.replace('\\', "\\\\").replace('\t', "\\t").replace('\n', "\\n");
}

}  // namespace

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    FakeNotifications(const QString& record, int delayMs, bool markup, bool show)
        : record_(record), delayMs_(delayMs), markup_(markup), show_(show) {}
    ~FakeNotifications() override { qDeleteAll(shown_); }

public slots:
    QStringList GetCapabilities() {
        QStringList caps{QStringLiteral("body")};
        if (markup_) caps << QStringLiteral("body-markup");
        return caps;
    }

    uint Notify(const QString&, uint, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int,
                const QDBusMessage& message) {
        const uint id = ++lastId_;
        write(QStringLiteral("Notify\t%1\t%2\t%3\t%4\t%5")
                  .arg(QDateTime::currentMSecsSinceEpoch())
                  .arg(escaped(summary), escaped(body), escaped(icon),
                       escaped(hints.value(QStringLiteral("desktop-entry")).toString())));
        if (show_) showNote(id, summary, body);
        message.setDelayedReply(true);
        const QDBusMessage reply = message.createReply(QVariant::fromValue(id));
        QTimer::singleShot(delayMs_, this, [this, reply, id] {
            QDBusConnection::sessionBus().send(reply);
            write(QStringLiteral("Reply\t%1\t%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(id));
        });
        return id;
    }

    void CloseNotification(uint) {}

private:
    // A bubble as a desktop's server draws one: the summary in bold over the body, which is
    // read as markup where the server said it takes markup, each below the one before.
    void showNote(uint id, const QString& summary, const QString& body) {
        auto* note = new QLabel;
        note->setWindowTitle(QStringLiteral("Notification %1").arg(id));
        note->setTextFormat(Qt::RichText);
        note->setText(QStringLiteral("<b>%1</b><br>%2")
                          .arg(summary.toHtmlEscaped(), markup_ ? body : body.toHtmlEscaped()));
        note->setWordWrap(true);
        note->setMargin(12);
        note->setFrameStyle(QFrame::Box);
        note->setFixedWidth(520);
        note->adjustSize();
        note->move(20, nextTop_);
        nextTop_ += note->height() + 12;
        note->show();
        shown_.push_back(note);
    }

    void write(const QString& line) {
        QFile file(record_);
        if (file.open(QIODevice::Append)) file.write((line + '\n').toUtf8());
    }

    QString record_;
    int delayMs_;
    bool markup_;
    bool show_;
    uint lastId_ = 0;
    int nextTop_ = 20;
    QList<QLabel*> shown_;
};

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "notify-server") == 0) {
        int delay = 0;
        bool markup = true;
        bool show = false;
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc)
                delay = std::atoi(argv[++i]);
            if (std::strcmp(argv[i], "--no-markup") == 0) markup = false;
            if (std::strcmp(argv[i], "--show") == 0) show = true;
        }
        // Showing needs a display; recording alone needs none.
        std::unique_ptr<QCoreApplication> app;
        if (show) {
            app = std::make_unique<QApplication>(argc, argv);
        } else {
            app = std::make_unique<QCoreApplication>(argc, argv);
        }
        FakeNotifications server(QString::fromLocal8Bit(argv[2]), delay, markup, show);
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                QDBusConnection::ExportAllSlots) ||
            !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
            std::fprintf(stderr, "cannot register: %s\n",
                         bus.lastError().message().toLocal8Bit().constData());
            return 1;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    if (argc == 4 && std::strcmp(argv[1], "grab") == 0) {
        QApplication app(argc, argv);
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return 1;
        const QPixmap shot =
            screen->grabWindow(static_cast<WId>(std::strtoull(argv[2], nullptr, 10)));
        return !shot.isNull() && shot.save(QString::fromLocal8Bit(argv[3]), "PNG") ? 0 : 1;
    }
    std::fprintf(stderr,
                 "usage: app_test_helper notify-server RECORD [--delay-ms N] [--no-markup] "
                 "[--show]\n"
                 "       app_test_helper grab WINDOW OUT.png\n");
    return 2;
}

#include "app_test_helper.moc"
