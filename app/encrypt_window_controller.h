// The encryption dialog of a create job. The user enters a passphrase twice, or picks recipient
// certificates, or both, and answers OK (0), Skip (2) or Cancel (4); the password listener then
// reads the passphrase and the enabled recipients from it.
//
// Two forms. For the kinds 0x10000 to 0x3FFFF (traditional ZIP encryption and the AES
// forms, which take a passphrase only) the passphrase-only form ("EncryptPassphraseOnlyWindow");
// otherwise the full form ("EncryptWindow"), whose recipient table lists the RSA encryption
// certificates of the user's own store and of the address book, and whose search field finds more
// through the configured certificate stores and directories (entries separated by ";" or line
// breaks; Enter in the field searches, Shift+Enter starts a new line). A certificate is listed
// once, however often it is found.
//
// OK checks, in this order, and stays open with an alert at the first failure: the two fields
// match, the passphrase has at least 8 characters, it contains neither "password" nor "passphrase"
// in any letter case, and for the AES forms (extra field 0x9901) it is at most 99 bytes long
// (UTF-8); then, with recipients chosen, what is still in the search field must resolve, at least
// one recipient must be selected, and without a passphrase at least one of them should have its
// private key here (a warning the user may accept). Enter is OK, Escape and the close box Cancel,
// Space toggles the recipient at the table's cursor.
//
// GUI thread only; directory searches run while the dialog is open.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "api/zt_certificate_store.h"
#include "api/zt_gui_option_data.h"
#include "api/zt_session.h"
#include "core/zt_buffer.h"
#include "options/cert_store_mgr.h"

class Certificate;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class RecipientTableModel;

class EncryptWindowController : public QDialog {
    Q_OBJECT

public:
    enum Answer : int { kOK = 0, kSkip = 2, kCancel = 4 };
    // The recipient table's columns ("select", "name", "expire").
    enum Column : int { kColumnSelect = 0, kColumnName = 1, kColumnExpire = 2, kColumnCount = 3 };

    // `encryptCert` (the preferences' encryption certificate, or null) is selected in the list
    // when found there; `optionData` (or null) gives the strict checks and the store
    // configuration; `cryptFlags` is the request's kind word; with `requireEncrypt` Skip is
    // disabled.
    EncryptWindowController(ZtSession* session, std::shared_ptr<Certificate> encryptCert,
                            ZtGUIOptionData* optionData, u32 cryptFlags, bool requireEncrypt,
                            QWidget* parent = nullptr);
    ~EncryptWindowController() override;

    // Whether the kind word asks for the passphrase-only form.
    static bool passphraseOnly(u32 cryptFlags) {
        return cryptFlags >= 0x10000 && cryptFlags <= 0x3FFFF;
    }
    // The encryption certificates of the session's store `storeType` (1 personal, 2 address book)
    // under the option set's strict checks; null when the store cannot be read.
    static ZtPtr<ZtCertificateStore> loadCertificateStore(ZtSession* session, u32 storeType,
                                                          ZtGUIOptionData* optionData);

    // The passphrase counts: always in the passphrase-only form, else when its check box is on.
    bool usesPassword() const;
    // The recipients count: the recipient check box is on (full form only).
    bool usesRecipients() const;
    // The typed passphrase as UTF-8 into `out`; both fields are emptied.
    void takePassphrase(ZtBuffer& out);

    const std::vector<std::shared_ptr<Certificate>>& recipients() const { return recipients_; }
    void setRecipients(std::vector<std::shared_ptr<Certificate>> recipients);
    // Lists `certificate` with its mark set to `enable`, or sets the mark of the entry with the
    // same thumbprint; that entry.
    std::shared_ptr<Certificate> addRecipient(ZtCertificate* certificate, bool enable);

    // The outlets, by the names the tests find them with (objectName); the full form's are null in
    // the passphrase-only form.
    QGroupBox* boxPassword() const { return boxPassword_; }
    QCheckBox* checkPassword() const { return checkPassword_; }
    QLineEdit* textPassword() const { return textPassword_; }
    QLineEdit* textConfirm() const { return textConfirm_; }
    QGroupBox* boxRecipient() const { return boxRecipient_; }
    QCheckBox* checkRecipient() const { return checkRecipient_; }
    QPlainTextEdit* textRecipient() const { return textRecipient_; }
    QPushButton* buttonRecipientSearch() const { return buttonRecipientSearch_; }
    QTableView* tableRecipient() const { return tableRecipient_; }
    QPushButton* buttonOK() const { return buttonOK_; }
    QPushButton* buttonSkip() const { return buttonSkip_; }
    QPushButton* buttonCancel() const { return buttonCancel_; }

public slots:
    void onCheckPassword();
    void onCheckRecipient();
    void onRecipientSearch();
    void onOK();
    void onSkip() { done(kSkip); }
    void onCancel() { done(kCancel); }
    void reject() override { onCancel(); }
    void updateOKButton();
    void setPasswordFields(bool enabled);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class RecipientTableModel;

    void buildPassphraseOnly();
    void buildFull();
    void windowDidLoad();
    void addStore(ZtCertificateStore* store, const QString& issuer, const QString& serial);
    // The search of onRecipientSearch; the number of entries left unresolved.
    int searchRecipients();
    // Sorts the recipients by the table's sort column and order.
    void sortRecipients();
    bool checkPassphrase();
    void alert(const QString& text);

    std::vector<std::shared_ptr<Certificate>> recipients_;
    u32 encryptFlags_;
    bool bShowRecipient_;
    bool bRequireEncrypt_;
    ZtPtr<ZtSession> session_;
    ZtPtr<ZtCertificateStore> pMyStore_;
    ZtPtr<ZtCertificateStore> pOtherStore_;
    u32 strictChecks_ = 0;
    CertStoreMgr certStoreMgr_;
    RecipientTableModel* model_ = nullptr;

    QGroupBox* boxPassword_ = nullptr;
    QCheckBox* checkPassword_ = nullptr;
    QLineEdit* textPassword_ = nullptr;
    QLineEdit* textConfirm_ = nullptr;
    QGroupBox* boxRecipient_ = nullptr;
    QCheckBox* checkRecipient_ = nullptr;
    QPlainTextEdit* textRecipient_ = nullptr;
    QPushButton* buttonRecipientSearch_ = nullptr;
    QTableView* tableRecipient_ = nullptr;
    QPushButton* buttonOK_ = nullptr;
    QPushButton* buttonSkip_ = nullptr;
    QPushButton* buttonCancel_ = nullptr;
};
