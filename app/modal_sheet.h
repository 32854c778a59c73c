// How the application asks its user something while a job waits: the dialog runs window-modal on
// the job's progress window (it blocks that window, not the other jobs' windows), on the GUI
// thread, and the job's worker waits for the answer through a synchronous hop (gui_hop.h). Only
// one question is on screen at a time: workers take their turn, and a question asked on the GUI
// thread itself runs at once.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QDialog;
class QWidget;

// Runs `dialog` (its parent the job's progress window, or none) until one of its buttons ends it;
// the code it ended with. The dialog opens centred on its parent when that is on screen, else on
// the screen. GUI thread.
int runSheet(QDialog& dialog);
// Moves `window` (sized to its contents) to the centre of its parent's window when that is shown,
// else of the screen, wholly on the screen. GUI thread.
void placeOverParent(QWidget& window);

// An alert on `parent`: `title` as its window title, `text` as its message; the button chosen.
// Escape chooses Cancel when there is one, else OK. GUI thread.
QMessageBox::StandardButton showAlert(QWidget* parent, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                      QMessageBox::Icon icon = QMessageBox::Warning);

// Runs `ask` on the GUI thread and returns its answer: at once on the GUI thread; from another
// thread after the questions of other workers, waiting for it. An exception thrown by `ask` is
// thrown again on the calling thread.
int askUser(const std::function<int()>& ask);
