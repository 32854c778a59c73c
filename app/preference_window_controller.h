// PreferenceWindowController: the preferences window and the model the requests read. Made once at
// start-up with the personal certificate stores and the security policy; it lives as long as the
// application. The create request reads encrypt, encryptType, sign and the two chosen
// certificates here, every extract request asks extractFolder; a policy's locks and forced values
// are applied when the controller is made, so jobs see them even if the window is never shown.
//
// The window (made on first display) has three tabs: extraction (where archives are unpacked),
// encryption and signing (the switches, the method and the personal certificates), and formats
// (for which archive formats the application is the desktop's default, applied when the window
// closes). Each control's handler writes its preference at once (preferences_model.h).
//
// A certificate choice is stored as the certificate's issuer and serial texts and matched when the
// controller is made: a stored choice that no certificate of the store matches any longer selects
// no certificate (never another one, which could sign as another identity); with no stored choice
// the first certificate by name is chosen. The lists hold RSA keys only.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/zt_certificate_store.h"
#include "api/zt_policy_data.h"
#include "api/zt_session.h"
#include "app/archive_format_list.h"
#include "app/certificate.h"
#include "app/preferences_model.h"

class QCheckBox;
class QComboBox;
class QMainWindow;
class QPushButton;
class QTabWidget;
class QTableView;
class FormatTableModel;
class PreferenceWindow;

class PreferenceWindowController : public QObject {
    Q_OBJECT

public:
    using CertificateList = std::vector<std::shared_ptr<Certificate>>;

    // The extraction popup's tags are the ExtractFolderTag values; the method popup's the
    // encryption method tags 0 to 4 (process_archive.h, encryptSettingForTag).
    // `session` is accepted and not used; either store and the policy may be null.
    PreferenceWindowController(ZtSession* session, ZtCertificateStore* encryptStore,
                               ZtCertificateStore* signStore, ZtPolicyData3* policy,
                               PreferencesModel& defaults, QObject* parent = nullptr);
    ~PreferenceWindowController() override;

    // What the create request reads.
    bool encrypt() const { return encrypt_; }
    void setEncrypt(bool on) { encrypt_ = on; }
    int encryptType() const { return encryptType_; }
    void setEncryptType(int tag) { encryptType_ = tag; }
    bool sign() const { return sign_; }
    void setSign(bool on) { sign_ = on; }
    std::shared_ptr<Certificate> encryptCertificate() const { return encryptCertificate_; }
    void setEncryptCertificate(std::shared_ptr<Certificate> chosen) {
        encryptCertificate_ = std::move(chosen);
    }
    std::shared_ptr<Certificate> signCertificate() const { return signCertificate_; }
    void setSignCertificate(std::shared_ptr<Certificate> chosen) {
        signCertificate_ = std::move(chosen);
    }
    const CertificateList& encryptCerts() const { return encryptCerts_; }
    const CertificateList& signCerts() const { return signCerts_; }

    // The policy's marks.
    bool lockEncrypt() const { return lockEncrypt_; }
    bool haveContingencyKey() const { return haveContingencyKey_; }
    bool lockEncryptMethod() const { return lockEncryptMethod_; }
    bool lockSign() const { return lockSign_; }

    // The folder one extract request unpacks into, from the stored tag (not the window's copy):
    // the Desktop, a folder `choose` asks for now, the stored folder, or none (next to the
    // archive).
    FolderChoice extractFolder(const std::vector<std::string>& archives,
                               const PreferencesModel::RequestFolderChooser& choose) const;

    // Ticks every format that another application could take back, or that only this one opens
    // (as Select All).
    void initialSetup();
    ArchiveFormatList& formatList() { return formatList_; }
    // Reads the formats' associations again (after the first run has changed them), dropping
    // changes not applied yet.
    void reloadFormats();

    // The window, made and filled on first use.
    QMainWindow* window();
    // Shows the window in front, active.
    void showWindow();
    bool windowVisible() const;

    // The controls' actions (the window's signals call them; tests call them after setting a
    // control).
    void onFormatSelectAll();
    void onFormatClearAll();
    void onSelectExtractTarget();
    void onSelectEncrypt();
    void onSelectEncryptMethod();
    void onSelectEncryptCert();
    void onSelectSign();
    void onSelectSignCert();

    // The controls, for tests (null before the window is made).
    QTabWidget* tabView() const { return tabView_; }
    QTableView* tableFormat() const { return tableFormat_; }
    QPushButton* buttonFormatSelectAll() const { return buttonFormatSelectAll_; }
    QPushButton* buttonFormatClearAll() const { return buttonFormatClearAll_; }
    QComboBox* popupExtractTarget() const { return popupExtractTarget_; }
    QCheckBox* checkSign() const { return checkSign_; }
    QComboBox* popupSignCert() const { return popupSignCert_; }
    QCheckBox* checkEncrypt() const { return checkEncrypt_; }
    QComboBox* popupEncryptMethod() const { return popupEncryptMethod_; }
    QComboBox* popupEncryptCert() const { return popupEncryptCert_; }

    // The chooser of the "Other" extraction folder (tests answer it).
    PreferencesModel::FolderChooser folderChooser = PreferencesModel::chooseExtractFolder;

signals:
    // The window was closed (its format changes applied).
    void windowClosed();
    // The window's menu: the help page, the legal-information page, quit.
    void helpRequested();
    void legalRequested();
    void quitRequested();

private:
    friend class PreferenceWindow;

    void applyPolicy(ZtPolicyData3* policy);
    // The certificates of `store` that suit the purpose, RSA only, sorted by subject name; the
    // one matching the stored issuer and serial keys, or the first when none is stored.
    void loadCertificates(ZtCertificateStore* store, bool encryption, const char* issuerKey,
                          const char* serialKey, CertificateList& list,
                          std::shared_ptr<Certificate>& chosen);
    void enableEncryptCert();
    void buildWindow();
    void windowDidLoad();
    void windowWillClose();
    void fillCertificatePopup(QComboBox* popup, const CertificateList& list,
                              const std::shared_ptr<Certificate>& chosen);
    void storeCertificate(QComboBox* popup, const CertificateList& list, const char* issuerKey,
                          const char* serialKey, std::shared_ptr<Certificate>& chosen);

    PreferencesModel& defaults_;
    ArchiveFormatList formatList_;
    std::optional<std::string> extractFolder_;
    int extractFolderTag_ = 0;
    bool encrypt_ = true;
    int encryptType_ = 4;
    bool sign_ = false;
    std::shared_ptr<Certificate> encryptCertificate_;
    CertificateList encryptCerts_;
    std::shared_ptr<Certificate> signCertificate_;
    CertificateList signCerts_;
    bool lockEncrypt_ = false;
    bool haveContingencyKey_ = false;
    bool lockEncryptMethod_ = false;
    bool lockSign_ = false;

    PreferenceWindow* window_ = nullptr;
    FormatTableModel* formatModel_ = nullptr;
    QTabWidget* tabView_ = nullptr;
    QTableView* tableFormat_ = nullptr;
    QPushButton* buttonFormatSelectAll_ = nullptr;
    QPushButton* buttonFormatClearAll_ = nullptr;
    QComboBox* popupExtractTarget_ = nullptr;
    QCheckBox* checkSign_ = nullptr;
    QComboBox* popupSignCert_ = nullptr;
    QCheckBox* checkEncrypt_ = nullptr;
    QComboBox* popupEncryptMethod_ = nullptr;
    QComboBox* popupEncryptCert_ = nullptr;
};
