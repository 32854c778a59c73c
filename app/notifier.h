// Notifier: delivers the user notifications of job results through the desktop's notification
// server (org.freedesktop.Notifications on the session bus). Without a server, or when it does
// not answer, the notification goes to standard error as "TITLE: TEXT". The caller learns when the
// notification has been dealt with (the server's reply, its failure, or 5 seconds), so the last
// result of a run is shown before the application quits.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/result_text.h"

class Notifier : public QObject {
    Q_OBJECT

public:
    explicit Notifier(QObject* parent = nullptr);

    // Shows `text`; `done` runs on the GUI thread afterwards, once.
    void notify(const ResultText& text, std::function<void()> done);

private:
    // The server's capabilities, asked once; none when no server answers.
    const std::optional<QStringList>& capabilities();
    static void toStandardError(const ResultText& text);

    bool asked_ = false;
    std::optional<QStringList> capabilities_;
};
