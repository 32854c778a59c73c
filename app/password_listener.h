// PasswordListener: the password listener of one job, registered on its archive context. The
// engine asks it, on the job's thread, for a passphrase when it decrypts (an item, a whole archive,
// or a private key the job needs) and for a passphrase or recipients when it encrypts.
//
// Decryption shows the decryption prompt on the job's progress window: three attempts per item
// (the third wrong one skips the item without a fourth prompt), Skip, Skip All (every later
// question of the job is answered "skip" without asking) and Cancel; a question that cannot be
// skipped (request bit 0x10) has Skip and Skip All disabled. Encryption shows the encryption dialog
// once per job: its answer, a passphrase or recipients or both, is kept for every later item of
// the job, and a policy's contingency keys join every answer.
//
// Passphrases live only in buffers wiped when freed (the kept one too) and are never logged.
// Answers: 0 OK, 1 skip, 2 skip all, 4 cancel.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "api/zt_certificate.h"
#include "api/zt_certificate_store.h"
#include "api/zt_gui_option_data.h"
#include "api/zt_password_listener.h"
#include "api/zt_policy_data.h"
#include "api/zt_session.h"

class Certificate;
class ProgressWindowController;

class PasswordListener : public ZtObjectImpl<ZtPasswordListener> {
public:
    // Attempts at one item's passphrase.
    static constexpr u32 kMaxAttempts = 3;

    // `progressController` is the job's window, parent of the dialogs (null: none). `optionData`,
    // `policy` and `encryptCert` may be null (extract jobs pass none).
    PasswordListener(ZtSession* session, ProgressWindowController* progressController,
                     ZtGUIOptionData* optionData, ZtPolicyData3* policy,
                     ZtCertificate* encryptCert);

    ZtObject* getInterface(u32 id) override;
    u32 onNeedPassword(ZtArchiveRootFolder* root, const ZtStat& item, u32 request, u32 kind,
                       u32 attempt, ZtBuffer& passphrase,
                       ZtPtr<ZtCertificateStore>* recipients) override;

    // The archive the job works on, named by the decryption prompt beside the item. Set before
    // the job starts.
    void setArchivePath(const std::string& path) { archivePath_ = path; }

    // The prompt's text for an item's attempt: its name, then " (attempt N of 3)" from the
    // second attempt on.
    static QString describeAttempt(const QString& name, u32 attempt);

private:
    ~PasswordListener() override;

    u32 decrypt(const QString& name, u32 request, u32 kind, u32 attempt, ZtBuffer& passphrase);
    u32 encrypt(u32 kind, ZtBuffer& passphrase, ZtPtr<ZtCertificateStore>* recipients);
    // The kept answer (passphrase and recipients) into the out-parameters.
    void handOut(ZtBuffer& passphrase, ZtPtr<ZtCertificateStore>* recipients) const;
    bool requireEncrypt() const;

    ZtPtr<ZtSession> session_;
    ProgressWindowController* progressController_;
    ZtPtr<ZtGUIOptionData> optionData_;
    ZtPtr<ZtPolicyData3> policy_;
    std::shared_ptr<Certificate> encryptCert_;
    ZtPtr<ZtCertificateStore> recipientStore_;
    ZtSimpleSecureBuffer cachedPassphrase_;
    std::string archivePath_;
    // The encryption dialog was answered OK: its answer serves every later request of the job,
    // also when it chose recipients without a passphrase.
    bool encryptAnswered_ = false;
    bool skipAll_ = false;
};
