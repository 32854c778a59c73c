// The progress window of one job ("ProgressPanel"): a bar from 0 to 100, the percentage, the name
// of the item at work and a Cancel button. The job's ProgressListener shows it for work of some
// size, updates it and closes it again (progress_listener.h); the job owns it.
//
// Each window carries the cancel flag of its own job: Cancel, Escape and the close box set it, and
// the job's listeners answer "cancel" to the engine from then on. The close box does not close the
// window: it stays until the phase it shows ends. A new window starts with its flag clear and
// touches no other job's flag.
//
// Windows of jobs that run at once open in a cascade, not on top of each other.
//
// Every method runs on the GUI thread, except abortProgress and isAborted, which any thread may
// call.
#pragma once

#include <QDialog>
#include <atomic>

class QLabel;
class QProgressBar;
class QPushButton;

class ProgressWindowController : public QDialog {
    Q_OBJECT

public:
    explicit ProgressWindowController(QWidget* parent = nullptr);
    ~ProgressWindowController() override;

    // Sets the flag (once; later calls change nothing). Any thread.
    void abortProgress();
    bool isAborted() const { return aborted_.load(std::memory_order_acquire); }

    // The archive the job reads or writes, which the log names with a Cancel (full path).
    void setArchivePath(const QString& path) { archivePath_ = path; }

    // Title and show; close. Used by the listener through the GUI hop.
    void showWithTitle(const QString& title);
    void closeWindow();
    // The bar's value (0 to 100) and the two texts.
    void setBarValue(double percent);
    void setPercentText(const QString& text);
    void setItemText(const QString& text);

    // The outlets, by the names the tests find them with (objectName).
    QProgressBar* progress() const { return progress_; }
    QPushButton* buttonCancel() const { return buttonCancel_; }
    QLabel* textPercent() const { return textPercent_; }
    QLabel* textItem() const { return textItem_; }
    // The window's place in the cascade of the progress windows on screen (0 the first, centred
    // on the screen; each further one a step down and right); -1 while hidden.
    int cascadePlace() const;

public slots:
    // The Cancel button's action.
    void cancel();
    // Escape: cancels the job like the button; the window stays.
    void reject() override;

protected:
    // The close box: cancels the job and keeps the window.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void leaveCascade();
    QString stoppingWork() const;

    std::atomic<bool> aborted_{false};
    QString archivePath_;
    QProgressBar* progress_;
    QPushButton* buttonCancel_;
    QLabel* textPercent_;
    QLabel* textItem_;
};
