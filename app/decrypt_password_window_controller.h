// The decryption prompt ("DecryptPasswordPanel"): the name of what is to be opened (an archive
// item, a whole archive, or a private key), the archive it belongs to, a passphrase field and the
// buttons OK, Skip, Skip All and Cancel. Each button ends the dialog with its answer, the password
// listener's codes: OK 0, Skip 1, Skip All 2, Cancel 4. Enter is OK; Escape and the close box are
// Cancel.
//
// The password listener makes one per question and runs it on the job's progress window
// (modal_sheet.h); GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include "core/zt_buffer.h"
#include "core/zt_types.h"

class QLabel;
class QLineEdit;
class QPushButton;

class DecryptPasswordWindowController : public QDialog {
    Q_OBJECT

public:
    enum Answer : int { kOK = 0, kSkip = 1, kSkipAll = 2, kCancel = 4 };

    explicit DecryptPasswordWindowController(QWidget* parent = nullptr);

    // The text shown above the field (set before the dialog runs).
    QString description() const { return description_; }
    void setDescription(const QString& text);

    // The archive the question is about, by its file name, under the description (none: the
    // line is hidden).
    void setArchiveName(const QString& name);

    // Skip and Skip All, for a question that cannot be skipped.
    void setSkipEnabled(bool enabled);

    // The typed passphrase as UTF-8 into `out`, cut to `maxBytes` bytes; the field is emptied.
    void takePassphrase(ZtBuffer& out, u32 maxBytes = ZT_ALL);

    // The outlets, by the names the tests find them with (objectName).
    QLabel* labelDescription() const { return labelDescription_; }
    QLabel* labelArchive() const { return labelArchive_; }
    QLineEdit* textPassword() const { return textPassword_; }
    QPushButton* buttonOK() const { return buttonOK_; }
    QPushButton* buttonCancel() const { return buttonCancel_; }
    QPushButton* buttonSkip() const { return buttonSkip_; }
    QPushButton* buttonSkipAll() const { return buttonSkipAll_; }

public slots:
    void onOK() { done(kOK); }
    void onSkip() { done(kSkip); }
    void onSkipAll() { done(kSkipAll); }
    void onCancel() { done(kCancel); }
    // Escape and the close box.
    void reject() override { onCancel(); }

private:
    QString description_;
    QLabel* labelDescription_;
    QLabel* labelArchive_;
    QLineEdit* textPassword_;
    QPushButton* buttonOK_;
    QPushButton* buttonCancel_;
    QPushButton* buttonSkip_;
    QPushButton* buttonSkipAll_;
};
