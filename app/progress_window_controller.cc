#include "app/progress_window_controller.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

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

// What stops, for the log: "extracting archive /d/photos.zip".
QString ProgressWindowController::stoppingWork() const {
    const QString work = windowTitle().toLower();
    return archivePath_.isEmpty() ? work : QStringLiteral("%1 %2").arg(work, archivePath_);
}

void ProgressWindowController::cancel() {
    appLog(QStringLiteral("Cancel pressed: %1 stops").arg(stoppingWork()));
    abortProgress();
}

void ProgressWindowController::reject() { cancel(); }

void ProgressWindowController::closeEvent(QCloseEvent* event) {
    appLog(QStringLiteral("Window closed: %1 stops").arg(stoppingWork()));
    abortProgress();
    event->ignore();
}

namespace {

// How far each further job's window is moved from the one before, and the windows on screen by
// their place in the cascade (GUI thread).
constexpr int kCascadeStep = 32;
std::vector<const ProgressWindowController*>& cascade() {
    static std::vector<const ProgressWindowController*> shown;
    return shown;
}

}  // namespace

ProgressWindowController::~ProgressWindowController() { leaveCascade(); }

void ProgressWindowController::leaveCascade() {
    std::vector<const ProgressWindowController*>& shown = cascade();
    std::replace(shown.begin(), shown.end(), static_cast<const ProgressWindowController*>(this),
                 static_cast<const ProgressWindowController*>(nullptr));
    while (!shown.empty() && !shown.back()) shown.pop_back();
}

int ProgressWindowController::cascadePlace() const {
    const std::vector<const ProgressWindowController*>& shown = cascade();
    const auto at = std::find(shown.begin(), shown.end(), this);
    return at == shown.end() ? -1 : static_cast<int>(at - shown.begin());
}

void ProgressWindowController::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The desktop restoring a minimised window changes nothing here.
    if (event->spontaneous()) return;
    // Centred on the screen as the window opens; the windows of jobs running at once step down
    // and to the right from there, each in the first place no other window holds.
    std::vector<const ProgressWindowController*>& shown = cascade();
    int place = cascadePlace();
    if (place < 0) {
        const auto free = std::find(shown.begin(), shown.end(), nullptr);
        place = static_cast<int>(free - shown.begin());
        if (free == shown.end()) {
            shown.push_back(this);
        } else {
            *free = this;
        }
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        QRect frame = frameGeometry();
        frame.moveCenter(area.center());
        // As many steps as fit below and right of the centre, then from the centre again.
        const int room = std::min(area.right() - frame.right(), area.bottom() - frame.bottom());
        const int steps = std::max(1, room / kCascadeStep + 1);
        frame.translate((place % steps) * kCascadeStep, (place % steps) * kCascadeStep);
        move(frame.topLeft());
    }
}

void ProgressWindowController::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (!event->spontaneous()) leaveCascade();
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
