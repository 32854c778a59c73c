#include "app/modal_sheet.h"

#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <exception>
#include <mutex>

#include "app/gui_hop.h"

namespace {

// Held by a worker while its question is on screen. Never taken on the GUI thread: a worker that
// holds it waits for the GUI thread.
std::mutex& questionTurn() {
    static std::mutex turn;
    return turn;
}

}  // namespace

void placeOverParent(QWidget& window) {
    window.adjustSize();
    QWidget* parent = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    QScreen* screen =
        parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // A parent that is not on screen (a job asking before its progress window shows) has no
    // place to lend: the screen's centre then.
    const QPoint centre =
        parent && parent->isVisible() ? parent->frameGeometry().center() : area.center();
    QRect frame = window.frameGeometry();
    frame.moveCenter(centre);
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width())));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height())));
    window.move(frame.topLeft());
}

int runSheet(QDialog& dialog) {
    placeOverParent(dialog);
    dialog.setWindowModality(dialog.parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    const int answer = dialog.exec();
    dialog.hide();
    return answer;
}

QMessageBox::StandardButton showAlert(QWidget* parent, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons,
                                      QMessageBox::Icon icon) {
    QMessageBox alert(icon, title, text, buttons, parent);
    alert.setObjectName(QStringLiteral("alert"));
    alert.setTextFormat(Qt::PlainText);  // texts may hold names from archives and directories
    alert.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    alert.setDefaultButton(buttons & QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::NoButton);
    alert.setEscapeButton(buttons & QMessageBox::Cancel ? QMessageBox::Cancel : QMessageBox::Ok);
    for (QAbstractButton* button : alert.buttons()) button->setAccessibleName(button->text());
    return static_cast<QMessageBox::StandardButton>(alert.exec());
}

int askUser(const std::function<int()>& ask) {
    if (onGuiThread()) return ask();
    std::lock_guard<std::mutex> turn(questionTurn());
    int answer = 0;
    std::exception_ptr failure;
    runOnGuiThread([&] {
        try {
            answer = ask();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    return answer;
}
