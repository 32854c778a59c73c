#include "app/progress_window_controller.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/app_log.h"

ProgressWindowController::ProgressWindowController(QWidget* parent) : QDialog(parent) {
    setObjectName("ProgressPanel");
    setWindowTitle(tr("Cindervox"));
    setModal(false);

    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress");
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setAccessibleName(tr("Progress"));
    progress_->setMinimumWidth(320);

    textPercent_ = new QLabel(this);
    textPercent_->setObjectName("textPercent");
    textPercent_->setAccessibleName(tr("Percent done"));
    textPercent_->setMinimumWidth(48);
    textPercent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    textItem_ = new QLabel(this);
    textItem_->setObjectName("textItem");
    textItem_->setAccessibleName(tr("Current item"));
    textItem_->setTextFormat(Qt::PlainText);  // names come from archives

    buttonCancel_ = new QPushButton(tr("Cancel"), this);
    buttonCancel_->setObjectName("buttonCancel");
    buttonCancel_->setAccessibleName(tr("Cancel"));
    buttonCancel_->setAutoDefault(true);
    buttonCancel_->setDefault(true);
    connect(buttonCancel_, &QPushButton::clicked, this, &ProgressWindowController::cancel);

    auto* bar = new QHBoxLayout;
    bar->addWidget(progress_, 1);
    bar->addWidget(textPercent_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(textItem_, 1);
    bottom->addWidget(buttonCancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addLayout(bottom);
}

void ProgressWindowController::abortProgress() {
    bool expected = false;
    aborted_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

void ProgressWindowController::cancel() {
    appLog(QStringLiteral("cancel button"));
    abortProgress();
}

void ProgressWindowController::reject() { cancel(); }

void ProgressWindowController::closeEvent(QCloseEvent* event) {
    appLog(QStringLiteral("windowShouldClose"));
    abortProgress();
    event->ignore();
}

void ProgressWindowController::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred on the screen, as the window opens.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void ProgressWindowController::showWithTitle(const QString& title) {
    setWindowTitle(title);
    show();
    raise();
}

// Hidden, not closed: a close event would be the user's close box (and QDialog turns it into
// reject, which cancels).
void ProgressWindowController::closeWindow() { hide(); }

void ProgressWindowController::setBarValue(double percent) {
    progress_->setValue(static_cast<int>(percent));
}

void ProgressWindowController::setPercentText(const QString& text) { textPercent_->setText(text); }

void ProgressWindowController::setItemText(const QString& text) { textItem_->setText(text); }
