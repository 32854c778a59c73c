/*
 * Builds the passphrase prompt and hands its answer back to the code that runs it. That code sets
 * the description, the archive name and whether skipping is possible, runs the dialog, and reads
 * the result code that the clicked button passed to done(). The passphrase is not part of that
 * result: it stays in the field until takePassphrase moves it out, so the dialog object must live
 * until then.
 */
#include "app/decrypt_password_window_controller.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/passphrase_field.h"

DecryptPasswordWindowController::DecryptPasswordWindowController(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("DecryptPasswordPanel"));
    setWindowTitle(tr("Enter Passphrase"));

    labelDescription_ = new QLabel(this);
    labelDescription_->setObjectName(QStringLiteral("labelDescription"));
    labelDescription_->setTextFormat(Qt::PlainText);  // names come from archives
    labelDescription_->setWordWrap(true);
    labelDescription_->setMinimumWidth(360);

    labelArchive_ = new QLabel(this);
    labelArchive_->setObjectName(QStringLiteral("labelArchive"));
    // A file name is outside text too: QLabel's automatic format would render one that looks like
    // HTML instead of showing it as written.
    labelArchive_->setTextFormat(Qt::PlainText);
    labelArchive_->setWordWrap(true);
    // Stays hidden until setArchiveName gets a name, so the layout shows no blank row.
    labelArchive_->hide();

    textPassword_ = new QLineEdit(this);
    textPassword_->setObjectName(QStringLiteral("textPassword"));
    makePassphraseField(textPassword_);
    auto* prompt = new QLabel(tr("&Passphrase:"), this);
    // The buddy makes the label's Alt+P shortcut move the focus into the field.
    prompt->setBuddy(textPassword_);
    textPassword_->setAccessibleName(tr("Passphrase"));

    buttonOK_ = new QPushButton(tr("OK"), this);
    buttonOK_->setObjectName(QStringLiteral("buttonOK"));
    buttonCancel_ = new QPushButton(tr("Cancel"), this);
    buttonCancel_->setObjectName(QStringLiteral("buttonCancel"));
    buttonSkip_ = new QPushButton(tr("&Skip"), this);
    buttonSkip_->setObjectName(QStringLiteral("buttonSkip"));
    buttonSkipAll_ = new QPushButton(tr("Skip &All"), this);
    buttonSkipAll_->setObjectName(QStringLiteral("buttonSkipAll"));
    // The accessible names repeat the captions without the "&", which only marks a shortcut key.
    buttonOK_->setAccessibleName(tr("OK"));
    buttonCancel_->setAccessibleName(tr("Cancel"));
    buttonSkip_->setAccessibleName(tr("Skip"));
    buttonSkipAll_->setAccessibleName(tr("Skip All"));
    // Enter anywhere in the dialog is OK.
    buttonOK_->setDefault(true);
    connect(buttonOK_, &QPushButton::clicked, this, &DecryptPasswordWindowController::onOK);
    connect(buttonCancel_, &QPushButton::clicked, this, &DecryptPasswordWindowController::onCancel);
    connect(buttonSkip_, &QPushButton::clicked, this, &DecryptPasswordWindowController::onSkip);
    connect(buttonSkipAll_, &QPushButton::clicked, this,
            &DecryptPasswordWindowController::onSkipAll);

    auto* buttons = new QDialogButtonBox(this);
    // The roles affect placement here, as the box's accepted and rejected signals are not
    // connected. Every answer goes through the clicked connections above, so a click ends the
    // dialog once, with its own code.
    buttons->addButton(buttonSkip_, QDialogButtonBox::ActionRole);
    buttons->addButton(buttonSkipAll_, QDialogButtonBox::ActionRole);
    buttons->addButton(buttonCancel_, QDialogButtonBox::RejectRole);
    buttons->addButton(buttonOK_, QDialogButtonBox::AcceptRole);

    // Made without a parent; addLayout below hands it to the dialog's layout, which then owns it.
    auto* form = new QFormLayout;
    form->addRow(prompt, textPassword_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(labelDescription_);
    layout->addWidget(labelArchive_);
    layout->addLayout(form);
    layout->addWidget(buttons);
    textPassword_->setFocus();
}

void DecryptPasswordWindowController::setDescription(const QString& text) {
    description_ = text;
    labelDescription_->setText(text);
    labelDescription_->setAccessibleName(text);
}

void DecryptPasswordWindowController::setArchiveName(const QString& name) {
    const QString text = name.isEmpty() ? QString() : tr("In the archive %1").arg(name);
    labelArchive_->setText(text);
    labelArchive_->setAccessibleName(text);
    // Works in both directions, so an empty name after a real one hides the line again.
    labelArchive_->setVisible(!name.isEmpty());
}

void DecryptPasswordWindowController::setSkipEnabled(bool enabled) {
    // OK and Cancel stay usable, so the question can still be answered or given up.
    buttonSkip_->setEnabled(enabled);
    buttonSkipAll_->setEnabled(enabled);
}

// The "::" in the body is needed: inside the class the plain name finds this member, which hides
// the free function of the same name.
void DecryptPasswordWindowController::takePassphrase(ZtBuffer& out, u32 maxBytes) {
    ::takePassphrase(textPassword_, out, maxBytes);
}
